#include "DatabaseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

using namespace Kxg;

namespace
{

/// "host|port|user|password|database shown", or what is wrong.
std::string parsed(const char* text)
{
    DatabaseAddress address;
    const Kdd::Result result = DatabaseAddress::parse(text, address);
    if (result.bad())
        return result.text().toStdString();
    return QStringLiteral("%1|%2|%3|%4|%5 %6")
        .arg(address.host)
        .arg(address.port)
        .arg(address.user, address.password, address.database, address.shown)
        .toStdString();
}

const char* const kAddresses[][2] = {
    {"sqlite:/a/../b/c d.db", "|-1|||/b/c d.db sqlite:/b/c d.db"},
    {"postgresql://u:p%40%3A%2F@h:5433/d%20e", "h|5433|u|p@:/|d e postgresql://u@h:5433/d%20e"},
    {"postgresql://u@[::1]/d", "::1|-1|u||d postgresql://u@[::1]/d"},
    {"postgresql:///d?host=/run/pg", "/run/pg|-1|||d postgresql:///d?host=/run/pg"},

    {"", "Database address \"\": begins neither with \"sqlite:\" nor with \"postgresql://\""},
    {"sqlite:/a\xFF", "Database address \"sqlite:/a\xEF\xBF\xBD\": not UTF-8"},
    {"postgresql://u:p@h/", "Database address \"postgresql://u@h/\": the name of the database is missing"},
    {"postgresql://u:p@h:70000/d", "Database address \"postgresql://u@h:70000/d\": malformed"},
    {"postgresql://u:p@2%zz@h/d", "Database address \"postgresql://u@h/d\": malformed"},
    {"postgresql://h/d?ssl=1", "Database address \"postgresql://h/d?ssl=1\": unknown option \"ssl\""},
    {"postgresql://h/d?host=/run", "Database address \"postgresql://h/d?host=/run\": there are two hosts"},
};

TEST(DatabaseAddress, IsTakenApartOrRefusedWithTheReasonAndWithoutThePassword)
{
    for (const auto& address : kAddresses)
        EXPECT_EQ(parsed(address[0]).substr(0, std::strlen(address[1])), address[1]);
}

class DatabaseFailureTest : public DatabaseTest
{
protected:
    static std::string opening(const QByteArray& address)
    {
        Kdd::Result result;
        EXPECT_EQ(Catalogue::open(address, result), nullptr);
        return result.text().toStdString();
    }
    static std::string asking()
    {
        QMap<QByteArray, std::shared_ptr<SeriesInfo>> series;
        return GetSeries("1", series).text().toStdString();
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseFailureTest, kBothEngines, engineName);

TEST_P(DatabaseFailureTest, TablesThatAreMissingOrOfANewerProgramAreRefused)
{
    const char* missing = GetParam() == Engine::Sqlite ? "No such file" : "it has no tables";
    EXPECT_NE(asking().find(missing), std::string::npos) << asking();
    EXPECT_EQ(GetGlobalConfig("Storage", "MetaFolder", "/fallback"), "/fallback");
    catalogue();
    execute("UPDATE schema_version SET version = 99");
    const std::string newer = ": its tables have version 99, this program works with version 9";
    for (const std::string& text : {opening(address()), asking()})
        EXPECT_NE(text.find(newer), std::string::npos) << text;
}

TEST_P(DatabaseFailureTest, WhatThisProcessHadOpenIsNotMadeAnewEmpty)
{
    add({dicom("/d/a", "1", "1.1")});
    if (GetParam() == Engine::Sqlite) {
        const QString file = QString::fromUtf8(address().mid(int(std::strlen("sqlite:"))));
        ASSERT_TRUE(QDir(QFileInfo(file).path()).removeRecursively());
        EXPECT_NE(opening(address()).find("No such file"), std::string::npos) << opening(address());
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).path()));
    } else {
        execute("DROP SCHEMA public CASCADE");
        execute("CREATE SCHEMA public");
        EXPECT_NE(opening(address()).find("it has no tables"), std::string::npos) << opening(address());
    }
    QMap<QByteArray, qint64> requests;
    EXPECT_TRUE(catalogue().registerFiles(FileRecords{{dicom("/d/b", "2", "2.1")}, {}, {}}, requests).bad());
}

TEST_P(DatabaseFailureTest, AFailedStatementTellsWhereAndWhyAndHarmsNothing)
{
    add({dicom("/d/a", "1", "1.1")});
    execute("ALTER TABLE config RENAME TO moved");
    const QString text = catalogue().setConfig("Storage", "Volume1", "/a").text();
    EXPECT_TRUE(text.startsWith(QLatin1String("Database ") + QString::fromUtf8(address())))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("config"))) << qPrintable(text);
    EXPECT_EQ(studies(), "1   1/1/0*\n");  // and the connection is as good as before
}

using ServerFailureTest = DatabaseFailureTest;

INSTANTIATE_TEST_SUITE_P(Engines, ServerFailureTest, testing::Values(Engine::Postgres), engineName);

TEST_P(ServerFailureTest, NamesTheDatabaseAndWhatTheEngineSaid)
{
    const QTemporaryDir folder;
    QFile foreign(folder.filePath(QStringLiteral("foreign")));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly) && foreign.write(QByteArray(5000, 'x')) > 0);
    foreign.close();
    const QByteArray file = "sqlite:" + foreign.fileName().toUtf8();
    const QPair<QByteArray, const char*> rows[] = {
        {file, "file is not a database"},
        {file + "/below.db", "Not a directory"},
        {"sqlite:/proc/below.db", "unable to open database file"},
        {"postgresql://u:secret@127.0.0.1:1/d", "refused"},
        {"postgresql:///d?host=" + folder.path().toUtf8(), "No such file"},
        {Kdd::postgresAddress("absent"), "database \"absent\" does not exist"},
    };
    for (const auto& row : rows) {
        const std::string text = opening(row.first);
        const QByteArray start = "Database " + QByteArray(row.first).replace(":secret", "");
        EXPECT_EQ(text.substr(0, start.toStdString().size()), start.toStdString());
        EXPECT_NE(text.find(row.second), std::string::npos) << text;
    }
}

TEST_P(ServerFailureTest, ALostConnectionIsOpenedAnewButAClaimIsLostWithIt)
{
    add({dicom("/d/a", "1", "1.1")});
    const auto claim = claimNext();
    ASSERT_TRUE(claim);
    std::vector<std::string> files, volumes, series;
    ASSERT_TRUE(GetAllFilesOfStudy("user", claim->studyId(), files, volumes, series).good());
    Kdd::runOnPostgres("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                       " WHERE datname LIKE 'test%'");
    EXPECT_TRUE(GetAllFilesOfStudy("user", claim->studyId(), files, volumes, series).good());
    EXPECT_EQ(files.size(), 1U);
    EXPECT_TRUE(claim->finish().bad());
    EXPECT_EQ(studies(), "1   1/1/0*\n");
    EXPECT_TRUE(claimNext());
}

}  // namespace
