// The Secret Service path, against a private gnome-keyring that with-secret-service.sh
// starts for this program alone.

#include "ServerTestSupport.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

using Status = secrets::SecretStore::Status;

// The tests below share this service name and one keyring, so each files its entries under its own
// secret name or base URL and removes them before it ends.
const QString service = u"Kalvoro Test"_s;

TEST(SecretService, StoresReadsAndRemovesANamedSecret)
{
    secrets::KeychainSecretStore store(service);
    EXPECT_EQ(run(store.read(u"absent"_s)).status, Status::notFound);
    EXPECT_TRUE(run(store.write(u"name"_s, "{\"a\": 1}")));
    const auto found = run(store.read(u"name"_s));
    EXPECT_EQ(found.status, Status::found);
    EXPECT_EQ(found.secret, QByteArray("{\"a\": 1}"));
    // A second write under the same name replaces the secret; the read after it must give
    // "second".
    EXPECT_TRUE(run(store.write(u"name"_s, "second")));
    EXPECT_EQ(run(store.read(u"name"_s)).secret, QByteArray("second"));
    EXPECT_TRUE(run(store.remove(u"name"_s)));
    EXPECT_EQ(run(store.read(u"name"_s)).status, Status::notFound);
    // Removing a name that is already gone counts as success, so callers may repeat a removal.
    EXPECT_TRUE(run(store.remove(u"name"_s)));
}

TEST(SecretService, TokensLiveInTheKeyringAndNeverOnDisk)
{
    const QTemporaryDir folder;
    const QUrl first(u"http://127.0.0.1:8080/v1"_s);
    const QUrl second(u"https://api.kalvoro.app/v1"_s);
    const auto keyring = std::make_shared<secrets::KeychainSecretStore>(service);
    const Tokens tokens{u"acc"_s, u"ref"_s, QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC)};

    // Each step builds its own TokenStore, so the load cannot lean on anything the saving object
    // held in memory.
    run(TokenStore(first, folder.path(), keyring).save(tokens));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(run(TokenStore(first, folder.path(), keyring).load()), tokens);
    // Filed under the token file's name, holding the token file's JSON.
    const auto entry = run(keyring->read(u"session-http___127_0_0_1_8080_v1.json"_s));
    // The entry name comes from the base URL with its punctuation turned into underscores: "://"
    // gives three, and each dot, the port colon and the path slash give one.
    ASSERT_EQ(entry.status, Status::found);
    EXPECT_EQ(entry.secret, json::encode(tokens));
    // Another base URL has its own entry.
    EXPECT_FALSE(run(TokenStore(second, folder.path(), keyring).load()));

    // Saving nullopt deletes the entry instead of storing an empty one, hence notFound from the
    // raw read.
    run(TokenStore(first, folder.path(), keyring).save(std::nullopt));
    EXPECT_FALSE(run(TokenStore(first, folder.path(), keyring).load()));
    EXPECT_EQ(run(keyring->read(u"session-http___127_0_0_1_8080_v1.json"_s)).status, Status::notFound);
}

TEST(SecretService, ATokenFileLeftFromBeforeMovesIntoTheKeyring)
{
    const QTemporaryDir folder;
    const QUrl url(u"http://127.0.0.1:9090/v1"_s);
    const Tokens tokens{u"acc"_s, u"ref"_s, QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC)};
    // A null keyring makes the store use the token file, which sets up the state to be moved.
    TokenStore fileOnly(url, folder.path(), nullptr);
    run(fileOnly.save(tokens));
    ASSERT_TRUE(QFile::exists(fileOnly.path()));

    const auto keyring = std::make_shared<secrets::KeychainSecretStore>(service);
    // With nothing in the keyring yet, load falls back to the file, files its tokens in the
    // keyring and deletes it.
    EXPECT_EQ(run(TokenStore(url, folder.path(), keyring).load()), tokens);
    EXPECT_FALSE(QFile::exists(fileOnly.path()));
    EXPECT_EQ(run(keyring->read(TokenStore::fileName(url))).status, Status::found);
    run(TokenStore(url, folder.path(), keyring).save(std::nullopt));
}

// The whole session over the keyring: a refresh replaces the pair there.
TEST(SecretService, ARefreshReplacesThePairInTheKeyring)
{
    QNetworkAccessManager network;
    LoopbackHttpServer server;
    const QTemporaryDir folder;
    const auto keyring = std::make_shared<secrets::KeychainSecretStore>(service);
    TokenStore store(server.url("/v1"), folder.path(), keyring);
    // This expiry is in March 2025, already past. The server takes nothing but "Bearer new", so
    // me() succeeds only after a refresh.
    run(store.save(Tokens{u"old"_s, u"r1"_s, QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC)}));
    server.on("GET", "/v1/me", [](const RecordedRequest &r) {
        if (r.header("Authorization") == "Bearer new")
            return ScriptedResponse::json(userJSON());
        return ScriptedResponse::json(errorJSON("expired"), 401);
    });
    server.serve("POST", "/v1/auth/refresh", ScriptedResponse::json(tokenPairJSON("new", "r2")));
    ServerAPI api(std::make_shared<ServerConnection>(server.url("/v1"), network, store));
    run(api.me());
    EXPECT_EQ(run(store.load())->access, u"new"_s);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    // No logout answer is scripted here; the keyring entry must go all the same.
    run(api.logout());
    EXPECT_FALSE(run(store.load()));
    // Locals are destroyed in reverse order, the server before the network manager, so idle
    // connections have to be closed by hand first.
    network.clearConnectionCache();
}

} // namespace
} // namespace kalvoro::test
