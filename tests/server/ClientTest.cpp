// The REST client on the wire: requests as the loopback server saw them, answers read
// into their cases, and the failures of bad or broken answers.

#include "RawHttpServer.h"
#include "ServerTestSupport.h"

#include "files/FileError.h"
#include "server/Client.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

using namespace api;

// Drives the REST client over real loopback sockets and checks both directions: the bytes a call
// sends and the case or error it ends with. A test scripts an answer, starts a call, lets `run`
// finish the coroutine or `failure` catch its error, then reads what the peer recorded. The
// fixture's server answers by method and decoded path, and a later `serve` for the same route
// takes the place of the earlier one, so the order of steps inside a test matters. RawHttpServer
// steps in where the exact bytes count, SlowReadingServer where the pace does. The network object
// is shared by the clients of a test, while options and middlewares belong to each client.
class ClientWire : public ServiceFixture
{
protected:
    // A client without middlewares, as the token refresh uses.
    Client plainClient(TransportOptions options = {}) { return Client(baseURL(), network, {}, options); }

    // Returns the path only after `file` has gone out of scope, which closes it and flushes its
    // bytes, so a caller can open the file at once. Writing to the same name again replaces the
    // old content.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(home.path()).filePath(name);
        QFile file(path);
        // An ASSERT would not compile here, since it returns void from a function that returns a
        // path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

// Every operation: method, target, "Accept", "Content-Type" and the JSON body exactly as
// written (sorted keys, pretty, absent optionals left out).
TEST_F(ClientWire, BuildsEveryRequestAsDocumented)
{
    // One client serves the whole table, so the rows also show that a call leaves nothing behind
    // that changes the next request.
    Client client = plainClient();
    TranscriptPatch patch;
    patch.title = u"Новое"_s;
    // `call` is a function rather than a task, so that a request starts only when its row is
    // reached and its route has been set. An empty `body` means that neither a body nor a
    // "Content-Type" may be sent.
    struct Row
    {
        std::function<QCoro::Task<void>()> call;
        std::string method, target, accept;
        std::optional<std::string> body;
    };
    // Turns tasks of different result types into one type the table can hold. The task is taken by
    // value, so it moves into this coroutine's frame and outlives the lambda that made it.
    const auto ignore = [](auto task) -> QCoro::Task<void> { co_await task; };
    const std::string json = "application/json";
    // The bodies are compared byte for byte, so the four-space indent and the final line break are
    // part of the contract. An empty patch is still sent as an object, "{\n}\n", not as an empty
    // body, while a POST without input sends no body at all.
    const std::vector<Row> rows = {
        {[&] { return ignore(client.healthz()); }, "GET", "/v1/healthz", json, {}},
        {[&] { return ignore(client.authTelegramStart()); }, "POST", "/v1/auth/telegram/start", json, {}},
        {[&] { return ignore(client.authTelegramPoll({u"lt"_s})); }, "POST", "/v1/auth/telegram/poll", json,
         "{\n    \"login_token\": \"lt\"\n}\n"},
        {[&] { return ignore(client.authRefresh({u"r1"_s})); }, "POST", "/v1/auth/refresh", json,
         "{\n    \"refresh_token\": \"r1\"\n}\n"},
        {[&] { return ignore(client.authLogout({u"r1"_s})); }, "POST", "/v1/auth/logout", json,
         "{\n    \"refresh_token\": \"r1\"\n}\n"},
        {[&] { return ignore(client.getMe()); }, "GET", "/v1/me", json, {}},
        {[&] { return ignore(client.getKeyterms()); }, "GET", "/v1/me/keyterms", json, {}},
        {[&] {
             return ignore(client.putKeyterms({{u"Kalvoro"_s, u"СБИС"_s}}));
         },
         "PUT", "/v1/me/keyterms", json, "{\n    \"terms\": [\n        \"Kalvoro\",\n        \"СБИС\"\n    ]\n}\n"},
        {[&] { return ignore(client.listTranscripts({})); }, "GET", "/v1/transcripts", json, {}},
        {[&] { return ignore(client.getTranscript(u"t 1/ä?"_s)); },
         "GET",
         "/v1/transcripts/t%201%2F%C3%A4%3F",
         json,
         {}},
        {[&] { return ignore(client.patchTranscript(u"t1"_s, patch)); }, "PATCH", "/v1/transcripts/t1", json,
         "{\n    \"title\": \"Новое\"\n}\n"},
        {[&] { return ignore(client.patchTranscript(u"t1"_s, {})); }, "PATCH", "/v1/transcripts/t1", json, "{\n}\n"},
        {[&] { return ignore(client.deleteTranscript(u"t1"_s)); }, "DELETE", "/v1/transcripts/t1", json, {}},
        {[&] { return ignore(client.requestSummary(u"t1"_s)); }, "POST", "/v1/transcripts/t1/summary", json, {}},
        {[&] { return ignore(client.getTranscriptMarkdown(u"t1"_s)); },
         "GET",
         "/v1/transcripts/t1/markdown",
         "text/markdown, application/json",
         {}},
        {[&] { return ignore(client.getLatestMacRelease()); }, "GET", "/v1/app/macos/latest", json, {}},
    };
    for (const Row &row : rows) {
        // Names the row in a failure message, as the checks below are the same lines for all rows.
        SCOPED_TRACE(row.method + " " + row.target);
        // The server keeps its requests across rows. Comparing the count before and after shows
        // that a call sends exactly one request, with no retry after the 599.
        const std::size_t before = server.requests().size();
        // Routes match the decoded path.
        const std::string route =
            row.target == "/v1/transcripts/t%201%2F%C3%A4%3F" ? "/v1/transcripts/t 1/ä?" : row.target;
        server.serve(row.method, route, {599, {}, {}});
        run(row.call()); // an undocumented answer is a case, not a failure
        const auto requests = server.requests();
        // Stops the test here on a mismatch, because `back()` below is only meaningful when this
        // call added a request.
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest &seen = requests.back();
        EXPECT_EQ(seen.method, row.method);
        EXPECT_EQ(seen.target, row.target);
        EXPECT_EQ(seen.header("Accept"), row.accept);
        // The client has no middlewares, and by itself it adds no credentials.
        EXPECT_FALSE(seen.header("Authorization"));
        if (row.body) {
            EXPECT_EQ(seen.header("Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(seen.body, *row.body);
        } else {
            EXPECT_FALSE(seen.header("Content-Type"));
            EXPECT_EQ(seen.body, "");
        }
    }
}

TEST_F(ClientWire, WritesTheListQueryOnlyWithWhatIsGiven)
{
    // The rows go from nothing to both values. With neither given there is no "?" either, and with
    // both the cursor comes before the limit. In the last row "&" and "=" must be encoded or they
    // would split the value, and "+" becomes %2B because many servers read a bare plus as a space.
    const struct
    {
        ListTranscriptsQuery query;
        std::string target;
    } rows[] = {
        {{}, "/v1/transcripts"},
        {{std::nullopt, 100}, "/v1/transcripts?limit=100"},
        {{u"c2"_s, 100}, "/v1/transcripts?cursor=c2&limit=100"},
        {{u"a b&c=d+é"_s, std::nullopt}, "/v1/transcripts?cursor=a%20b%26c%3Dd%2B%C3%A9"},
    };
    for (const auto &row : rows) {
        // The answer is dropped, since only the recorded target matters here.
        run(plainClient().listTranscripts(row.query));
        EXPECT_EQ(server.requests().back().target, row.target);
    }
}

// "." and ".." would walk the path; an empty id names nothing. None of them is sent.
TEST_F(ClientWire, RefusesIdsThatAreNotOnePathSegment)
{
    // Percent-encoding cannot help with these: a dot needs no encoding, so the id would reach the
    // path as it is and be resolved away, and an empty id would leave only the slash of the
    // collection path.
    for (const QString &id : {u""_s, u"."_s, u".."_s}) {
        const auto error = failure<ClientError>(plainClient().getTranscript(id));
        EXPECT_EQ(text(error.operationID()), "getTranscript");
        // No answer was ever received, so the error has no response to show, yet it still names
        // the operation.
        EXPECT_FALSE(error.response());
    }
    EXPECT_TRUE(server.requests().empty());
}

// The result-reading rules: documented statuses decode, any other is Undocumented with
// its body unread, 204 ignores a body, and the content type is chosen by type/subtype.
TEST_F(ClientWire, ReadsAnswersIntoTheirCases)
{
    // An undocumented status is not checked for its content type: HTML would fail the call under a
    // 200, but here it is handed on with status, headers and body.
    server.serve("GET", "/v1/me", {500, {{"Content-Type", "text/html"}}, "<h1>down</h1>"});
    // The temporary client lives until the end of the full expression, so it outlasts the call
    // that `run` finishes. Splitting this into two statements would end the client before its task
    // has run.
    auto me = run(plainClient().getMe());
    ASSERT_TRUE(std::holds_alternative<Undocumented>(me));
    EXPECT_EQ(std::get<Undocumented>(me).statusCode, 500);
    // The lower-case name finds the header that was sent as "Content-Type".
    EXPECT_EQ(text(headerValue(std::get<Undocumented>(me).headers, "content-type")), "text/html");
    // The body is still a stream at this point and is read only now, with 100 bytes as the limit;
    // the page has 13.
    EXPECT_EQ(text(run(std::get<Undocumented>(me).body->collect(100))), "<h1>down</h1>");

    // The same status is a different case per operation: 404 is undocumented for getMe, even with
    // a well-formed error body, but it is NotFound for getTranscript below, where that body is
    // decoded.
    server.serve("GET", "/v1/me", ScriptedResponse::json(errorJSON("nope"), 404));
    EXPECT_EQ(std::get<Undocumented>(run(plainClient().getMe())).statusCode, 404);

    server.serve("GET", "/v1/transcripts/t1", ScriptedResponse::json(errorJSON("нет такого"), 404));
    const auto missing = run(plainClient().getTranscript(u"t1"_s));
    ASSERT_TRUE(std::holds_alternative<NotFound>(missing));
    EXPECT_EQ(std::get<NotFound>(missing).body, (ErrorObject{u"some_code"_s, u"нет такого"_s}));

    // Three spellings that must all choose the JSON reader: with a charset parameter, with other
    // letter case, and as a wildcard. The first element spells out its type so that the braces of
    // the others can be deduced.
    for (const std::vector<std::pair<std::string, std::string>> &headers :
         {std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json; charset=utf-8"}},
          {{"Content-Type", "Application/JSON"}},
          {{"Content-Type", "*/*"}}}) {
        server.serve("GET", "/v1/me", {200, headers, userJSON()});
        const auto ok = run(plainClient().getMe());
        ASSERT_TRUE(std::holds_alternative<Ok<User>>(ok));
        EXPECT_EQ(text(std::get<Ok<User>>(ok).body.displayName), "Анна");
    }

    // Neither the text type nor the seven bytes of the body may turn a 204 into a failure.
    server.serve("DELETE", "/v1/transcripts/t1", {204, {{"Content-Type", "text/plain"}}, "ignored"});
    EXPECT_TRUE(std::holds_alternative<NoContent>(run(plainClient().deleteTranscript(u"t1"_s))));

    // The operation has two readers. A 200 gives a stream of Markdown that the caller collects,
    // while the 409 below is read as a JSON error, which is why the request accepts both types.
    server.serve("GET", "/v1/transcripts/t1/markdown",
                 {200, {{"Content-Type", "text/markdown; charset=utf-8"}}, "# Hi"});
    const auto markdown = run(plainClient().getTranscriptMarkdown(u"t1"_s));
    ASSERT_TRUE(std::holds_alternative<Ok<MarkdownStream>>(markdown));
    EXPECT_EQ(text(run(std::get<Ok<MarkdownStream>>(markdown).body.stream->collect(100))), "# Hi");

    server.serve("GET", "/v1/transcripts/t1/markdown", ScriptedResponse::json(errorJSON("not ready"), 409));
    EXPECT_EQ(text(std::get<Conflict>(run(plainClient().getTranscriptMarkdown(u"t1"_s))).body.message), "not ready");
}

// Garbage, the wrong type and broken transfers fail the call with a client error that
// names the operation, the request, the base URL and the cause; nothing crashes.
TEST_F(ClientWire, BadAnswersFailWithAClearClientError)
{
    // The body is a valid user, so only the announced type can be the reason for the failure. The
    // type is judged before the bytes are decoded.
    server.serve("GET", "/v1/me", {200, {{"Content-Type", "text/html"}}, userJSON()});
    auto error = failure<ClientError>(plainClient().getMe());
    cause<UnexpectedContentTypeError>(error);
    // Unlike a refused id, this failure came after an answer, so the error carries the response.
    EXPECT_EQ(error.response()->status, 200);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("operationID: getMe"));
    // The path is given relative to the base URL, so "/v1" is not in it; the base URL is checked
    // on its own below.
    EXPECT_THAT(error.what(), ::testing::HasSubstr("GET /me"));
    EXPECT_THAT(error.what(), ::testing::HasSubstr(text(baseURL().toString())));

    // The reverse of the first case: JSON is fine as such, but not for the 200 of an operation
    // that promises Markdown.
    server.serve("GET", "/v1/transcripts/t1/markdown", ScriptedResponse::json("{}", 200));
    cause<UnexpectedContentTypeError>(failure<ClientError>(plainClient().getTranscriptMarkdown(u"t1"_s)));

    // Broken syntax and, in the next step, valid JSON with a field left out end in the same error
    // type. In the second case the message must name the missing key.
    server.serve("GET", "/v1/me", ScriptedResponse::json("{\"id\": oops"));
    cause<json::DecodingError>(failure<ClientError>(plainClient().getMe()));

    server.serve("GET", "/v1/me", ScriptedResponse::json(R"({"id":"u1"})"));
    EXPECT_THAT(cause<json::DecodingError>(failure<ClientError>(plainClient().getMe())).what(),
                ::testing::HasSubstr("telegram_id"));

    // Announces more than it sends, then hangs up.
    const std::string whole = userJSON();
    ScriptedResponse truncated{200, {{"Content-Type", "application/json"}}, {}};
    // Promises 100 bytes more than the whole object has, though just 20 are sent. Without the
    // announced length, the hang-up could pass for the regular end of the body and the fault would
    // show up as a decoding error instead.
    truncated.contentLength = whole.size() + 100;
    truncated.stream = [whole](std::size_t offset) -> std::optional<std::string> {
        // `offset` counts what has been sent so far: the first call gets the 20 bytes, and the
        // next one gets nullopt, which ends the transfer early.
        if (offset == 0)
            return whole.substr(0, 20);
        return std::nullopt;
    };
    server.serve("GET", "/v1/me", truncated);
    const auto broken = cause<TransportError>(failure<ClientError>(plainClient().getMe()));
    EXPECT_EQ(broken.code(), QNetworkReply::RemoteHostClosedError);
}

TEST_F(ClientWire, FailuresOfTheNetworkAreClientErrorsWithTheirCause)
{
    // A port that nothing listens on.
    Client refused(QUrl(u"http://127.0.0.1:1/v1"_s), network);
    EXPECT_EQ(cause<TransportError>(failure<ClientError>(refused.getMe())).code(),
              QNetworkReply::ConnectionRefusedError);

    // An answer that does not come in time.
    server.on("GET", "/v1/me", [](const RecordedRequest &) {
        // The server holds its answer for 800 ms against a limit of 150 ms, a wide gap so that a
        // busy machine does not change the outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return ScriptedResponse::json(userJSON());
    });
    const auto slow = failure<ClientError>(plainClient({std::chrono::milliseconds(150)}).getMe());
    EXPECT_EQ(cause<TransportError>(slow).code(), QNetworkReply::TimeoutError);
}

TEST_F(ClientWire, AnAnswerThatNeverEndsOrTricklesFailsWithinTheCaps)
{
    // A body that never ends: refused once it passes the cap, memory stays bounded.
    // Letters that do not compress, so the cap meets the bytes as they arrive.
    std::string noise(64 * 1024, 'a');
    // A fixed seed gives the same letters on each run. The multiplication wraps at 32 bits, which
    // is well defined for unsigned values.
    std::uint32_t state = 1;
    for (char &c : noise) {
        state = state * 1664525u + 1013904223u;
        // The top eight bits are used because the low bits of such a generator repeat quickly. The
        // first step gives 1015568748, whose top byte is 60; 60 % 26 is 8, so the first letter is
        // "i".
        c = static_cast<char>('a' + (state >> 24) % 26);
    }
    ScriptedResponse endless{200, {{"Content-Type", "application/json"}}, {}};
    // The first chunk opens a JSON string that is never closed, and each later one adds 64 KiB. No
    // chunk ends the stream, so the test ends only if the client gives up.
    endless.stream = [noise](std::size_t offset) -> std::optional<std::string> {
        return offset == 0 ? std::string("{\"id\": \"") : noise;
    };
    server.serve("GET", "/v1/me", endless);
    TransportOptions capped;
    // The opening has 8 bytes. With three chunks of noise the body is 196616 bytes, below the cap
    // of 262144, and the fourth brings it to 262152, past it.
    capped.maxJSONBytes = 256 * 1024;
    const auto tooLarge = cause<BodyTooLargeError>(failure<ClientError>(plainClient(capped).getMe()));
    // The error reports the limit that was set, not the number of bytes that had arrived.
    EXPECT_EQ(tooLarge.limit(), 256 * 1024);

    // A body trickled a byte at a time: every byte comes well within the idle time, yet
    // the request ends once a window has moved less than the minimum rate.
    ScriptedResponse trickle{200, {{"Content-Type", "application/json"}}, {}};
    // At one byte per 50 ms, a window of 600 ms sees about 12 bytes. Spaces are legal before a
    // JSON value, so the content itself gives no reason to fail.
    trickle.stream = [](std::size_t) -> std::optional<std::string> {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::string(" ");
    };
    server.serve("GET", "/v1/me", trickle);
    TransportOptions floor;
    // Five seconds is a hundred times the gap between two bytes, so the idle timer cannot be what
    // ends this call. Both limits report TimeoutError, and the settings alone tell them apart.
    floor.idleTimeout = std::chrono::seconds(5);
    floor.rateWindow = std::chrono::milliseconds(600);
    const auto late = failure<ClientError>(plainClient(floor).getMe());
    EXPECT_EQ(cause<TransportError>(late).code(), QNetworkReply::TimeoutError);
}

// An upload on a slow link: the service reads the body at a steady pace, for several rate
// windows, and the upload succeeds however long it takes, thinking time before the answer
// included. A service that stops reading still fails. Time is scaled down from a minute;
// the body is large beside the loopback's send buffers, whose filling and draining make
// the progress the client sees come in bursts.
TEST_F(ClientWire, AnUploadThatKeepsMovingIsNeverCutOffAndAStalledOneIs)
{
    // Big enough that buffers in the kernel hold only a small share of it. With a small track, the
    // client could hand over everything at once and a stalled reader would go unnoticed.
    const QByteArray track(24 * 1024 * 1024, 'm');
    const std::string answer = transcriptJSON();
    // Built by hand since SlowReadingServer sends its answer as it stands. The length is taken
    // from the UTF-8 bytes of the body.
    const QByteArray http =
        QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
    TransportOptions slowLink;
    // The three limits are chosen together: a window is 1000 ms and must move 1 MiB, and the idle
    // timeout of 2500 ms lies above both the window and the longest thinking time of 1200 ms.
    slowLink.idleTimeout = std::chrono::milliseconds(2500);
    slowLink.rateWindow = std::chrono::milliseconds(1000);
    slowLink.minimumRate = 1024 * 1024;
    using namespace std::chrono_literals;
    struct Row
    {
        const char *name;
        ReadingPace pace;
        bool succeeds;
    };
    // The first two rows read 64 KiB per 5 ms pause, at most 12.5 MiB/s, far above the floor of 1
    // MiB/s. The track takes at least 384 steps, so the pauses alone add up to 1.92 s. In the
    // second row a whole window passes with nothing moving after the upload, which must not count
    // as a stall. The third stops taking bytes after 2 MiB.
    const Row rows[] = {
        // At most 13 MB/s: two seconds or more for the track.
        {"steady", {64 * 1024, 5ms, {}, 0ms}, true},
        // Longer than the window, within the idle timeout.
        {"steady, then thinks", {64 * 1024, 5ms, {}, 1200ms}, true},
        {"stops reading", {64 * 1024, 5ms, 2 * 1024 * 1024, 0ms}, false},
    };
    const QString path = writeFile(u"mic.m4a"_s, track);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, because such a server takes one connection and then its thread
        // ends.
        SlowReadingServer slow(row.pace, http);
        MultipartForm form;
        // The parts are also rebuilt, so each upload starts with a newly opened payload.
        form.parts = {
            MultipartPart::text(u"title"_s, u"Планёрка"_s),
            MultipartPart::text(u"started_at"_s, u"2025-03-14T09:05:07Z"_s),
            MultipartPart::text(u"client_recording_id"_s, u"rec-1"_s),
            MultipartPart::file(u"mic"_s, FilePayload::open(path), u"mic.m4a"_s),
        };
        Client client(slow.url(u"/v1"_s), network, {}, slowLink);
        if (row.succeeds) {
            EXPECT_TRUE(std::holds_alternative<Ok<Transcript>>(run(client.createTranscript(form))));
        } else {
            const auto stalled = failure<ClientError>(client.createTranscript(form));
            // The connection stays open in this row, so the failure has to come from the client's
            // own clock and not from a hang-up.
            EXPECT_EQ(cause<TransportError>(stalled).code(), QNetworkReply::TimeoutError);
        }
    }
}

TEST_F(ClientWire, SendsTheUploadFormPartByPartAsTheServerParsesIt)
{
    const QByteArray mic(200'000, 'm');
    // The explicit length of 20 keeps the zero byte and what follows it. Without it the array
    // would stop at the zero, after 13 bytes, and the test would not show that binary content
    // survives.
    const QByteArray system = QByteArray("system-track-\0-bytes", 20);
    MultipartForm form;
    form.parts = {
        MultipartPart::text(u"title"_s, u"Планёрка"_s),
        MultipartPart::text(u"started_at"_s, u"2025-03-14T09:05:07Z"_s),
        MultipartPart::text(u"client_recording_id"_s, u"rec-1"_s),
        MultipartPart::text(u"language"_s, u"ru"_s),
        MultipartPart::file(u"mic"_s, FilePayload::open(writeFile(u"mic.m4a"_s, mic)), u"mic.m4a"_s),
        MultipartPart::file(u"system"_s, FilePayload::open(writeFile(u"system.m4a"_s, system)), u"system.m4a"_s),
    };
    // A 202 gives Accepted, where the 200 of the slow uploads gives Ok, with the same Transcript
    // inside.
    server.serve("POST", "/v1/transcripts", ScriptedResponse::json(transcriptJSON(), 202));
    const auto created = run(plainClient().createTranscript(form));
    ASSERT_TRUE(std::holds_alternative<Accepted<Transcript>>(created));

    const RecordedRequest seen = requestsTo("/v1/transcripts").at(0);
    EXPECT_THAT(*seen.header("Content-Type"), ::testing::StartsWith("multipart/form-data; boundary="));
    // Text parts have no file name and are text/plain. File parts carry the name passed to `file`,
    // not the path on disk, and a general binary type whatever the extension.
    const std::vector<RecordedRequest::Part> expected = {
        {"title", "", "text/plain", "Планёрка"},
        {"started_at", "", "text/plain", "2025-03-14T09:05:07Z"},
        {"client_recording_id", "", "text/plain", "rec-1"},
        {"language", "", "text/plain", "ru"},
        {"mic", "mic.m4a", "application/octet-stream", mic.toStdString()},
        {"system", "system.m4a", "application/octet-stream", system.toStdString()},
    };
    // The loop indexes both lists by the size of `expected`, so a shorter list must stop the test
    // first.
    ASSERT_EQ(seen.parts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(seen.parts[i].name, expected[i].name);
        EXPECT_EQ(seen.parts[i].filename, expected[i].filename);
        EXPECT_EQ(seen.parts[i].contentType, expected[i].contentType);
        // Compared inside EXPECT_TRUE, so a mismatch does not print 200,000 bytes.
        EXPECT_TRUE(seen.parts[i].content == expected[i].content);
    }
}

// The same form on the raw wire: each part's header block, with "Content-Length" on the
// text parts (their UTF-8 byte length) and on the files (their size).
TEST_F(ClientWire, TakesAnAnswerWithoutContentTypeAsJSON)
{
    const std::string body = userJSON();
    // The answer has a length but no type, and it is still read as JSON.
    RawHttpServer raw(QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                "\r\nConnection: close\r\n\r\n" + body));
    const auto ok = run(Client(raw.url(u"/v1"_s), network).getMe());
    ASSERT_TRUE(std::holds_alternative<Ok<User>>(ok));
    // This looks at the request the peer recorded: a GET without a body announces no type.
    EXPECT_FALSE(raw.requests().at(0).toLower().contains("content-type"));
}

TEST_F(ClientWire, WritesEachPartsHeadersOnTheWire)
{
    const std::string answer = transcriptJSON();
    RawHttpServer raw(QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                "Content-Length: " +
                                                std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" +
                                                answer));
    MultipartForm form;
    form.parts = {
        MultipartPart::text(u"title"_s, u"Планёрка"_s),
        MultipartPart::text(u"started_at"_s, u"2025-03-14T09:05:07Z"_s),
        MultipartPart::text(u"client_recording_id"_s, u"rec-1"_s),
        MultipartPart::file(u"mic"_s, FilePayload::open(writeFile(u"mic.m4a"_s, "12345")), u"mic.m4a"_s),
    };
    EXPECT_TRUE(std::holds_alternative<Ok<Transcript>>(run(Client(raw.url(u"/v1"_s), network).createTranscript(form))));

    // Splits the recorded bytes at the first blank line; the parts have blank lines of their own,
    // but these come later.
    const std::string wire = raw.requests().at(0).toStdString();
    const std::size_t headEnd = wire.find("\r\n\r\n");
    const std::string head = wire.substr(0, headEnd);
    const std::string body = wire.substr(headEnd + 4);
    const std::string marker = "Content-Type: multipart/form-data; boundary=";
    // Must hold before the next step, where adding to npos would wrap around to a wrong position.
    ASSERT_NE(head.find(marker), std::string::npos);
    const std::size_t boundaryStart = head.find(marker) + marker.size();
    // The client picks the boundary, so the test reads it from the head and builds the expected
    // body around it.
    const std::string boundary = head.substr(boundaryStart, head.find("\r\n", boundaryStart) - boundaryStart);
    // Lengths count bytes, not characters: the eight Cyrillic letters of the title take two bytes
    // each, hence 16, while the ASCII timestamp has 20. Each part ends with a line break before
    // the next boundary, and the last boundary has two more dashes.
    const std::string expected = "--" + boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"title\"\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "Content-Length: 16\r\n\r\n"
                                 "Планёрка\r\n--" +
                                 boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"started_at\"\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "Content-Length: 20\r\n\r\n"
                                 "2025-03-14T09:05:07Z\r\n--" +
                                 boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"client_recording_id\"\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "Content-Length: 5\r\n\r\n"
                                 "rec-1\r\n--" +
                                 boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"mic\"; filename=\"mic.m4a\"\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "Content-Length: 5\r\n\r\n"
                                 "12345\r\n--" +
                                 boundary + "--\r\n";
    EXPECT_EQ(body, expected);
    // The request as a whole announces its exact size. The line break after the number keeps a
    // longer number with the same first digits from matching.
    EXPECT_THAT(head, ::testing::HasSubstr("Content-Length: " + std::to_string(expected.size()) + "\r\n"));
}

TEST_F(ClientWire, BreakingTheOccurrenceRulesFailsBeforeTheServiceSeesABody)
{
    const auto track = FilePayload::open(writeFile(u"mic.m4a"_s, "abc"));
    // A valid form that each case then breaks in one way. It has no track, and the last step shows
    // that this alone is accepted.
    const auto base = [] {
        return QList<MultipartPart>{MultipartPart::text(u"title"_s, u"t"_s),
                                    MultipartPart::text(u"started_at"_s, u"2025-03-14T09:05:07Z"_s),
                                    MultipartPart::text(u"client_recording_id"_s, u"r"_s)};
    };
    // Covers both directions of the rule: a required part that is missing, and a part given twice,
    // be it a file, a required text or an optional one.
    QList<MultipartPart> twice = base();
    twice += {MultipartPart::file(u"mic"_s, track, u"mic.m4a"_s), MultipartPart::file(u"mic"_s, track, u"mic.m4a"_s)};
    QList<MultipartPart> noTitle = base();
    noTitle.removeFirst();
    QList<MultipartPart> twoTitles = base();
    twoTitles.append(MultipartPart::text(u"title"_s, u"again"_s));
    QList<MultipartPart> twoLanguages = base();
    twoLanguages += {MultipartPart::text(u"language"_s, u"ru"_s), MultipartPart::text(u"language"_s, u"en"_s)};

    for (const auto &parts : {twice, noTitle, twoTitles, twoLanguages}) {
        const auto error = failure<ClientError>(plainClient().createTranscript({parts}));
        cause<MultipartError>(error);
    }
    // The form is judged on the client's side, so the server has recorded nothing for this path
    // after four calls.
    EXPECT_TRUE(requestsTo("/v1/transcripts").empty());

    // Other names pass through unchanged.
    QList<MultipartPart> extra = base();
    extra.append(MultipartPart::text(u"note"_s, u"x"_s));
    server.serve("POST", "/v1/transcripts", ScriptedResponse::json(transcriptJSON(), 202));
    run(plainClient().createTranscript({extra}));
    EXPECT_EQ(requestsTo("/v1/transcripts").at(0).parts.back().name, "note");
}

TEST_F(ClientWire, AFileThatCannotBeOpenedIsAFileError)
{
    // Opening happens before a call exists, so the error arrives directly and is not wrapped in a
    // ClientError.
    EXPECT_THROW(FilePayload::open(QDir(home.path()).filePath(u"absent.m4a"_s)), FileError);
}

} // namespace
} // namespace kalvoro::test
