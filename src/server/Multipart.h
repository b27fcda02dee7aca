#pragma once

// multipart/form-data request bodies (RFC 7578) produced while they are sent: text parts
// from memory, file parts read from their files in chunks of at most fileChunkSize bytes,
// so an upload never holds a whole track in memory.

#include "Http.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

class QFile;

namespace kalvoro::api {

inline constexpr qint64 fileChunkSize = 65'536;

// A file opened for a file part. It is opened when the form is built, so a file that
// cannot be opened fails before anything is sent; a second pass re-opens it by path.
class FilePayload
{
public:
    // Throws FileError.
    static std::shared_ptr<FilePayload> open(const QString &path);
    ~FilePayload();

    const QString &path() const { return m_path; }
    // Absent when the file's attributes give no size (not a regular file).
    std::optional<qint64> size() const { return m_size; }

    // The file opened at build time on the first call, a fresh one after that.
    // Throws FileError.
    std::unique_ptr<QFile> take();

private:
    FilePayload(QString path, std::unique_ptr<QFile> file, std::optional<qint64> size);

    QString m_path;
    std::unique_ptr<QFile> m_first;
    std::optional<qint64> m_size;
};

struct MultipartPart
{
    QString name;
    QByteArray contentType;
    std::optional<QString> filename;
    std::variant<QByteArray, std::shared_ptr<FilePayload>> payload;

    // UTF-8 text, "text/plain".
    static MultipartPart text(const QString &name, const QString &text);
    // "application/octet-stream" with the given file name.
    static MultipartPart file(const QString &name, std::shared_ptr<FilePayload> file, const QString &filename);
};

struct MultipartForm
{
    QList<MultipartPart> parts; // written in this order
};

class MultipartError : public TechnicalError
{
public:
    using TechnicalError::TechnicalError;
};

// A form as a request body. It can be produced again: each pass after the first re-opens
// the files.
class MultipartBody final : public RequestBody
{
public:
    MultipartBody(MultipartForm form, QByteArray boundary);

    static QByteArray randomBoundary();

    QByteArray contentType() const { return "multipart/form-data; boundary=" + m_boundary; }
    std::unique_ptr<QIODevice> open() override;
    bool isReplayable() const override { return true; }
    std::optional<qint64> length() const override { return m_length; }
    std::exception_ptr readError() const override { return *m_readError; }

    struct Segment
    {
        QByteArray bytes;                  // for framing and text payloads
        std::shared_ptr<FilePayload> file; // for file payloads
        std::optional<qint64> length;      // absent: the file up to its end
    };

private:
    QByteArray m_boundary;
    QList<Segment> m_segments;
    std::optional<qint64> m_length;
    std::shared_ptr<std::exception_ptr> m_readError = std::make_shared<std::exception_ptr>();
};

} // namespace kalvoro::api
