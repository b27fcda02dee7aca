/*
 * Typed getters take a fresh object from `current` and check the type of one value; setters and
 * `remove` pass through `write`, which reads the object, changes one key and replaces the file.
 * One mutex guards the memory copy, the problem text and the handler, and methods ending in
 * `Locked` expect it to be held. The first unusable file or failed write fills `m_memory`; nothing
 * here empties it again, so the disk is left alone from then on.
 */
#include "SettingsStore.h"

#include "files/AtomicFile.h"
#include "files/BoundedRead.h"
#include "files/PrivateFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStandardPaths>
#include <QVariant>

#include <cerrno>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// 2^63: the first double past the range of qint64.
constexpr double int64Bound = 9223372036854775808.0;

QString keyText(QAnyStringView key)
{
    return key.toString();
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Why a file that is there cannot be used; absent when it can (or is simply missing).
std::optional<QString> unusable(const BoundedRead &file, const QString &path)
{
    // A missing file counts as usable: it reads as no settings, and turning to memory for it would
    // keep the first write from ever creating it.
    switch (file.status) {
    case BoundedRead::ok:
    case BoundedRead::missing:
        return std::nullopt;
    case BoundedRead::notRegular:
        return u"Файл настроек «%1» — не обычный файл"_s.arg(shown(path));
    case BoundedRead::tooLarge:
        return u"Файл настроек «%1» слишком большой"_s.arg(shown(path));
    case BoundedRead::failed:
        break;
    }
    return u"Файл настроек «%1» не читается: %2"_s.arg(shown(path), file.error);
}

} // namespace

QString SettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/Kalvoro/settings.json"_s;
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

// Const, yet able to turn the store to memory, which is why those members are mutable. A missing
// or unparsable file gives an empty object without that switch.
QJsonObject SettingsStore::readLocked() const
{
    if (m_memory)
        return *m_memory;
    const BoundedRead file = readRegularFile(m_filePath, maxFileBytes);
    if (const std::optional<QString> reason = unusable(file, m_filePath)) {
        turnToMemoryLocked({}, *reason);
        return {};
    }
    if (!file.isOK())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

void SettingsStore::turnToMemoryLocked(const QJsonObject &values, const QString &reason) const
{
    m_memory = values;
    m_problem = reason;
}

QJsonObject SettingsStore::current() const
{
    std::function<void(const QString &)> report;
    QString reason;
    QJsonObject values;
    {
        std::lock_guard guard(m_mutex);
        const bool wasInMemory = m_memory.has_value();
        values = readLocked();
        // True only in the call that made the switch, so the handler runs once. It is copied here
        // and called after the lock is released: the mutex is not recursive, and a handler that
        // asks `problem` would otherwise deadlock.
        if (!wasInMemory && m_memory) {
            report = m_problemHandler;
            reason = m_problem;
        }
    }
    if (report)
        report(reason);
    return values;
}

void SettingsStore::write(QAnyStringView key, const QJsonValue &value)
{
    // An empty key is nobody's setting.
    if (key.isEmpty())
        return;
    std::function<void(const QString &)> report;
    QString reason;
    {
        // Read, change and replacement share one lock, so two threads setting different keys
        // through this store keep both changes.
        std::lock_guard guard(m_mutex);
        const bool wasInMemory = m_memory.has_value();
        QJsonObject values = readLocked();
        if (value.isUndefined())
            values.remove(keyText(key));
        else
            values.insert(keyText(key), value);
        // Also taken when the read just above found the file unusable: the new value then goes to
        // memory and the file is not touched.
        if (m_memory) {
            m_memory = values;
        } else {
            // A link to the settings (kept with other dotfiles, say) stays a link: its target
            // is what gets replaced.
            const QFileInfo info(m_filePath);
            // A link whose target is missing has no canonical path, so the link's own path is used
            // then.
            const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : m_filePath;
            std::optional<QString> failure;
            if (!makePrivateFolders(QFileInfo(target).absolutePath()))
                failure = QString::fromLocal8Bit(std::strerror(errno));
            else
                failure = writeAtomically(target, QJsonDocument(values).toJson(QJsonDocument::Indented));
            // The values kept already hold this change, so the setting applies for the run
            // although saving failed.
            if (failure)
                turnToMemoryLocked(values, u"Не удалось сохранить настройки в «%1»: %2"_s.arg(shown(target), *failure));
        }
        if (!wasInMemory && m_memory) {
            report = m_problemHandler;
            reason = m_problem;
        }
    }
    if (report)
        report(reason);
}

std::optional<QString> SettingsStore::problem() const
{
    std::lock_guard guard(m_mutex);
    if (!m_memory)
        return std::nullopt;
    return m_problem;
}

// A handler set after the switch is not told of it; `problem` still gives the reason.
void SettingsStore::setProblemHandler(std::function<void(const QString &)> handler)
{
    std::lock_guard guard(m_mutex);
    m_problemHandler = std::move(handler);
}

std::optional<bool> SettingsStore::boolValue(QAnyStringView key) const
{
    const QJsonValue value = current().value(keyText(key));
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> SettingsStore::intValue(QAnyStringView key) const
{
    // JSON has a single number type: whole numbers are the settings' integers.
    const QJsonValue value = current().value(keyText(key));
    if (!value.isDouble())
        return std::nullopt;
    // An integer Qt holds as such is taken without a detour: through a double, 9007199254740993
    // would come back as 9007199254740992.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double d = value.toDouble();
    // -2^63 fits in qint64 and 2^63 does not, hence the uneven bounds. 3.5 is not whole and counts
    // as absent.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -int64Bound && d < int64Bound)
        return static_cast<qint64>(d);
    return std::nullopt;
}

std::optional<QString> SettingsStore::stringValue(QAnyStringView key) const
{
    const QJsonValue value = current().value(keyText(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<double> SettingsStore::doubleValue(QAnyStringView key) const
{
    const QJsonValue value = current().value(keyText(key));
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

bool SettingsStore::contains(QAnyStringView key) const
{
    if (key.isEmpty())
        return false;
    // The type plays no part, so a key can be contained while a typed getter finds nothing.
    return current().contains(keyText(key));
}

void SettingsStore::setBool(QAnyStringView key, bool value)
{
    write(key, QJsonValue(value));
}

void SettingsStore::setInt(QAnyStringView key, qint64 value)
{
    write(key, QJsonValue(value));
}

void SettingsStore::setString(QAnyStringView key, const QString &value)
{
    write(key, QJsonValue(value));
}

void SettingsStore::setDouble(QAnyStringView key, double value)
{
    // JSON has no infinities or NaN.
    if (std::isfinite(value))
        write(key, QJsonValue(value));
}

void SettingsStore::remove(QAnyStringView key)
{
    write(key, QJsonValue(QJsonValue::Undefined));
}

} // namespace kalvoro
