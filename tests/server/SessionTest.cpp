// The session: bearer tokens on the wire, refresh-and-retry on 401 with at most one
// refresh in flight, signing out when a refresh gives nothing, and the token file.

#include "ServerTestSupport.h"

#include "server/AuthMiddleware.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

using namespace api;

// Lets server handlers wait for what other requests did, on the server's threads.
class Gate
{
public:
    // Every waiter is woken, since handlers may wait for different events or counts. Events are
    // only added and never removed, so an await() that begins after its event was noted returns at
    // once.
    void note(const std::string &event)
    {
        std::lock_guard guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    // Waits until `event` was noted `count` times; gives up after a safety limit.
    void await(const std::string &event, std::size_t count = 1)
    {
        std::unique_lock guard(m_lock);
        // The condition is checked under the lock before the first wait and after each wake-up, so
        // neither an early note() nor a spurious wake-up upsets the count. The result of the wait
        // is dropped: after 20 seconds the handler answers anyway, and the run does not hang.
        m_changed.wait_for(guard, std::chrono::seconds(20),
                           [&] { return std::size_t(std::count(m_events.begin(), m_events.end(), event)) >= count; });
    }

private:
    // Guards m_events, which the server's threads append to and count at the same time.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// A request without the header gives "", so that its absence can be compared in the same list of
// strings as the bearer values.
std::string authorization(const RecordedRequest &r)
{
    return r.header("Authorization").value_or("");
}

class Session : public ServiceFixture
{
protected:
    // Gives one entry for each recorded request to the path, so comparing the list checks the
    // number of requests as well as their tokens.
    std::vector<std::string> authorizations(const std::string &path) const
    {
        std::vector<std::string> out;
        for (const auto &r : requestsTo(path))
            out.push_back(authorization(r));
        return out;
    }

    // Every refresh gets this same pair. The requests are still recorded, so a test can count them
    // with requestsTo().
    void refreshAnswers(const std::string &access, const std::string &refresh)
    {
        server.serve("POST", "/v1/auth/refresh", ScriptedResponse::json(tokenPairJSON(access, refresh)));
    }
};

TEST_F(Session, WithoutATokenFileRequestsGoOutWithoutAuthorization)
{
    server.serve("GET", "/v1/me", ScriptedResponse::json(userJSON()));
    run(api().me());
    // A list with one empty string means one request that carried no token; an empty list would
    // mean that nothing was sent.
    EXPECT_EQ(authorizations("/v1/me"), std::vector<std::string>{""});
    EXPECT_FALSE(run(api().isSignedIn()));
}

TEST_F(Session, StoredTokensGoOutAsBearerOnEveryRequestTheSignInOnesToo)
{
    writeTokens("a1", "r1");
    server.serve("GET", "/v1/me", ScriptedResponse::json(userJSON()));
    server.serve(
        "POST", "/v1/auth/telegram/start",
        ScriptedResponse::json(
            R"({"login_token":"lt","bot_url":"https://t.me/bot?start=lt","expires_at":"2030-01-01T00:00:00Z"})"));
    run(api().me());
    run(api().startLogin());
    EXPECT_EQ(authorizations("/v1/me"), std::vector<std::string>{"Bearer a1"});
    // The bearer is not held back by path: starting a login carries it too. The refresh request is
    // the one expected to go without it, which the next test checks.
    EXPECT_EQ(authorizations("/v1/auth/telegram/start"), std::vector<std::string>{"Bearer a1"});
    EXPECT_TRUE(run(api().isSignedIn()));
}

// The first 401 starts the refresh, and the refresh answer is held until the second 401 has been
// noted, so the second refusal falls while a refresh is already under way. The expected traffic is
// four requests to /v1/me (two with the old token, two with the new one) and a single refresh.
TEST_F(Session, TwoRequestsRefusedAtOnceShareOneRefreshAndAreBothRepeated)
{
    writeTokens("old", "r1");
    Gate gate;
    // The answer depends on the token and not on a call counter, so it is right in whatever order
    // the two requests arrive.
    server.on("GET", "/v1/me", [&](const RecordedRequest &r) {
        if (authorization(r) == "Bearer new")
            return ScriptedResponse::json(userJSON());
        gate.note("401");
        return ScriptedResponse::json(errorJSON("expired"), 401);
    });
    server.on("POST", "/v1/auth/refresh", [&](const RecordedRequest &) {
        gate.await("401", 2); // both refusals are out before the new pair is
        return ScriptedResponse::json(tokenPairJSON("new", "r2"));
    });

    // Both calls must be started before either is waited for. With run(api().me()) written twice,
    // the second request would not exist yet while the refresh handler waits for its refusal, and
    // the gate would stay shut until its time limit.
    auto first = api().me();
    auto second = api().me();
    EXPECT_EQ(text(run(std::move(first)).displayName), "Анна");
    EXPECT_EQ(text(run(std::move(second)).displayName), "Анна");

    const auto refreshes = requestsTo("/v1/auth/refresh");
    // Fatal on a wrong count, because the lines below index the first refresh.
    ASSERT_EQ(refreshes.size(), 1u);
    // The stored refresh token travels in the body, in the exact pretty-printed form with four
    // spaces of indent and a final newline. The expired access token is not sent along, so the
    // header must be missing altogether.
    EXPECT_EQ(refreshes[0].body, "{\n    \"refresh_token\": \"r1\"\n}\n");
    EXPECT_FALSE(refreshes[0].header("Authorization"));
    auto seen = authorizations("/v1/me");
    // The two requests run side by side, so their order of arrival is not fixed. Sorting puts
    // "Bearer new" before "Bearer old" and makes the comparison stable.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Bearer new", "Bearer new", "Bearer old", "Bearer old"}));
    // Both halves of the pair are replaced: a later refresh has to use r2, not the r1 that was
    // just spent.
    EXPECT_EQ(storedTokens()->access, u"new"_s);
    EXPECT_EQ(storedTokens()->refresh, u"r2"_s);
}

// Here the second refusal comes after the refresh is over. The keyterms request leaves with the
// old token and is held by the server, while /v1/me is refused, refreshes and is repeated with the
// new one. Only then does keyterms get its 401. The session already holds a newer token than the
// refused one, so it must repeat with that and not refresh again.
TEST_F(Session, ARefusalAfterAnotherRequestRefreshedReusesTheNewPair)
{
    writeTokens("old", "r1");
    Gate gate;
    server.on("GET", "/v1/me", [&](const RecordedRequest &r) {
        if (authorization(r) == "Bearer new") {
            gate.note("me repeated");
            return ScriptedResponse::json(userJSON());
        }
        return ScriptedResponse::json(errorJSON("expired"), 401);
    });
    server.on("GET", "/v1/me/keyterms", [&](const RecordedRequest &r) {
        if (authorization(r) == "Bearer new")
            return ScriptedResponse::json(R"({"terms":["a"]})");
        gate.await("me repeated"); // the client holds the new pair by now
        return ScriptedResponse::json(errorJSON("expired"), 401);
    });
    refreshAnswers("new", "r2");

    // Started but not waited for, so that it goes out with the old token and is still pending
    // while the next line goes through the whole refresh.
    auto terms = api().keyterms();
    run(api().me());
    EXPECT_EQ(run(std::move(terms)), QList<QString>{u"a"_s});
    EXPECT_EQ(requestsTo("/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(authorizations("/v1/me/keyterms"), (std::vector<std::string>{"Bearer old", "Bearer new"}));
}

// A refresh that yields nothing, for whatever reason, signs out: the tokens are gone from
// memory and from disk, and the caller gets the first 401.
TEST_F(Session, AFailedRefreshSignsOutAndReturnsTheFirstRefusal)
{
    ScriptedResponse hangsUp{200, {{"Content-Type", "application/json"}}, {}};
    // Announces 500 bytes, but the stream yields the 8 characters of {"access at offset 0 and then
    // ends. The client sees status 200 and a body that breaks off.
    hangsUp.contentLength = 500;
    hangsUp.stream = [](std::size_t offset) -> std::optional<std::string> {
        if (offset == 0)
            return std::string("{\"access");
        return std::nullopt;
    };
    const struct
    {
        // The rows cover three ways to get no new pair: a documented refusal, a status with a
        // plain-text body, and a success status whose body never completes.
        const char *name;
        ScriptedResponse refresh;
    } rows[] = {
        {"refused", ScriptedResponse::json(errorJSON("revoked"), 401)},
        {"undocumented", {500, {}, "down"}},
        {"cut off", hangsUp},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own server, folder and store, so neither requests nor tokens of one row
        // show up in the next. Only the network manager is shared.
        LoopbackHttpServer peer;
        QTemporaryDir folder;
        TokenStore store(peer.url("/v1"), folder.path(), nullptr);
        // The expiry lies in March 2030. The list of paths below shows that the refresh follows
        // the 401 and does not come before the first request.
        run(store.save(Tokens{u"old"_s, u"r1"_s, QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC)}));
        ASSERT_TRUE(QFile::exists(store.path()));
        auto connectionToPeer = std::make_shared<ServerConnection>(peer.url("/v1"), network, store);
        peer.serve("GET", "/v1/me", ScriptedResponse::json(errorJSON("first"), 401));
        peer.serve("POST", "/v1/auth/refresh", row.refresh);

        // The generated client hands back the 401 as one alternative of a variant, so its body can
        // be looked at. Calls through api() turn the same situation into a ServerError.
        const auto answer = run(connectionToPeer->client().getMe());
        ASSERT_TRUE(std::holds_alternative<Unauthorized>(answer));
        // The message tells the two refusals apart: "first" comes from /v1/me, while "revoked"
        // would be the answer of the refresh.
        EXPECT_EQ(std::get<Unauthorized>(answer).body.message, u"first"_s);
        EXPECT_FALSE(run(connectionToPeer->session()->tokens()));
        EXPECT_FALSE(QFile::exists(store.path()));
        std::vector<std::string> paths;
        for (const auto &r : peer.requests())
            paths.push_back(r.path);
        // There is no third entry: without a new pair the original request is not repeated.
        EXPECT_EQ(paths, (std::vector<std::string>{"/v1/me", "/v1/auth/refresh"}));
        // The manager outlives the server of this row, so the connections it keeps open are
        // dropped before that server is destroyed.
        network.clearConnectionCache();
    }
}

// The server refuses whatever token it sees. The refresh itself succeeds, yet the repeated request
// gets a 401 too. That second refusal must end the session, since another refresh could go on in a
// circle.
TEST_F(Session, ARepeatedRequestRefusedAgainIsNotRefreshedTwice)
{
    writeTokens("old", "r1");
    server.serve("GET", "/v1/me", ScriptedResponse::json(errorJSON("no"), 401));
    refreshAnswers("new", "r2");
    EXPECT_EQ(failure<ServerError>(api().me()), ServerError::signedOut());
    EXPECT_EQ(authorizations("/v1/me"), (std::vector<std::string>{"Bearer old", "Bearer new"}));
    EXPECT_EQ(requestsTo("/v1/auth/refresh").size(), 1u);
    // The pair that the refresh has just brought is thrown away as well, both on disk and in
    // memory.
    EXPECT_FALSE(QFile::exists(tokenFile()));
    EXPECT_FALSE(run(api().isSignedIn()));
}

// Without a refresh token there is nothing to refresh with, so the 401 is reported as signed out
// after a single request.
TEST_F(Session, ARefusalWithoutStoredTokensIsNotRetried)
{
    server.serve("GET", "/v1/me", ScriptedResponse::json(errorJSON("who?"), 401));
    EXPECT_EQ(failure<ServerError>(api().me()), ServerError::signedOut());
    EXPECT_EQ(requestsTo("/v1/me").size(), 1u);
    EXPECT_TRUE(requestsTo("/v1/auth/refresh").empty());
}

// The upload is repeated after a refresh: its track files are opened again for the second
// pass and the service receives the whole form twice.
TEST_F(Session, ARefusedUploadIsSentAgainFromTheTrackFiles)
{
    writeTokens("old", "r1");
    // The optional member before micPath stays empty, so the form has four parts and the
    // microphone track is the last, at index 3.
    const UploadRequest recording{u"Встреча"_s, QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC), u"rec-1"_s,
                                  std::nullopt, QDir(home.path()).filePath(u"mic.caf"_s)};
    const QByteArray mic(300'000, 'x');
    QFile track(*recording.micPath);
    ASSERT_TRUE(track.open(QIODevice::WriteOnly));
    track.write(mic);
    // QFile buffers what is written. Closing puts all of it on disk before the upload opens the
    // same path on its own.
    track.close();

    server.on("POST", "/v1/transcripts", [](const RecordedRequest &r) {
        if (authorization(r) == "Bearer new")
            return ScriptedResponse::json(transcriptJSON(), 202);
        return ScriptedResponse::json(errorJSON("expired"), 401);
    });
    refreshAnswers("new", "r2");
    EXPECT_EQ(text(run(api().upload(recording)).id), "t1");

    const auto uploads = requestsTo("/v1/transcripts");
    // Fatal, because uploads[1] is read at the end.
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto &upload : uploads) {
        ASSERT_EQ(upload.parts.size(), 4u);
        EXPECT_EQ(upload.parts[3].name, "mic");
        EXPECT_EQ(upload.parts[3].filename, "mic.caf");
        // Both passes must carry the complete track: a file left at its end after the first pass
        // would give an empty part in the second. Comparing inside EXPECT_TRUE keeps 300,000 bytes
        // out of the failure message.
        EXPECT_TRUE(upload.parts[3].content == mic.toStdString());
    }
    EXPECT_EQ(authorization(uploads[1]), "Bearer new");
}

TEST_F(Session, TheTokenFileIsReadOnceAndAFractionalDateReadsAsNoTokens)
{
    writeTokens("a1", "r1");
    EXPECT_TRUE(run(api().isSignedIn()));
    QFile::remove(tokenFile());
    EXPECT_TRUE(run(api().isSignedIn())); // the session keeps what it read

    QFile file(tokenFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text is valid JSON with all three members; only the ".5" in the date makes it unreadable
    // as tokens.
    file.write(R"({"access":"a","accessExpiresAt":"2025-03-14T09:05:07.5Z","refresh":"r"})");
    file.close();
    // A new connection is needed here, because the one behind api() goes on answering from memory.
    EXPECT_FALSE(run(connect()->session()->tokens()));
}

TEST(TokenStore, NamesTheFileAfterTheBaseURL)
{
    // The colon, slashes and dots each become one underscore, so "://" turns into three. Scheme,
    // host, port and path all stay in the name, which gives different services different files.
    EXPECT_EQ(TokenStore::fileName(QUrl(u"http://127.0.0.1:8080/v1"_s)), u"session-http___127_0_0_1_8080_v1.json"_s);
    EXPECT_EQ(TokenStore::fileName(QUrl(u"https://api.kalvoro.app/v1"_s)),
              u"session-https___api_kalvoro_app_v1.json"_s);
    const QTemporaryDir folder;
    EXPECT_EQ(TokenStore(QUrl(u"http://127.0.0.1:8080/v1"_s), folder.path(), nullptr).path(),
              folder.path() + u"/session-http___127_0_0_1_8080_v1.json"_s);
}

TEST(TokenStore, TheTokenFolderIsTheParentOfTheLibraryRoot)
{
    const QTemporaryDir folder;
    qputenv("KALVORO_HOME", folder.path().toUtf8());
    EXPECT_EQ(ServerConnection::tokenDirectory(), folder.path());
    // The variable belongs to the whole process and would redirect later tests. The check above is
    // not fatal, so this line is reached even when it fails.
    qunsetenv("KALVORO_HOME");
}

TEST(TokenStore, WritesAPrivateFileInAPrivateFolderAndReadsItBack)
{
    const QTemporaryDir folder;
    // Neither "a" nor "b" exists yet, so save() has to create the missing folders itself.
    const QString directory = folder.path() + u"/a/b"_s;
    TokenStore store(QUrl(u"http://127.0.0.1:8080/v1"_s), directory, nullptr);
    // The time ends in .999 to show that the fraction is cut and not rounded: the file must say
    // 09:05:07Z, not 09:05:08Z.
    const Tokens tokens{u"acc"_s, u"ref"_s, QDateTime::fromMSecsSinceEpoch(1'741'943'107'999, Qt::UTC)};
    run(store.save(tokens));

    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(store.path()).constData(), &info), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions: read and write for
    // the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QFile file(store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              QByteArray("{\n    \"access\": \"acc\",\n    \"accessExpiresAt\": \"2025-03-14T09:05:07Z\",\n"
                         "    \"refresh\": \"ref\"\n}\n"));
    file.close();

    Tokens whole = tokens;
    whole.accessExpiresAt = QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC);
    EXPECT_EQ(run(store.load()), whole); // sub-second precision is dropped
    run(store.save(std::nullopt));
    EXPECT_FALSE(QFile::exists(store.path()));
    run(store.save(std::nullopt)); // nothing to delete: still fine
    EXPECT_FALSE(run(store.load()));
}

// A mode passed at creation has no effect on a file or folder that already exists, so save() has
// to set the permissions itself each time. Both start out too wide here and must end at 0700 and
// 0600.
TEST(TokenStore, TightensAWiderFolderAndFileOnEveryWrite)
{
    const QTemporaryDir folder;
    const QString directory = folder.path() + u"/Kalvoro2"_s;
    // The library made the folder first, with the usual mode; an old file was world-readable.
    ASSERT_TRUE(QDir().mkpath(directory));
    // Set explicitly, because the mode that mkpath() leaves depends on the umask of the process.
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0755), 0);
    TokenStore store(QUrl(u"http://127.0.0.1:8080/v1"_s), directory, nullptr);
    {
        // The inner scope closes the empty file before its mode is changed and before save()
        // writes to the same path.
        QFile old(store.path());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(store.path()).constData(), 0644), 0);

    run(store.save(Tokens{u"acc"_s, u"ref"_s, QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC)}));
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(store.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TokenStore, ATokenFileThatIsAPipeOrADeviceReadsAsNoTokens)
{
    const QTemporaryDir folder;
    TokenStore store(QUrl(u"http://127.0.0.1:8080/v1"_s), folder.path(), nullptr);
    // Reading a pipe would wait for a writer for ever; the device would never end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.path()).constData(), 0600), 0);
    // That load() returns at all is half of the check.
    EXPECT_FALSE(run(store.load()));
    // Creating a link fails when the name is taken, so the pipe has to go first.
    ASSERT_TRUE(QFile::remove(store.path()));
    // QFile::link makes a symbolic link on Unix, so load() has to judge the target and not the
    // link itself.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, store.path()));
    EXPECT_FALSE(run(store.load()));
}

// With no Secret Service on the bus the tokens fall back to the protected file.
TEST(TokenStore, FallsBackToTheFileWithoutASecretService)
{
    const QTemporaryDir folder;
    // The address names a socket inside the fresh folder that nothing creates, so connecting to
    // the session bus fails.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(folder.path()) + "/no-bus");
    TokenStore store(QUrl(u"http://127.0.0.1:8080/v1"_s), folder.path(),
                     std::make_shared<secrets::KeychainSecretStore>(u"Kalvoro Test"_s));
    const Tokens tokens{u"acc"_s, u"ref"_s, QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC)};
    run(store.save(tokens));
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(store.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The date has whole seconds, so the tokens come back equal without the cut that a fraction
    // would suffer.
    EXPECT_EQ(run(store.load()), tokens);
    run(store.save(std::nullopt));
    EXPECT_FALSE(QFile::exists(store.path()));
}

} // namespace
} // namespace kalvoro::test
