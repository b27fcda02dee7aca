#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kalvoro {

// A self-contained application folder "Name.app":
//   Contents/Info.json              the information dictionary
//   Contents/bin/<CFBundleExecutable>
//   Contents/CodeResources.json/.sig  the bundle signature (BundleSignature.h)
class AppBundle
{
public:
    // Information-dictionary keys.
    static constexpr auto identifierKey = "CFBundleIdentifier";
    static constexpr auto executableKey = "CFBundleExecutable";
    static constexpr auto versionKey = "CFBundleShortVersionString";
    static constexpr auto buildKey = "CFBundleVersion";
    static constexpr auto infoPath = "Contents/Info.json";
    static constexpr auto executableFolder = "Contents/bin";

    // A real folder (not a link to one); absent otherwise. The dictionary is read once, here;
    // a missing or unreadable Info.json gives an empty one.
    static std::optional<AppBundle> open(const QString &path);
    // The bundle of the running executable: two folders above the executable's own. It
    // always exists; its dictionary is empty when the executable does not run from a bundle.
    static AppBundle main();

    // Absolute, cleaned path of the folder.
    QString path() const { return m_path; }
    QJsonObject info() const { return m_info; }
    // Absent unless the dictionary holds a non-empty string.
    std::optional<QString> identifier() const;
    // Absent unless CFBundleExecutable is a plain file name.
    std::optional<QString> executablePath() const;

private:
    AppBundle(QString path, QJsonObject info) : m_path(std::move(path)), m_info(std::move(info)) {}
    static AppBundle load(const QString &path);

    QString m_path;
    QJsonObject m_info;
};

} // namespace kalvoro
