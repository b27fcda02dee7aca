/*
 * Lays out a form body as a list of segments and streams it through one read-only device. The
 * MultipartBody constructor writes the framing and adds up the length; open() then turns the
 * segments into pieces with start offsets, taking an open file for each file part, and the device
 * reads the pieces one after another. One file of unknown size leaves the whole body without a
 * length and makes the device sequential. A read failure reaches the body through the exception
 * pointer it shares with the device.
 */
#include "Multipart.h"

#include "files/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace kalvoro::api {

namespace {

std::unique_ptr<QFile> openForReading(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw FileError(u"Не удалось открыть файл %1: %2"_s.arg(path, file->errorString()));
    return file;
}

// Quotes and line breaks cannot appear inside a quoted header parameter; they are
// percent-encoded as browsers do.
QByteArray quotedParameter(const QString &value)
{
    QByteArray out = value.toUtf8();
    // The value a"b comes out as "a%22b", the outer quotes included.
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + out + '"';
}

// Reads the segments in order. Not sequential when every length is known, so the network
// layer can rewind it for a resend of its own.
class MultipartDevice final : public QIODevice
{
public:
    struct Piece
    {
        QByteArray bytes;
        std::unique_ptr<QFile> file;
        QString path;
        std::optional<qint64> length;
        // Offset of the piece's first byte within the whole body. Behind a piece of unknown length
        // it is settled only when advance() gets there.
        qint64 start = 0;
    };

    MultipartDevice(std::vector<Piece> pieces, std::optional<qint64> total,
                    std::shared_ptr<std::exception_ptr> readError)
        : m_pieces(std::move(pieces)), m_total(total), m_readError(std::move(readError))
    {
        // Unbuffered, because a read-ahead in the base class would move m_pos and m_piece past
        // what the reader has taken, and the sequential atEnd() looks at m_piece alone.
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return !m_total; }
    qint64 size() const override { return m_total.value_or(0); }

    bool seek(qint64 pos) override
    {
        if (!m_total || pos < 0 || pos > *m_total)
            return false;
        QIODevice::seek(pos);
        m_pos = pos;
        m_piece = 0;
        while (m_piece + 1 < m_pieces.size() && m_pieces[m_piece + 1].start <= pos)
            ++m_piece;
        return true;
    }

    // In the sequential case the last piece is left only by the read that follows its final byte,
    // so until that read returns 0 this still says there is more.
    bool atEnd() const override { return m_total ? QIODevice::atEnd() : m_piece >= m_pieces.size(); }
    qint64 bytesAvailable() const override
    {
        if (m_total)
            return QIODevice::bytesAvailable();
        // The real count is not known here, so a full chunk is announced for as long as pieces
        // remain.
        return m_piece < m_pieces.size() ? fileChunkSize : 0;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        while (m_piece < m_pieces.size()) {
            Piece &piece = m_pieces[m_piece];
            const qint64 offset = m_pos - piece.start;
            // Also steps over a piece of length 0, such as an empty file, within the same call;
            // returning 0 for it would look like the end of the body.
            if (piece.length && offset >= *piece.length) {
                advance();
                continue;
            }
            qint64 n = maxSize;
            // A file that has grown since its size was taken is still cut at the declared length,
            // so the part matches the Content-Length already written.
            if (piece.length)
                n = std::min(n, *piece.length - offset);
            if (!piece.file) {
                std::copy_n(piece.bytes.constData() + offset, n, data);
                m_pos += n;
                return n;
            }
            n = std::min(n, fileChunkSize);
            if (piece.file->pos() != offset && !piece.file->seek(offset))
                return fail(piece, piece.file->errorString());
            const qint64 got = piece.file->read(data, n);
            if (got < 0)
                return fail(piece, piece.file->errorString());
            if (got == 0) {
                if (piece.length) // the file shrank under us: the declared length is a lie now
                    return fail(piece, u"файл закончился раньше времени"_s);
                // Without a declared length, a read of 0 bytes is what marks the end of the file.
                advance();
                continue;
            }
            m_pos += got;
            return got;
        }
        return 0;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void advance()
    {
        if (m_pieces[m_piece].file)
            m_pieces[m_piece].file.reset(); // a failure to close is of no interest
        ++m_piece;
        // open() adds nothing to the offsets for a piece of unknown length, so the next start is
        // too low until it is set here. If framing of 200 bytes is followed by such a file that
        // gives 5000, the piece after it starts at 5200.
        if (m_piece < m_pieces.size() && !m_total)
            m_pieces[m_piece].start = m_pos;
    }

    // The reader sees only -1 and the error string; the typed FileError is left where
    // MultipartBody::readError() returns it.
    qint64 fail(const Piece &piece, const QString &reason)
    {
        const QString message = u"Не удалось прочитать файл %1: %2"_s.arg(piece.path, reason);
        *m_readError = std::make_exception_ptr(FileError(message));
        setErrorString(message);
        return -1;
    }

    std::vector<Piece> m_pieces;
    std::optional<qint64> m_total;
    std::shared_ptr<std::exception_ptr> m_readError;
    qint64 m_pos = 0;
    std::size_t m_piece = 0;
};

} // namespace

std::shared_ptr<FilePayload> FilePayload::open(const QString &path)
{
    auto file = openForReading(path);
    const QFileInfo info(*file);
    std::optional<qint64> size;
    // Something like a pipe can be opened but has no size to declare, so the size stays absent and
    // the file is read to its end.
    if (info.isFile())
        size = info.size();
    return std::shared_ptr<FilePayload>(new FilePayload(path, std::move(file), size));
}

FilePayload::FilePayload(QString path, std::unique_ptr<QFile> file, std::optional<qint64> size)
    : m_path(std::move(path)), m_first(std::move(file)), m_size(size)
{}

// Defined here, where QFile is a complete type; the header only forward-declares it, and
// destroying the unique_ptr needs the full definition.
FilePayload::~FilePayload() = default;

std::unique_ptr<QFile> FilePayload::take()
{
    // The move leaves m_first null, which sends the next call to the path below.
    if (m_first)
        return std::move(m_first);
    return openForReading(m_path);
}

MultipartPart MultipartPart::text(const QString &name, const QString &text)
{
    return {name, "text/plain", std::nullopt, text.toUtf8()};
}

MultipartPart MultipartPart::file(const QString &name, std::shared_ptr<FilePayload> file, const QString &filename)
{
    return {name, "application/octet-stream", filename, std::move(file)};
}

QByteArray MultipartBody::randomBoundary()
{
    // Four 32-bit words are 16 random bytes, or 32 hex digits, so the boundary is 40 characters
    // long, within the 70 that MIME permits. Payloads are not searched for it; its randomness is
    // what keeps the two apart.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray raw(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return "kalvoro-" + raw.toHex();
}

MultipartBody::MultipartBody(MultipartForm form, QByteArray boundary) : m_boundary(std::move(boundary))
{
    qint64 total = 0;
    bool known = true;
    QByteArray framing;
    // Text parts and headers pile up in one buffer that is cut only where a file comes in. A text
    // part followed by two files gives five segments: framing, file, framing, file, closing
    // framing.
    const auto flushFraming = [&] {
        if (!framing.isEmpty()) {
            total += framing.size();
            m_segments.append({framing, nullptr, framing.size()});
            framing.clear();
        }
    };
    for (const MultipartPart &part : form.parts) {
        framing += "--" + m_boundary + "\r\n";
        framing += "Content-Disposition: form-data; name=" + quotedParameter(part.name);
        if (part.filename)
            framing += "; filename=" + quotedParameter(*part.filename);
        framing += "\r\nContent-Type: " + part.contentType + "\r\n";
        if (const auto *bytes = std::get_if<QByteArray>(&part.payload)) {
            framing += "Content-Length: " + QByteArray::number(bytes->size()) + "\r\n\r\n";
            framing += *bytes;
        } else {
            const auto &file = std::get<std::shared_ptr<FilePayload>>(part.payload);
            if (const auto size = file->size())
                framing += "Content-Length: " + QByteArray::number(*size) + "\r\n";
            framing += "\r\n";
            flushFraming();
            m_segments.append({{}, file, file->size()});
            if (file->size())
                total += *file->size();
            else
                known = false;
        }
        // This line break belongs to the delimiter that follows, not to the payload. After a file
        // it opens the next framing segment, so it is counted in the total but not in the part's
        // Content-Length.
        framing += "\r\n";
    }
    framing += "--" + m_boundary + "--\r\n";
    flushFraming();
    // The sum is published only if it covers every segment; otherwise m_length stays absent.
    if (known)
        m_length = total;
}

// Starts a new pass and clears the error of the one before, which all devices of this body share.
// A later pass re-opens the files but keeps the lengths measured when the form was built.
std::unique_ptr<QIODevice> MultipartBody::open()
{
    *m_readError = {};
    std::vector<MultipartDevice::Piece> pieces;
    qint64 start = 0;
    for (const Segment &segment : m_segments) {
        MultipartDevice::Piece piece;
        piece.bytes = segment.bytes;
        piece.length = segment.length;
        piece.start = start;
        if (segment.file) {
            piece.file = segment.file->take();
            piece.path = segment.file->path();
        }
        if (segment.length)
            start += *segment.length;
        pieces.push_back(std::move(piece));
    }
    return std::make_unique<MultipartDevice>(std::move(pieces), m_length, m_readError);
}

} // namespace kalvoro::api
