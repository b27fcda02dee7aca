/*
 * Reads the information dictionary of an application folder and answers from it. Both open() and
 * main() go through load(), where a missing file or invalid JSON gives an empty dictionary, not a
 * failure.
 */
#include "AppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace kalvoro {

AppBundle AppBundle::load(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QFile file(clean + u'/' + QLatin1StringView(infoPath));
    QJsonObject info;
    if (file.open(QIODevice::ReadOnly))
        info = QJsonDocument::fromJson(file.readAll()).object();
    return AppBundle(clean, info);
}

std::optional<AppBundle> AppBundle::open(const QString &path)
{
    const QFileInfo fi(path);
    // isDir() follows links, so a link to a folder needs its own test.
    if (!fi.isDir() || fi.isSymLink())
        return std::nullopt;
    return load(path);
}

AppBundle AppBundle::main()
{
    // From Name.app/Contents/bin this leads to Name.app; load() folds the dots away.
    return load(QCoreApplication::applicationDirPath() + u"/../.."_s);
}

std::optional<QString> AppBundle::identifier() const
{
    const QString id = m_info.value(QLatin1StringView(identifierKey)).toString();
    // toString() gives an empty string for a missing or non-string value, so one test covers all
    // three cases.
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> AppBundle::executablePath() const
{
    // A name, not a path: the bundle's dictionary must not point outside its own folder.
    const QString name = m_info.value(QLatin1StringView(executableKey)).toString();
    if (name.isEmpty() || name.contains(u'/') || name == u"."_s || name == u".."_s)
        return std::nullopt;
    return m_path + u'/' + QLatin1StringView(executableFolder) + u'/' + name;
}

} // namespace kalvoro
