// The facade: every method's answers mapped to results or ServerErrors, the sign-in and
// sign-out paths, paging, the upload form and the Markdown limit.

#include "ServerTestSupport.h"

#include "files/FileError.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <functional>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

using namespace api;

// Adds recordings on disk to the service fixture. They live in subfolders of the same temporary
// home that holds the token file, and are deleted with it.
class Facade : public ServiceFixture
{
protected:
    // A recording's fields and track files in a folder of their own.
    UploadRequest makeUpload(bool mic, bool system, std::optional<QString> language = std::nullopt)
    {
        // The counter gives rec-1, rec-2 and so on within one test, so a second recording gets its
        // own folder and its own client id.
        const QString id = u"rec-%1"_s.arg(++m_made);
        const QDir folder(QDir(home.path()).filePath(id));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // an UploadRequest.
        EXPECT_TRUE(folder.mkpath(u"."_s));
        // Both files are written whatever the flags say. The flags decide which paths the request
        // names, so a track left out of the form was left out because of the request.
        writeTrack(folder.filePath(u"mic.m4a"_s), "mic-bytes");
        writeTrack(folder.filePath(u"system.caf"_s), "system-bytes");
        UploadRequest r{u"Планёрка"_s, QDateTime::fromMSecsSinceEpoch(1'741'943'107'456, Qt::UTC), id,
                        std::move(language)};
        if (mic)
            r.micPath = folder.filePath(u"mic.m4a"_s);
        if (system)
            r.systemPath = folder.filePath(u"system.caf"_s);
        return r;
    }

    // Returns void so that ASSERT_TRUE can leave it early when the file does not open.
    static void writeTrack(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private:
    int m_made = 0;
};

// One row per documented answer of every method, and a sample of the undocumented ones.
TEST_F(Facade, MapsEveryAnswerAsTheTableSays)
{
    // The upload call below captures this by reference and runs once per upload row, so the
    // recording and its mic file must last for the whole test.
    const UploadRequest recording = makeUpload(true, false, u"ru"_s);
    using Call = std::function<QCoro::Task<void>(const ServerAPI &)>;
    // Turns a task of any result type into Task<void>, so that calls with different results fit
    // one std::function type. The task is taken by value and so lives in the coroutine's frame,
    // and with no captures the coroutine does not depend on the closure.
    const auto drop = [](auto task) -> QCoro::Task<void> { co_await task; };
    const Call startLogin = [&](const ServerAPI &a) { return drop(a.startLogin()); };
    // The ticket's URL and expiry can stay empty, since polling sends just the login token.
    const Call pollLogin = [&](const ServerAPI &a) { return drop(a.pollLogin({u"lt"_s, {}, {}})); };
    const Call me = [&](const ServerAPI &a) { return drop(a.me()); };
    const Call keyterms = [&](const ServerAPI &a) { return drop(a.keyterms()); };
    const Call setKeyterms = [&](const ServerAPI &a) { return drop(a.setKeyterms({u"x"_s})); };
    const Call transcripts = [&](const ServerAPI &a) { return drop(a.transcripts()); };
    const Call transcript = [&](const ServerAPI &a) { return drop(a.transcript(u"t1"_s)); };
    const Call upload = [&](const ServerAPI &a) { return drop(a.upload(recording)); };
    const Call rename = [&](const ServerAPI &a) { return drop(a.rename(u"t1"_s, u"T"_s, {})); };
    const Call summary = [&](const ServerAPI &a) { return drop(a.requestSummary(u"t1"_s)); };
    const Call markdown = [&](const ServerAPI &a) { return drop(a.markdown(u"t1"_s)); };
    const Call remove = [&](const ServerAPI &a) { return drop(a.deleteTranscript(u"t1"_s)); };

    // How a call may end: without an error, with an exact ServerError, with the session gone after
    // a 401 whose refresh is refused, or with the transport's UnexpectedResponseError passed on
    // unmapped. The first two must leave the token file in place.
    enum class Outcome { ok, error, signedOut, unexpectedResponse };
    struct Row
    {
        std::string method, path;
        const Call *call;
        int status;
        std::string body;
        Outcome outcome = Outcome::ok;
        // Must be set on each row whose outcome is error, because the loop dereferences it there.
        std::optional<ServerError> error = {};
    };
    const std::string start =
        R"({"login_token":"lt","bot_url":"https://t.me/kalvoro_bot?start=lt","expires_at":"2030-01-01T00:00:00Z"})";
    const auto rejected = [](const char *m) { return ServerError::rejected(QString::fromUtf8(m)); };
    // A 404 for a transcript carries this fixed text and not the server's message: the rows answer
    // with "причина" and still expect this one.
    const ServerError notFound = ServerError::rejected(u"Транскрипт не найден"_s);
    const std::string list = R"({"items":[)" + listItemJSON("a") + "]}";
    const std::string terms = R"({"terms":["x"]})";
    const std::string t = transcriptJSON();
    const std::string e = errorJSON("причина");
    // The same status can mean different things per method. A 404 is no error for polling and
    // deleting, means a missing transcript where one is named in the path, and is unexpected(404)
    // for me and upload. A 409 is a rejection for summary and markdown but unexpected for rename.
    // Upload takes both 200 and 202, while summary takes 202 and treats 200 as unexpected.
    const std::vector<Row> rows = {
        {"POST", "/v1/auth/telegram/start", &startLogin, 200, start},
        {"POST", "/v1/auth/telegram/start", &startLogin, 500, e, Outcome::unexpectedResponse},
        {"POST", "/v1/auth/telegram/poll", &pollLogin, 200, R"({"state":"waiting"})"},
        {"POST", "/v1/auth/telegram/poll", &pollLogin, 404, e},
        {"POST", "/v1/auth/telegram/poll", &pollLogin, 500, e, Outcome::error, ServerError::unexpected(500)},
        {"GET", "/v1/me", &me, 200, userJSON()},
        {"GET", "/v1/me", &me, 401, e, Outcome::signedOut},
        {"GET", "/v1/me", &me, 404, e, Outcome::error, ServerError::unexpected(404)},
        {"GET", "/v1/me/keyterms", &keyterms, 200, terms},
        {"GET", "/v1/me/keyterms", &keyterms, 401, e, Outcome::signedOut},
        {"GET", "/v1/me/keyterms", &keyterms, 503, e, Outcome::error, ServerError::unexpected(503)},
        {"PUT", "/v1/me/keyterms", &setKeyterms, 200, terms},
        {"PUT", "/v1/me/keyterms", &setKeyterms, 400, e, Outcome::error, rejected("причина")},
        {"PUT", "/v1/me/keyterms", &setKeyterms, 401, e, Outcome::signedOut},
        {"GET", "/v1/transcripts", &transcripts, 200, list},
        {"GET", "/v1/transcripts", &transcripts, 401, e, Outcome::signedOut},
        {"GET", "/v1/transcripts", &transcripts, 500, e, Outcome::error, ServerError::unexpected(500)},
        {"GET", "/v1/transcripts/t1", &transcript, 200, t},
        {"GET", "/v1/transcripts/t1", &transcript, 404, e, Outcome::error, notFound},
        {"GET", "/v1/transcripts/t1", &transcript, 401, e, Outcome::signedOut},
        {"GET", "/v1/transcripts/t1", &transcript, 502, e, Outcome::error, ServerError::unexpected(502)},
        {"POST", "/v1/transcripts", &upload, 202, t},
        {"POST", "/v1/transcripts", &upload, 200, t},
        {"POST", "/v1/transcripts", &upload, 400, e, Outcome::error, rejected("причина")},
        {"POST", "/v1/transcripts", &upload, 402, e, Outcome::error, ServerError::quotaExceeded(u"причина"_s)},
        {"POST", "/v1/transcripts", &upload, 403, e, Outcome::error, ServerError::notApproved()},
        {"POST", "/v1/transcripts", &upload, 413, e, Outcome::error, rejected("причина")},
        {"POST", "/v1/transcripts", &upload, 401, e, Outcome::signedOut},
        {"POST", "/v1/transcripts", &upload, 404, e, Outcome::error, ServerError::unexpected(404)},
        {"PATCH", "/v1/transcripts/t1", &rename, 200, t},
        {"PATCH", "/v1/transcripts/t1", &rename, 400, e, Outcome::error, rejected("причина")},
        {"PATCH", "/v1/transcripts/t1", &rename, 404, e, Outcome::error, notFound},
        {"PATCH", "/v1/transcripts/t1", &rename, 401, e, Outcome::signedOut},
        {"PATCH", "/v1/transcripts/t1", &rename, 409, e, Outcome::error, ServerError::unexpected(409)},
        {"POST", "/v1/transcripts/t1/summary", &summary, 202, t},
        {"POST", "/v1/transcripts/t1/summary", &summary, 403, e, Outcome::error, ServerError::notApproved()},
        {"POST", "/v1/transcripts/t1/summary", &summary, 404, e, Outcome::error, notFound},
        {"POST", "/v1/transcripts/t1/summary", &summary, 409, e, Outcome::error, rejected("причина")},
        {"POST", "/v1/transcripts/t1/summary", &summary, 401, e, Outcome::signedOut},
        {"POST", "/v1/transcripts/t1/summary", &summary, 200, t, Outcome::error, ServerError::unexpected(200)},
        {"GET", "/v1/transcripts/t1/markdown", &markdown, 200, "# Итоги"},
        {"GET", "/v1/transcripts/t1/markdown", &markdown, 404, e, Outcome::error, notFound},
        {"GET", "/v1/transcripts/t1/markdown", &markdown, 409, e, Outcome::error, rejected("причина")},
        {"GET", "/v1/transcripts/t1/markdown", &markdown, 401, e, Outcome::signedOut},
        {"GET", "/v1/transcripts/t1/markdown", &markdown, 500, e, Outcome::error, ServerError::unexpected(500)},
        {"DELETE", "/v1/transcripts/t1", &remove, 204, ""},
        {"DELETE", "/v1/transcripts/t1", &remove, 404, e},
        {"DELETE", "/v1/transcripts/t1", &remove, 401, e, Outcome::signedOut},
        {"DELETE", "/v1/transcripts/t1", &remove, 500, e, Outcome::error, ServerError::unexpected(500)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.method + " " + row.path + " " + std::to_string(row.status));
        // Written anew for each row, and before connecting, because a signed-out row deletes the
        // file.
        writeTokens("a1", "r1");
        auto session = connect(); // fresh, so the token file is read again
        // A successful Markdown answer is the one body here that is not served as JSON; its error
        // answers are JSON like the rest.
        const std::string type =
            row.path.ends_with("markdown") && row.status == 200 ? "text/markdown" : "application/json";
        server.serve(row.method, row.path, {row.status, {{"Content-Type", type}}, row.body});
        // The refresh is refused in each row, so a 401 from the call cannot be cured by new tokens
        // and has to end the session.
        server.serve("POST", "/v1/auth/refresh", ScriptedResponse::json(errorJSON("revoked"), 401));
        const ServerAPI facade(session);
        switch (row.outcome) {
        case Outcome::ok:
            EXPECT_NO_THROW(run((*row.call)(facade)));
            EXPECT_TRUE(QFile::exists(tokenFile()));
            break;
        case Outcome::error:
            EXPECT_EQ(failure<ServerError>((*row.call)(facade)), *row.error);
            // An ordinary failure must not cost the user the sign-in.
            EXPECT_TRUE(QFile::exists(tokenFile()));
            break;
        case Outcome::signedOut:
            EXPECT_EQ(failure<ServerError>((*row.call)(facade)), ServerError::signedOut());
            EXPECT_FALSE(QFile::exists(tokenFile()));
            EXPECT_FALSE(run(facade.isSignedIn()));
            break;
        case Outcome::unexpectedResponse:
            EXPECT_EQ(failure<UnexpectedResponseError>((*row.call)(facade)).statusCode(), row.status);
            break;
        }
    }
}

TEST_F(Facade, ErrorTextsAreTheRussianOnes)
{
    const struct
    {
        ServerError error;
        const char *text;
    } rows[] = {
        {ServerError::quotaExceeded(u"осталось 0 минут"_s), "Не хватает минут: осталось 0 минут"},
        {ServerError::rejected(u"Транскрипт не найден"_s), "Транскрипт не найден"},
        {ServerError::unexpected(502), "Сервер ответил 502."},
        {ServerError::signedOut(), "Сессия закончилась. Войдите через Telegram ещё раз."},
        {ServerError::notApproved(), "Аккаунт ждёт одобрения администратора."},
    };
    // The text must be the same through errorDescription() and through what(), the latter as
    // UTF-8. A quota error puts its own words before the server's message, while a rejection shows
    // that message as it came.
    for (const auto &row : rows) {
        EXPECT_EQ(text(row.error.errorDescription()), row.text);
        EXPECT_STREQ(row.error.what(), row.text);
    }
    // Equality must compare the message or status as well as the kind; otherwise the EXPECT_EQ
    // checks on errors in these tests would pass with the wrong details.
    EXPECT_NE(ServerError::rejected(u"a"_s), ServerError::rejected(u"b"_s));
    EXPECT_NE(ServerError::unexpected(500), ServerError::unexpected(501));
}

TEST_F(Facade, StartLoginReturnsTheTicketAndRefusesABadBotURL)
{
    server.serve(
        "POST", "/v1/auth/telegram/start",
        ScriptedResponse::json(
            R"({"login_token":"lt","bot_url":"https://t.me/kalvoro_bot?start=lt","expires_at":"2030-01-01T00:00:00.5Z"})"));
    const auto ticket = run(api().startLogin());
    // The half second must survive parsing: 2030-01-01T00:00:00Z is 1'893'456'000 seconds, so ".5"
    // ends in 500 milliseconds.
    EXPECT_EQ(ticket, (ServerAPI::LoginTicket{u"lt"_s, QUrl(u"https://t.me/kalvoro_bot?start=lt"_s),
                                              QDateTime::fromMSecsSinceEpoch(1'893'456'000'500, Qt::UTC)}));

    // One address is empty, the other has a space in the host and a broken percent escape. Both
    // must be refused here, so that no ticket with an unusable link reaches the caller.
    for (const char *bad : {"", "http://exa mple.com/%zz"}) {
        server.serve("POST", "/v1/auth/telegram/start",
                     ScriptedResponse::json(std::string(R"({"login_token":"lt","bot_url":")") + bad +
                                            R"(","expires_at":"2030-01-01T00:00:00Z"})"));
        EXPECT_EQ(failure<ServerError>(api().startLogin()), ServerError::rejected(u"bad bot url"_s));
    }
}

TEST_F(Facade, PollLoginStoresTheTokensOfAConfirmedSignInOnly)
{
    // A confirmation without tokens, whether the field is absent or null, is reported as expired
    // and stores nothing. The row that stores tokens has to stay last: the file is not deleted
    // between rows, so a later row expecting none would find it.
    const struct
    {
        std::string body;
        ServerAPI::LoginState state;
        bool stored;
    } rows[] = {
        {R"({"state":"waiting"})", ServerAPI::LoginState::waiting, false},
        {R"({"state":"expired"})", ServerAPI::LoginState::expired, false},
        {R"({"state":"confirmed"})", ServerAPI::LoginState::expired, false},
        {R"({"state":"confirmed","tokens":null})", ServerAPI::LoginState::expired, false},
        {R"({"state":"confirmed","tokens":)" + tokenPairJSON("acc", "ref") + "}", ServerAPI::LoginState::confirmed,
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        // A new connection per row, so no session state is carried over from the row before.
        connection = connect();
        server.serve("POST", "/v1/auth/telegram/poll", ScriptedResponse::json(row.body));
        EXPECT_EQ(run(api().pollLogin({u"lt"_s, QUrl(u"https://t.me/b"_s), {}})), row.state);
        EXPECT_EQ(QFile::exists(tokenFile()), row.stored);
        EXPECT_EQ(run(api().isSignedIn()), row.stored);
    }
    // Compared byte for byte: request bodies are JSON indented by four spaces with a newline at
    // the end.
    EXPECT_EQ(requestsTo("/v1/auth/telegram/poll").back().body, "{\n    \"login_token\": \"lt\"\n}\n");
    EXPECT_EQ(storedTokens(), (Tokens{u"acc"_s, u"ref"_s, QDateTime::fromSecsSinceEpoch(1'893'456'000, Qt::UTC)}));
}

TEST_F(Facade, LogoutTellsTheServiceAndAlwaysSignsOutLocally)
{
    writeTokens("a1", "r1");
    server.serve("POST", "/v1/auth/logout", {204, {}, {}});
    run(api().logout());
    const auto logouts = requestsTo("/v1/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    // The refresh token goes in the body and the access token in the header, so both must be read
    // before the local tokens are dropped.
    EXPECT_EQ(logouts[0].body, "{\n    \"refresh_token\": \"r1\"\n}\n");
    EXPECT_EQ(logouts[0].header("Authorization"), "Bearer a1");
    EXPECT_FALSE(QFile::exists(tokenFile()));
    EXPECT_FALSE(run(api().isSignedIn()));

    // No tokens: nothing is sent.
    connection = connect();
    run(api().logout());
    // Still the one request from the first logout.
    EXPECT_EQ(requestsTo("/v1/auth/logout").size(), 1u);

    // The service cannot be reached: still signed out, no error.
    writeTokens("a1", "r1");
    // Nothing is expected to listen on port 1, so the connection is refused at once instead of
    // running into a timeout.
    auto unreachable = std::make_shared<ServerConnection>(
        QUrl(u"http://127.0.0.1:1/v1"_s), network, TokenStore(QUrl(u"http://127.0.0.1:1/v1"_s), home.path(), nullptr));
    // Token files are named after the base URL, and writeTokens() fills the one of the loopback
    // server. The copy puts the same tokens where this connection looks for them.
    QFile::copy(tokenFile(), unreachable->session()->store().path());
    // Shows that the copied tokens were found; without it the check after the logout could pass
    // for a session that was never signed in.
    EXPECT_TRUE(run(ServerAPI(unreachable).isSignedIn()));
    EXPECT_NO_THROW(run(ServerAPI(unreachable).logout()));
    EXPECT_FALSE(run(ServerAPI(unreachable).isSignedIn()));
    EXPECT_FALSE(QFile::exists(unreachable->session()->store().path()));
}

TEST_F(Facade, TranscriptsFollowsTheCursorsAndASecondPageRefusalSignsOut)
{
    writeTokens("a1", "r1");
    // Answers by the full target, query included. The first request has just the limit; later ones
    // add the cursor of the previous answer, which leads through a and b, then c, then d.
    server.on("GET", "/v1/transcripts", [](const RecordedRequest &r) {
        if (r.target == "/v1/transcripts?limit=100")
            return ScriptedResponse::json(R"({"items":[)" + listItemJSON("a") + "," + listItemJSON("b") +
                                          R"(],"next_cursor":"c2"})");
        if (r.target == "/v1/transcripts?cursor=c2&limit=100")
            return ScriptedResponse::json(R"({"items":[)" + listItemJSON("c") + R"(],"next_cursor":"c3"})");
        return ScriptedResponse::json(R"({"items":[)" + listItemJSON("d") + R"(],"next_cursor":null})");
    });
    QStringList ids;
    for (const auto &item : run(api().transcripts()))
        ids.append(item.id);
    EXPECT_EQ(ids, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
    std::vector<std::string> targets;
    for (const auto &r : requestsTo("/v1/transcripts"))
        targets.push_back(r.target);
    // Three requests and no fourth: a null next_cursor ends the list.
    EXPECT_EQ(targets, (std::vector<std::string>{"/v1/transcripts?limit=100", "/v1/transcripts?cursor=c2&limit=100",
                                                 "/v1/transcripts?cursor=c3&limit=100"}));

    // Replaces the handler above. The first page is empty but has a cursor, so the client must go
    // on to the second page, where the 401 and the refused refresh end the session. The call then
    // fails as a whole and returns no partial list.
    server.on("GET", "/v1/transcripts", [](const RecordedRequest &r) {
        if (r.target == "/v1/transcripts?limit=100")
            return ScriptedResponse::json(R"({"items":[],"next_cursor":"c2"})");
        return ScriptedResponse::json(errorJSON("expired"), 401);
    });
    server.serve("POST", "/v1/auth/refresh", ScriptedResponse::json(errorJSON("revoked"), 401));
    EXPECT_EQ(failure<ServerError>(api().transcripts()), ServerError::signedOut());
    EXPECT_FALSE(QFile::exists(tokenFile()));
}

// Endless paging ends at whichever bound it meets first, the held bytes and items as
// well as the pages: fresh cursors with heavy items would fill memory long before a page
// count ran out.
TEST_F(Facade, AListThatNeverEndsFailsThePass)
{
    writeTokens("a1", "r1");
    // One byte per character on the wire but two in a QString, so this text takes 80'000 bytes
    // once decoded.
    const std::string heavy(40'000, 'x');
    // Swaps the title inside the canned list item. It relies on listItemJSON() writing exactly
    // "title":"t"; if that text changed, find() would return npos and replace() would throw.
    const auto item = [](int n, const std::string &title) {
        std::string json = listItemJSON("x" + std::to_string(n));
        const std::string plain = R"("title":"t")";
        return json.replace(json.find(plain), plain.size(), R"("title":")" + title + R"(")");
    };
    const struct
    {
        const char *name;
        std::function<std::string(int)> cursor; // of the n-th answer
        std::string title;
        // In order: pages, items, bytes. Each row sets the bound it is about low and leaves the
        // others out of reach, so the error can name just that one.
        ServerAPI::ListLimits limits;
        // How many answers it takes to meet the bound, at one item each. Five pages are read and a
        // sixth is not asked for. Cursors a, b, a repeat at the third answer, which a comparison
        // with the previous cursor alone would miss. Three items fit and the fourth does not.
        // Heavy titles reach 160'000 bytes after two answers and 240'000 after three, over
        // 200'000. One heavy cursor of 40'001 characters takes 80'002 bytes, over 50'000 at once.
        std::size_t requests;
        const char *bound;
    } rows[] = {
        {"a fresh cursor every time",
         [](int n) { return "c" + std::to_string(n); },
         "t",
         {5, 1000, 1 << 20},
         5,
         "5 pages"},
        {"a cursor that comes round again",
         [](int n) { return n % 2 == 0 ? std::string("a") : std::string("b"); },
         "t",
         {5, 1000, 1 << 20},
         3,
         "cursor"},
        {"more items than any account",
         [](int n) { return "c" + std::to_string(n); },
         "t",
         {1000, 3, 1 << 20},
         4,
         "3 items"},
        // Each item holds some 80 KB as text in memory.
        {"items heavier than memory allows",
         [](int n) { return "c" + std::to_string(n); },
         heavy,
         {1000, 1000, 200'000},
         3,
         "200000 bytes"},
        {"a cursor heavier than memory allows",
         [&heavy](int n) { return heavy + std::to_string(n); },
         "t",
         {1000, 1000, 50'000},
         1,
         "50000 bytes"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts from zero for each row, so the cursors begin with n = 0. It is shared because the
        // handler stays registered after this pass of the loop ends.
        auto answered = std::make_shared<std::atomic<int>>(0);
        server.on("GET", "/v1/transcripts", [&row, &item, answered](const RecordedRequest &) {
            const int n = (*answered)++;
            return ScriptedResponse::json(R"({"items":[)" + item(n, row.title) + R"(],"next_cursor":")" +
                                          row.cursor(n) + R"("})");
        });
        // The server keeps the requests of earlier rows, so the row's own number is the
        // difference.
        const std::size_t before = requestsTo("/v1/transcripts").size();
        const auto error = failure<TechnicalError>(api().transcripts(row.limits));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("transcript list"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr(row.bound));
        EXPECT_EQ(requestsTo("/v1/transcripts").size() - before, row.requests);
    }
}

TEST_F(Facade, UploadSendsThePartsTheRecordingHas)
{
    server.serve("POST", "/v1/transcripts", ScriptedResponse::json(transcriptJSON(), 202));
    const struct
    {
        bool mic, system;
        std::optional<QString> language;
        // The expected form fields in their exact order. An empty language is left out just like
        // an absent one, and a recording without tracks still sends its text fields.
        std::vector<std::string> names;
    } rows[] = {
        {true, true, u"ru"_s, {"title", "started_at", "client_recording_id", "language", "mic", "system"}},
        {true, false, std::nullopt, {"title", "started_at", "client_recording_id", "mic"}},
        {false, true, u""_s, {"title", "started_at", "client_recording_id", "system"}},
        {false, false, u"en"_s, {"title", "started_at", "client_recording_id", "language"}},
    };
    for (const auto &row : rows) {
        const UploadRequest recording = makeUpload(row.mic, row.system, row.language);
        run(api().upload(recording));
        // Taken by value, since back() refers into a temporary vector that is gone at the end of
        // the statement.
        const RecordedRequest seen = requestsTo("/v1/transcripts").back();
        std::vector<std::string> names;
        for (const auto &part : seen.parts)
            names.push_back(part.name);
        EXPECT_EQ(names, row.names);
        // The first three parts are the same in each row, so fixed positions work for them; the
        // optional ones are looked up by name below.
        EXPECT_EQ(seen.parts[0].content, "Планёрка");
        // The recording started at 1'741'943'107'456 ms; the 456 ms are cut off and the time is
        // sent as UTC in whole seconds.
        EXPECT_EQ(seen.parts[1].content, "2025-03-14T09:05:07Z");
        EXPECT_EQ(seen.parts[2].content, text(recording.clientRecordingId));
        for (const auto &part : seen.parts) {
            if (part.name == "mic") {
                // The file name alone is sent, without the local folder.
                EXPECT_EQ(part.filename, "mic.m4a");
                EXPECT_EQ(part.content, "mic-bytes");
            }
            if (part.name == "system") {
                EXPECT_EQ(part.filename, "system.caf");
                EXPECT_EQ(part.content, "system-bytes");
            }
        }
    }
}

TEST_F(Facade, UploadOfAMissingTrackFailsWithTheFileErrorAndSendsNothing)
{
    const UploadRequest recording = makeUpload(true, true);
    // Removed after the request was built, so the path is still set but leads nowhere. The mic
    // track is intact, so the upload must notice the missing second file before it sends anything.
    QFile::remove(*recording.systemPath);
    // The returned error is not needed: failure() already fails the test if anything other than a
    // FileError comes out.
    failure<FileError>(api().upload(recording));
    EXPECT_TRUE(requestsTo("/v1/transcripts").empty());
}

TEST_F(Facade, RenameSendsOnlyWhatChanges)
{
    server.serve("PATCH", "/v1/transcripts/t1", ScriptedResponse::json(transcriptJSON()));
    // An empty speaker list means no change, so the key is left out and not sent as an empty
    // array, which could read as clearing the labels.
    run(api().rename(u"t1"_s, u"Итоги"_s, {}));
    EXPECT_EQ(requestsTo("/v1/transcripts/t1").back().body, "{\n    \"title\": \"Итоги\"\n}\n");
    // Without a title the key is absent, not null. The speakers are given as s2, s1 and go out as
    // s1, s2, so the body does not depend on the order they were listed in.
    run(api().rename(u"t1"_s, std::nullopt, {{u"s2"_s, u"Борис"_s}, {u"s1"_s, u"Анна"_s}}));
    EXPECT_EQ(
        requestsTo("/v1/transcripts/t1").back().body,
        "{\n    \"speakers\": [\n        {\n            \"id\": \"s1\",\n            \"label\": \"Анна\"\n"
        "        },\n        {\n            \"id\": \"s2\",\n            \"label\": \"Борис\"\n        }\n    ]\n}\n");
}

TEST_F(Facade, MarkdownIsCappedAtSixteenMebibytes)
{
    const auto serveMarkdown = [this](std::size_t size) {
        ScriptedResponse body{200, {{"Content-Type", "text/markdown"}}, {}};
        body.contentLength = size;
        // Makes the body piece by piece, so the server side need not hold 16 MiB at once. The
        // limit is 256 pieces of 65'536 bytes; one byte more adds a last piece of size 1. The size
        // is captured by value because the handler outlives this call.
        body.stream = [size](std::size_t offset) -> std::optional<std::string> {
            return std::string(std::min<std::size_t>(65'536, size - offset), 'a');
        };
        server.serve("GET", "/v1/transcripts/t1/markdown", body);
    };
    // Exactly the limit is still accepted. The text is ASCII, so the number of characters equals
    // the number of bytes.
    serveMarkdown(16 * 1024 * 1024);
    EXPECT_EQ(run(api().markdown(u"t1"_s)).size(), 16 * 1024 * 1024);
    // One byte over fails the call; the text is not cut to fit.
    serveMarkdown(16 * 1024 * 1024 + 1);
    EXPECT_EQ(failure<BodyTooLargeError>(api().markdown(u"t1"_s)).limit(), 16 * 1024 * 1024);

    server.serve("GET", "/v1/transcripts/t1/markdown", {200, {{"Content-Type", "text/markdown"}}, "# Итоги\n"});
    // The text comes back as served, decoded from UTF-8 and with its final newline kept.
    EXPECT_EQ(run(api().markdown(u"t1"_s)), u"# Итоги\n"_s);
}

} // namespace
} // namespace kalvoro::test
