#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>

#include <optional>

namespace kalvoro {

// Every key the application keeps in its settings file.
namespace SettingsKey {
inline constexpr QStringView serverURL = u"serverURL";
inline constexpr QStringView captureSystem = u"captureSystem";
inline constexpr QStringView echoCancellation = u"echoCancellation";
inline constexpr QStringView language = u"language";
inline constexpr QStringView autoUpload = u"autoUpload";
inline constexpr QStringView vaultPath = u"vaultPath";
inline constexpr QStringView filenameTemplate = u"filenameTemplate";
inline constexpr QStringView autoExport = u"autoExport";
inline constexpr QStringView appearance = u"appearance";
inline constexpr QStringView updateSkippedBuild = u"updateSkippedBuild";
inline constexpr QStringView playbackRate = u"playbackRate";
inline constexpr QStringView notifications = u"notifications";
inline constexpr QStringView offerCallRecording = u"offerCallRecording";
} // namespace SettingsKey

// The user's persistent settings: a flat set of keys holding booleans, integers, strings
// or fractional numbers, kept as a JSON object so the types never blur into one another.
//
// Every call opens the file afresh (Qt shares the parsed file between the objects of one
// process and re-reads it when it changed on disk), so a value written anywhere is seen
// at the next read, and one store may be used from several threads. Writes are saved to
// disk before they return; a failure to save is not reported.
//
// An unreadable or unparsable file reads as empty and is left as it is until a value is
// written, which replaces it.
class SettingsStore
{
public:
    // $XDG_CONFIG_HOME/Kalvoro/settings.json. Computed on every call.
    static QString defaultPath();

    // Does not touch the disk; the file and its folder are made at the first write.
    explicit SettingsStore(QString filePath = defaultPath());

    const QString &filePath() const { return m_filePath; }

    // Absent when the key is missing or holds a value of another type.
    std::optional<bool> boolValue(QAnyStringView key) const;
    std::optional<qint64> intValue(QAnyStringView key) const;
    std::optional<QString> stringValue(QAnyStringView key) const;
    // Any number, whole or not.
    std::optional<double> doubleValue(QAnyStringView key) const;
    bool contains(QAnyStringView key) const;

    void setBool(QAnyStringView key, bool value);
    void setInt(QAnyStringView key, qint64 value);
    void setString(QAnyStringView key, const QString &value);
    void setDouble(QAnyStringView key, double value);
    void remove(QAnyStringView key);

private:
    QString m_filePath;
};

} // namespace kalvoro
