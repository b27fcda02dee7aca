#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace kalvoro {

// A file-system failure, carrying the platform's own description for the user.
class FileError : public std::runtime_error
{
public:
    // `hint`: what the user can do, where trying the same again cannot help.
    explicit FileError(const QString &message, std::optional<QString> hint = std::nullopt)
        : std::runtime_error(message.toStdString()), m_hint(std::move(hint))
    {}

    QString message() const { return QString::fromUtf8(what()); }
    const std::optional<QString> &hint() const { return m_hint; }

private:
    std::optional<QString> m_hint;
};

} // namespace kalvoro
