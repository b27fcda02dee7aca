/*
 * Builds the JSON answers the scripted server gives and the connected fixture the service tests
 * run on. The JSON helpers paste their arguments in unescaped, so these must be free of quotes and
 * backslashes. The fixture ties server, connection and token file together through one base URL:
 * the file is named after it, so tokens written by hand are found by the next connection made.
 */
#include "ServerTestSupport.h"

#include <QDir>
#include <QFile>

namespace kalvoro::test {

std::string text(const QString &s)
{
    return s.toStdString();
}

std::string text(const QByteArray &s)
{
    return s.toStdString();
}

QString qtext(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string userJSON(const std::string &name)
{
    return R"({"id":"u1","telegram_id":42,"display_name":")" + name +
           R"(","status":"approved","is_admin":false,)"
           R"("quota":{"limit_seconds":3600,"used_seconds":60,"period_start":"2025-03-01T00:00:00Z"}})";
}

std::string transcriptJSON(const std::string &id)
{
    return R"({"id":")" + id +
           R"(","title":"Планёрка","status":"queued","started_at":"2025-03-14T09:05:07Z",)"
           R"("created_at":"2025-03-14T10:00:00.123456Z","client_recording_id":"rec-1",)"
           R"("speakers":[],"segments":[],"summary":{"status":"none"}})";
}

// The paging test searches for the exact title text here and replaces it.
std::string listItemJSON(const std::string &id)
{
    return R"({"id":")" + id +
           R"(","title":"t","status":"done","started_at":"2025-03-14T09:05:07Z",)"
           R"("created_at":"2025-03-14T09:05:07Z","client_recording_id":"r-)" +
           id + R"(","summary_status":"none"})";
}

std::string errorJSON(const std::string &message)
{
    return R"({"code":"some_code","message":")" + message + R"("})";
}

std::string tokenPairJSON(const std::string &access, const std::string &refresh)
{
    return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
           R"(","access_expires_at":"2030-01-01T00:00:00Z"})";
}

// The connection is declared last in the class, so the server, network and folder that connect()
// uses already exist.
ServiceFixture::ServiceFixture() : connection(connect()) {}

ServiceFixture::~ServiceFixture()
{
    network.clearConnectionCache();
}

QUrl ServiceFixture::baseURL() const
{
    return server.url("/v1");
}

std::shared_ptr<ServerConnection> ServiceFixture::connect(api::TransportOptions options)
{
    return std::make_shared<ServerConnection>(baseURL(), network, TokenStore(baseURL(), home.path(), nullptr), options);
}

QString ServiceFixture::tokenFile() const
{
    return QDir(home.path()).filePath(TokenStore::fileName(baseURL()));
}

void ServiceFixture::writeTokens(const std::string &access, const std::string &refresh)
{
    // Written by hand, not through TokenStore, so the tests also pin the file's format, whose keys
    // differ from the wire's access_token and refresh_token.
    QFile file(tokenFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(R"({"access":")" + access +
                                         R"(","accessExpiresAt":"2030-01-01T00:00:00Z",)"
                                         R"("refresh":")" +
                                         refresh + R"("})"));
}

std::optional<Tokens> ServiceFixture::storedTokens()
{
    // A new store reads what is on disk, not what a session remembers.
    return run(TokenStore(baseURL(), home.path(), nullptr).load());
}

std::vector<RecordedRequest> ServiceFixture::requestsTo(const std::string &path) const
{
    std::vector<RecordedRequest> out;
    for (const RecordedRequest &r : server.requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

} // namespace kalvoro::test
