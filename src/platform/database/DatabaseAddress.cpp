#include "platform/database/DatabaseAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <filesystem>
#include <string>
#include <system_error>

namespace Kxg
{
namespace
{

const char kSqlite[] = "sqlite:";
const char kPostgres[] = "postgresql://";

/// Works on any text: an address that is wrong elsewhere must not give its password away.
QString withoutPassword(const QByteArray& text)
{
    QString shown = QString::fromUtf8(text);
    if (!text.startsWith(kPostgres))
        return shown;
    const int from = static_cast<int>(sizeof kPostgres) - 1;
    const int colon = shown.indexOf(QLatin1Char(':'), from);
    // The last one, because a password that is not encoded may have one itself.
    const int at = shown.lastIndexOf(QLatin1Char('@'));
    return colon >= 0 && colon < at ? shown.left(colon) + shown.mid(at) : shown;
}

Kdd::Result refusal(const QByteArray& text, const QString& reason)
{
    return Kdd::Result::failure(
        QStringLiteral("Database address \"%1\": %2").arg(withoutPassword(text), reason));
}

/// SQLite takes names in UTF-8 only, and a NUL would end one early on the way to either engine.
bool isText(const QByteArray& bytes)
{
    return !bytes.contains('\0') && QString::fromUtf8(bytes).toUtf8() == bytes;
}

Kdd::Result parseSqlite(const QByteArray& text, DatabaseAddress& address)
{
    const QString file = QString::fromUtf8(text.mid(static_cast<int>(sizeof kSqlite) - 1));
    if (file.isEmpty())
        return refusal(text, QStringLiteral("the file is missing"));
    // Qt would give a name of its own to a working folder whose name is no text.
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).native();
    if (QDir::isRelativePath(file) && QDir::currentPath().toUtf8() != QByteArray::fromStdString(folder))
        return refusal(text, QStringLiteral("the name of the working folder is not UTF-8"));
    // Absolute, so that a later change of the working folder makes no second database, and so that none of the
    // names that are special to the engine gets through.
    address.database = QFileInfo(QDir::cleanPath(file)).absoluteFilePath();
    address.shown = QLatin1String(kSqlite) + address.database;
    return {};
}

/// The part after the question mark.
Kdd::Result parseOptions(const QByteArray& text, const QUrl& url, DatabaseAddress& address)
{
    const auto options = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& option : options) {
        // An option that has no effect here, such as one for encryption, must not seem to have one.
        if (option.first != QLatin1String("host"))
            return refusal(text, QStringLiteral("unknown option \"%1\"").arg(option.first));
        if (!address.host.isEmpty())
            return refusal(text, QStringLiteral("there are two hosts"));
        address.host = option.second;
    }
    return {};
}

Kdd::Result parsePostgres(const QByteArray& text, DatabaseAddress& address)
{
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    // Once decoded, an encoded NUL would cut a name short like a bare one.
    if (!url.isValid() || text.contains("%00"))
        return refusal(
            text, QStringLiteral("malformed; write postgresql://USER:PASSWORD@HOST:PORT/DATABASE with other "
                                 "characters than letters and digits percent-encoded"));
    address.engine = DatabaseAddress::Engine::Postgres;
    address.database = url.path(QUrl::FullyDecoded).mid(1);
    address.host = url.host(QUrl::FullyDecoded);
    address.port = url.port();
    address.user = url.userName(QUrl::FullyDecoded);
    address.password = url.password(QUrl::FullyDecoded);
    address.shown = withoutPassword(text);
    if (address.database.isEmpty())
        return refusal(text, QStringLiteral("the name of the database is missing"));
    return parseOptions(text, url, address);
}

}  // namespace

Kdd::Result DatabaseAddress::parse(const QByteArray& text, DatabaseAddress& address)
{
    DatabaseAddress parsed;
    Kdd::Result result;
    if (!isText(text))
        result = refusal(text, QStringLiteral("not UTF-8"));
    else if (text.startsWith(kSqlite))
        result = parseSqlite(text, parsed);
    else if (text.startsWith(kPostgres))
        result = parsePostgres(text, parsed);
    else
        result = refusal(text, QStringLiteral("begins neither with \"sqlite:\" nor with \"postgresql://\""));
    if (result.good())
        address = parsed;
    return result;
}

}  // namespace Kxg
