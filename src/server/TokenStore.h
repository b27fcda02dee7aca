#pragma once

#include "platform/secrets/SecretStore.h"
#include "json/JsonSchema.h"
#include "json/MetaDateCodec.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kalvoro {

// The token pair as stored. accessExpiresAt is kept but never consulted: refreshes happen
// only when the service answers 401.
struct Tokens
{
    QString access;
    QString refresh;
    QDateTime accessExpiresAt;

    bool operator==(const Tokens &) const = default;
};

// The tokens of one base URL. They live in the Secret Service under the token file's name
// when one answers; otherwise in the token file itself (0600 in a 0700 folder). Both hold
// the same JSON: keys "access", "accessExpiresAt", "refresh", whole-second UTC date.
class TokenStore
{
public:
    // secretService may be null: then only the file is used.
    TokenStore(const QUrl &serverURL, const QString &directory, std::shared_ptr<secrets::SecretStore> secretService);

    // "session-" + the URL with every character that is not a letter, mark or digit
    // replaced by "_" + ".json".
    static QString fileName(const QUrl &serverURL);

    // The full path of the token file.
    const QString &path() const { return m_path; }

    // Never fails: nothing readable, or anything that does not decode, is no tokens.
    QCoro::Task<std::optional<Tokens>> load() const;
    // Never fails: absent removes the tokens. False when tokens could be stored nowhere:
    // they then live only as long as the process.
    QCoro::Task<bool> save(std::optional<Tokens> tokens) const;

private:
    QString m_name;
    QString m_path;
    std::shared_ptr<secrets::SecretStore> m_secretService;
    std::shared_ptr<secrets::ProtectedFileStore> m_file;
};

} // namespace kalvoro

template <>
struct kalvoro::json::Schema<kalvoro::Tokens>
{
    using Dates = kalvoro::MetaDateCodec;
    static constexpr auto fields = std::tuple{
        field("access", &kalvoro::Tokens::access),
        field("accessExpiresAt", &kalvoro::Tokens::accessExpiresAt),
        field("refresh", &kalvoro::Tokens::refresh),
    };
};
