// kalvoro-devserver: a development stand-in for the Kalvoro service, and the operator
// commands that act on its database while it runs.

#include "Service.h"
#include "Store.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <pthread.h>

using namespace Qt::StringLiterals;
using namespace kalvoro;
using namespace kalvoro::devserver;

namespace {

// Goes to standard output for help and to standard error after a UsageError. The options are
// listed here by hand, so a new one has to be added both here and to the lists in parse().
constexpr auto usage = R"(usage:
  kalvoro-devserver [serve] [options]
      Serves the Kalvoro REST operations for development and tests. Prints
      "listening http://HOST:PORT/PREFIX" on standard output once it accepts requests.
      --listen HOST:PORT        address (default 127.0.0.1:8080; port 0 picks a free one)
      --prefix PATH             path prefix (default /v1)
      --db PATH                 database (default $XDG_DATA_HOME/kalvoro-devserver/devserver.sqlite3)
      --data DIR                stored uploads (default $XDG_DATA_HOME/kalvoro-devserver/uploads)
      --access-ttl SECONDS      access token lifetime (default 900)
      --login-ttl SECONDS       sign-in attempt lifetime (default 600)
      --step-seconds S          time of each processing step, fractions allowed (default 2)
      --auto-confirm            a sign-in is confirmed at its first poll
      --auto-approve            new accounts are approved (otherwise pending)
      --release-manifest PATH   JSON served as app/linux/latest and app/macos/latest
      --quiet                   no request log on standard error
  kalvoro-devserver confirm --db PATH [LOGIN_TOKEN]
      Confirms a pending sign-in as if the user had pressed Start in the bot (all pending
      ones without a token).
  kalvoro-devserver approve --db PATH [USER_ID]
      Approves an account (all accounts without an id).
  kalvoro-devserver set-status --db PATH USER_ID pending|approved|rejected|blocked
  kalvoro-devserver set-quota --db PATH USER_ID LIMIT_SECONDS [USED_SECONDS]
  kalvoro-devserver seed --db PATH --user USER_ID --count N --client-id-prefix P
      Adds N finished transcripts whose client recording ids are P00000, P00001, ...
  kalvoro-devserver users --db PATH
      Lists the accounts.

What is real: the REST operations, records, status codes and error bodies as the app's
client expects them; bearer tokens that expire, refresh tokens that rotate and are revoked
by logout; uploads stored on disk and decoded with FFmpeg (AAC .m4a, raw .caf); voice
activity found by frame energy; the quota counted from the decoded duration.
What is simulated: the Telegram bot (the bot link leads nowhere: a sign-in is confirmed by
`confirm` or --auto-confirm, always as the one development account); recognition (segment
texts are placeholders that only give the time span); speakers (microphone = the account's
owner, system audio = "Собеседник"); summaries (written from the speakers and time spans,
and saying so); the processing time (fixed steps).
)";

// The command line sorted into kinds but not yet interpreted. Names keep their leading dashes, so
// lookups are written as option("--db").
struct Arguments
{
    // Stays in place when the first argument is an option, so `kalvoro-devserver --quiet` serves.
    QString command = u"serve"_s;
    QStringList positional;
    // When an option is repeated, the last value wins.
    std::map<QString, QString> options;
    QStringList flags;

    // An option given with an empty value is still present. Only one that was not given yields
    // nullopt.
    std::optional<QString> option(const QString &name) const
    {
        const auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional(it->second);
    }
    bool flag(const QString &name) const { return flags.contains(name); }
};

// A mistake in how the program was called. main() answers it with the usage text and exit code 2,
// while other exceptions print only their message and give 1.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Splits the arguments without relating them to the command: a known option is accepted with any
// command, and the command's own code decides which ones it reads. Throws UsageError for an
// unknown option or a missing value.
Arguments parse(int argc, char **argv)
{
    static const QStringList withValue = {u"--listen"_s, u"--prefix"_s,          u"--db"_s,
                                          u"--data"_s,   u"--access-ttl"_s,      u"--login-ttl"_s,
                                          u"--user"_s,   u"--step-seconds"_s,    u"--release-manifest"_s,
                                          u"--count"_s,  u"--client-id-prefix"_s};
    static const QStringList flags = {u"--auto-confirm"_s, u"--auto-approve"_s, u"--quiet"_s, u"--help"_s};
    Arguments out;
    int i = 1;
    // Only the very first argument can name the command. In `--db x users` the command stays
    // "serve" and "users" becomes a positional argument, which serve() then rejects.
    if (argc > 1 && !QString::fromLocal8Bit(argv[1]).startsWith(u"--"_s)) {
        out.command = QString::fromLocal8Bit(argv[1]);
        i = 2;
    }
    for (; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (withValue.contains(arg)) {
            if (i + 1 >= argc)
                throw UsageError(arg.toStdString() + " needs a value");
            // The next argument is taken as the value whatever it looks like, even when it starts
            // with dashes. The increment keeps the loop from reading it again.
            out.options[arg] = QString::fromLocal8Bit(argv[++i]);
        } else if (flags.contains(arg)) {
            out.flags.append(arg);
        } else if (arg.startsWith(u"--"_s)) {
            // Only a double dash marks an option. Something like "-1" counts as positional and is
            // left for the command to judge.
            throw UsageError("unknown option " + arg.toStdString());
        } else {
            out.positional.append(arg);
        }
    }
    return out;
}

double number(const QString &text, const char *what, double minimum)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < minimum)
        throw UsageError(std::string(what) + ": not a number of at least " + std::to_string(minimum) + ": " +
                         text.toStdString());
    return value;
}

// Text that does not fit in 64 bits fails the conversion too, so it gets the same error as text
// that is no number.
qint64 integer(const QString &text, const char *what)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        throw UsageError(std::string(what) + ": not a whole number of at least 0: " + text.toStdString());
    return value;
}

// The per-user data directory, which on Linux follows XDG_DATA_HOME. This only builds the path and
// creates nothing.
QString dataHome()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"kalvoro-devserver"_s);
}

// The default applies to serve alone. The operator commands insist on an explicit --db in run(),
// so they never act on the default file by accident.
QString databasePath(const Arguments &args)
{
    return args.option(u"--db"_s).value_or(QDir(dataHome()).filePath(u"devserver.sqlite3"_s));
}

// Both bounds are inclusive, and equal bounds demand an exact count.
void expectPositional(const Arguments &args, qsizetype minimum, qsizetype maximum)
{
    if (args.positional.size() < minimum || args.positional.size() > maximum)
        throw UsageError("wrong number of arguments for " + args.command.toStdString());
}

void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Acts on the item named by the optional argument, or on all of them; a named item that
// matched nothing is an error. `missing` and `done` take the name and the count as %1.
template <class F>
int forOneOrAll(const Arguments &args, F apply, const QString &missing, const QString &done)
{
    expectPositional(args, 0, 1);
    const std::optional<QString> item =
        args.positional.isEmpty() ? std::nullopt : std::optional(args.positional.first());
    const int count = apply(item);
    // Without a name a count of 0 is an ordinary result, reported for example as "approved 0
    // account(s)" with exit code 0.
    if (item && count == 0)
        throw std::runtime_error(missing.arg(*item).toStdString());
    print(done.arg(count));
    return 0;
}

int serve(const Arguments &args)
{
    expectPositional(args, 0, 0);
    ServiceOptions options;
    if (const auto listen = args.option(u"--listen"_s)) {
        // The last colon separates the port, so a host that contains colons itself stays whole:
        // "::1:8080" gives host "::1" and port 8080.
        const qsizetype colon = listen->lastIndexOf(u':');
        // Covers a missing colon (-1) as well as an empty host, as in ":8080" (0). An empty port
        // is refused by integer() below.
        if (colon <= 0)
            throw UsageError("--listen wants HOST:PORT");
        options.host = listen->left(colon);
        const qint64 port = integer(listen->mid(colon + 1), "--listen port");
        if (port > 65535)
            throw UsageError("--listen port out of range");
        options.port = int(port);
    }
    if (const auto prefix = args.option(u"--prefix"_s)) {
        options.prefix = *prefix;
        // Brings the prefix into one form, with a leading slash and no trailing one: "v1/" becomes
        // "/v1", and "/" becomes empty. An empty prefix is kept as it is.
        if (!options.prefix.isEmpty() && !options.prefix.startsWith(u'/'))
            options.prefix.prepend(u'/');
        while (options.prefix.endsWith(u'/'))
            options.prefix.chop(1);
    }
    options.databasePath = databasePath(args);
    options.dataDirectory = args.option(u"--data"_s).value_or(QDir(dataHome()).filePath(u"uploads"_s));
    // Given in seconds and stored in milliseconds. The minimum of 0.001 s keeps the lifetime at 1
    // ms or more after the cut to a whole number.
    if (const auto ttl = args.option(u"--access-ttl"_s))
        options.accessLifetimeMs = qint64(number(*ttl, "--access-ttl", 0.001) * 1000);
    if (const auto ttl = args.option(u"--login-ttl"_s))
        options.loginLifetimeMs = qint64(number(*ttl, "--login-ttl", 0.001) * 1000);
    // Unlike the two lifetimes, a step may be 0.
    if (const auto step = args.option(u"--step-seconds"_s))
        options.stepMs = qint64(number(*step, "--step-seconds", 0) * 1000);
    options.autoConfirm = args.flag(u"--auto-confirm"_s);
    options.autoApprove = args.flag(u"--auto-approve"_s);
    options.quiet = args.flag(u"--quiet"_s);
    if (const auto manifest = args.option(u"--release-manifest"_s)) {
        // Checked once here so a typo shows at start; it is read again on every request.
        QFile file(*manifest);
        if (!file.open(QIODevice::ReadOnly))
            throw UsageError("--release-manifest: cannot read " + manifest->toStdString());
        try {
            // The decoded record is thrown away, as only the exception for unusable content
            // matters here.
            json::decode<AppRelease>(file.readAll());
        } catch (const json::DecodingError &e) {
            throw UsageError("--release-manifest: not a release manifest: " + std::string(e.what()));
        }
        options.releaseManifest = *manifest;
    }

    // Every thread inherits a mask without these; this one takes them with sigtimedwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Has to happen before the Service and the serving thread are created, because a new thread
    // copies its creator's mask. A thread with these signals unblocked could receive one, and the
    // default action would end the process without stop() and join().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has already closed raises SIGPIPE, which would end the
    // process by default. Ignored, it turns into an ordinary write error.
    std::signal(SIGPIPE, SIG_IGN);

    Service service(options);
    // The returned port is the one to announce, since with port 0 the number in the options is not
    // the real one.
    const int port = service.bind();
    // Set when run() returns for whatever reason, so that neither loop below waits forever on a
    // service that has already ended. It is atomic because two threads use it.
    std::atomic_bool finished = false;
    std::thread serving([&] {
        service.run();
        finished = true;
    });
    // The line tells a waiting test that requests are accepted from now on.
    while (!service.isRunning() && !finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("listening http://%s:%d%s\n", options.host.toUtf8().constData(), port,
                options.prefix.toUtf8().constData());
    // Standard output is buffered when it is a pipe, so without the flush a program waiting for
    // this line would not see it.
    std::fflush(stdout);
    // sigtimedwait returns -1 when these 200 ms pass without a signal, and the loop then looks at
    // `finished` again. A service that ends by itself is therefore noticed within about 0.2 s, and
    // a signal at once.
    const timespec poll{0, 200'000'000};
    while (!finished && sigtimedwait(&signals, nullptr, &poll) < 0) {
    }
    // Stopping comes before joining, because join() waits for run() to return. The join cannot be
    // left out: destroying a std::thread that is still joinable terminates the program.
    service.stop();
    serving.join();
    return 0;
}

int run(const Arguments &args)
{
    // Tested first, so --help works with any command and needs no database.
    if (args.flag(u"--help"_s) || args.command == u"help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (args.command == u"serve")
        return serve(args);
    const auto db = args.option(u"--db"_s);
    if (!db)
        throw UsageError(args.command.toStdString() + " needs --db PATH");
    // Checked before the Store is built, so a mistyped path ends in an error here.
    if (!QFile::exists(*db))
        throw std::runtime_error("no database at " + db->toStdString());
    Store store(*db);

    if (args.command == u"confirm")
        return forOneOrAll(
            args, [&](const std::optional<QString> &token) { return store.confirmLogins(token); },
            u"no pending sign-in %1 (unknown or expired)"_s, u"confirmed %1 sign-in(s) as "_s + Store::devUserId);
    if (args.command == u"approve")
        return forOneOrAll(
            args, [&](const std::optional<QString> &id) { return store.approve(id); }, u"no account %1"_s,
            u"approved %1 account(s)"_s);
    if (args.command == u"set-status") {
        expectPositional(args, 2, 2);
        // Empty when the text is not one of the status names.
        const auto status = json::enumFromName<UserStatus>(args.positional.at(1));
        if (!status)
            throw UsageError("status must be pending, approved, rejected or blocked");
        if (!store.setStatus(args.positional.at(0), *status))
            throw std::runtime_error("no account " + args.positional.at(0).toStdString());
        return 0;
    }
    if (args.command == u"set-quota") {
        expectPositional(args, 2, 3);
        const qint64 limit = integer(args.positional.at(1), "LIMIT_SECONDS");
        // Staying empty when the argument is left out lets the store tell "not given" from an
        // explicit 0.
        const std::optional<qint64> used =
            args.positional.size() > 2 ? std::optional(integer(args.positional.at(2), "USED_SECONDS")) : std::nullopt;
        if (!store.setQuota(args.positional.at(0), limit, used))
            throw std::runtime_error("no account " + args.positional.at(0).toStdString());
        return 0;
    }
    if (args.command == u"seed") {
        expectPositional(args, 0, 0);
        const auto user = args.option(u"--user"_s);
        const auto count = args.option(u"--count"_s);
        const auto prefix = args.option(u"--client-id-prefix"_s);
        if (!user || !count || !prefix)
            throw UsageError("seed needs --user, --count and --client-id-prefix");
        const qint64 n = integer(*count, "--count");
        // The limit also makes the conversion to int below lossless.
        if (n > 10'000'000)
            throw UsageError("--count: at most 10000000");
        // seed() returns nothing that could report an unknown account, so the account is looked up
        // first.
        if (!store.user(*user))
            throw std::runtime_error("no account " + user->toStdString());
        store.seed(*user, int(n), *prefix);
        print(u"added %1 transcript(s) for %2"_s.arg(n).arg(*user));
        return 0;
    }
    if (args.command == u"users") {
        expectPositional(args, 0, 0);
        // One line per account with tabs between the columns. A missing username prints as "-", so
        // the columns after it keep their places.
        for (const User &user : store.users())
            print(u"%1\t%2\t%3\t%4\t%5\t%6/%7 s\t%8 transcript(s)"_s.arg(user.id)
                      .arg(user.telegramId)
                      .arg(user.username.value_or(u"-"_s), user.displayName,
                           QString::fromLatin1(json::enumName(user.status)))
                      .arg(user.quota.usedSeconds)
                      .arg(user.quota.limitSeconds)
                      .arg(store.transcriptCount(user.id)));
        return 0;
    }
    // Reached only after the database checks above, so an unknown command without --db is told
    // about the missing --db first.
    throw UsageError("unknown command " + args.command.toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    // UsageError is itself a std::exception, so its handler has to stand before the general one.
    // Parsing happens inside the block too, so its errors take the same way out.
    try {
        return run(parse(argc, argv));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "kalvoro-devserver: %s\n\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvoro-devserver: %s\n", e.what());
        return 1;
    }
}
