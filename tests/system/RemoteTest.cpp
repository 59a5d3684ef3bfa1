#include "kddlib/tagfile/TagFile.h"
#include "server/faults/Served.h"
#include "support/HttpServer.h"
#include "support/ObjectServer.h"
#include "support/TreeText.h"

#include <atomic>

using namespace Kdd;

namespace
{

/// An archive whose images stay behind a server.
class Remote : public Served
{
protected:
    /// Copies what is below the folder of images to the server, and writes the list of it.
    void publish()
    {
        // As a folder is looked through, so that of several files of one image the same one is the last.
        for (const QString& path : filesBelow(images())) {
            const QByteArray name =
                path.mid(images().size() + 1).replace(QLatin1Char('/'), QLatin1Char('.')).toLatin1();
            mServer.addFile(name.constData(), fileContent(path));
            mUrls.append(urlOf(name));
        }
        writeList();
    }

    QString urlOf(const QByteArray& name) const
    {
        return QString::fromStdString(mServer.url(name.toStdString()));
    }

    void writeList() const { putFile(path("list"), mUrls.join(QLatin1Char('\n')).toUtf8() + "\n\n"); }

    Answer addList(const QByteArray& command = "add --json") const
    {
        return kdd(command + " --from " + path("list").toUtf8());
    }

    /// All that a store has of a study but where its files lie.
    std::string shown(const char* store, const char* study) const
    {
        TagFile::setMetaFolder((path(store) + QStringLiteral("/meta")).toLocal8Bit().constData());
        TagFile file;
        EXPECT_TRUE(file.readCacheFileForStudy(study, false)) << file.failure().toStdString();
        QString text = QString::fromStdString(treeText(file));
        text.replace(urlOf(""), QString());
        text.replace(images() + QLatin1Char('/'), QString());
        return text.toStdString();
    }

    void expectServed()
    {
        serve();
        EXPECT_EQ(jsonAt(get("studies/1.2/metadata").body).toArray().size(), 4);
        EXPECT_EQ(
            get("studies/1.2/series/1.2.5/instances/5/frames/1", "Accept: application/octet-stream\r\n").body,
            QByteArray("\1\0\2\0\3\0\4\0", 8));
        EXPECT_EQ(end(), 0);
    }

    NginxServer mServer;
    QStringList mUrls;
};

TEST_F(Remote, StudiesAreWhatTheyAreFromLocalFiles)
{
    ASSERT_EQ(kdd("sample --images 60 @made").exitCode, 0);
    // In one folder, for then both are in the same order.
    for (const QString& path : filesBelow(file("made"))) {
        const QString name = path.mid(file("made").size() + 1).replace(QLatin1Char('/'), QLatin1Char('.'));
        ASSERT_TRUE(QFile::rename(path, file(name.toUtf8().constData())));
    }
    ASSERT_TRUE(QDir(file("made")).removeRecursively());
    publish();
    ASSERT_EQ(kdd("add @").exitCode, 0);
    const QByteArray studies = kdd("list --json").out;
    ASSERT_TRUE(QDir().rename(path("store"), path("local")));
    const Answer added = addList();
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_EQ(added.number("skipped"), 0);
    EXPECT_EQ(kdd("verify --all --json").exitCode, 0);
    const QJsonArray list = jsonAt(studies, "studies").toArray();
    ASSERT_GT(list.size(), 3);
    const auto expectSame = [&](const char* when) {
        for (const QJsonValue& study : list) {
            const std::string uid = textAt(study, "study");
            EXPECT_EQ(shown("store", uid.c_str()), shown("local", uid.c_str())) << when;
        }
    };
    expectSame("merged or built as they came");
    const Answer again = addList();
    EXPECT_EQ(again.number("unchanged"), mUrls.size());
    EXPECT_EQ(again.number("studies"), 0);
    EXPECT_EQ(kdd("build --all --again").exitCode, 0);
    expectSame("built from all their files");
    const Answer deep = kdd("verify --all --deep --record --json");
    EXPECT_EQ(deep.exitCode, 0) << deep.err.toStdString();
    EXPECT_EQ(deep.number("recorded"), 0) << "their servers know their bytes";
    EXPECT_GT(deep.number("undigested"), 0);
    EXPECT_EQ(kdd("build --restored --json").exitCode, 0) << "the server is asked, not the disk";
}

TEST_F(Remote, ObjectsThatChangeOrGoAreToldAndTheRestIsTaken)
{
    addTwoStudies();
    QDir(path("store")).removeRecursively();
    publish();
    mUrls.append(urlOf("absent?X-Goog-Signature=secret"));
    mUrls.append(QStringLiteral("http://me:secret@127.0.0.1:1/x"));
    mUrls.prepend(mUrls.first());
    writeList();
    const Answer added = addList("add --json --verbose");
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_EQ(added.number("images"), 4);
    EXPECT_EQ(added.number("failed"), 2);
    EXPECT_TRUE(added.err.contains("absent?X-Goog-Signature=***: HTTP response code 404"))
        << added.err.toStdString();
    EXPECT_TRUE(added.err.contains("http://***@127.0.0.1:1/x: ")) << added.err.toStdString();
    EXPECT_FALSE((added.err + added.out).contains("secret"));
    mUrls = mUrls.mid(1, 4);
    writeList();
    save("1", anImage("1").with(DCM_PatientName, "Roe^Richard").withLong(DCM_TextValue, 3000));
    mServer.addFile("1", bytes("1"));
    const Answer changed = addList();
    EXPECT_EQ(changed.number("unchanged"), 3);
    EXPECT_EQ(changed.number("studies"), 1);
    EXPECT_TRUE(kdd("show 1.2 --image 1").out.contains("Roe^R"));
    mServer.addFile("2", "something else");
    EXPECT_EQ(kdd("verify --all --json").number("unreadable"), 1);
    EXPECT_EQ(kdd("build --again 1.2").exitCode, 1);
    EXPECT_EQ(imagesOf("1.2"), 3) << "kept as the tag file has it";
    EXPECT_EQ(kdd("add --from @none").exitCode, 1);
    EXPECT_EQ(kdd("add").exitCode, 2);
}

/// What others do with a study whose images lie here and there.
TEST_F(Remote, StudiesOfLocalAndRemoteImagesAreCorrectedDeletedAndServed)
{
    addTwoStudies();
    QDir(path("store")).removeRecursively();
    publish();
    // The second by its address, the first and third as files; then one more of the same study from each side.
    ASSERT_EQ(kdd("index @1 @3", {urlOf("2")}).exitCode, 0);
    ASSERT_EQ(kdd("build").exitCode, 0);
    save("5", aPicture(2, 2, 16)
                  .with(DCM_SOPInstanceUID, "5")
                  .inStudy("1.2")
                  .inSeries("1.2.5")
                  .words({1, 2, 3, 4}));
    mServer.addFile("5", bytes("5"));
    EXPECT_EQ(kdd("add --json", {urlOf("5")}).number("images"), 4) << "merged";
    EXPECT_EQ(kdd("verify --all").exitCode, 0);
    const QByteArray edit = "qa --json " + job(DCM_PatientName, "Roe^R");
    EXPECT_EQ(kdd(edit + " --study 1.2 --image 2 5").number("changed"), 2);
    EXPECT_EQ(kdd("sync 1.2").exitCode, 0);
    EXPECT_EQ(kdd("delete 1.2 --image 2").exitCode, 0);
    EXPECT_EQ(imagesOf("1.2"), 3);
    EXPECT_EQ(kdd("add --json", {urlOf("2")}).number("images"), 4) << "it comes back";
    EXPECT_EQ(kdd("build --all --again").exitCode, 0);
    EXPECT_TRUE(kdd("show 1.2 --image 2").out.contains("Roe^R")) << "with its correction";
    EXPECT_EQ(kdd("verify --all").exitCode, 0);
    expectServed();
}

TEST_F(Remote, ObjectsOfTheCloudStorageComeByTheirGeneration)
{
    QDir().mkpath(images());
    save("1", anImage("1"));
    const QByteArray object = bytes("1");
    std::atomic<int> generation{5};
    const ScriptedServer server([&](const QByteArray& request) {
        const QByteArray range = headerOf(request, "Range").mid(6);
        const int first = range.split('-').at(0).toInt();
        const int last = qMin(range.split('-').at(1).toInt(), object.size() - 1);
        return ScriptedServer::Reply{
            "HTTP/1.1 206 -\r\nx-goog-generation: " + QByteArray::number(generation.load()) +
            "\r\nContent-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
            QByteArray::number(object.size()) + "\r\n\r\n" + object.mid(first, last - first + 1)};
    });
    const Setting storage("KDD_CLOUD_DOWNLOAD", server.url(""));
    putFile(path("list"), "gs://bucket/folder/1\r\n");
    EXPECT_EQ(addList().number("images"), 1);
    EXPECT_TRUE(server.requests().front().startsWith("GET /bucket/folder%2F1 "))
        << server.requests().front().toStdString();
    EXPECT_EQ(addList().number("unchanged"), 1);
    EXPECT_EQ(headerOf(server.requests().back(), "Range"), "bytes=0-0");
    ++generation;
    EXPECT_EQ(addList().number("unchanged"), 0);
    EXPECT_EQ(kdd("verify --all").exitCode, 0);
}

}  // namespace
