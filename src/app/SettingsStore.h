#pragma once

#include <QAnyStringView>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <mutex>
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
// Every call reads the file afresh, so a value written anywhere (another store, another
// process, an editor) is seen at the next read, and one store may be used from several
// threads. The file is read like the library's records: without blocking, only when it is
// a regular file of a sane size. Writes replace it in one step (old or new, never a part)
// before they return.
//
// An unparsable file reads as empty and is left as it is until a value is written, which
// replaces it. A file that cannot be used at all (a pipe, a device, a folder, a huge or an
// unreadable file), or a write that fails, turns the store to memory: the values read until
// then stay, changes hold for this run, the file is never written over, and `problem` says
// what happened.
class SettingsStore
{
public:
    // $XDG_CONFIG_HOME/Kalvoro/settings.json. Computed on every call.
    static QString defaultPath();
    // Larger than any settings the application writes by far.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    // Does not touch the disk; the file and its folder (0700) are made at the first write.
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

    // Why the settings live in memory only, for the user; absent while the file is in use.
    std::optional<QString> problem() const;
    // Called once, on the thread that met it, when the store turns to memory.
    void setProblemHandler(std::function<void(const QString &)> handler);

private:
    QJsonObject current() const;
    void write(QAnyStringView key, const QJsonValue &value);
    // Under the lock.
    QJsonObject readLocked() const;
    void turnToMemoryLocked(const QJsonObject &values, const QString &reason) const;

    QString m_filePath;
    mutable std::mutex m_mutex;
    // Set once the file is out of use: the values from then on.
    mutable std::optional<QJsonObject> m_memory;
    mutable QString m_problem;
    mutable std::function<void(const QString &)> m_problemHandler;
};

} // namespace kalvoro
