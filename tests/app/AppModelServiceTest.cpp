// The model's service-facing commands against a scripted loopback service: sign-in, the
// start-up decision, the sync loop, uploads, transcript actions and the vault export.

#include "ModelHarness.h"
#include "support/AppModelHarness.h"

#include "library/LibraryStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "json/JsonSchema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Recorded and scripted bodies are std::string here while the JSON encoder works in Qt bytes. The
// bytes are copied as they are, so Cyrillic UTF-8 text reaches the model unchanged.
std::string str(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// The service's side of the conversation, changed by the test while the model runs.
// Handlers run on the server's threads.
class ScriptedService
{
public:
    // Sets up the routes that exist for the whole test; put() adds those of a single transcript.
    // Each of these handlers captures this and takes m_mutex, because the test thread changes the
    // same fields between requests.
    explicit ScriptedService(LoopbackHttpServer &server) : m_server(server)
    {
        // The counter is raised before use, so the first sign-in of a test gets login-1 and the
        // next login-2. Tests name these tokens literally, so the numbering must stay predictable.
        server.on("POST", "/v1/auth/telegram/start", [this](const RecordedRequest &) {
            std::lock_guard lock(m_mutex);
            AuthStartResponse start;
            start.loginToken = u"login-%1"_s.arg(++m_logins);
            start.botUrl = u"https://t.me/KalvoroBot?start="_s + start.loginToken;
            start.expiresAt = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
            return ScriptedResponse::json(str(json::encode(start)));
        });
        // Decodes the polled token from the body, so two pollers running at once can get different
        // answers to the same scripted state.
        server.on("POST", "/v1/auth/telegram/poll", [this](const RecordedRequest &request) {
            std::lock_guard lock(m_mutex);
            const auto poll = json::decode<AuthPollRequest>(QByteArray::fromStdString(request.body));
            AuthPollResponse answer;
            answer.state = pollAnswer;
            // Confirmation belongs to one token. With confirmed set for login-1, a poll for
            // login-1 receives the token pair, while a poll for login-2 is told waiting and goes
            // on polling.
            if (pollAnswer == AuthPollResponse::StatePayload::confirmed && poll.loginToken == confirmToken)
                answer.tokens =
                    TokenPair{u"access-1"_s, u"refresh-1"_s, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)};
            else if (pollAnswer == AuthPollResponse::StatePayload::confirmed)
                answer.state = AuthPollResponse::StatePayload::waiting;
            return ScriptedResponse::json(str(json::encode(answer)));
        });
        server.on("GET", "/v1/me", [this](const RecordedRequest &) {
            std::lock_guard lock(m_mutex);
            return ScriptedResponse::json(str(json::encode(user)));
        });
        server.on("GET", "/v1/transcripts", [this](const RecordedRequest &) {
            std::lock_guard lock(m_mutex);
            // Only the list route fails. Details, the user record and sign-in go on answering, so
            // a test can take the sync pass down without touching the rest.
            if (listFails)
                return ScriptedResponse::json(R"({"code":"down","message":"down"})", 503);
            TranscriptList list;
            for (const Transcript &t : listOrder)
                list.items.append(item(t));
            return ScriptedResponse::json(str(json::encode(list)));
        });
    }

    // Builds the list entry from the same transcript the detail route returns, so the two agree.
    // It has no speakers, segments or error text: the model can learn those only by fetching the
    // detail.
    static TranscriptListItem item(const Transcript &t)
    {
        return {t.id,
                t.title,
                t.status,
                t.startedAt,
                t.durationSeconds,
                t.createdAt,
                t.clientRecordingId,
                t.summary.status};
    }

    // Adds or replaces a transcript, listed newest first, with the routes of its own id.
    void put(const Transcript &t)
    {
        {
            // The lock covers the list alone and is released before routes are registered. The
            // mutex is not recursive, so a handler that already holds it must not call put(); the
            // upload handlers in the tests call it without holding it.
            std::lock_guard lock(m_mutex);
            // A known id is replaced in its old position, and a new one goes to the front. Putting
            // A and then B therefore lists B, A.
            auto at =
                std::find_if(listOrder.begin(), listOrder.end(), [&](const Transcript &x) { return x.id == t.id; });
            if (at == listOrder.end())
                listOrder.insert(listOrder.begin(), t);
            else
                *at = t;
        }
        const std::string path = "/v1/transcripts/" + t.id.toStdString();
        // The id is captured by value because t is gone once put() returns. The transcript is
        // looked up at each request, so a later setStatus() shows in the next answer.
        m_server.on("GET", path, [this, id = t.id](const RecordedRequest &) {
            std::lock_guard lock(m_mutex);
            return ScriptedResponse::json(str(json::encode(find(id))));
        });
        // Applies the patch to the stored transcript and answers with the whole of it, so later
        // lists and details carry the new title or labels too.
        m_server.on("PATCH", path, [this, id = t.id](const RecordedRequest &request) {
            std::lock_guard lock(m_mutex);
            Transcript &found = find(id);
            const auto patch = json::decode<TranscriptPatch>(QByteArray::fromStdString(request.body));
            if (patch.title)
                found.title = *patch.title;
            // A patch without speakers gives an empty list and no rounds. A speaker id the
            // transcript lacks matches nothing and is passed over.
            for (const auto &s : patch.speakers.value_or(QList<TranscriptPatch::SpeakersPayloadPayload>{}))
                for (Speaker &speaker : found.speakers)
                    if (speaker.id == s.id)
                        speaker.label = s.label;
            return ScriptedResponse::json(str(json::encode(found)));
        });
        // Answers 204 but leaves the transcript in listOrder, so a later list still names it. A
        // test of deletion has to look at the request count or at the model's state right after
        // the call.
        m_server.on("DELETE", path, [](const RecordedRequest &) { return ScriptedResponse{204, {}, {}}; });
        // The summary moves to queued and stays there until the test calls setStatus(), which lets
        // a test hold the waiting state for as many passes as it needs.
        m_server.on("POST", path + "/summary", [this, id = t.id](const RecordedRequest &) {
            std::lock_guard lock(m_mutex);
            Transcript &found = find(id);
            found.summary.status = SummaryStatus::queued;
            return ScriptedResponse::json(str(json::encode(found)), 202);
        });
        // The text depends on the id alone and no shared field is read, so this handler needs no
        // lock. For t1 the note begins with "# Заметка t1", which the export and clipboard tests
        // compare in full.
        m_server.on("GET", path + "/markdown", [id = t.id](const RecordedRequest &) {
            return ScriptedResponse{200,
                                    {{"Content-Type", "text/markdown; charset=utf-8"}},
                                    "# Заметка " + id.toStdString() + "\n\nТекст встречи.\n"};
        });
    }

    // Leaving out the third argument sets the summary back to none; it does not keep the old
    // value. The id must have been given to put() before.
    void setStatus(const QString &id, TranscriptStatus status, SummaryStatus summary = SummaryStatus::none)
    {
        std::lock_guard lock(m_mutex);
        Transcript &found = find(id);
        found.status = status;
        found.summary.status = summary;
    }

    // Matches the path exactly, so "/v1/transcripts" does not count "/v1/transcripts/t1". The
    // count covers all requests the server has recorded, which is why some tests take a number
    // beforehand and compare with it.
    std::size_t count(const std::string &method, const std::string &path) const
    {
        std::size_t n = 0;
        for (const RecordedRequest &r : m_server.requests())
            if (r.method == method && r.path == path)
                ++n;
        return n;
    }

    // One token for each poll, repeats included, in recorded order. The sign-in tests need that
    // order to tell polls made before the second attempt from those made after it.
    std::vector<std::string> pollTokens() const
    {
        std::vector<std::string> tokens;
        for (const RecordedRequest &r : m_server.requests())
            if (r.path == "/v1/auth/telegram/poll")
                tokens.push_back(
                    json::decode<AuthPollRequest>(QByteArray::fromStdString(r.body)).loginToken.toStdString());
        return tokens;
    }

    // State and token change under one lock, so a poll cannot see the new state with the old
    // token. The token matters only for confirmed; other states are answered to whichever token
    // polls.
    void setPoll(AuthPollResponse::StatePayload state, QString token = {})
    {
        std::lock_guard lock(m_mutex);
        pollAnswer = state;
        confirmToken = std::move(token);
    }

    void setListFails(bool fails)
    {
        std::lock_guard lock(m_mutex);
        listFails = fails;
    }

    // Approved from the start, so that a signed-in model reports isApproved(). The display name is
    // read back by the sign-in test.
    User user = [] {
        User u;
        u.id = u"u1"_s;
        u.displayName = u"Анна"_s;
        u.status = UserStatus::approved;
        u.quota = {36000, 60, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC)};
        return u;
    }();

private:
    // The caller must hold m_mutex and keep it while using the reference, since put() can insert
    // into the vector and move its elements. The id must be present: the iterator is dereferenced
    // without a check.
    Transcript &find(const QString &id)
    {
        return *std::find_if(listOrder.begin(), listOrder.end(), [&](const Transcript &x) { return x.id == id; });
    }

    // Kept beyond the constructor because put() registers more routes while the test runs.
    LoopbackHttpServer &m_server;
    mutable std::mutex m_mutex;
    int m_logins = 0;
    AuthPollResponse::StatePayload pollAnswer = AuthPollResponse::StatePayload::waiting;
    QString confirmToken;
    bool listFails = false;
    // The order here is the order of the list answer, on which the test with two items for one
    // recording depends.
    std::vector<Transcript> listOrder;
};

// Builds the service's transcript of a local recording, with title and times taken from it. Two
// speakers, s1 and s2, are always present, so tests can rename s2 or give segments to either.
Transcript transcriptFor(const Recording &recording, const QString &id, TranscriptStatus status,
                         SummaryStatus summary = SummaryStatus::none)
{
    Transcript t;
    t.id = id;
    t.title = recording.title;
    t.status = status;
    t.startedAt = recording.startedAt;
    t.createdAt = recording.startedAt;
    // This is the link between the two sides: the model finds the recording of a transcript by
    // this id. A test that needs a transcript made elsewhere overwrites it.
    t.clientRecordingId = recording.id;
    t.speakers = {{u"s1"_s, u"Спикер 1"_s, true}, {u"s2"_s, u"Спикер 2"_s, false}};
    t.summary.status = summary;
    // The text is set for failed transcripts only. As the list entry does not carry it, seeing it
    // in the model's status proves that the detail was fetched.
    if (status == TranscriptStatus::failed)
        t.error = u"Не удалось распознать речь"_s;
    return t;
}

// The members are built in the order declared: the server, the scripted service that registers on
// it, then the harness. Destruction runs the other way, so the harness and its model go before the
// service they talk to. The model is not started here, which leaves a test time to write
// recordings, tokens and settings first.
class AppModelServiceTest : public ::testing::Test
{
protected:
    // The harness has to know the address before start(), and the port of the loopback server is
    // known only once that server exists.
    AppModelServiceTest() : service(server) { harness.useServer(baseURL()); }

    QUrl baseURL() const { return server.url("/v1"); }

    // Writes through a store of its own into the harness's library folder. The tests call it
    // before the model starts, so the model finds the recording there as if left by an earlier
    // run.
    Recording add(const QString &title, const QDateTime &start)
    {
        LibraryStore store(harness.libraryRoot());
        return store.create(title, start);
    }

    // A model with a stored session whose first sync pass has ended.
    AppModel &signedInModel()
    {
        // Tokens are kept per service address, so they are written for the very address the model
        // will use. This must precede start(), or the model would find no session and settle on
        // signed out.
        harness.writeTokens(baseURL());
        AppModel &model = harness.start();
        passes = 0;
        // Connecting after start() is early enough, because the pass needs the event loop, which
        // next runs inside waitUntil.
        QObject::connect(&model, &AppModel::syncPassFinished, [this] { ++passes; });
        // EXPECT and not ASSERT, because an ASSERT can only return from a function without a
        // result and this one returns the model.
        EXPECT_TRUE(waitUntil([&] { return passes >= 1; }));
        return model;
    }

    // Counts from the moment of the call, so passes that ended earlier do not satisfy it: with
    // passes at 3, waitPasses(2) waits for 5. A timeout returns from this helper only, and the
    // calling test carries on with its next line.
    void waitPasses(int more)
    {
        const int target = passes + more;
        ASSERT_TRUE(waitUntil([&] { return passes >= target; }));
    }

    LoopbackHttpServer server;
    ScriptedService service;
    ModelHarness harness;
    int passes = 0;
};

TEST_F(AppModelServiceTest, SignInThroughTheBotStartsTheSession)
{
    AppModel &model = harness.start();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedOut; })); // no stored session
    // Without a session the sync loop must not have asked for anything.
    EXPECT_EQ(service.count("GET", "/v1/transcripts"), 0u);

    model.startLogin();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::waitingForBot; }));
    EXPECT_EQ(model.auth().botURL, QUrl(u"https://t.me/KalvoroBot?start=login-1"_s));
    EXPECT_EQ(harness.desktop.opened, QList<QUrl>{model.auth().botURL});
    ASSERT_TRUE(waitUntil([&] { return service.pollTokens().size() >= 2; })); // waiting answers keep it polling

    // A fresh service gives its first ticket the name login-1, so this confirms exactly the
    // attempt made above.
    service.setPoll(AuthPollResponse::StatePayload::confirmed, u"login-1"_s);
    // Both conditions are needed: the state turns to signedIn before the user record has arrived.
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedIn && model.me().has_value(); }));
    EXPECT_EQ(model.me()->displayName, u"Анна"_s);
    EXPECT_TRUE(model.isApproved());
    ASSERT_TRUE(waitUntil([&] { return service.count("GET", "/v1/transcripts") >= 1; })); // the sync loop runs
    EXPECT_FALSE(model.problem());
}

// Starts a second sign-in without cancelling the first, then reads the recorded polls to see which
// attempts are still alive.
TEST_F(AppModelServiceTest, StartingSignInAgainLeavesOnePollerAndTheFirstEndsSilently)
{
    AppModel &model = harness.start();
    model.startLogin();
    ASSERT_TRUE(waitUntil([&] { return service.pollTokens().size() >= 1; }));
    model.startLogin();
    // Three polls of the second token give the first poller time to show itself if it were still
    // running. The tokens are copied in each round because the recorded list keeps growing.
    ASSERT_TRUE(waitUntil([&] {
        const auto tokens = service.pollTokens();
        return std::count(tokens.begin(), tokens.end(), "login-2") >= 3;
    }));
    // One copy serves both searches below, since the iterators must come from the same vector.
    const auto tokens = service.pollTokens();
    const auto firstAfterSecond = std::find(tokens.begin(), tokens.end(), "login-2");
    // At most the poll already in flight when the second sign-in began.
    EXPECT_LE(std::count(firstAfterSecond, tokens.end(), "login-1"), 1);
    EXPECT_EQ(model.auth().kind, AuthState::waitingForBot);
    EXPECT_FALSE(model.problem());

    model.cancelLogin();
    EXPECT_EQ(model.auth().kind, AuthState::signedOut);
    // The same allowance as above: a poll already on its way when the sign-in was cancelled may
    // still be recorded, but no second one.
    const std::size_t polls = service.pollTokens().size();
    spin(400ms);
    EXPECT_LE(service.pollTokens().size(), polls + 1);
    EXPECT_FALSE(model.problem());
}

TEST_F(AppModelServiceTest, ALateAnswerToALeftSignInNeitherOpensATabNorReplacesTheLink)
{
    // The first ticket is held back until the second attempt has shown its link.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Shared pointers, because the handler stays registered on the fixture's server after this
    // test's local variables are gone.
    auto starts = std::make_shared<std::atomic<int>>(0);
    // Takes the place of the scripted start route and numbers its tickets with its own counter,
    // which each row can set back to zero.
    server.on("POST", "/v1/auth/telegram/start", [release, starts](const RecordedRequest &) {
        const int n = ++*starts;
        // Holds only the first request, on its own server thread. It takes none of the scripted
        // service's locks, so the second start and the polls are answered meanwhile.
        while (n == 1 && !*release)
            std::this_thread::sleep_for(10ms);
        AuthStartResponse start;
        start.loginToken = u"login-%1"_s.arg(n);
        start.botUrl = u"https://t.me/KalvoroBot?start="_s + start.loginToken;
        start.expiresAt = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
        return ScriptedResponse::json(str(json::encode(start)));
    });
    const QUrl second(u"https://t.me/KalvoroBot?start=login-2"_s);
    const struct
    {
        const char *name;
        bool cancelSecond; // the waiting screen's cancel after the second press
    } rows[] = {{"pressed twice", false}, {"pressed twice, then cancelled", true}};
    // The row that does not cancel has to come first. Recorded polls are not cleared between rows,
    // so after it the wait for two login-2 polls would be met at once by old ones.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        *release = false;
        *starts = 0;
        // The harness is shared by the rows, so the opened links of the row before would otherwise
        // count in this one.
        harness.desktop.opened.clear();
        AppModel &model = harness.start();
        ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedOut; }));

        model.startLogin();
        // The first request must have reached the server before the second press. Otherwise the
        // second could be numbered 1 and be the one held back.
        ASSERT_TRUE(waitUntil([&] { return *starts == 1; }));
        model.startLogin();
        ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::waitingForBot; }));
        EXPECT_EQ(model.auth().botURL, second);
        if (row.cancelSecond)
            model.cancelLogin();

        *release = true;
        // Without the cancel, two polls show that the second attempt is still alive after the
        // release. With it no poll is expected, so the wait ends at once and the pause below does
        // the waiting.
        ASSERT_TRUE(waitUntil([&] {
            const auto tokens = service.pollTokens();
            return row.cancelSecond || std::count(tokens.begin(), tokens.end(), "login-2") >= 2;
        }));
        spin(500ms); // time for the late ticket to be handled
        EXPECT_EQ(harness.desktop.opened, QList<QUrl>{second});
        EXPECT_EQ(model.auth().kind, row.cancelSecond ? AuthState::signedOut : AuthState::waitingForBot);
        if (!row.cancelSecond) {
            EXPECT_EQ(model.auth().botURL, second);
        }
        // A poll for login-1 would mean that the late ticket had started a poller. The recorded
        // list spans both rows, so the second row also checks the first one again.
        const auto tokens = service.pollTokens();
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "login-1"), 0);
        EXPECT_FALSE(model.problem());
        // Ends this row's model before the next start(), so nothing of its sign-in runs on into
        // the next row.
        harness.model.reset();
    }
}

TEST_F(AppModelServiceTest, ASignInThatCannotBeStoredWorksAndSaysSo)
{
    // A folder where the token file belongs: nothing can be written there.
    const QString tokenFile = QDir(harness.home.path()).filePath(TokenStore::fileName(baseURL()));
    // Only the writing of the session fails this way; the requests work as usual. That separates
    // being signed in from having the session on disk.
    ASSERT_TRUE(QDir().mkpath(tokenFile));
    AppModel &model = harness.start();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedOut; }));
    model.startLogin();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::waitingForBot; }));
    service.setPoll(AuthPollResponse::StatePayload::confirmed, u"login-1"_s);
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedIn && model.me().has_value(); }));
    // Waited for separately from the sign-in, so the test does not depend on which of the two
    // comes first.
    ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_TRUE(model.problem()->title.contains(tokenFile)) << model.problem()->title.toStdString();
    EXPECT_TRUE(model.problem()->hint.value_or(QString()).contains(u"войти снова"_s));
    // The model must not have removed the folder to make room for its file.
    EXPECT_TRUE(QFileInfo(tokenFile).isDir());
}

TEST_F(AppModelServiceTest, AnExpiredLinkShowsItsBannerAndReturnsToSignIn)
{
    AppModel &model = harness.start();
    model.startLogin();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::waitingForBot; }));
    // No token is needed here: expired is answered to whichever token polls.
    service.setPoll(AuthPollResponse::StatePayload::expired);
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedOut; }));
    // Checked without a further wait, so the banner has to be there by the time the signed-out
    // state is seen.
    ASSERT_TRUE(model.problem());
    EXPECT_EQ(model.problem()->kind, UserFacingError::Kind::rejected);
    EXPECT_EQ(model.problem()->title, u"Ссылка для входа устарела"_s);
    EXPECT_EQ(model.problem()->hint, u"Нажмите «Войти через Telegram» ещё раз."_s);
}

// The same refused connection blames the service, or the missing internet when the
// system says there is none.
TEST(AppModelOfflineTest, SignInWhileOfflineShowsTheFailure)
{
    const struct
    {
        Reachability reachability;
        UserFacingError::Kind kind;
        QString title;
    } rows[] = {
        {Reachability::unknown, UserFacingError::Kind::serverDown, u"Сервер Kalvoro сейчас не отвечает"_s},
        {Reachability::online, UserFacingError::Kind::serverDown, u"Сервер Kalvoro сейчас не отвечает"_s},
        {Reachability::offline, UserFacingError::Kind::offline, u"Нет интернета"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        // Each row gets its own harness, because reachability and address are set before the model
        // starts and no banner may carry over.
        ModelHarness harness;
        harness.reachability = row.reachability;
        harness.useServer(QUrl(u"http://127.0.0.1:1/v1"_s)); // nothing listens there
        AppModel &model = harness.start();
        model.startLogin();
        ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
        // A start request that fails leaves no half-open sign-in: the state is back at signed out
        // and the user can press again.
        EXPECT_EQ(model.auth().kind, AuthState::signedOut);
        EXPECT_TRUE(model.problem()->isConnectivity()); // shown: the user asked for it
        EXPECT_EQ(model.problem()->kind, row.kind);
        EXPECT_EQ(model.problem()->title, row.title);
        // True in all three rows, also where the banner blames the service: a failed connection is
        // enough, whatever the system says about the network.
        EXPECT_TRUE(model.isOffline());
    }
}

TEST_F(AppModelServiceTest, AStoredSessionIsSignedInBeforeTheUserArrives)
{
    // Written by hand instead of through signedInModel(), which returns only after the first pass,
    // when the moment under test is long over.
    harness.writeTokens(baseURL());
    AppModel &model = harness.start();
    // Empty until authChanged reports signedIn, then whether the user record was there at that
    // moment. It has to be read inside the slot, since the record may arrive before waitUntil
    // returns.
    std::optional<bool> hadUser;
    QObject::connect(&model, &AppModel::authChanged, [&] {
        if (model.auth().kind == AuthState::signedIn)
            hadUser = model.me().has_value();
    });
    ASSERT_TRUE(waitUntil([&] { return hadUser.has_value(); }));
    EXPECT_FALSE(*hadUser); // the library shows while the user record is on its way
    ASSERT_TRUE(waitUntil([&] { return model.me().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return service.count("GET", "/v1/transcripts") >= 1; }));
}

TEST_F(AppModelServiceTest, BackgroundOfflineFailuresOnlyMarkTheAppOffline)
{
    AppModel &model = signedInModel();
    EXPECT_FALSE(model.isOffline());
    service.setListFails(true); // 503: the service is down
    // Nobody pressed anything for this pass, so its failure must show in isOffline() alone. The
    // same kind of failure during a sign-in does raise a banner.
    model.startSync();
    waitPasses(1);
    EXPECT_TRUE(model.isOffline());
    EXPECT_FALSE(model.problem());

    service.setListFails(false);
    model.startSync();
    waitPasses(1);
    // One successful pass clears the mark; nothing else has to reset it.
    EXPECT_FALSE(model.isOffline());
}

TEST_F(AppModelServiceTest, ServerAddressChangeEmptiesTheServiceStateAndDecidesAgain)
{
    const Recording rec = add(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(rec, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();
    // The user record and the transcript detail come from separate requests, so both are awaited
    // before the test checks that they are dropped.
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().contains(u"t1"_s) && model.me().has_value(); }));
    const std::size_t lists = service.count("GET", "/v1/transcripts");

    model.serverURLChanged(); // unchanged address: nothing happens
    EXPECT_TRUE(model.me() && model.remote().contains(rec.id));

    LoopbackHttpServer other; // no session stored for this one
    harness.useServer(other.url("/v1"));
    model.serverURLChanged();
    // Checked before the event loop runs again: the old service's data must be gone when the call
    // returns, not after the new address has answered.
    EXPECT_FALSE(model.me());
    EXPECT_TRUE(model.remote().isEmpty() && model.transcripts().isEmpty());
    EXPECT_EQ(model.serverURL(), other.url("/v1"));
    // Sessions are stored per address. The tokens of the first service are not used for this one,
    // so the decision made anew ends at signed out.
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedOut; }));
    spin(300ms);
    EXPECT_EQ(service.count("GET", "/v1/transcripts"), lists); // the old loop was cancelled
}

TEST_F(AppModelServiceTest, LogoutKeepsTheLibraryAndForgetsTheService)
{
    const Recording rec = add(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(rec, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();
    EXPECT_EQ(model.status(rec).kind, RecordingStatus::done);

    // run() drives the returned task to its end, so the checks after it need no waiting.
    run(model.logout());
    EXPECT_EQ(model.auth().kind, AuthState::signedOut);
    EXPECT_FALSE(model.me());
    EXPECT_TRUE(model.remote().isEmpty() && model.transcripts().isEmpty());
    ASSERT_EQ(model.recordings().size(), 1);
    // The recording was done a moment ago. Its status comes from the service's records, so with
    // those gone the same recording counts as local only, while the file itself stays.
    EXPECT_EQ(model.status(model.recordings().first()).kind, RecordingStatus::localOnly);
    // Had the token file stayed, the next start would sign in again.
    EXPECT_FALSE(QFile::exists(QDir(harness.home.path()).filePath(TokenStore::fileName(baseURL()))));
}

TEST_F(AppModelServiceTest, DetailsAreFetchedOncePerChangeAndFailedOnesShowTheirError)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The distinct start times fix the order of the list, newest first: C, B, A. That makes C the
    // selected one and puts B at index 1.
    const Recording a = add(u"A"_s, now.addSecs(-20));
    const Recording b = add(u"B"_s, now.addSecs(-10));
    const Recording c = add(u"C"_s, now); // newest: selected
    service.put(transcriptFor(a, u"ta"_s, TranscriptStatus::processing));
    service.put(transcriptFor(b, u"tb"_s, TranscriptStatus::failed));
    service.put(transcriptFor(c, u"tc"_s, TranscriptStatus::done));
    // A transcript made elsewhere matches no recording: never fetched.
    Transcript foreign = transcriptFor(a, u"tx"_s, TranscriptStatus::done);
    foreign.clientRecordingId = u"elsewhere"_s;
    service.put(foreign);

    AppModel &model = signedInModel();
    EXPECT_EQ(model.selectedID(), c.id);
    // The list gives only the failed status. The text in the third field comes from the detail, so
    // a failed transcript has to be fetched even though it is not selected.
    EXPECT_EQ(model.status(model.recordings()[1]),
              (RecordingStatus{RecordingStatus::failed, false, u"Не удалось распознать речь"_s}));
    for (const char *path : {"/v1/transcripts/ta", "/v1/transcripts/tb", "/v1/transcripts/tc"})
        EXPECT_EQ(service.count("GET", path), 1u) << path;
    EXPECT_EQ(service.count("GET", "/v1/transcripts/tx"), 0u);
    EXPECT_TRUE(model.remote().contains(u"elsewhere"_s));

    model.startSync();
    waitPasses(1); // nothing changed: the selected one's cached detail is current
    for (const char *path : {"/v1/transcripts/ta", "/v1/transcripts/tb", "/v1/transcripts/tc"})
        EXPECT_EQ(service.count("GET", path), 1u) << path;

    // Only ta differs from what the model holds, so its count goes from 1 to 2 while the selected
    // tc stays at 1.
    service.setStatus(u"ta"_s, TranscriptStatus::done);
    model.startSync();
    waitPasses(1);
    EXPECT_EQ(service.count("GET", "/v1/transcripts/ta"), 2u);
    EXPECT_EQ(service.count("GET", "/v1/transcripts/tc"), 1u);
    // The Recording here is the copy made before the model started, yet it reads as done, because
    // its status is looked up by id.
    EXPECT_EQ(model.status(a).kind, RecordingStatus::done);
}

// The pane says which recording it shows; the model fetches its transcript, once even when
// a pass wants the same one at the same moment.
TEST_F(AppModelServiceTest, TheShownRecordingsTranscriptIsFetchedOnceWhenAPassWantsItToo)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Recording a = add(u"A"_s, now.addSecs(-10));
    const Recording c = add(u"C"_s, now); // newest: selected
    service.put(transcriptFor(a, u"ta"_s, TranscriptStatus::processing));
    service.put(transcriptFor(c, u"tc"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();
    // The first pass has already fetched this detail, so the counts below start from 1.
    ASSERT_EQ(service.count("GET", "/v1/transcripts/ta"), 1u);

    model.showDetail(a.id); // held and current: nothing to fetch
    EXPECT_EQ(service.count("GET", "/v1/transcripts/ta"), 1u);

    // The pane shows it again as the pass's list arrives, before the pass asks for it.
    service.setStatus(u"ta"_s, TranscriptStatus::done);
    // remoteChanged comes after the list has been taken in and before the details are requested.
    // The slot therefore starts the fetch first, and the pass has to notice that one is under way.
    const auto shown = QObject::connect(&model, &AppModel::remoteChanged, [&] { model.showDetail(a.id); });
    model.startSync();
    waitPasses(1);
    // Stops later passes from asking for the detail again, which would blur the count below.
    QObject::disconnect(shown);
    // The pane's fetch may still be under way when the pass, which left it that one, ends.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Transcript> held = model.transcript(a);
        return held && held->status == TranscriptStatus::done;
    }));
    // One fetch from the first pass and one for the change. If the pane and the pass had each sent
    // their own, this would be 3.
    EXPECT_EQ(service.count("GET", "/v1/transcripts/ta"), 2u);
}

// Measures the time between the ends of passes in three states: transcribing, nothing pending, and
// a summary being written.
TEST_F(AppModelServiceTest, PassesComeQuicklyOnlyWhileWorkIsPending)
{
    // Tests pause 150 ms while work is pending and 1500 ms otherwise.
    const Recording rec = add(u"A"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(rec, u"t1"_s, TranscriptStatus::processing));
    AppModel &model = signedInModel();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> passTimes;
    QObject::connect(&model, &AppModel::syncPassFinished, [&] { passTimes.append(clock.elapsed()); });
    // Returns the time between the last two passes: ends at 200 and 360 ms give 160. With a count
    // of 2, the first pass ends the pause already running when the call was made, so the gap
    // measured holds one whole pause.
    auto gapAfterNextPasses = [&](int count) {
        passTimes.clear();
        EXPECT_TRUE(waitUntil([&] { return passTimes.size() >= count; }));
        return passTimes.size() >= 2 ? passTimes.last() - passTimes[passTimes.size() - 2] : 0;
    };

    // The limit lies well between the two pauses, which leaves room for slow requests on a busy
    // machine.
    EXPECT_LT(gapAfterNextPasses(2), 1000); // transcribing
    service.setStatus(u"t1"_s, TranscriptStatus::done);
    // The model must have seen the change before measuring, or the first gap could still be a
    // short one.
    ASSERT_TRUE(waitUntil([&] { return model.status(rec).kind == RecordingStatus::done; }));
    EXPECT_GE(gapAfterNextPasses(2), 1400); // nothing pending
    service.setStatus(u"t1"_s, TranscriptStatus::done, SummaryStatus::processing);
    // At this point the loop is in its long pause, so a pass may take 1500 ms to notice the
    // change. The wait therefore gets five seconds.
    ASSERT_TRUE(
        waitUntil([&] { return model.transcripts().value(u"t1"_s).summary.status == SummaryStatus::processing; }, 5s));
    EXPECT_LT(gapAfterNextPasses(2), 1000); // the summary is being written
}

TEST_F(AppModelServiceTest, TheLaterOfTwoItemsWithOneRecordingIDWins)
{
    const Recording rec = add(u"A"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(rec, u"later"_s, TranscriptStatus::done));
    service.put(transcriptFor(rec, u"earlier"_s, TranscriptStatus::processing)); // listed first
    AppModel &model = signedInModel();
    // put() adds to the front, so the service lists "earlier" and then "later". remote() holds one
    // entry for each recording id, and the last one listed stays.
    EXPECT_EQ(model.remote().value(rec.id).id, u"later"_s);
}

TEST_F(AppModelServiceTest, ASummaryThatBecomesReadyIsExportedOnce)
{
    const QDir vault(harness.home.filePath(u"vault"_s));
    ASSERT_TRUE(vault.mkpath(u"."_s));
    // The vault is set before the start, so the first pass could export if it wanted to. That
    // gives meaning to the empty folder checked after it.
    harness.settings.setString(SettingsKey::vaultPath, vault.path());
    const Recording ready = add(u"Уже готово"_s, QDateTime::currentDateTimeUtc().addSecs(-60));
    const Recording rec = add(u"Планёрка: итоги/план"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(ready, u"t0"_s, TranscriptStatus::done, SummaryStatus::done));
    service.put(transcriptFor(rec, u"t1"_s, TranscriptStatus::done));

    AppModel &model = signedInModel();
    EXPECT_TRUE(vault.isEmpty()); // a summary done before the first pass is not exported

    // The model's own request moves the summary to queued. The export further down then has to
    // come from a change that the model followed itself.
    model.requestSummary(*harness.find(rec.id));
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().value(u"t1"_s).summary.status == SummaryStatus::queued; }));
    // Passes that find the summary still queued must write nothing and must leave the later change
    // to be noticed.
    waitPasses(2);
    service.setStatus(u"t1"_s, TranscriptStatus::done, SummaryStatus::done);
    ASSERT_TRUE(waitUntil([&] { return !vault.isEmpty(); }));
    // Two more passes see the same finished summary. A model that exported on the state instead of
    // the change would ask for the markdown again and raise the count below.
    waitPasses(2);

    // The title contains a colon and a slash, which cannot stay in a file name. The expected name
    // is taken from the exporter itself, whose rules have their own test at the end.
    const QString expected = Exporter::filename({}, rec.title, rec.startedAt);
    EXPECT_EQ(vault.entryList(QDir::Files), QStringList{expected});
    EXPECT_EQ(service.count("GET", "/v1/transcripts/t1/markdown"), 1u);
    EXPECT_EQ(service.count("GET", "/v1/transcripts/t0/markdown"), 0u);
    ASSERT_TRUE(harness.find(rec.id));
    // The time of export is kept with the recording in the library, so it can be read back through
    // the harness.
    EXPECT_TRUE(harness.find(rec.id)->exportedAt.has_value());
    QFile note(vault.filePath(expected));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(note.readAll()), u"# Заметка t1\n\nТекст встречи.\n"_s);
}

TEST_F(AppModelServiceTest, AutoExportIsOffWhenTheSettingSaysFalse)
{
    const QDir vault(harness.home.filePath(u"vault"_s));
    ASSERT_TRUE(vault.mkpath(u"."_s));
    // The vault is configured all the same, so the switch is the one thing that can keep the
    // folder empty.
    harness.settings.setString(SettingsKey::vaultPath, vault.path());
    harness.settings.setBool(SettingsKey::autoExport, false);
    const Recording rec = add(u"A"_s, QDateTime::currentDateTimeUtc());
    // Starts at processing, so the model sees the summary become ready. One already done at the
    // first pass would not be exported in any case.
    service.put(transcriptFor(rec, u"t1"_s, TranscriptStatus::done, SummaryStatus::processing));
    AppModel &model = signedInModel();
    service.setStatus(u"t1"_s, TranscriptStatus::done, SummaryStatus::done);
    model.startSync();
    waitPasses(1);
    // The true in the second field shows that the model did notice the finished summary, so the
    // empty vault is not the result of a change it overlooked.
    EXPECT_EQ(model.status(rec), (RecordingStatus{RecordingStatus::done, true}));
    EXPECT_TRUE(vault.isEmpty());
}

TEST_F(AppModelServiceTest, TranscriptChangesAreSeenOnceEachAndNeverForWhatTheFirstPassFinds)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Recording old = add(u"Old"_s, now.addSecs(-50));
    const Recording oldFailed = add(u"OldFailed"_s, now.addSecs(-40));
    const Recording a = add(u"A"_s, now.addSecs(-30));
    const Recording b = add(u"B"_s, now.addSecs(-20));
    const Recording c = add(u"C"_s, now.addSecs(-10));
    // Two recordings are already finished, one way or the other, and three are still under way in
    // different stages. Only the last three may be reported.
    service.put(transcriptFor(old, u"t0"_s, TranscriptStatus::done, SummaryStatus::done));
    service.put(transcriptFor(oldFailed, u"tf"_s, TranscriptStatus::failed));
    service.put(transcriptFor(a, u"ta"_s, TranscriptStatus::processing));
    service.put(transcriptFor(b, u"tb"_s, TranscriptStatus::queued));
    service.put(transcriptFor(c, u"tc"_s, TranscriptStatus::done, SummaryStatus::processing));

    using Seen = std::pair<QString, TranscriptChange>;
    QList<Seen> seen;
    // Connected before the first pass can run.
    harness.writeTokens(baseURL());
    // signedInModel() is not used here: it returns after the first pass, when a change wrongly
    // reported by that pass would already be lost.
    AppModel &model = harness.start();
    QObject::connect(&model, &AppModel::transcriptChangeSeen, [&](const QString &id, TranscriptChange change) {
        seen.append({id, change});
    });
    QObject::connect(&model, &AppModel::syncPassFinished, [this] { ++passes; });
    ASSERT_TRUE(waitUntil([&] { return passes >= 1; }));
    waitPasses(1);
    EXPECT_TRUE(seen.isEmpty()); // what was already so at start-up is no news

    // The three changes are made one by one, so a pass may fall between them. The test therefore
    // waits for three reports and not for one pass.
    service.setStatus(u"ta"_s, TranscriptStatus::done);
    service.setStatus(u"tb"_s, TranscriptStatus::failed);
    service.setStatus(u"tc"_s, TranscriptStatus::done, SummaryStatus::done);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 3; }));
    // A change reported twice would show up during these passes and make the lists differ in
    // length.
    waitPasses(2);
    // The order of the reports is not part of the promise, so both lists are sorted by recording
    // id, then by change, before comparing.
    std::sort(seen.begin(), seen.end());
    QList<Seen> expected{{a.id, TranscriptChange::transcriptReady},
                         {b.id, TranscriptChange::failed},
                         {c.id, TranscriptChange::summaryReady}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(AppModelServiceTest, UploadSendsEachRecordingInTurnAndAFailureDoesNotStopTheRun)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Recording> recs;
    for (int i = 0; i < 3; ++i)
        recs.append(add(u"Встреча %1"_s.arg(i), now.addSecs(i)));
    // Already queued at the service, so the upload has to leave it out although it is passed in
    // with the others.
    const Recording queued = add(u"Уже отправлена"_s, now.addSecs(-100));
    service.put(transcriptFor(queued, u"tq"_s, TranscriptStatus::queued));

    std::atomic<int> uploads = 0; // counted on the server's thread
    server.on("POST", "/v1/transcripts", [&](const RecordedRequest &request) {
        ++uploads;
        std::string clientID;
        // The form field with the recording's id is the only thing that tells the handler which
        // upload this is.
        for (const auto &part : request.parts)
            if (part.name == "client_recording_id")
                clientID = part.content;
        // The middle recording is refused, so the run has one upload before the failure and one
        // after it.
        if (clientID == recs[1].id.toStdString())
            return ScriptedResponse::json(R"({"code":"bad","message":"Файл повреждён"})", 400);
        const Recording &rec = clientID == recs[0].id.toStdString() ? recs[0] : recs[2];
        const Transcript created = transcriptFor(rec, u"new-"_s + rec.id, TranscriptStatus::queued);
        // Makes the new transcript part of the next list, as a real upload would. put() locks for
        // itself, and this handler holds no lock.
        service.put(created);
        return ScriptedResponse::json(str(json::encode(created)), 202);
    });

    AppModel &model = signedInModel();
    model.setChecked({recs[0].id, recs[1].id});
    model.upload({recs[0], recs[1], queued, recs[2]});
    // Checked right after the call: the whole batch counts as uploading from the start, including
    // those whose turn has not come.
    EXPECT_EQ(model.uploading(), (QSet<QString>{recs[0].id, recs[1].id, recs[2].id})); // not the queued one
    EXPECT_TRUE(model.checked().isEmpty());
    EXPECT_EQ(model.status(recs[2]).kind, RecordingStatus::uploading);

    ASSERT_TRUE(waitUntil([&] { return model.uploading().isEmpty(); }));
    EXPECT_EQ(uploads, 3);
    ASSERT_TRUE(model.problem());
    EXPECT_EQ(model.problem()->title, u"Файл повреждён"_s);
    LibraryStore store(harness.libraryRoot());
    // A fresh store reads what is on disk. Only the two accepted uploads carry a transcript id.
    // The refused one has none, and neither does the recording that was skipped.
    for (const Recording &r : store.list()) {
        if (r.id == recs[0].id || r.id == recs[2].id)
            EXPECT_EQ(r.transcriptID, u"new-"_s + r.id);
        else
            EXPECT_FALSE(r.transcriptID) << r.title.toStdString();
    }
    // The status moves from uploading to what the service says only once a list has been read.
    ASSERT_TRUE(waitUntil([&] { return model.status(recs[2]).kind == RecordingStatus::queued; }));
    EXPECT_EQ(model.status(recs[1]).kind, RecordingStatus::localOnly); // to be ticked again

    model.upload({queued}); // nothing left to send: does nothing
    EXPECT_TRUE(model.uploading().isEmpty());
}

// A batch holds every recording of it as uploading until the list read at its end: none
// reads as local only between its upload and the service's status, and all leave together.
TEST_F(AppModelServiceTest, ABatchReadsTheListOnceAtItsEndAndHoldsEachRecordingUploadingUntilThen)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<Recording> recs{add(u"Первая"_s, now.addSecs(-2)), add(u"Вторая"_s, now.addSecs(-1))};
    server.on("POST", "/v1/transcripts", [&](const RecordedRequest &request) {
        std::string clientID;
        for (const auto &part : request.parts)
            if (part.name == "client_recording_id")
                clientID = part.content;
        const Recording &rec = clientID == recs[0].id.toStdString() ? recs[0] : recs[1];
        const Transcript created = transcriptFor(rec, u"new-"_s + rec.id, TranscriptStatus::queued);
        service.put(created);
        return ScriptedResponse::json(str(json::encode(created)), 202);
    });

    AppModel &model = signedInModel();
    // A copy of the uploading set at each change. Exactly two are expected: both recordings, then
    // none. A recording that left the set early would add a third.
    QList<QSet<QString>> uploadingSeen;
    QList<RecordingStatus::Kind> trail[2];
    // Notes a status only when it differs from the one before: uploading, uploading, queued
    // becomes uploading, queued. A short return to local only would remain visible as an extra
    // entry.
    const auto note = [&] {
        for (int i = 0; i < 2; ++i)
            if (trail[i].isEmpty() || trail[i].last() != model.status(recs[i]).kind)
                trail[i].append(model.status(recs[i]).kind);
    };
    QObject::connect(&model, &AppModel::uploadingChanged, [&] {
        uploadingSeen.append(model.uploading());
        note();
    });
    // The status depends on both the uploading set and the service's records, so it is read at
    // either signal. Watching one alone could miss a wrong state between the two.
    QObject::connect(&model, &AppModel::remoteChanged, note);
    const std::size_t listsBefore = service.count("GET", "/v1/transcripts");
    model.upload(recs);
    ASSERT_TRUE(waitUntil([&] { return model.uploading().isEmpty(); }));

    EXPECT_EQ(uploadingSeen, (QList<QSet<QString>>{{recs[0].id, recs[1].id}, {}}));
    EXPECT_EQ(service.count("POST", "/v1/transcripts"), 2u);
    EXPECT_EQ(service.count("GET", "/v1/transcripts") - listsBefore, 1u); // the loop sleeps meanwhile
    for (const auto &kinds : trail)
        EXPECT_EQ(kinds, (QList<RecordingStatus::Kind>{RecordingStatus::uploading, RecordingStatus::queued}));
}

TEST_F(AppModelServiceTest, DeleteSkipsRecordingsInWorkAndForgetsTheTranscriptAtOnce)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Recording done = add(u"done"_s, now);
    const Recording saving = add(u"saving"_s, now.addSecs(-1));
    const Recording sending = add(u"sending"_s, now.addSecs(-2));
    const Recording local = add(u"local"_s, now.addSecs(-3));
    service.put(transcriptFor(done, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();
    // Sets both states directly, without a running recording or upload, so they hold still while
    // deletion is tried.
    AppModelHarness(model).setFinalizing({saving.id});
    AppModelHarness(model).setUploading({sending.id});
    model.setChecked({local.id, done.id});

    const struct
    {
        Recording recording;
        bool deletable;
    } rows[] = {{done, true}, {saving, false}, {sending, false}, {local, true}};
    for (const auto &row : rows)
        EXPECT_EQ(model.canDelete(row.recording), row.deletable) << row.recording.title.toStdString();

    // The two in work are left out without stopping the deletion of the others passed with them.
    model.deleteRecordings({done, saving, sending, local});
    // Checked before any answer from the service: the model drops its record at once and the
    // request follows in the background.
    EXPECT_FALSE(model.remote().contains(done.id));
    EXPECT_TRUE(model.checked().isEmpty());
    QStringList left;
    // The list is newest first, so saving comes before sending, and with the selected recording
    // deleted saving takes its place.
    for (const Recording &r : model.recordings())
        left.append(r.title);
    EXPECT_EQ(left, (QStringList{u"saving"_s, u"sending"_s}));
    EXPECT_EQ(model.selectedID(), saving.id); // the selected one went: the first is selected
    ASSERT_TRUE(waitUntil([&] { return service.count("DELETE", "/v1/transcripts/t1") == 1; }));
}

TEST_F(AppModelServiceTest, RenameTrimsAndTellsTheServiceOnlyAboutTranscribedRecordings)
{
    const Recording local = add(u"local"_s, QDateTime::currentDateTimeUtc().addSecs(-1));
    const Recording sent = add(u"sent"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(sent, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();

    model.rename(local, u"  \n "_s); // only white space: nothing changes
    model.rename(local, u"  Ретро\n"_s);
    EXPECT_EQ(harness.find(local.id)->title, u"Ретро"_s);
    // A request sent by mistake needs time to arrive, or the zero below would prove nothing.
    spin(200ms);
    EXPECT_EQ(service.count("PATCH", "/v1/transcripts/t1"), 0u);

    model.rename(sent, u"\tСозвон с командой \n"_s);
    EXPECT_EQ(harness.find(sent.id)->title, u"Созвон с командой"_s);
    // The local title was trimmed before it was sent, and the trimmed form has come back in the
    // service's copy of the transcript.
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().value(u"t1"_s).title == u"Созвон с командой"_s; }));

    model.renameSpeaker(sent, u"s2"_s, u"   "_s);    // empty label: nothing
    model.renameSpeaker(local, u"s2"_s, u"Борис"_s); // no transcript: nothing
    spin(200ms);
    // The one request is the title change above. Neither the blank label nor the recording without
    // a transcript has added to it.
    EXPECT_EQ(service.count("PATCH", "/v1/transcripts/t1"), 1u);
    model.renameSpeaker(sent, u"s2"_s, u" Борис "_s);
    // value() returns an empty default while the transcript or its second speaker is not there, so
    // the condition can be tried in each round. Index 1 is s2.
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().value(u"t1"_s).speakers.value(1).label == u"Борис"_s; }));
    EXPECT_FALSE(model.problem());
}

TEST_F(AppModelServiceTest, MarkdownGoesToTheClipboardOrExplainsWhyNot)
{
    const Recording local = add(u"local"_s, QDateTime::currentDateTimeUtc().addSecs(-1));
    const Recording sent = add(u"sent"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(sent, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();

    model.copyMarkdown(sent);
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop.clipboard.isEmpty(); }));
    EXPECT_EQ(harness.desktop.clipboard, u"# Заметка t1\n\nТекст встречи.\n"_s);

    // There is nothing to fetch for a recording without a transcript, so the model explains this
    // in a banner.
    model.copyMarkdown(local);
    ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_EQ(model.problem()->title, u"Запись ещё не транскрибирована"_s);
}

TEST_F(AppModelServiceTest, ManualExportWritesRevealsAndStampsOrFailsWithoutWriting)
{
    const Recording sent = add(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(sent, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();

    // No vault folder chosen: banner, and the service is not asked.
    model.exportToVaultReporting(sent);
    ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_EQ(model.problem()->title, u"Выберите папку Obsidian в настройках"_s);
    EXPECT_EQ(service.count("GET", "/v1/transcripts/t1/markdown"), 0u);

    const QDir vault(harness.home.filePath(u"vault"_s));
    ASSERT_TRUE(vault.mkpath(u"."_s));
    // Set while the model runs: the folder and the template are read when an export is made, not
    // once at the start.
    harness.settings.setString(SettingsKey::vaultPath, vault.path());
    harness.settings.setString(SettingsKey::filenameTemplate, u"{title}"_s);
    // Removes the first banner, so the wait near the end of the test cannot be met by it.
    model.dismissProblem();
    model.exportToVaultReporting(sent);
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop.revealed.isEmpty(); }));
    EXPECT_EQ(harness.desktop.revealed, QStringList{vault.filePath(u"Планёрка.md"_s)});
    // A copy, because the next export replaces the stored time.
    const std::optional<QDateTime> firstStamp = harness.find(sent.id)->exportedAt;
    ASSERT_TRUE(firstStamp);

    spin(1100ms);                       // stamps are stored to the second
    model.exportToVaultReporting(sent); // same name: replaced, stamp moves on
    ASSERT_TRUE(waitUntil([&] { return harness.desktop.revealed.size() == 2; }));
    EXPECT_EQ(vault.entryList(QDir::Files), QStringList{u"Планёрка.md"_s});
    EXPECT_GT(*harness.find(sent.id)->exportedAt, *firstStamp);

    // The vault folder vanished: banner, nothing written anywhere, no stamp change.
    const QDateTime stamp = *harness.find(sent.id)->exportedAt;
    ASSERT_TRUE(QDir(vault).removeRecursively());
    // The listing of the parent folder is compared afterwards, to catch a file written beside the
    // place where the vault was.
    const QStringList homeBefore = QDir(harness.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    model.exportToVaultReporting(sent);
    ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_TRUE(model.problem()->title.contains(u"не найдена"_s)) << model.problem()->title.toStdString();
    // Trying again cannot find it: the banner says what can.
    EXPECT_EQ(model.problem()->hint, u"Выберите папку Obsidian заново в настройках."_s);
    // The export must not create the folder again: a vault that has been moved or unmounted would
    // otherwise get a stray twin.
    EXPECT_FALSE(QFileInfo::exists(vault.path()));
    EXPECT_EQ(QDir(harness.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), homeBefore);
    EXPECT_EQ(harness.find(sent.id)->exportedAt, stamp);
}

TEST_F(AppModelServiceTest, TranscriptFilesAreWrittenWholeOrNotAtAll)
{
    const Recording local = add(u"local"_s, QDateTime::currentDateTimeUtc().addSecs(-1));
    const Recording sent = add(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    Transcript transcript = transcriptFor(sent, u"t1"_s, TranscriptStatus::done);
    // The second segment starts at 2.5 s, between two whole seconds, to show how times are rounded
    // in the copied text.
    transcript.segments = {{u"s1"_s, 0, 2.5, u"Добрый день."_s}, {u"s2"_s, 2.5, 4, u"Начнём."_s}};
    service.put(transcript);
    AppModel &model = signedInModel();
    const QDir out(harness.home.filePath(u"out"_s));
    ASSERT_TRUE(out.mkpath(u"."_s));

    using TranscriptExport::Format;
    // The three plain formats are compared with the functions that render them, so this checks
    // that the file holds the whole text, not the format itself. Markdown comes from the service,
    // and its text is the one scripted for t1.
    for (const auto &[format, expected] : {std::pair{Format::text, TranscriptExport::plainText(transcript)},
                                           std::pair{Format::srt, TranscriptExport::srt(transcript)},
                                           std::pair{Format::vtt, TranscriptExport::vtt(transcript)},
                                           std::pair{Format::markdown, u"# Заметка t1\n\nТекст встречи.\n"_s}}) {
        const QString path = out.filePath(TranscriptExport::suggestedFileName(sent.title, format));
        EXPECT_EQ(run(model.exportTranscript(sent, format, path)), path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
    }
    // Four formats give four different suggested names, so none has overwritten another.
    EXPECT_EQ(out.entryList(QDir::Files).size(), 4);

    model.copyTranscriptText(sent);
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop.clipboard.isEmpty(); }));
    // 2.5 s appears as 00:02, cut down and not rounded up, and the speakers appear by label, not
    // by id.
    EXPECT_EQ(harness.desktop.clipboard, u"[00:00] Спикер 1: Добрый день.\n[00:02] Спикер 2: Начнём.\n"_s);

    // No transcript, and a folder that is gone: a banner each, and no file anywhere.
    const QString kept = out.filePath(u"Планёрка.txt"_s);
    model.exportTranscriptReporting(local, Format::text, kept);
    ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_EQ(model.problem()->title, u"Запись ещё не транскрибирована"_s);
    model.dismissProblem();
    model.exportTranscriptReporting(sent, Format::srt, harness.home.filePath(u"gone/Планёрка.srt"_s));
    ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_TRUE(model.problem()->title.contains(u"не найдена"_s)) << model.problem()->title.toStdString();
    EXPECT_FALSE(QFileInfo::exists(harness.home.filePath(u"gone"_s)));
    // Still the four files from above: neither failed export has added one or taken one away.
    EXPECT_EQ(out.entryList(QDir::Files).size(), 4);
}

TEST_F(AppModelServiceTest, ALinkInTheNotesPlaceIsNeitherFollowedNorReplaced)
{
    const Recording sent = add(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    service.put(transcriptFor(sent, u"t1"_s, TranscriptStatus::done));
    AppModel &model = signedInModel();
    const QDir vault(harness.home.filePath(u"vault"_s));
    ASSERT_TRUE(vault.mkpath(u"."_s));
    harness.settings.setString(SettingsKey::vaultPath, vault.path());
    harness.settings.setString(SettingsKey::filenameTemplate, u"{title}"_s);
    // With the template set to the title alone, this is exactly where the export would write its
    // note.
    const QString note = vault.filePath(u"Планёрка.md"_s);
    const QString outside = harness.home.filePath(u"precious.txt"_s);
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }

    // A link to a file outside the vault, then a dangling one.
    for (const QString &target : {outside, harness.home.filePath(u"nowhere.txt"_s)}) {
        // Removes the link of the previous round and not the file it points to. Creating a link
        // fails where something already exists.
        QFile::remove(note);
        ASSERT_TRUE(QFile::link(target, note));
        // Each round must wait for its own banner and not find the one from the round before.
        model.dismissProblem();
        model.exportToVaultReporting(sent);
        ASSERT_TRUE(waitUntil([&] { return model.problem().has_value(); })) << target.toStdString();
        EXPECT_TRUE(model.problem()->title.contains(u"ссылка"_s)) << model.problem()->title.toStdString();
        // Another try would meet the same link, so the hint must not suggest one. It points to the
        // name template, which leads to another file name.
        EXPECT_FALSE(model.problem()->hint.value_or(QString()).contains(u"Попробуйте ещё раз"_s));
        EXPECT_TRUE(model.problem()->hint.value_or(QString()).contains(u"шаблон имени"_s));
        // The link is still a link, so it was not replaced by a note, and the check below shows
        // that nothing was created through the dangling one.
        EXPECT_TRUE(QFileInfo(note).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(harness.home.filePath(u"nowhere.txt"_s)));
    }
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "precious");
    // Revealing a note follows a successful write, so nothing may have been shown in the file
    // manager.
    EXPECT_TRUE(harness.desktop.revealed.isEmpty());
}

TEST_F(AppModelServiceTest, FetchedTranscriptsAndTitlesAreSearchableOfflineAndDeletesForgetThem)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Recording plan = add(u"Планёрка"_s, now.addSecs(-10));
    const Recording other = add(u"Другое"_s, now);
    // The words looked for below are spread over the title, the segments and the summary, so each
    // query tests a different source of the index.
    Transcript t = transcriptFor(plan, u"t1"_s, TranscriptStatus::done, SummaryStatus::done);
    t.segments = {{u"s1"_s, 0, 4, u"Доброе утро."_s}, {u"s2"_s, 4, 9, u"Обсудим бюджет на квартал."_s}};
    t.summary.textMd = u"- Решили про ёлку"_s;
    service.put(t);

    // The answers as the list would get them, by recording id.
    auto find = [](AppModel &model, const QString &typed) {
        // The query reports through this object. It and the found hits live only until the lambda
        // returns, so the answer has to arrive before then.
        QObject context;
        QHash<QString, search::SearchHit> found;
        model.search().query(typed, &context, [&](const QString &, const QList<search::SearchHit> &hits) {
            for (const search::SearchHit &hit : hits)
                found.insert(hit.recordingID, hit);
        });
        // First the index finishes its work, then the event loop delivers the answer to this
        // thread. Without either step the hits would be read before they were filled in.
        model.search().waitForIdle();
        QCoreApplication::processEvents();
        return found;
    };

    {
        AppModel &model = signedInModel();
        model.search().waitForIdle();
        // Capital letters and an unfinished word still find "бюджет". The hit names the segment by
        // its index from zero and gives that segment's start, 4 s, from which playback could
        // begin.
        const auto budget = find(model, u"БЮДЖ"_s);
        ASSERT_EQ(budget.keys(), QList<QString>{plan.id});
        EXPECT_EQ(budget[plan.id].segment, 1);
        EXPECT_DOUBLE_EQ(budget[plan.id].start, 4);
        // The letter е finds ё: once in the summary text and, in the next line, in the title.
        EXPECT_EQ(find(model, u"елку"_s).keys(), QList<QString>{plan.id});
        EXPECT_EQ(find(model, u"планерка"_s).keys(), QList<QString>{plan.id});

        // This recording has no transcript at all, so its title alone must be in the index, and
        // the rename must update it there.
        model.rename(other, u"Созвон с подрядчиком"_s);
        EXPECT_EQ(find(model, u"подрядч"_s).keys(), QList<QString>{other.id});
    }

    // After a restart without the service the index still answers from its file.
    service.setListFails(true);
    // Ends the first model before the second one opens the same index file. The block above has
    // closed by now, so its reference to the old model cannot be used by accident.
    harness.model.reset();
    {
        // Started without waiting for a pass, so the answer can come only from what the first
        // model stored.
        AppModel &model = harness.start();
        EXPECT_EQ(find(model, u"квартал"_s).keys(), QList<QString>{plan.id});
        model.deleteRecordings({*harness.find(plan.id)});
        // Both the spoken words and the title must be gone from the index, while the other
        // recording stays findable under its new title.
        EXPECT_TRUE(find(model, u"квартал"_s).isEmpty());
        EXPECT_TRUE(find(model, u"планерка"_s).isEmpty());
        EXPECT_EQ(find(model, u"созвон"_s).keys(), QList<QString>{other.id});
    }
}

TEST(ExporterTest, FileNamesFollowTheTemplate)
{
    // Noon in the system's own time zone, so the date in the name is 5 March wherever the test
    // runs.
    const QDateTime date(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::systemTimeZone());
    // The ending .md is added unless the template already has it in either case, so .MD stays. A
    // slash in the template becomes a dash and makes no subfolder: notes/{date} gives
    // notes-2025-03-05.md. Each character that a file name cannot hold becomes one dash, so "i::"
    // ends as "i--".
    const struct
    {
        QString templateText;
        QString title;
        QString expected;
    } rows[] = {
        {u"{date} {title}.md"_s, u"Планёрка: итоги/план"_s, u"2025-03-05 Планёрка- итоги-план.md"_s},
        {{}, u"Планёрка: итоги/план"_s, u"2025-03-05 Планёрка- итоги-план.md"_s},
        {u"{title}"_s, u"Ретро"_s, u"Ретро.md"_s},
        {u"{date}-{title}.MD"_s, u"Ретро"_s, u"2025-03-05-Ретро.MD"_s},
        {u"notes/{date}"_s, u"Ретро"_s, u"notes-2025-03-05.md"_s},
        {u"{title}"_s, u"Про {date}"_s, u"Про {date}.md"_s},
        {u"{title}"_s, u"a\\b?c%d*e|f\"g<h>i::"_s, u"a-b-c-d-e-f-g-h-i--.md"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.templateText.toStdString() + " / " + row.title.toStdString());
        // A placeholder inside a title is not filled in: with the template {title}, the title "Про
        // {date}" keeps its braces. Filling the template in two passes, title first, would break
        // that row.
        EXPECT_EQ(Exporter::filename(row.templateText, row.title, date), row.expected);
    }
}

} // namespace
