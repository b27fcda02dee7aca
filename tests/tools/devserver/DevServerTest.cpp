// The development service as the app sees it: the real process, driven through the app's own
// ServerAPI and, where the client cannot say it, through plain HTTP requests.

#include "support/devserver/DevServer.h"
#include "server/ServerTestSupport.h"

#include "library/LibraryStore.h"
#include "tracks/AudioBuffer.h"
#include "tracks/TrackFinalizer.h"
#include "tracks/TrackWriter.h"

#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QThread>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

using namespace std::chrono_literals;

// A mono track of `seconds` with a tone between `from` and `to`, silence elsewhere.
void writeTone(const QString &rawPath, double seconds, double from, double to, double frequency)
{
    TrackWriter writer(rawPath, 0);
    constexpr int rate = TrackWriter::sampleRate;
    // The vector starts as zeros, so every sample outside the tone stays silent without being
    // written. The length is seconds times the rate, cut to a whole sample.
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        // The interval is half-open: with from 0.5 and to 1.5, the sample at 0.5 s belongs to the
        // tone and the one at 1.5 s is already silence. The amplitude of 0.5 keeps the sine well
        // inside the float range of -1 to 1.
        if (t >= from && t < to)
            samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * t));
    }
    writer.append(AudioBuffer::fromFloats(rate, 1, samples), std::nullopt);
    // The writer is closed before returning because makeRecording passes the same path to
    // TrackFinalizer straight afterwards.
    writer.close();
}

// What a plain HTTP request brought back, with no interpretation. The status stays 0 when no HTTP
// answer arrived, since the missing attribute converts to 0.
struct RawReply
{
    int status = 0;
    QByteArray body;
};

// Shared ground for the tests: a temporary home, a recording library inside it, a server process
// and the app's client pointed at that server. A test calls startServer first, because the other
// helpers need the server and connection it creates, and then usually signIn. Client calls go
// through api(); raw and postForm bypass the client so that exact statuses and malformed input can
// be checked.
class DevServerTest : public ::testing::Test
{
protected:
    // The server is not started here because each test chooses its own options. Until startServer
    // runs, server and connection are null.
    void SetUp() override { library = std::make_unique<LibraryStore>(QDir(home.path()).filePath(u"recordings"_s)); }

    // A destructor body runs before the members are destroyed, so cached keep-alive connections
    // are dropped while the server object still exists.
    ~DevServerTest() override { network.clearConnectionCache(); }

    void startServer(DevServer::Options options)
    {
        // A test may call this more than once. The new server is constructed before the assignment
        // destroys the old one, and the client has to be reconnected afterwards because its
        // connection still holds the old base URL.
        server = std::make_unique<DevServer>(std::move(options));
        connectClient();
    }

    // A fresh connection: the token file is read again.
    void connectClient()
    {
        // The connection uses the fixture's network manager, which is declared earlier and
        // therefore outlives it. The token store is opened on the same URL and home directory as
        // in storedTokens, which is how that helper can read what the client saved.
        connection = std::make_shared<ServerConnection>(server->baseURL(), network,
                                                        TokenStore(server->baseURL(), home.path(), nullptr));
    }

    // Each call wraps the one shared connection in a new ServerAPI, so a sign-in made through one
    // call holds for the next.
    ServerAPI api() const { return ServerAPI(connection); }

    // Works whether or not the server confirms by itself. The first poll settles it when
    // auto-confirm is on; otherwise the operator's confirmation is given and the poll repeated. A
    // confirmed ticket must not be polled again, because its tokens are handed out once and the
    // next answer would be expired.
    void signIn()
    {
        const ServerAPI::LoginTicket ticket = run(api().startLogin());
        if (run(api().pollLogin(ticket)) != ServerAPI::LoginState::confirmed) {
            server->confirm(ticket.token);
            // A fatal assertion in a helper leaves the helper but not the test that called it, so
            // the test carries on without a session after a failure here.
            ASSERT_EQ(run(api().pollLogin(ticket)), ServerAPI::LoginState::confirmed);
        }
    }

    std::optional<Tokens> storedTokens() const
    {
        // Reads the persisted tokens through a separate store instead of asking the client, so a
        // test sees what was really saved, including the pair written by a refresh. The result is
        // empty when nothing is stored.
        return run(TokenStore(server->baseURL(), home.path(), nullptr).load());
    }

    // A recording whose microphone track is compressed (.m4a) and whose system track is raw (.caf).
    Recording makeRecording(const QString &title = u"Планёрка"_s)
    {
        // A fixed UTC start with whole seconds lets tests compare the time after a round trip
        // through the server and look for 2025-03-14 in the exported text.
        Recording r = library->create(title, QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC));
        const QDir folder(library->directory(r.id));
        writeTone(folder.filePath(u"mic.caf"_s), 4.0, 0.5, 1.5, 440);
        TrackFinalizer::compress(folder.filePath(u"mic.caf"_s));
        // The system track is a second longer than the microphone's and its tone starts after the
        // other has ended. That gives the segments one definite order and makes the longer track
        // recognisable in the reported duration.
        writeTone(folder.filePath(u"system.caf"_s), 5.0, 2.0, 3.5, 880);
        // request() looks at these flags, not at the folder, to decide which tracks to attach.
        // Without them the files would exist but never be sent.
        r.hasMic = true;
        r.hasSystem = true;
        return r;
    }

    // The recording's fields and the tracks it has, as the application sends them.
    UploadRequest request(const Recording &recording, std::optional<QString> language = u"ru"_s) const
    {
        UploadRequest request{recording.title, recording.startedAt, recording.id, std::move(language)};
        if (recording.hasMic)
            request.micPath = library->micPath(recording);
        if (recording.hasSystem)
            request.systemPath = library->systemPath(recording);
        return request;
    }

    // Returns the server's immediate answer, in which the transcript is still queued. Speakers,
    // segments and duration need waitUntilProcessed.
    Transcript upload(const Recording &recording) { return run(api().upload(request(recording))); }

    // Polls until `done` holds, recording every status seen on the way.
    Transcript waitFor(const QString &id, const std::function<bool(const Transcript &)> &done,
                       QList<TranscriptStatus> *seen = nullptr)
    {
        // The limit uses the steady clock, so a change of the system time neither shortens nor
        // prolongs the wait.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            Transcript t = run(api().transcript(id));
            // Consecutive repeats are folded: polls that give queued, queued, processing, done add
            // queued, processing, done. A status that comes and goes between two polls is not
            // recorded, so a test that expects an intermediate one needs it to last longer than
            // the polling gap.
            if (seen && (seen->isEmpty() || seen->last() != t.status))
                seen->append(t.status);
            // The condition is checked before the deadline, so an answer that satisfies it is
            // accepted even if it arrives late. Otherwise the exception ends the test instead of
            // leaving it polling forever.
            if (done(t))
                return t;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the transcript did not get there in time");
            QThread::msleep(30);
        }
    }

    // A failed transcript also counts as finished; without that, waiting for one would last until
    // the deadline. The caller has to check which of the two states it got.
    Transcript waitUntilProcessed(const QString &id, QList<TranscriptStatus> *seen = nullptr)
    {
        return waitFor(
            id,
            [](const Transcript &t) {
                return t.status == TranscriptStatus::done || t.status == TranscriptStatus::failed;
            },
            seen);
    }

    RawReply raw(const QByteArray &method, const QString &path, const QByteArray &body = {},
                 std::optional<QString> bearer = std::nullopt)
    {
        // The path is appended to the base URL as text, so it needs its leading slash and may
        // carry a query. No refresh or retry happens here, which is why a 401 that the app's
        // client would handle by itself is visible to the test.
        QNetworkRequest request(QUrl(server->baseURL().toString() + path));
        // Any non-empty body is labelled as JSON, even one that is not. Such a request therefore
        // tests how the server treats the content, not a wrong content type.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (bearer)
            request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
        return finished(network.sendCustomRequest(request, method, body));
    }

    // A form put together by hand, for what the app's client never sends.
    RawReply postForm(const QList<std::pair<QString, QByteArray>> &parts, const QString &bearer)
    {
        // The form has no owner yet. It must stay alive until the request has been sent, so it is
        // given to the reply below and is deleted along with it.
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, content] : parts) {
            QHttpPart part;
            QString disposition = u"form-data; name=\"%1\""_s.arg(name);
            // Just the two track parts get a file name, as file fields in a form do; every other
            // part is sent as a plain field. The name ends in .caf whatever the bytes are.
            if (name == u"mic" || name == u"system")
                disposition += u"; filename=\"%1.caf\""_s.arg(name);
            part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
            part.setBody(content);
            multipart->append(part);
        }
        QNetworkRequest request(QUrl(server->baseURL().toString() + u"/transcripts"_s));
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        QNetworkReply *reply = network.post(request, multipart);
        multipart->setParent(reply);
        return finished(reply);
    }

    // Turns an asynchronous reply into a result by running a local event loop until it finishes,
    // and takes over the reply. Both raw and postForm end here.
    static RawReply finished(QNetworkReply *reply)
    {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished will not emit the signal again, and entering the loop
        // then would wait forever.
        if (!reply->isFinished())
            loop.exec();
        RawReply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        // Deletion is deferred to the event loop, and the status and body have been copied out by
        // then. For a reply from postForm this also frees the form.
        reply->deleteLater();
        return out;
    }

    // Members are destroyed in reverse order: the connection goes before the server, the network
    // manager after both, and the temporary directory last, once nothing that was given a path in
    // it remains.
    QTemporaryDir home;
    QNetworkAccessManager network;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<DevServer> server;
    std::shared_ptr<ServerConnection> connection;
};

TEST_F(DevServerTest, SignsInAutomaticallyOrWhenTheOperatorConfirms)
{
    struct Row
    {
        const char *name;
        bool autoConfirm;
        bool autoApprove;
        UserStatus status;
    };
    for (const Row &row : {Row{"auto-confirm, auto-approve", true, true, UserStatus::approved},
                           Row{"operator confirms, pending", false, false, UserStatus::pending}}) {
        SCOPED_TRACE(row.name);
        startServer({.autoConfirm = row.autoConfirm, .autoApprove = row.autoApprove});
        const ServerAPI::LoginTicket ticket = run(api().startLogin());
        EXPECT_EQ(ticket.botURL.host(), u"t.me");
        EXPECT_EQ(ticket.botURL.query(), u"start="_s + ticket.token);
        EXPECT_GT(ticket.expiresAt, QDateTime::currentDateTimeUtc());
        if (!row.autoConfirm) {
            // Two polls in a row show that asking early neither uses up the ticket nor cancels it:
            // it can still be confirmed afterwards.
            EXPECT_EQ(run(api().pollLogin(ticket)), ServerAPI::LoginState::waiting);
            EXPECT_EQ(run(api().pollLogin(ticket)), ServerAPI::LoginState::waiting);
            server->confirm(ticket.token);
        }
        EXPECT_EQ(run(api().pollLogin(ticket)), ServerAPI::LoginState::confirmed);
        EXPECT_TRUE(run(api().isSignedIn()));
        // A confirmed sign-in hands out its tokens once.
        EXPECT_EQ(run(api().pollLogin(ticket)), ServerAPI::LoginState::expired);

        const User me = run(api().me());
        EXPECT_EQ(me.id, DevServer::devUserID());
        EXPECT_GT(me.telegramId, 0);
        EXPECT_TRUE(me.username.has_value());
        EXPECT_FALSE(me.displayName.isEmpty());
        EXPECT_EQ(me.status, row.status);
        EXPECT_GT(me.quota.limitSeconds, 0);
        EXPECT_EQ(me.quota.usedSeconds, 0);
        EXPECT_THAT(text(server->users()), ::testing::HasSubstr(text(DevServer::devUserID())));
        // The home directory is shared by both rows, so the session is ended before the next
        // server starts.
        run(api().logout());
        EXPECT_FALSE(run(api().isSignedIn()));
    }
}

TEST_F(DevServerTest, SignInAttemptExpires)
{
    // The attempt lives for 0.3 s and the test sleeps for 0.5 s, so it has run out before the
    // operator confirms.
    startServer({.loginTTLSeconds = 0.3});
    const ServerAPI::LoginTicket ticket = run(api().startLogin());
    QThread::msleep(500);
    server->confirm(); // finds nothing left to confirm
    EXPECT_EQ(run(api().pollLogin(ticket)), ServerAPI::LoginState::expired);
    // A token the server never issued gets the same answer as one that ran out, not an error.
    EXPECT_EQ(run(api().pollLogin({u"lt-unknown"_s, {}, {}})), ServerAPI::LoginState::expired);
    EXPECT_FALSE(run(api().isSignedIn()));
}

TEST_F(DevServerTest, UploadIsRefusedUntilTheAccountIsApproved)
{
    // With default options the account is not approved after signing in, which the first refused
    // upload relies on.
    startServer({});
    signIn();
    const Recording recording = makeRecording();
    EXPECT_EQ(failure<ServerError>(api().upload(request(recording))), ServerError::notApproved());

    // Blocking gives the same upload error as waiting for approval; the two differ just in the
    // status that me() reports.
    server->setStatus(DevServer::devUserID(), u"blocked"_s);
    EXPECT_EQ(run(api().me()).status, UserStatus::blocked);
    EXPECT_EQ(failure<ServerError>(api().upload(request(recording))), ServerError::notApproved());

    server->approve(DevServer::devUserID());
    EXPECT_EQ(run(api().me()).status, UserStatus::approved);
    const Transcript t = upload(recording);
    EXPECT_EQ(t.status, TranscriptStatus::queued);
    EXPECT_EQ(t.clientRecordingId, recording.id);
}

TEST_F(DevServerTest, UploadGoesThroughProcessingToOneSpeakerPerTrack)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    const User me = run(api().me());
    const Recording recording = makeRecording();

    const Transcript queued = upload(recording);
    EXPECT_EQ(queued.status, TranscriptStatus::queued);
    EXPECT_EQ(queued.title, u"Планёрка");
    EXPECT_EQ(queued.startedAt, recording.startedAt);
    EXPECT_EQ(queued.language, u"ru"_s);
    EXPECT_EQ(queued.summary.status, SummaryStatus::none);
    EXPECT_TRUE(queued.segments.isEmpty());

    // The list starts with queued because the upload has already returned it, and the first poll
    // may find processing under way. If that poll still says queued, waitFor does not add it
    // twice.
    QList<TranscriptStatus> seen{TranscriptStatus::queued};
    const Transcript done = waitUntilProcessed(queued.id, &seen);
    EXPECT_EQ(seen, (QList<TranscriptStatus>{TranscriptStatus::queued, TranscriptStatus::processing,
                                             TranscriptStatus::done}));
    ASSERT_EQ(done.speakers.size(), 2);
    // Speakers follow the tracks: the microphone gives s1 under the account's display name with
    // the flag set, the system track gives s2 under a generic label without it.
    EXPECT_EQ(done.speakers[0], (Speaker{u"s1"_s, me.displayName, true}));
    EXPECT_EQ(done.speakers[1], (Speaker{u"s2"_s, u"Собеседник"_s, false}));
    ASSERT_EQ(done.segments.size(), 2);
    // The microphone's tone (0.5-1.5 s) comes first, then the system track's (2-3.5 s).
    const Segment &mine = done.segments[0];
    const Segment &theirs = done.segments[1];
    EXPECT_EQ(mine.speakerId, u"s1");
    EXPECT_NEAR(mine.start, 0.5, 0.1);
    EXPECT_NEAR(mine.end, 1.5, 0.1);
    EXPECT_EQ(theirs.speakerId, u"s2");
    EXPECT_NEAR(theirs.start, 2.0, 0.1);
    EXPECT_NEAR(theirs.end, 3.5, 0.1);
    for (const Segment &s : done.segments)
        EXPECT_THAT(text(s.text), ::testing::HasSubstr("заглушка"));
    // Times in the text are cut to whole seconds, not rounded: speech from 2.0 to 3.5 s reads
    // 0:02–0:03, where rounding would give 0:04.
    EXPECT_EQ(text(theirs.text), "[заглушка: речь 0:02–0:03, распознавание не выполняется]");
    ASSERT_TRUE(done.durationSeconds);
    // The duration is that of the longer track, 5 s. It is neither the microphone's 4 s nor the
    // end of the last speech at 3.5 s.
    EXPECT_NEAR(*done.durationSeconds, 5.0, 0.1);

    const QList<TranscriptListItem> items = run(api().transcripts());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id, done.id);
    EXPECT_EQ(items[0].status, TranscriptStatus::done);
    EXPECT_EQ(items[0].clientRecordingId, recording.id);
    // Usage is charged in whole seconds, rounded up: a duration of 5.02 s would cost 6.
    EXPECT_EQ(run(api().me()).quota.usedSeconds, qint64(std::ceil(*done.durationSeconds)));
}

TEST_F(DevServerTest, TrackThatDoesNotDecodeFailsTheTranscript)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    Recording recording = library->create(u"Битая"_s, QDateTime::currentDateTimeUtc());
    QFile broken(QDir(library->directory(recording.id)).filePath(u"mic.m4a"_s));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file has the right name but its content is no audio. The upload itself is accepted, and
    // the failure appears during processing, with the file named in the error and nothing charged
    // to the quota.
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    recording.hasMic = true;

    const Transcript failed = waitUntilProcessed(upload(recording).id);
    EXPECT_EQ(failed.status, TranscriptStatus::failed);
    ASSERT_TRUE(failed.error);
    EXPECT_THAT(text(*failed.error), ::testing::HasSubstr("mic.m4a"));
    EXPECT_EQ(run(api().me()).quota.usedSeconds, 0);
}

TEST_F(DevServerTest, UploadBeyondTheQuotaIsRefused)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    // Limit and usage are both 600 s, so no time is left even for a recording of 5 s. The message
    // counts in minutes, and 600 / 60 gives the "10 из 10" expected below.
    server->setQuota(DevServer::devUserID(), 600, 600);
    const ServerError error = failure<ServerError>(api().upload(request(makeRecording(), std::nullopt)));
    EXPECT_EQ(error.kind(), ServerError::Kind::quotaExceeded);
    EXPECT_THAT(text(error.errorDescription()), ::testing::StartsWith("Не хватает минут: "));
    EXPECT_THAT(text(error.errorDescription()), ::testing::HasSubstr("10 из 10"));

    // A larger limit lets the same account upload again.
    server->setQuota(DevServer::devUserID(), 1200);
    EXPECT_EQ(upload(makeRecording()).status, TranscriptStatus::queued);
}

TEST_F(DevServerTest, RefusesMalformedFormsAndKeepsNothingOfThem)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    // postForm sets the authorization header itself, so the token has to be taken from the store.
    const QString access = storedTokens()->access;
    const Recording recording = makeRecording();
    QFile system(library->systemPath(recording));
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    // The same audio bytes serve as either track; the part's name alone decides which one the
    // server takes them for.
    const QByteArray audio = system.readAll();
    using Parts = QList<std::pair<QString, QByteArray>>;
    const std::pair<QString, QByteArray> title{u"title"_s, "Встреча"}, started{u"started_at"_s, "2025-03-14T09:05:07Z"},
        client{u"client_recording_id"_s, "rec-1"}, mic{u"mic"_s, audio}, sys{u"system"_s, audio};
    struct Row
    {
        const char *name;
        Parts parts;
        int status;
    };
    // Each refused form departs from a complete one in a single respect, so a failing row points
    // at one rule. The last row shows that one track is enough and that an unknown part, even one
    // of 100 KB, does not spoil the form.
    const std::vector<Row> rows = {
        {"no title", {started, client, mic}, 400},
        {"no start time", {title, client, mic}, 400},
        {"start time without zone", {title, {u"started_at"_s, "2025-03-14T09:05:07"}, client, mic}, 400},
        {"no client recording id", {title, started, mic}, 400},
        {"empty client recording id", {title, started, {u"client_recording_id"_s, ""}, mic}, 400},
        {"no track", {title, started, client}, 400},
        {"microphone twice", {title, started, client, mic, mic}, 400},
        {"title twice", {title, title, started, client, mic}, 400},
        {"system track only, unknown part passed over",
         {title, started, client, {u"extra"_s, QByteArray(100 * 1024, 'x')}, sys},
         202},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const RawReply reply = postForm(row.parts, access);
        EXPECT_EQ(reply.status, row.status);
        if (row.status == 400) {
            EXPECT_EQ(json::decode<ErrorObject>(reply.body).code, u"bad_request");
        }
    }
    // An upload sent as JSON instead of a form is refused in the same way.
    EXPECT_EQ(raw("POST", u"/transcripts"_s, R"({"title":"x"})", access).status, 400);
    // Only the accepted upload left a folder behind.
    EXPECT_EQ(QDir(server->dataDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    const QList<TranscriptListItem> items = run(api().transcripts());
    ASSERT_EQ(items.size(), 1);
    // With no microphone track the single speaker is still s2, so the identifier belongs to the
    // track and not to the position in the list.
    EXPECT_EQ(waitUntilProcessed(items[0].id).speakers, (QList<Speaker>{{u"s2"_s, u"Собеседник"_s, false}}));
}

TEST_F(DevServerTest, OperatorCommandsRefuseWhatDoesNotExist)
{
    // Without auto-approve the account stays pending, so the check at the end would notice a
    // refused command that changed the status after all.
    startServer({.autoConfirm = true});
    signIn();
    const std::vector<QStringList> rows = {
        {u"approve"_s, u"u-nobody"_s},
        {u"set-status"_s, DevServer::devUserID(), u"sleeping"_s},
        {u"set-status"_s, u"u-nobody"_s, u"approved"_s},
        {u"set-quota"_s, DevServer::devUserID(), u"-5"_s},
        {u"seed"_s, u"--user"_s, u"u-nobody"_s, u"--count"_s, u"3"_s, u"--client-id-prefix"_s, u"r-"_s},
        {u"confirm"_s, u"lt-nothing"_s},
        {u"no-such-command"_s},
    };
    for (const QStringList &row : rows) {
        SCOPED_TRACE(text(row.join(u' ')));
        EXPECT_THROW(server->command(row), std::runtime_error);
    }
    EXPECT_EQ(run(api().me()).status, UserStatus::pending);
    EXPECT_TRUE(run(api().transcripts()).isEmpty());
}

TEST_F(DevServerTest, RenamesTitleAndSpeakers)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    const Transcript done = waitUntilProcessed(upload(makeRecording()).id);

    // Only s2 is named, so the other speaker must keep its label. The answer is kept as the
    // reference that later reads are compared with.
    const Transcript renamed = run(api().rename(done.id, u"Итоги квартала"_s, {{u"s2"_s, u"Мария"_s}}));
    EXPECT_EQ(renamed.title, u"Итоги квартала");
    EXPECT_EQ(renamed.speakers[1].label, u"Мария");
    EXPECT_EQ(renamed.speakers[0].label, done.speakers[0].label);
    EXPECT_EQ(run(api().transcript(done.id)), renamed);
    EXPECT_EQ(run(api().transcripts()).at(0).title, u"Итоги квартала");

    struct Row
    {
        const char *name;
        QString id;
        std::optional<QString> title;
        QMap<QString, QString> speakers;
        ServerError::Kind kind;
    };
    // A title made of spaces counts as empty. Absent and empty differ: a missing title leaves it
    // unchanged, as the rows about speakers rely on, while a blank one is an error.
    const std::vector<Row> refused = {
        {"unknown speaker", done.id, std::nullopt, {{u"s9"_s, u"Кто-то"_s}}, ServerError::Kind::rejected},
        {"empty title", done.id, u"  "_s, {}, ServerError::Kind::rejected},
        {"empty label", done.id, std::nullopt, {{u"s1"_s, u""_s}}, ServerError::Kind::rejected},
        {"no such transcript", u"tr-missing"_s, u"T"_s, {}, ServerError::Kind::rejected},
    };
    for (const Row &row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure<ServerError>(api().rename(row.id, row.title, row.speakers)).kind(), row.kind);
    }
    EXPECT_EQ(failure<ServerError>(api().rename(u"tr-missing"_s, u"T"_s, {})),
              ServerError::rejected(u"Транскрипт не найден"_s));
    // Comparing the whole transcript shows that none of the refused requests changed anything, not
    // even in part.
    EXPECT_EQ(run(api().transcript(done.id)), renamed);
}

TEST_F(DevServerTest, SummaryAndMarkdownWaitForTheTranscript)
{
    // Longer steps keep the transcript unfinished while the two early requests below are made, and
    // keep the summary's processing state up long enough for polling to see it.
    startServer({.autoConfirm = true, .autoApprove = true, .stepSeconds = 0.5});
    signIn();
    const Transcript queued = upload(makeRecording(u"Ретро"_s));
    EXPECT_EQ(failure<ServerError>(api().requestSummary(queued.id)).kind(), ServerError::Kind::rejected);
    EXPECT_EQ(failure<ServerError>(api().markdown(queued.id)).kind(), ServerError::Kind::rejected);

    const Transcript done = waitUntilProcessed(queued.id);
    const QString before = run(api().markdown(done.id));
    EXPECT_THAT(text(before), ::testing::StartsWith("# Ретро\n"));
    EXPECT_THAT(text(before), ::testing::Not(::testing::HasSubstr("## Итоги")));

    const Transcript asked = run(api().requestSummary(done.id));
    EXPECT_EQ(asked.summary.status, SummaryStatus::queued);
    QList<SummaryStatus> seen{SummaryStatus::queued};
    // The transcript's own status is already done here, so waitFor's list would not change. The
    // condition therefore collects the summary's statuses itself, folding repeats in the same way.
    const Transcript summarised = waitFor(done.id, [&](const Transcript &t) {
        if (seen.last() != t.summary.status)
            seen.append(t.summary.status);
        return t.summary.status == SummaryStatus::done;
    });
    EXPECT_EQ(seen, (QList<SummaryStatus>{SummaryStatus::queued, SummaryStatus::processing, SummaryStatus::done}));
    EXPECT_TRUE(seen.contains(SummaryStatus::processing));
    ASSERT_TRUE(summarised.summary.textMd);
    EXPECT_THAT(text(*summarised.summary.textMd), ::testing::HasSubstr("сервис разработки"));
    EXPECT_THAT(text(*summarised.summary.textMd), ::testing::HasSubstr("Собеседник"));
    EXPECT_TRUE(summarised.summary.model);
    EXPECT_TRUE(summarised.summary.generatedAt);
    EXPECT_EQ(run(api().transcripts()).at(0).summaryStatus, SummaryStatus::done);

    const QString markdown = run(api().markdown(done.id));
    for (const char *expected : {"# Ретро\n", "2025-03-14", "## Итоги", "сервис разработки", "## Расшифровка",
                                 "**Собеседник** [0:02–0:03]", "заглушка"})
        EXPECT_THAT(text(markdown), ::testing::HasSubstr(expected));
    EXPECT_EQ(failure<ServerError>(api().markdown(u"tr-missing"_s)), ServerError::rejected(u"Транскрипт не найден"_s));
}

TEST_F(DevServerTest, DeletesTranscriptAndItsTracks)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    const Transcript t = waitUntilProcessed(upload(makeRecording()).id);
    // There must be something on disk first, or the emptiness check after the deletion would prove
    // nothing.
    ASSERT_FALSE(QDir(server->dataDirectory()).isEmpty(QDir::Dirs | QDir::NoDotAndDotDot));

    run(api().deleteTranscript(t.id));
    EXPECT_EQ(failure<ServerError>(api().transcript(t.id)), ServerError::rejected(u"Транскрипт не найден"_s));
    EXPECT_TRUE(run(api().transcripts()).isEmpty());
    EXPECT_TRUE(QDir(server->dataDirectory()).isEmpty(QDir::Dirs | QDir::NoDotAndDotDot));
    run(api().deleteTranscript(t.id)); // already gone: still fine
}

TEST_F(DevServerTest, ListsManyPagesNewestFirst)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    // More than two full pages of 100, so that listing has to follow a cursor twice and ends on a
    // partial page.
    constexpr int count = 250;
    server->seed(DevServer::devUserID(), count, u"rec-"_s);

    const QList<TranscriptListItem> items = run(api().transcripts());
    ASSERT_EQ(items.size(), count);
    EXPECT_EQ(items.first().clientRecordingId, u"rec-00249");
    EXPECT_EQ(items.last().clientRecordingId, u"rec-00000");
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // The number counts down from the newest and is padded to five digits: i = 0 gives 249 and
        // rec-00249, i = 249 gives rec-00000. Checking every index also catches items repeated or
        // lost where two pages meet.
        EXPECT_EQ(items[i].clientRecordingId, u"rec-%1"_s.arg(count - 1 - i, 5, 10, QLatin1Char('0')));
        EXPECT_EQ(items[i].status, TranscriptStatus::done);
    }

    // The pages as the client walks them: 100, 100, 50, the last without a cursor.
    const QString access = storedTokens()->access;
    std::optional<QString> cursor;
    QList<qsizetype> sizes;
    // The first request has no cursor, so the body must run once before the condition can be
    // tested. Each answer supplies the cursor for the next, and a page without one ends the walk.
    do {
        const QString query = cursor ? u"?cursor=%1&limit=100"_s.arg(*cursor) : u"?limit=100"_s;
        const RawReply reply = raw("GET", u"/transcripts"_s + query, {}, access);
        ASSERT_EQ(reply.status, 200);
        const TranscriptList page = json::decode<TranscriptList>(reply.body);
        sizes.append(page.items.size());
        cursor = page.nextCursor;
    } while (cursor);
    EXPECT_EQ(sizes, (QList<qsizetype>{100, 100, 50}));
}

TEST_F(DevServerTest, RefreshesExpiredAccessAndRevokesOnLogout)
{
    startServer({.autoConfirm = true, .autoApprove = true, .accessTTLSeconds = 1});
    signIn();
    const Tokens first = *storedTokens();
    EXPECT_EQ(run(api().me()).id, DevServer::devUserID());
    QThread::msleep(1300);
    // A plain request is needed to see the expiry, since the client would hide it by refreshing.
    // The 1.3 s pause outlasts the access token's life of 1 s.
    EXPECT_EQ(raw("GET", u"/me"_s, {}, first.access).status, 401);

    // The client gets 401, refreshes once and repeats the request.
    EXPECT_EQ(run(api().me()).id, DevServer::devUserID());
    const Tokens second = *storedTokens();
    EXPECT_NE(second.access, first.access);
    EXPECT_NE(second.refresh, first.refresh);
    // Rotation: the old refresh token is spent.
    const QByteArray oldRefresh = json::encode(RefreshRequest{first.refresh});
    EXPECT_EQ(raw("POST", u"/auth/refresh"_s, oldRefresh).status, 401);

    run(api().logout());
    EXPECT_FALSE(run(api().isSignedIn()));
    // Logging out invalidates the refresh token on the server as well as removing it locally: a
    // copy kept from before no longer works.
    EXPECT_EQ(raw("POST", u"/auth/refresh"_s, json::encode(RefreshRequest{second.refresh})).status, 401);
}

TEST_F(DevServerTest, AnswersErrorsWithTheErrorObject)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    const QString access = storedTokens()->access;
    struct Row
    {
        QByteArray method;
        QString path;
        QByteArray body;
        std::optional<QString> bearer;
        int status;
    };
    // The limits 0 and 101 lie just outside the accepted range, whose upper end of 100 is used by
    // the paging test. The release path answers 404 here because this server was started without a
    // manifest.
    const std::vector<Row> rows = {
        {"GET", u"/me"_s, {}, std::nullopt, 401},
        {"GET", u"/me"_s, {}, u"at-unknown"_s, 401},
        {"GET", u"/transcripts"_s, {}, u"at-unknown"_s, 401},
        {"GET", u"/transcripts?limit=0"_s, {}, access, 400},
        {"GET", u"/transcripts?limit=101"_s, {}, access, 400},
        {"GET", u"/transcripts?cursor=zzz"_s, {}, access, 400},
        {"PUT", u"/me/keyterms"_s, R"({"terms":[1]})", access, 400},
        {"PUT", u"/me/keyterms"_s, R"({"terms":"Kalvoro"})", access, 400},
        {"PUT", u"/me/keyterms"_s, R"({})", access, 400},
        {"PUT", u"/me/keyterms"_s, "not json", access, 400},
        {"PATCH", u"/transcripts/tr-missing"_s, R"({"title":"x"})", access, 404},
        {"POST", u"/auth/telegram/poll"_s, R"({"login":"x"})", std::nullopt, 400},
        {"POST", u"/auth/refresh"_s, R"({"refresh_token":"rt-unknown"})", std::nullopt, 401},
        {"POST", u"/auth/logout"_s, R"({"refresh_token":"rt-unknown"})", std::nullopt, 401},
        {"GET", u"/app/linux/latest"_s, {}, std::nullopt, 404},
        {"GET", u"/no/such/path"_s, {}, access, 404},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(text(row.method + " " + row.path.toUtf8() + " " + row.body));
        const RawReply reply = raw(row.method, row.path, row.body, row.bearer);
        EXPECT_EQ(reply.status, row.status);
        // Decoding throws when the body is not an error object, so each row checks the form of the
        // answer as well as its status. The body is printed on failure.
        EXPECT_NO_THROW(json::decode<ErrorObject>(reply.body)) << text(reply.body);
    }
    const RawReply health = raw("GET", u"/healthz"_s);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(json::decode<Health>(health.body).status, u"ok");
}

TEST_F(DevServerTest, KeepsKeyTerms)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    EXPECT_TRUE(run(api().keyterms()).isEmpty());
    const QList<QString> terms = {u"Kalvoro"_s, u"ретро"_s, u"OKR"_s};
    // Setting the terms answers with the resulting list in the order given. Each call replaces the
    // whole list, so an empty one clears it.
    EXPECT_EQ(run(api().setKeyterms(terms)), terms);
    EXPECT_EQ(run(api().keyterms()), terms);
    EXPECT_TRUE(run(api().setKeyterms({})).isEmpty());
}

TEST_F(DevServerTest, ServesTheReleaseManifest)
{
    const QString path = QDir(home.path()).filePath(u"latest.json"_s);
    const AppRelease release{u"1.4.2"_s,
                             57,
                             u"2.36"_s,
                             u"Исправления"_s,
                             QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC),
                             u"https://example.invalid/Kalvoro-1.4.2.zip"_s,
                             QString(64, u'a'),
                             1234,
                             u"c2lnbmF0dXJl"_s};
    // The manifest is written and closed before the server starts, so the path in the options
    // leads to a complete file. It is encoded with the same JSON code that decodes the reply,
    // which allows the two releases to be compared as wholes.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json::encode(release));
    file.close();
    startServer({.releaseManifest = path});
    // One manifest serves both platforms, and the request carries no token, so a release can be
    // looked up without signing in.
    for (const QString &platform : {u"linux"_s, u"macos"_s}) {
        SCOPED_TRACE(text(platform));
        const RawReply reply = raw("GET", u"/app/%1/latest"_s.arg(platform));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(json::decode<AppRelease>(reply.body), release);
    }
}

TEST_F(DevServerTest, KeepsEverythingAcrossAKillAndRestart)
{
    startServer({.autoConfirm = true, .autoApprove = true});
    signIn();
    const Transcript t = waitUntilProcessed(upload(makeRecording()).id);
    // The address is remembered because the client is not reconnected after the restart: its
    // connection keeps this URL, and the later calls work only if the server returns to it.
    const QUrl before = server->baseURL();

    server->kill();
    EXPECT_FALSE(server->isRunning());
    EXPECT_THROW(run(api().me()), api::ClientError);
    EXPECT_TRUE(run(api().isSignedIn())); // a transport failure is no sign-out

    server->restart();
    EXPECT_EQ(server->baseURL(), before);
    // Cached connections belong to the killed process. Dropping them makes the next request open a
    // new one.
    network.clearConnectionCache();
    EXPECT_EQ(run(api().me()).id, DevServer::devUserID());
    // Equality of the whole transcript covers its speakers, segments and status, and the preceding
    // call shows that the session survived too.
    EXPECT_EQ(run(api().transcript(t.id)), t);
}

} // namespace
} // namespace kalvoro::test
