#include "SettingsStore.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// 2^63: the first double past the range of qint64.
constexpr double int64Bound = 9223372036854775808.0;

// JSON has a single number type; whole numbers are the settings' integers, anything with
// a fraction stays a double (which only the read of a fractional number accepts).
QVariant variantFromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number;
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && d >= -int64Bound && d < int64Bound)
            return static_cast<qint64>(d);
        return d;
    }
    default:
        // Arrays, objects and nulls are nobody's settings, but they survive a rewrite.
        return value.toVariant();
    }
}

QJsonValue jsonFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QString:
        return value.toString();
    default:
        return QJsonValue::fromVariant(value);
    }
}

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(device.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), variantFromJson(it.value()));
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), jsonFromVariant(it.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat()
{
    // A function-local static: registered once, and safe when first used by two threads.
    static const QSettings::Format format = QSettings::registerFormat(u"json"_s, readJson, writeJson);
    return format;
}

QVariant valueOf(const QString &filePath, QAnyStringView key)
{
    const QSettings settings(filePath, jsonFormat());
    return settings.value(key);
}

void write(const QString &filePath, QAnyStringView key, const QVariant &value)
{
    // An empty key names the whole file to QSettings; a write to it would clear every key.
    if (key.isEmpty())
        return;
    QSettings settings(filePath, jsonFormat());
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.sync();
}

} // namespace

QString SettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/Kalvoro/settings.json"_s;
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

std::optional<bool> SettingsStore::boolValue(QAnyStringView key) const
{
    const QVariant value = valueOf(m_filePath, key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> SettingsStore::intValue(QAnyStringView key) const
{
    const QVariant value = valueOf(m_filePath, key);
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<QString> SettingsStore::stringValue(QAnyStringView key) const
{
    const QVariant value = valueOf(m_filePath, key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<double> SettingsStore::doubleValue(QAnyStringView key) const
{
    const QVariant value = valueOf(m_filePath, key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

bool SettingsStore::contains(QAnyStringView key) const
{
    if (key.isEmpty())
        return false;
    const QSettings settings(m_filePath, jsonFormat());
    return settings.contains(key);
}

void SettingsStore::setBool(QAnyStringView key, bool value)
{
    write(m_filePath, key, QVariant(value));
}

void SettingsStore::setInt(QAnyStringView key, qint64 value)
{
    write(m_filePath, key, QVariant(value));
}

void SettingsStore::setString(QAnyStringView key, const QString &value)
{
    write(m_filePath, key, QVariant(value));
}

void SettingsStore::setDouble(QAnyStringView key, double value)
{
    // JSON has no infinities or NaN.
    if (std::isfinite(value))
        write(m_filePath, key, QVariant(value));
}

void SettingsStore::remove(QAnyStringView key)
{
    write(m_filePath, key, QVariant());
}

} // namespace kalvoro
