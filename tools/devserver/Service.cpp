/*
 * Serves the HTTP API while a second thread moves stored transcripts on. A request passes through
 * guarded() to a handler, which asks the calling thread's Store and sends a record; a thrown
 * Refusal becomes the error object. An upload writes its tracks into a folder of its own and
 * creates a transcript, and processLoop() later hands the Store analyseUpload() to work on such
 * files. The threads meet in the database file and in the stopping flag, which lock guards. The
 * order of use is constructor, bind(), then run(), which blocks until the server stops.
 */
#include "Service.h"

#include "Documents.h"
#include "Store.h"
#include "VoiceActivity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace kalvoro::devserver {

namespace {

constexpr const char *jsonType = "application/json; charset=utf-8";
// Bytes allowed in one text part; tracks go to disk and are not measured against it.
constexpr qsizetype textPartLimit = 64 * 1024;
constexpr int defaultPageSize = 50;
constexpr int largestPageSize = 100;

// An answer with the error object, thrown from deep inside a handler.
struct Refusal
{
    int status;
    QString code;
    QString message;
};

Refusal unauthorized()
{
    return {401, u"unauthorized"_s, u"Нужен действующий токен доступа."_s};
}

// Status and code are those of unauthorized(); only the message tells the client that the refresh
// token was refused.
Refusal invalidRefresh()
{
    return {401, u"unauthorized"_s, u"Токен обновления недействителен."_s};
}

Refusal notFound()
{
    return {404, u"not_found"_s, u"Транскрипт не найден"_s};
}

Refusal notDone()
{
    return {409, u"not_done"_s, u"Транскрипт ещё не готов."_s};
}

Refusal badRequest(const QString &message)
{
    return {400, u"bad_request"_s, message};
}

Refusal notApproved()
{
    return {403, u"not_approved"_s, u"Аккаунт ждёт одобрения администратора."_s};
}

void sendJson(httplib::Response &response, int status, const QByteArray &body)
{
    response.status = status;
    response.set_content(body.toStdString(), jsonType);
}

template <class T>
void sendRecord(httplib::Response &response, int status, const T &value)
{
    sendJson(response, status, json::encode(value));
}

void sendRefusal(httplib::Response &response, const Refusal &refusal)
{
    sendRecord(response, refusal.status, ErrorObject{refusal.code, refusal.message});
}

QString qstring(const std::string &s)
{
    return QString::fromStdString(s);
}

template <class T>
T decodeBody(const httplib::Request &request)
{
    // Turned into a Refusal here, so that a malformed body answers 400 with the decoder's own
    // message.
    try {
        return json::decode<T>(QByteArrayView(request.body.data(), qsizetype(request.body.size())));
    } catch (const json::DecodingError &e) {
        throw badRequest(u"Тело запроса не читается: "_s + e.message());
    }
}

// The file name a stored track gets: the part name and the sent file's extension.
QString storedName(const QString &part, const QString &filename)
{
    // The sent name contributes nothing but its last suffix: Talk.M4A sent as mic is stored as
    // mic.m4a. A missing suffix, or one of nine letters, gives mic.bin.
    QString suffix = QFileInfo(filename).suffix().toLower();
    static const QRegularExpression plain(u"^[a-z0-9]{1,8}$"_s);
    if (!plain.match(suffix).hasMatch())
        suffix = u"bin"_s;
    return part + u'.' + suffix;
}

// Passed to Store::advance() by processLoop(). Speakers follow from the track, not from the sound:
// mic is the owner, s1, and the other track is s2. A track that cannot be decoded ends the work at
// once with error set.
Analysis analyseUpload(const QString &folder, const QList<TrackFile> &tracks, const QString &ownerName)
{
    Analysis analysis;
    for (const TrackFile &track : tracks) {
        const bool mine = track.part == u"mic";
        const QString speakerId = mine ? u"s1"_s : u"s2"_s;
        TrackActivity activity;
        try {
            activity = VoiceActivity::analyse(QDir(folder).filePath(track.file));
        } catch (const TrackDecodeError &e) {
            analysis.error = e.message();
            return analysis;
        }
        // The tracks are taken to run side by side, so the longest one counts and not the sum: 60
        // s and 62.5 s give 62.5.
        analysis.durationSeconds = std::max(analysis.durationSeconds, activity.durationSeconds);
        // Added before the spans are looked at, so a silent track still lists its speaker.
        analysis.speakers.append({speakerId, mine ? ownerName : u"Собеседник"_s, mine});
        for (const VoiceSpan &span : activity.spans)
            analysis.segments.append({speakerId, span.start, span.end, placeholderText(span.start, span.end)});
    }
    // Segments were collected track by track. Mic spans at 0 and 5 and a system span at 2 come out
    // as 0, 2, 5; with equal starts the stable sort keeps the order of the tracks.
    std::stable_sort(analysis.segments.begin(), analysis.segments.end(),
                     [](const Segment &a, const Segment &b) { return a.start < b.start; });
    return analysis;
}

} // namespace

struct Service::Impl
{
    ServiceOptions options;
    httplib::Server server;
    // Started and joined by run(); the destructor joins it if run() was left by an exception.
    std::thread processing;
    std::mutex lock;
    std::condition_variable wake;
    // Read and written under lock. Nothing sets it back to false, so a stopped Service does no
    // more processing.
    bool stopping = false;

    // One connection per thread; nothing read from it is kept between requests.
    Store &store()
    {
        // Requests run on httplib's worker threads and processLoop() on its own, so each thread
        // opens a Store at first use and keeps it until the thread ends. The path is the key,
        // which keeps services with different databases apart within one process.
        thread_local std::map<QString, std::unique_ptr<Store>> stores;
        auto &slot = stores[options.databasePath];
        if (!slot)
            slot = std::make_unique<Store>(options.databasePath);
        return *slot;
    }

    // Returns the user id behind the access token or throws the 401 Refusal, so callers need no
    // check of their own.
    QString authenticate(const httplib::Request &request)
    {
        const std::string header = request.get_header_value("Authorization");
        static const std::string scheme = "Bearer ";
        // The comparison with <= also refuses a header that holds the scheme and no token. The
        // scheme is 7 characters with its space, so "Bearer abc" yields abc.
        if (header.size() <= scheme.size() || header.compare(0, scheme.size(), scheme) != 0)
            throw unauthorized();
        if (auto user = store().userForAccess(qstring(header.substr(scheme.size()))))
            return *user;
        throw unauthorized();
    }

    // httplib matches these routes as regular expressions, so the prefix is escaped while path
    // stays a pattern. Escaping also keeps a parenthesis in the prefix from adding a group, which
    // would move the id away from matches[1].
    std::string route(const char *path) const
    {
        return QRegularExpression::escape(options.prefix).toStdString() + path;
    }

    template <class F>
    auto guarded(F handler)
    {
        // The handler is captured by value because httplib keeps the wrapper after install() has
        // returned.
        return [this, handler](const httplib::Request &request, httplib::Response &response) {
            try {
                handler(request, response);
            } catch (const Refusal &refusal) {
                // Refusal does not derive from std::exception, so it needs its own clause; without
                // it the refusal would miss the one below and leave the wrapper.
                sendRefusal(response, refusal);
            } catch (const std::exception &e) {
                log("error: %s", e.what());
                sendRefusal(response, {500, u"internal"_s, qstring(e.what())});
            }
        };
    }

    // For POST operations without a body: a client that sends no Content-Length (curl -X POST)
    // is served too, and a body sent anyway is read and dropped.
    template <class F>
    auto bodiless(F handler)
    {
        // Taking a ContentReader makes httplib leave the body to this function instead of reading
        // it first.
        return [this, handler](const httplib::Request &request, httplib::Response &response,
                               const httplib::ContentReader &reader) {
            // A missing Content-Length comes back as an empty string, which strtoull turns into 0,
            // so nothing is read. A body left unread could be taken for the next request on a
            // kept-alive connection.
            if (request.has_header("Transfer-Encoding") ||
                std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > 0)
                reader([](const char *, std::size_t) { return true; });
            guarded(handler)(request, response);
        };
    }

    // The arguments go straight to fprintf: they must match the format, and strings must be passed
    // as C strings.
    template <class... A>
    void log(const char *format, A... args)
    {
        if (options.quiet)
            return;
        std::fprintf(stderr, "kalvoro-devserver: ");
        std::fprintf(stderr, format, args...);
        std::fputc('\n', stderr);
    }

    void install();
    void upload(const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader);
    void processLoop();
};

// Runs once, from the constructor, before the server listens. httplib takes the first pattern that
// matches in the order of registration, so a new route belongs above the ".*" patterns at the end.
void Service::Impl::install()
{
    server.Get(route("/healthz"), guarded([](const httplib::Request &, httplib::Response &response) {
                   sendRecord(response, 200, Health{u"ok"_s, QStringLiteral(KALVORO_VERSION "-dev")});
               }));

    server.Post(route("/auth/telegram/start"), bodiless([this](const httplib::Request &, httplib::Response &response) {
                    sendRecord(response, 200, store().startLogin(options.loginLifetimeMs, options.botName));
                }));

    server.Post(
        route("/auth/telegram/poll"), guarded([this](const httplib::Request &request, httplib::Response &response) {
            const auto body = decodeBody<AuthPollRequest>(request);
            const Store::Poll poll =
                store().pollLogin(body.loginToken, options.autoConfirm, options.autoApprove, options.accessLifetimeMs);
            using S = AuthPollResponse::StatePayload;
            // Waiting and expired are normal answers with status 200, and a polling client reads
            // the state from the body. An unknown login is a 404. Tokens are sent only in the
            // confirmed state.
            switch (poll.state) {
            case Store::LoginState::unknown:
                throw Refusal{404, u"not_found"_s, u"Вход не найден или уже завершён."_s};
            case Store::LoginState::waiting:
                return sendRecord(response, 200, AuthPollResponse{S::waiting, std::nullopt});
            case Store::LoginState::expired:
                return sendRecord(response, 200, AuthPollResponse{S::expired, std::nullopt});
            case Store::LoginState::confirmed:
                return sendRecord(response, 200, AuthPollResponse{S::confirmed, poll.tokens});
            }
        }));

    server.Post(route("/auth/refresh"), guarded([this](const httplib::Request &request, httplib::Response &response) {
                    const auto body = decodeBody<RefreshRequest>(request);
                    const auto pair = store().refresh(body.refreshToken, options.accessLifetimeMs);
                    if (!pair)
                        throw invalidRefresh();
                    sendRecord(response, 200, *pair);
                }));

    server.Post(route("/auth/logout"), guarded([this](const httplib::Request &request, httplib::Response &response) {
                    const auto body = decodeBody<RefreshRequest>(request);
                    if (!store().logout(body.refreshToken))
                        throw invalidRefresh();
                    response.status = 204;
                }));

    server.Get(route("/me"), guarded([this](const httplib::Request &request, httplib::Response &response) {
                   const QString userId = authenticate(request);
                   // The token may be accepted while the user record cannot be found; that answers
                   // 401 like a bad token.
                   const auto user = store().user(userId);
                   if (!user)
                       throw unauthorized();
                   sendRecord(response, 200, *user);
               }));

    server.Get(route("/me/keyterms"), guarded([this](const httplib::Request &request, httplib::Response &response) {
                   const QString userId = authenticate(request);
                   sendRecord(response, 200, Keyterms{store().keyterms(userId)});
               }));

    server.Put(route("/me/keyterms"), guarded([this](const httplib::Request &request, httplib::Response &response) {
                   const QString userId = authenticate(request);
                   const auto body = decodeBody<Keyterms>(request);
                   store().setKeyterms(userId, body.terms);
                   // Read back after the write, so the client gets the list as the store holds it,
                   // not as it was sent.
                   sendRecord(response, 200, Keyterms{store().keyterms(userId)});
               }));

    server.Get(route("/transcripts"), guarded([this](const httplib::Request &request, httplib::Response &response) {
                   const QString userId = authenticate(request);
                   int limit = defaultPageSize;
                   if (request.has_param("limit")) {
                       bool ok = false;
                       limit = qstring(request.get_param_value("limit")).toInt(&ok);
                       // Without the parameter the limit is 50. Text or an overflowing number
                       // clears ok; 0 and 101 are refused rather than moved into the range.
                       if (!ok || limit < 1 || limit > largestPageSize)
                           throw badRequest(u"limit: от 1 до %1"_s.arg(largestPageSize));
                   }
                   std::optional<QString> cursor;
                   if (request.has_param("cursor"))
                       cursor = qstring(request.get_param_value("cursor"));
                   TranscriptPage page;
                   // list() signals a bad cursor with std::invalid_argument. Left to guarded(), it
                   // would become a 500 instead of a 400.
                   try {
                       page = store().list(userId, cursor, limit);
                   } catch (const std::invalid_argument &) {
                       throw badRequest(u"cursor: неизвестный курсор"_s);
                   }
                   sendRecord(response, 200, TranscriptList{page.items, page.nextCursor});
               }));

    server.Post(route("/transcripts"), [this](const httplib::Request &request, httplib::Response &response,
                                              const httplib::ContentReader &reader) {
        // guarded() expects a handler of two arguments, so the reader travels in the capture.
        // Capturing by reference works because the wrapper is called right here and not kept.
        const auto withReader = [&](const httplib::Request &req, httplib::Response &res) { upload(req, res, reader); };
        guarded(withReader)(request, response);
    });

    // The group stops at a slash, so an address ending in /markdown does not match here and
    // reaches its own route below.
    server.Get(route("/transcripts/([^/]+)"),
               guarded([this](const httplib::Request &request, httplib::Response &response) {
                   const QString userId = authenticate(request);
                   const auto t = store().transcript(userId, qstring(request.matches[1]));
                   if (!t)
                       throw notFound();
                   sendRecord(response, 200, *t);
               }));

    server.Patch(route("/transcripts/([^/]+)"),
                 guarded([this](const httplib::Request &request, httplib::Response &response) {
                     const QString userId = authenticate(request);
                     const QString id = qstring(request.matches[1]);
                     const auto patch = decodeBody<TranscriptPatch>(request);
                     // These checks come before the store is called, so one blank label refuses
                     // the whole patch and nothing is written. A field that was not sent is not
                     // checked.
                     if (patch.title && patch.title->trimmed().isEmpty())
                         throw badRequest(u"title: название не может быть пустым"_s);
                     if (patch.speakers)
                         for (const auto &rename : *patch.speakers)
                             if (rename.label.trimmed().isEmpty())
                                 throw badRequest(u"speakers: имя говорящего не может быть пустым"_s);
                     switch (store().patch(userId, id, patch)) {
                     case Store::PatchResult::notFound:
                         throw notFound();
                     case Store::PatchResult::unknownSpeaker:
                         throw badRequest(u"speakers: в транскрипте нет такого говорящего"_s);
                     case Store::PatchResult::ok:
                         break;
                     }
                     sendRecord(response, 200, *store().transcript(userId, id));
                 }));

    server.Delete(route("/transcripts/([^/]+)"),
                  guarded([this](const httplib::Request &request, httplib::Response &response) {
                      const QString userId = authenticate(request);
                      // No value means there is no such transcript; an empty string means there is
                      // no folder to remove. The record goes first and the files after it.
                      const auto folder = store().deleteTranscript(userId, qstring(request.matches[1]));
                      if (!folder)
                          throw notFound();
                      // QDir takes an empty path as the current directory, so without this check
                      // the recursive removal would hit the folder the server runs in.
                      if (!folder->isEmpty())
                          QDir(*folder).removeRecursively();
                      response.status = 204;
                  }));

    server.Post(route("/transcripts/([^/]+)/summary"),
                bodiless([this](const httplib::Request &request, httplib::Response &response) {
                    const QString userId = authenticate(request);
                    const QString id = qstring(request.matches[1]);
                    // A token shows who the caller is, not that the account is approved, so the
                    // status is read from the store for this request.
                    const auto user = store().user(userId);
                    if (!user || user->status != UserStatus::approved)
                        throw notApproved();
                    switch (store().requestSummary(userId, id)) {
                    case Store::SummaryRequest::notFound:
                        throw notFound();
                    case Store::SummaryRequest::notDone:
                        throw notDone();
                    case Store::SummaryRequest::accepted:
                        break;
                    }
                    sendRecord(response, 202, *store().transcript(userId, id));
                }));

    server.Get(route("/transcripts/([^/]+)/markdown"),
               guarded([this](const httplib::Request &request, httplib::Response &response) {
                   const QString userId = authenticate(request);
                   const auto t = store().transcript(userId, qstring(request.matches[1]));
                   if (!t)
                       throw notFound();
                   // The export is built only from a finished transcript; before that the client
                   // gets 409 and can ask again later.
                   if (t->status != TranscriptStatus::done)
                       throw notDone();
                   response.status = 200;
                   response.set_content(exportMarkdown(*t).toStdString(), "text/markdown; charset=utf-8");
               }));

    // The file is read at each request, so a changed manifest is served without a restart. Its
    // bytes are passed on unparsed, and the same handler answers both platforms.
    const auto release = guarded([this](const httplib::Request &, httplib::Response &response) {
        if (!options.releaseManifest)
            throw Refusal{404, u"not_found"_s, u"Выпусков нет."_s};
        QFile file(*options.releaseManifest);
        if (!file.open(QIODevice::ReadOnly))
            throw Refusal{404, u"not_found"_s, u"Описание выпуска не читается: "_s + file.errorString()};
        sendJson(response, 200, file.readAll());
    });
    server.Get(route("/app/linux/latest"), release);
    server.Get(route("/app/macos/latest"), release);

    // Everything else gets the error object too.
    const auto missing = guarded([](const httplib::Request &, httplib::Response &) -> void {
        throw Refusal{404, u"not_found"_s, u"Нет такого адреса."_s};
    });
    server.Get(".*", missing);
    server.Post(".*", missing);
    server.Put(".*", missing);
    server.Patch(".*", missing);
    server.Delete(".*", missing);

    server.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        log("%s %s %d", request.method.c_str(), request.target.c_str(), response.status);
    });
}

// Works in two stages. Refusals that need only the headers and the user record come first; then
// the form is streamed to disk and judged as a whole. The transcript is created last, when the
// tracks are complete.
void Service::Impl::upload(const httplib::Request &request, httplib::Response &response,
                           const httplib::ContentReader &reader)
{
    // The whole body is read whatever the answer, so the client sees the answer rather than
    // a connection closed under its upload.
    const auto discard = [&] {
        // httplib hands over a multipart body through a pair of callbacks and other bodies through
        // a single one, so the choice must follow the request type.
        if (request.is_multipart_form_data())
            reader([](const httplib::MultipartFormData &) { return true; },
                   [](const char *, std::size_t) { return true; });
        else
            reader([](const char *, std::size_t) { return true; });
    };
    std::optional<QString> userId;
    try {
        userId = authenticate(request);
    } catch (const Refusal &) {
        // The body is drained before the exception goes on to guarded(), which writes the answer.
        discard();
        throw;
    }
    const std::optional<User> user = store().user(*userId);
    if (!user || user->status != UserStatus::approved) {
        discard();
        throw notApproved();
    }
    // At 3600 of 3600 seconds the upload is refused; at 3599 it goes on, whatever the length of
    // the new recording, which is not known yet. The message cuts both figures to whole minutes.
    if (user->quota.usedSeconds >= user->quota.limitSeconds) {
        discard();
        throw Refusal{
            402, u"quota_exceeded"_s,
            u"использовано %1 из %2 мин."_s.arg(user->quota.usedSeconds / 60).arg(user->quota.limitSeconds / 60)};
    }
    if (!request.is_multipart_form_data()) {
        discard();
        throw badRequest(u"Ожидается multipart/form-data."_s);
    }

    // A random name gives each upload its own folder, so the fixed track names mic and system do
    // not collide between uploads.
    const QString folder = QDir(options.dataDirectory).filePath(u"up-"_s + Store::randomToken(8));
    if (!QDir().mkpath(folder)) {
        discard();
        throw std::runtime_error("cannot create " + folder.toStdString());
    }
    // Removes the folder on every way out, by return or exception, until keep is set. file is
    // declared later and therefore destroyed earlier, so an open track is closed before its folder
    // goes.
    struct Cleanup
    {
        QString folder;
        bool keep = false;
        ~Cleanup()
        {
            if (!keep)
                QDir(folder).removeRecursively();
        }
    } cleanup{folder};

    // Other parts are passed over, whatever their size.
    static const QStringList textParts = {u"title"_s, u"started_at"_s, u"client_recording_id"_s, u"language"_s,
                                          u"num_speakers"_s};
    std::map<QString, int> counts;
    std::map<QString, QByteArray> texts;
    QList<TrackFile> tracks;
    // Holds the first problem found, since value_or() keeps a text that is already there. Reading
    // goes on after a problem, and the refusal is thrown once the form has ended.
    std::optional<QString> problem;
    QString current;
    std::unique_ptr<QFile> file;
    const bool read = reader(
        [&](const httplib::MultipartFormData &part) {
            // Closes the track of the previous part. A null file then tells the data callback that
            // the current part is not being written to disk.
            file.reset();
            current = qstring(part.name);
            const int seen = ++counts[current];
            const bool track = current == u"mic" || current == u"system";
            if (seen > 1 && (track || textParts.contains(current)))
                problem = problem.value_or(u"часть «%1» повторяется"_s.arg(current));
            // A repeated track opens no file. Its data falls to the other branch, where a count of
            // 2 drops it, so the first file is not overwritten.
            if (track && seen == 1) {
                const QString name = storedName(current, qstring(part.filename));
                file = std::make_unique<QFile>(QDir(folder).filePath(name));
                if (!file->open(QIODevice::WriteOnly))
                    throw std::runtime_error("cannot write " + file->fileName().toStdString());
                tracks.append({current, name});
            }
            return true;
        },
        [&](const char *data, std::size_t size) {
            if (file) {
                if (file->write(data, qint64(size)) != qint64(size))
                    throw std::runtime_error("cannot write " + file->fileName().toStdString());
            } else if (counts[current] == 1 && textParts.contains(current)) {
                QByteArray &text = texts[current];
                // Checked before appending: 60000 bytes held and a chunk of 10000 would make
                // 70000, over the 65536 allowed, so the chunk is left out and the form will be
                // refused.
                if (text.size() + qsizetype(size) > textPartLimit)
                    problem = problem.value_or(u"часть «%1» слишком длинная"_s.arg(current));
                else
                    text.append(data, qsizetype(size));
            }
            return true;
        });
    // Closes and flushes the last track before the transcript exists, because processLoop() may
    // open the files as soon as it does.
    file.reset();
    if (!read)
        throw badRequest(u"Форма не читается."_s);
    // A part that arrived empty is counted too, so this asks only whether it was sent;
    // client_recording_id is checked for content below.
    for (const char *required : {"title", "started_at", "client_recording_id"})
        if (!counts.contains(QString::fromLatin1(required)))
            problem = problem.value_or(u"нет части «%1»"_s.arg(QString::fromLatin1(required)));
    if (tracks.isEmpty())
        problem = problem.value_or(u"нет ни одной дорожки (mic, system)"_s);
    if (problem)
        throw badRequest(u"Форма не принята: "_s + *problem);

    NewTranscript fields;
    fields.title = QString::fromUtf8(texts[u"title"_s]);
    fields.clientRecordingId = QString::fromUtf8(texts[u"client_recording_id"_s]);
    if (fields.clientRecordingId.isEmpty())
        throw badRequest(u"Форма не принята: пустой client_recording_id"_s);
    try {
        fields.startedAt = LenientISO8601DateTranscoder::decode(QString::fromUtf8(texts[u"started_at"_s]));
    } catch (const json::DecodingError &e) {
        throw badRequest(u"Форма не принята: started_at: "_s + e.message());
    }
    // An empty language part counts as none, and the field stays unset.
    if (const QString language = QString::fromUtf8(texts[u"language"_s]); !language.isEmpty())
        fields.language = language;
    fields.folder = folder;
    fields.tracks = tracks;
    // If this throws, keep is still false and the folder is removed. Once it returns, the folder
    // is kept for processing.
    const Transcript created = store().createTranscript(*userId, fields);
    cleanup.keep = true;
    sendRecord(response, 202, created);
}

void Service::Impl::processLoop()
{
    // A fifth of the step, held between 20 and 200 ms: a step of 500 gives 100, a step of 50 gives
    // 20 and a step of 3000 gives 200. The bounds avoid a busy loop at one end and a slow reaction
    // at the other.
    const auto tick = std::chrono::milliseconds(std::clamp<qint64>(options.stepMs / 5, 20, 200));
    std::unique_lock guard(lock);
    while (!stopping) {
        // The lock is dropped while the store works, so stop() can set the flag without waiting
        // for an analysis to end.
        guard.unlock();
        try {
            store().advance(options.stepMs, analyseUpload);
        } catch (const std::exception &e) {
            // A failed round is logged and the loop goes on, since an exception leaving the thread
            // would end the program.
            log("processing: %s", e.what());
        }
        guard.lock();
        // The predicate is tested under the lock before waiting, so a stop that came during
        // advance() is seen at once and not after another tick.
        wake.wait_for(guard, tick, [this] { return stopping; });
    }
}

Service::Service(ServiceOptions options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    if (!QDir().mkpath(d->options.dataDirectory))
        throw std::runtime_error("cannot create the data folder " + d->options.dataDirectory.toStdString());
    d->store(); // creates the tables, and fails here rather than at the first request
    // Needs the options, because the prefix becomes part of each route here.
    d->install();
    // In seconds. An idle kept-alive connection occupies a worker thread, so a short wait frees it
    // sooner and lets the server wind down faster.
    d->server.set_keep_alive_timeout(2);
    // Without it the tail of every answer on a kept-alive connection waits for the client's
    // delayed acknowledgement (about 40 ms a request).
    d->server.set_tcp_nodelay(true);
}

// run() still uses d after listening ends, so it must have returned before the Service is
// destroyed. The join covers a run() that was left by an exception, where destroying a joinable
// thread would end the program.
Service::~Service()
{
    stop();
    if (d->processing.joinable())
        d->processing.join();
}

// Returns the port really in use, which matters when the option is 0 and the system picks one. It
// must come before run(), which only listens on the socket bound here.
int Service::bind()
{
    const std::string host = d->options.host.toStdString();
    // Both branches end in a port or a negative value, so one check below covers either kind of
    // failure.
    const int port = d->options.port == 0 ? d->server.bind_to_any_port(host)
                                          : (d->server.bind_to_port(host, d->options.port) ? d->options.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(d->options.port));
    return port;
}

// Blocks the calling thread until the server stops, then waits for the processing round in
// progress to finish.
void Service::run()
{
    d->processing = std::thread([this] { d->processLoop(); });
    d->server.listen_after_bind();
    {
        // Listening can also end without stop(), so the flag is set here as well; otherwise the
        // join below would wait forever.
        std::lock_guard guard(d->lock);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->processing.join();
}

bool Service::isRunning() const
{
    return d->server.is_running();
}

// Meant to be called from another thread while run() blocks. It asks both loops to end but does
// not wait for them; run() does the waiting. A second call, such as the destructor's, only sets
// the flag again.
void Service::stop()
{
    d->server.stop();
    {
        // The flag changes under the lock, so the change cannot fall between the loop's test and
        // its wait, where the notification would be missed.
        std::lock_guard guard(d->lock);
        d->stopping = true;
    }
    d->wake.notify_all();
}

} // namespace kalvoro::devserver
