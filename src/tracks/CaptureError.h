#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kalvoro {

// The capture subsystem's own failures, each with the text the user sees.
class CaptureError : public std::exception
{
public:
    enum class Kind { failed, microphoneDenied };

    static CaptureError failed(const QString &message) { return CaptureError(Kind::failed, message); }
    static CaptureError microphoneDenied() { return CaptureError(Kind::microphoneDenied, {}); }

    Kind kind() const { return m_kind; }
    // The payload of `failed`; empty for `microphoneDenied`.
    const QString &message() const { return m_message; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const CaptureError &other) const { return m_kind == other.m_kind && m_message == other.m_message; }

private:
    CaptureError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};

} // namespace kalvoro
