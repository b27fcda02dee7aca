// kalvoro-release: makes update keys, signs and packs a Kalvoro.app bundle and writes the
// release manifest the updater reads.

#include "Release.h"
#include "ZipWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace kalvoro::release;

namespace {

constexpr auto usage = R"(usage:
  kalvoro-release keygen SECRET_KEY_FILE
      Creates a key pair. The secret key goes to a new file (mode 0600); the public key
      (Base64) is printed.
  kalvoro-release public-key [--key-file FILE]
      Prints the public key of the secret key.
  kalvoro-release set-key BUNDLE PUBLIC_KEY
      Writes the public key into BUNDLE/Contents/Info.json.
  kalvoro-release sign BUNDLE [--key-file FILE]
      Writes BUNDLE/Contents/CodeResources.json and its signature CodeResources.sig.
  kalvoro-release pack BUNDLE ZIP
      Packs the bundle folder into ZIP.
  kalvoro-release manifest BUNDLE ZIP --download-url URL [--notes-file FILE]
                  [--published-at DATE] [--min-system-version VERSION] [--output FILE]
                  [--key-file FILE | --unsigned]
      Writes the release manifest (to standard output without --output). The minimum
      system version defaults to the highest glibc version the bundle's binaries need.

The secret key is read from --key-file, else from the environment variable
KALVORO_UPDATE_SECRET_KEY (Base64). It is never printed.
)";

// The command line after the command word, sorted by parse() into plain arguments, options with a
// value and the one flag.
struct Arguments
{
    QStringList positional;
    std::map<QString, QString> options;
    bool unsignedManifest = false;

    // Absent and empty are different answers: an option given as "" returns an empty string, one
    // not given returns nullopt.
    std::optional<QString> option(const QString &name) const
    {
        const auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional(it->second);
    }
};

// Splits the words in one pass, in any order of options and plain arguments. It does not know the
// command, so the number of plain arguments is left to expect(). A word with a single dash counts
// as a plain argument.
Arguments parse(const QStringList &raw)
{
    static const QStringList withValue = {u"--key-file"_s,     u"--download-url"_s,       u"--notes-file"_s,
                                          u"--published-at"_s, u"--min-system-version"_s, u"--output"_s};
    Arguments out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QString &a = raw[i];
        if (a == u"--unsigned"_s) {
            out.unsignedManifest = true;
        } else if (withValue.contains(a)) {
            if (i + 1 >= raw.size())
                throw std::invalid_argument(a.toStdString() + " needs a value");
            // Advancing i consumes the value, so it is not read again as an argument: in "B Z
            // --output m.json" only B and Z become positional. The value is taken as it stands,
            // even if it starts with "--", and a repeated option keeps its last value.
            out.options[a] = raw[++i];
        } else if (a.startsWith(u"--"_s)) {
            throw std::invalid_argument("unknown option " + a.toStdString());
        } else {
            out.positional.append(a);
        }
    }
    return out;
}

void expect(const Arguments &args, qsizetype count)
{
    if (args.positional.size() != count)
        throw std::invalid_argument("wrong number of arguments");
}

// Turns the absent key that loadSecretKey allows into an error, for commands that cannot go on
// without one. It is a runtime_error, so main() reports it without the usage text.
QByteArray requireKey(const Arguments &args)
{
    const auto key = loadSecretKey(args.option(u"--key-file"_s));
    if (!key)
        throw std::runtime_error("no secret key: pass --key-file or set KALVORO_UPDATE_SECRET_KEY");
    return *key;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Writes by length and adds nothing, so callers that want a line end append it themselves.
void print(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
}

// Each branch checks its argument count before indexing positional or loading a key, so a mistyped
// call fails before any work is done. Failures leave as exceptions; a normal return is always 0.
int run(const QString &command, const Arguments &args)
{
    if (command == u"keygen"_s) {
        expect(args, 1);
        print(generateKeys(args.positional[0]).toLatin1() + '\n');
    } else if (command == u"public-key"_s) {
        expect(args, 0);
        // Base64 is plain ASCII, so toLatin1 loses nothing.
        print(publicKeyBase64(requireKey(args)).toLatin1() + '\n');
    } else if (command == u"set-key"_s) {
        expect(args, 2);
        setPublicKey(args.positional[0], args.positional[1]);
    } else if (command == u"sign"_s) {
        expect(args, 1);
        signBundle(args.positional[0], requireKey(args));
    } else if (command == u"pack"_s) {
        expect(args, 2);
        packBundle(args.positional[0], args.positional[1]);
    } else if (command == u"manifest"_s) {
        expect(args, 2);
        ManifestInput input;
        input.bundlePath = args.positional[0];
        input.zipPath = args.positional[1];
        const auto url = args.option(u"--download-url"_s);
        if (!url)
            throw std::invalid_argument("manifest needs --download-url");
        input.downloadURL = *url;
        // Without the option the notes stay an empty string.
        if (const auto notes = args.option(u"--notes-file"_s))
            input.notes = QString::fromUtf8(readFile(*notes));
        input.publishedAt = QDateTime::currentDateTimeUtc();
        if (const auto date = args.option(u"--published-at"_s)) {
            // A text that does not parse gives an invalid date-time, caught by the next test. One
            // without "Z" or an offset is read as local time, while the default above is UTC.
            input.publishedAt = QDateTime::fromString(*date, Qt::ISODateWithMs);
            if (!input.publishedAt.isValid())
                throw std::invalid_argument("--published-at needs an ISO 8601 date-time");
        }
        // Passed on even when absent, since nullopt is what makes makeManifest work out the
        // version from the bundle.
        input.minSystemVersion = args.option(u"--min-system-version"_s);
        // With --unsigned no key is looked up at all, so the command also works where none is
        // configured.
        if (!args.unsignedManifest)
            input.secretKey = requireKey(args);
        // The manifest is complete before the output is opened, so an error while building it
        // leaves an existing file untouched.
        const QByteArray manifest = makeManifest(input);
        if (const auto output = args.option(u"--output"_s)) {
            QFile file(*output);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(manifest) != manifest.size())
                throw std::runtime_error("cannot write " + output->toStdString());
        } else {
            print(manifest);
        }
    } else {
        throw std::invalid_argument("unknown command");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before arguments() is called below; mid(1) then drops the program name.
    QCoreApplication app(argc, argv);
    QStringList raw = QCoreApplication::arguments().mid(1);
    // Asking for help is a success, printed to stdout with exit code 0; giving no arguments is a
    // usage error, sent to stderr with 2. Help is recognised only as the first word.
    if (raw.isEmpty() || raw.first() == u"--help"_s || raw.first() == u"-h"_s) {
        std::fputs(usage, raw.isEmpty() ? stderr : stdout);
        return raw.isEmpty() ? 2 : 0;
    }
    const QString command = raw.takeFirst();
    try {
        // parse() runs inside the try block so that its errors get the same handling as those of
        // run().
        return run(command, parse(raw));
    } catch (const std::invalid_argument &e) {
        // invalid_argument marks a mistake in the call, so the usage text follows and the code is
        // 2. This handler has to stand before the one for std::exception, its base class, which
        // would otherwise catch it and return 1.
        std::fprintf(stderr, "kalvoro-release: %s\n\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvoro-release: %s\n", e.what());
        return 1;
    }
}
