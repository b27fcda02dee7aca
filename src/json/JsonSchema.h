#pragma once

// Declarative JSON coding for plain value records.
//
// A record describes its members once, in a specialisation of Schema<T>:
//
//   template <> struct Schema<Quota> {
//       using Dates = SomeDateCodec;   // static QDateTime decode(const QString&); static QString encode(const
//       QDateTime&) static constexpr auto fields = std::tuple{field("limit_seconds", &Quota::limitSeconds), ...};
//   };
//
// and decodeObject / encodeObject do the rest. Decoding is strict: a required member
// that is missing, null or of the wrong JSON type, an enumeration value outside its set,
// or an unreadable date throws DecodingError for the whole body. Optional members
// (std::optional) read missing and null as absent and are left out when written.
// Members the schema does not list are ignored.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace kalvoro::json {

class DecodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    explicit DecodingError(const QString &message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

template <class Owner, class Member>
struct Field
{
    const char *key;
    Member Owner::*member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(const char *key, Member Owner::*member)
{
    return {key, member};
}

// Specialise with: static constexpr std::array<std::pair<T, const char *>, N> values.
template <class T>
struct EnumNames;

template <class T>
struct Schema;

template <class T>
concept Enumeration = requires
{
    EnumNames<T>::values;
};

template <class T>
concept Record = requires
{
    Schema<T>::fields;
};

template <Enumeration T>
const char *enumName(T value)
{
    for (const auto &[v, name] : EnumNames<T>::values)
        if (v == value)
            return name;
    return "";
}

template <Enumeration T>
std::optional<T> enumFromName(QStringView name)
{
    for (const auto &[v, n] : EnumNames<T>::values)
        if (name == QLatin1StringView(n))
            return v;
    return std::nullopt;
}

namespace detail {

[[noreturn]] inline void typeMismatch(const char *expected)
{
    throw DecodingError(std::string("expected ") + expected);
}

template <class T, class Dates>
struct Value;

template <class Dates>
struct Value<QString, Dates>
{
    static QString decode(const QJsonValue &v)
    {
        if (!v.isString())
            typeMismatch("string");
        return v.toString();
    }
    static QJsonValue encode(const QString &s) { return s; }
};

template <class Dates>
struct Value<bool, Dates>
{
    static bool decode(const QJsonValue &v)
    {
        if (!v.isBool())
            typeMismatch("boolean");
        return v.toBool();
    }
    static QJsonValue encode(bool b) { return b; }
};

template <class Dates>
struct Value<qint64, Dates>
{
    static qint64 decode(const QJsonValue &v)
    {
        // toInteger falls back to its default unless the number is a whole value that fits
        // qint64; two different defaults tell a real value from the fallback.
        const qint64 a = v.toInteger(0);
        if (!v.isDouble() || a != v.toInteger(1))
            typeMismatch("integer");
        return a;
    }
    static QJsonValue encode(qint64 i) { return i; }
};

template <class Dates>
struct Value<double, Dates>
{
    static double decode(const QJsonValue &v)
    {
        if (!v.isDouble())
            typeMismatch("number");
        return v.toDouble();
    }
    static QJsonValue encode(double d) { return d; }
};

template <class Dates>
struct Value<QDateTime, Dates>
{
    static QDateTime decode(const QJsonValue &v)
    {
        if (!v.isString())
            typeMismatch("date string");
        return Dates::decode(v.toString());
    }
    static QJsonValue encode(const QDateTime &d) { return Dates::encode(d); }
};

template <Enumeration T, class Dates>
struct Value<T, Dates>
{
    static T decode(const QJsonValue &v)
    {
        if (!v.isString())
            typeMismatch("string");
        if (auto e = enumFromName<T>(v.toString()))
            return *e;
        throw DecodingError(QStringLiteral("unknown value \"%1\"").arg(v.toString()));
    }
    static QJsonValue encode(T e) { return QLatin1StringView(enumName(e)); }
};

template <class T, class Dates>
struct Value<QList<T>, Dates>
{
    static QList<T> decode(const QJsonValue &v)
    {
        if (!v.isArray())
            typeMismatch("array");
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                out.append(Value<T, Dates>::decode(array.at(i)));
            } catch (const DecodingError &e) {
                throw DecodingError(QStringLiteral("[%1]: %2").arg(i).arg(e.message()));
            }
        }
        return out;
    }
    static QJsonValue encode(const QList<T> &list)
    {
        QJsonArray array;
        for (const T &item : list)
            array.append(Value<T, Dates>::encode(item));
        return array;
    }
};

template <class T>
struct IsOptional : std::false_type
{};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type
{};

template <class Owner, class Member>
void decodeField(const QJsonObject &object, const Field<Owner, Member> &f, Owner &out)
{
    using Dates = typename Schema<Owner>::Dates;
    const QJsonValue v = object.value(QLatin1StringView(f.key));
    try {
        if constexpr (IsOptional<Member>::value) {
            if (v.isUndefined() || v.isNull())
                out.*(f.member) = std::nullopt;
            else
                out.*(f.member) = Value<typename Member::value_type, Dates>::decode(v);
        } else {
            if (v.isUndefined())
                throw DecodingError("missing");
            if (v.isNull())
                throw DecodingError("null");
            out.*(f.member) = Value<Member, Dates>::decode(v);
        }
    } catch (const DecodingError &e) {
        throw DecodingError(QStringLiteral("%1: %2").arg(QLatin1StringView(f.key), e.message()));
    }
}

template <class Owner, class Member>
void encodeField(QJsonObject &object, const Field<Owner, Member> &f, const Owner &in)
{
    using Dates = typename Schema<Owner>::Dates;
    const Member &m = in.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (m)
            object.insert(QLatin1StringView(f.key), Value<typename Member::value_type, Dates>::encode(*m));
    } else {
        object.insert(QLatin1StringView(f.key), Value<Member, Dates>::encode(m));
    }
}

} // namespace detail

template <Record T>
T decodeObject(const QJsonObject &object)
{
    T out{};
    std::apply([&](const auto &...f) { (detail::decodeField(object, f, out), ...); }, Schema<T>::fields);
    return out;
}

template <Record T>
QJsonObject encodeObject(const T &value)
{
    QJsonObject object;
    std::apply([&](const auto &...f) { (detail::encodeField(object, f, value), ...); }, Schema<T>::fields);
    return object;
}

namespace detail {

template <Record T, class Dates>
struct Value<T, Dates>
{
    static T decode(const QJsonValue &v)
    {
        if (!v.isObject())
            typeMismatch("object");
        return decodeObject<T>(v.toObject());
    }
    static QJsonValue encode(const T &value) { return encodeObject(value); }
};

} // namespace detail

// Parses a UTF-8 body that must be one JSON object.
QJsonObject parseObject(QByteArrayView bytes);

// Writes an object pretty-printed; QJsonObject keeps its keys in ascending order.
QByteArray writeObject(const QJsonObject &object);

template <Record T>
T decode(QByteArrayView bytes)
{
    return decodeObject<T>(parseObject(bytes));
}

template <Record T>
QByteArray encode(const T &value)
{
    return writeObject(encodeObject(value));
}

} // namespace kalvoro::json
