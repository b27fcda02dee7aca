/*
 * Keeps a token pair as JSON, in the secret service when that accepts it and otherwise in a
 * protected file under the same name. Loading asks the service first and reads the file only when
 * no entry was found there. Saving removes the file once the service holds the pair, so the file
 * is a fallback and not a second copy.
 */
#include "TokenStore.h"

#include <QDir>

namespace kalvoro {

namespace {

std::optional<Tokens> decodeTokens(const QByteArray &bytes)
{
    try {
        return json::decode<Tokens>(bytes);
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

} // namespace

TokenStore::TokenStore(const QUrl &serverURL, const QString &directory,
                       std::shared_ptr<secrets::SecretStore> secretService)
    : m_name(fileName(serverURL)), m_path(QDir(directory).filePath(m_name)), m_secretService(std::move(secretService)),
      m_file(std::make_shared<secrets::ProtectedFileStore>(directory))
{}

QString TokenStore::fileName(const QUrl &serverURL)
{
    QString key;
    // The encoded URL is walked by code point: "://" becomes "___", and an é in the path, encoded
    // as %C3%A9, becomes "_C3_A9".
    for (const char32_t c : serverURL.toString(QUrl::FullyEncoded).toUcs4()) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
            key += QString::fromUcs4(&c, 1);
        else
            key += u'_';
    }
    return QStringLiteral("session-") + key + QStringLiteral(".json");
}

QCoro::Task<std::optional<Tokens>> TokenStore::load() const
{
    // Copies of the members let the coroutine finish without touching the TokenStore after it
    // suspends.
    const auto secretService = m_secretService;
    const auto file = m_file;
    const QString name = m_name;
    using Status = secrets::SecretStore::Status;

    auto answered = secrets::SecretStore::ReadResult{Status::unavailable, {}};
    if (secretService) {
        auto reading = secretService->read(name);
        answered = co_await reading;
    }
    std::optional<Tokens> tokens;
    if (answered.status == Status::found) {
        // An entry that does not decode counts as no tokens; the file is not tried.
        tokens = decodeTokens(answered.secret);
        co_return tokens;
    }

    const auto stored = file->readNow(name);
    if (stored.status != Status::found)
        co_return tokens;
    tokens = decodeTokens(stored.secret);
    // A file left from a time without a Secret Service moves there once one answers.
    if (tokens && answered.status == Status::notFound) {
        auto moving = secretService->write(name, stored.secret);
        // The file goes only after the service has confirmed the write; otherwise it remains the
        // stored copy.
        if (co_await moving)
            file->removeNow(name);
    }
    co_return tokens;
}

QCoro::Task<bool> TokenStore::save(std::optional<Tokens> tokens) const
{
    const auto secretService = m_secretService;
    const auto file = m_file;
    const QString name = m_name;

    if (!tokens) {
        if (secretService) {
            auto removing = secretService->remove(name);
            co_await removing;
        }
        file->removeNow(name);
        co_return true;
    }
    const QByteArray bytes = json::encode(*tokens);
    if (secretService) {
        auto writing = secretService->write(name, bytes);
        if (co_await writing) {
            file->removeNow(name); // no copy stays in the clear
            co_return true;
        }
    }
    // Reached without a service or after a refused write, so false means that the file failed too.
    co_return file->writeNow(name, bytes);
}

} // namespace kalvoro
