#pragma once

#include <QString>

#include <stdexcept>

namespace kalvoro {

// A file-system failure, carrying the platform's own description for the user.
class FileError : public std::runtime_error
{
public:
    explicit FileError(const QString &message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace kalvoro
