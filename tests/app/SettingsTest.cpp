#include "app/AppSettings.h"
#include "app/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <variant>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace kalvoro;

// Readable failure messages: gtest would otherwise dump QString as raw bytes.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What a test puts under a key before reading it back.
using Stored = std::variant<std::monostate, bool, qint64, QString>;

void store(SettingsStore &settings, QStringView key, const Stored &value)
{
    if (const bool *b = std::get_if<bool>(&value))
        settings.setBool(key, *b);
    else if (const qint64 *i = std::get_if<qint64>(&value))
        settings.setInt(key, *i);
    else if (const QString *s = std::get_if<QString>(&value))
        settings.setString(key, *s);
    else
        settings.remove(key);
}

std::string describe(const Stored &value)
{
    if (const bool *b = std::get_if<bool>(&value))
        return *b ? "bool true" : "bool false";
    if (const qint64 *i = std::get_if<qint64>(&value))
        return "int " + std::to_string(*i);
    if (const QString *s = std::get_if<QString>(&value))
        return "string \"" + s->toStdString() + "\"";
    return "absent";
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(u"settings.json"_s); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(SettingsStoreTest, ReadsBackOnlyTheTypeThatWasWritten)
{
    struct Case
    {
        Stored value;
    };
    const Case cases[] = {
        {true},
        {false},
        {qint64(0)},
        {qint64(42)},
        {std::numeric_limits<qint64>::min()},
        {std::numeric_limits<qint64>::max()},
        {u"true"_s},
        {u"1"_s},
        {QString()},
        {u"Привет, мир"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.value));
        SettingsStore settings(path());
        store(settings, u"key", c.value);

        // A second store reads the file written by the first.
        const SettingsStore reader(path());
        EXPECT_TRUE(reader.contains(u"key"));
        const bool *b = std::get_if<bool>(&c.value);
        const qint64 *i = std::get_if<qint64>(&c.value);
        const QString *s = std::get_if<QString>(&c.value);
        EXPECT_EQ(reader.boolValue(u"key"), b ? std::optional(*b) : std::nullopt);
        EXPECT_EQ(reader.intValue(u"key"), i ? std::optional(*i) : std::nullopt);
        EXPECT_EQ(reader.stringValue(u"key"), s ? std::optional(*s) : std::nullopt);
    }
}

TEST_F(SettingsStoreTest, KeepsTheTypesApartInTheFile)
{
    SettingsStore settings(path());
    settings.setBool(SettingsKey::captureSystem, false);
    settings.setInt(SettingsKey::updateSkippedBuild, 1234);
    settings.setString(SettingsKey::language, u"ru"_s);

    const QJsonDocument document = QJsonDocument::fromJson(readAll(path()));
    ASSERT_TRUE(document.isObject());
    const QJsonObject object = document.object();
    EXPECT_EQ(object.size(), 3);
    EXPECT_TRUE(object.value(u"captureSystem").isBool());
    EXPECT_FALSE(object.value(u"captureSystem").toBool(true));
    EXPECT_TRUE(object.value(u"updateSkippedBuild").isDouble());
    EXPECT_EQ(object.value(u"updateSkippedBuild").toInteger(), 1234);
    EXPECT_EQ(object.value(u"language"), QJsonValue(u"ru"_s));
}

TEST_F(SettingsStoreTest, ReadsAFileWrittenByHand)
{
    writeAll(path(), R"({
        "flag": true,
        "count": 7,
        "wholeDouble": 3.0,
        "fraction": 1.5,
        "text": "abc",
        "nothing": null,
        "list": [1, 2],
        "object": {"a": 1}
    })");
    const SettingsStore settings(path());

    EXPECT_EQ(settings.boolValue(u"flag"), true);
    EXPECT_EQ(settings.intValue(u"count"), 7);
    EXPECT_EQ(settings.intValue(u"wholeDouble"), 3);
    EXPECT_EQ(settings.stringValue(u"text"), u"abc"_s);
    for (const QStringView key : {u"fraction", u"nothing", u"list", u"object", u"missing"}) {
        SCOPED_TRACE(key.toString().toStdString());
        EXPECT_EQ(settings.boolValue(key), std::nullopt);
        EXPECT_EQ(settings.intValue(key), std::nullopt);
        EXPECT_EQ(settings.stringValue(key), std::nullopt);
    }
    EXPECT_FALSE(settings.contains(u"missing"));
}

TEST_F(SettingsStoreTest, ValuesNobodyReadsSurviveARewrite)
{
    writeAll(path(), R"({"list": [1, "two"], "object": {"a": 1}, "fraction": 1.5})");
    SettingsStore settings(path());
    settings.setBool(u"flag", true);

    const QJsonObject object = QJsonDocument::fromJson(readAll(path())).object();
    EXPECT_EQ(object.value(u"list"), QJsonDocument::fromJson(R"({"v": [1, "two"]})").object().value(u"v"));
    EXPECT_EQ(object.value(u"object").toObject().value(u"a").toInteger(), 1);
    EXPECT_EQ(object.value(u"fraction").toDouble(), 1.5);
    EXPECT_EQ(object.value(u"flag"), QJsonValue(true));
}

TEST_F(SettingsStoreTest, RemoveDeletesOnlyThatKey)
{
    SettingsStore settings(path());
    settings.setString(u"a", u"1"_s);
    settings.setString(u"b", u"2"_s);
    settings.remove(u"a");
    settings.remove(u"never-written");

    const SettingsStore reader(path());
    EXPECT_FALSE(reader.contains(u"a"));
    EXPECT_EQ(reader.stringValue(u"a"), std::nullopt);
    EXPECT_EQ(reader.stringValue(u"b"), u"2"_s);
}

TEST_F(SettingsStoreTest, AnEmptyKeyTouchesNothing)
{
    SettingsStore settings(path());
    settings.setString(u"a", u"1"_s);
    settings.remove(u"");
    settings.setBool(u"", true);

    EXPECT_FALSE(settings.contains(u""));
    EXPECT_EQ(settings.stringValue(u"a"), u"1"_s);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path())).object().keys(), QStringList{u"a"_s});
}

TEST_F(SettingsStoreTest, AMissingFileAndFolderReadAsEmptyAndAreMadeAtTheFirstWrite)
{
    const QString nested = dir.filePath(u"config/Kalvoro/settings.json"_s);
    SettingsStore settings(nested);
    EXPECT_FALSE(settings.contains(SettingsKey::serverURL));
    EXPECT_EQ(settings.stringValue(SettingsKey::serverURL), std::nullopt);
    EXPECT_FALSE(QFile::exists(nested));

    settings.setBool(SettingsKey::autoUpload, true);
    EXPECT_TRUE(QFile::exists(nested));
    EXPECT_EQ(SettingsStore(nested).boolValue(SettingsKey::autoUpload), true);
}

TEST_F(SettingsStoreTest, AnUnparsableFileReadsAsEmptyAndIsKeptUntilAWrite)
{
    const QByteArray cases[] = {
        "this is not json",
        R"({"serverURL": "https://a.example/v1", "captureSystem": fal)",
        R"(["serverURL", "https://a.example/v1"])",
        R"("serverURL")",
        QByteArray("\x00\xff\xfe{\x01", 5),
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        writeAll(path(), bytes);
        {
            SettingsStore settings(path());
            EXPECT_FALSE(settings.contains(SettingsKey::serverURL));
            EXPECT_EQ(settings.stringValue(SettingsKey::serverURL), std::nullopt);
            EXPECT_EQ(settings.boolValue(SettingsKey::captureSystem), std::nullopt);
            EXPECT_TRUE(AppSettings(settings).captureSystem());
        }
        EXPECT_EQ(readAll(path()), bytes);

        SettingsStore settings(path());
        settings.setInt(SettingsKey::updateSkippedBuild, 9);
        EXPECT_EQ(SettingsStore(path()).intValue(SettingsKey::updateSkippedBuild), 9);
        EXPECT_TRUE(QJsonDocument::fromJson(readAll(path())).isObject());
    }
}

TEST_F(SettingsStoreTest, AFileThatCannotBeUsedIsNeitherWaitedForNorWrittenOver)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &)> make;
        const char *problem;
    } rows[] = {
        {"a pipe", [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "не обычный файл"},
        {"a folder", [](const QString &p) { ASSERT_TRUE(QDir().mkpath(p)); }, "не обычный файл"},
        {"a link to an endless device", [](const QString &p) { ASSERT_TRUE(QFile::link(u"/dev/zero"_s, p)); },
         "не обычный файл"},
        {"a huge file",
         [](const QString &p) {
             writeAll(p,
                      "{\"appearance\": \"dark\", \"pad\": \"" + QByteArray(SettingsStore::maxFileBytes, 'x') + "\"}");
         },
         "слишком большой"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        const QString file = home.filePath(u"settings.json"_s);
        row.make(file);
        const QFileInfo before(file);
        const QByteArray content = before.isFile() && !before.isSymLink() ? readAll(file) : QByteArray();

        SettingsStore settings(file);
        QStringList reported;
        settings.setProblemHandler([&](const QString &reason) { reported.append(reason); });
        EXPECT_EQ(settings.stringValue(SettingsKey::appearance), std::nullopt);
        EXPECT_TRUE(AppSettings(settings).captureSystem());
        ASSERT_TRUE(settings.problem());
        EXPECT_TRUE(settings.problem()->contains(QString::fromUtf8(row.problem))) << settings.problem()->toStdString();
        EXPECT_TRUE(settings.problem()->contains(file));

        // Changes hold for this run, in memory; the file stays what it was.
        settings.setString(SettingsKey::appearance, u"light"_s);
        settings.setBool(SettingsKey::autoUpload, true);
        settings.remove(SettingsKey::autoUpload);
        EXPECT_EQ(settings.stringValue(SettingsKey::appearance), u"light"_s);
        EXPECT_FALSE(settings.contains(SettingsKey::autoUpload));
        EXPECT_EQ(reported.size(), 1);
        const QFileInfo after(file);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.isFile(), before.isFile());
        if (!content.isEmpty()) {
            EXPECT_EQ(readAll(file), content);
        }
        EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{u"settings.json"_s});
    }
}

TEST_F(SettingsStoreTest, AWriteThatFailsKeepsTheValueInMemoryAndSaysSo)
{
    // A file where the settings' folder belongs: nothing can be made under it.
    writeAll(dir.filePath(u"config"_s), "not a folder");
    const QString file = dir.filePath(u"config/Kalvoro/settings.json"_s);
    SettingsStore settings(file);
    QStringList reported;
    settings.setProblemHandler([&](const QString &reason) { reported.append(reason); });
    EXPECT_FALSE(settings.problem());

    settings.setBool(SettingsKey::autoUpload, true);
    EXPECT_EQ(settings.boolValue(SettingsKey::autoUpload), true);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().startsWith(u"Не удалось сохранить настройки"_s)) << reported.first().toStdString();
    EXPECT_EQ(readAll(dir.filePath(u"config"_s)), "not a folder");
}

TEST_F(SettingsStoreTest, FoldersAreMadePrivateAndALinkToTheFileStaysALink)
{
    const QString nested = dir.filePath(u"config/Kalvoro/settings.json"_s);
    SettingsStore(nested).setBool(SettingsKey::autoUpload, true);
    for (const QString &folder : {dir.filePath(u"config"_s), dir.filePath(u"config/Kalvoro"_s)})
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0)
            << folder.toStdString();

    const QString kept = dir.filePath(u"dotfiles/kalvoro.json"_s);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"dotfiles"_s)));
    writeAll(kept, R"({"language": "ru"})");
    ASSERT_TRUE(QFile::link(kept, path()));
    SettingsStore settings(path());
    settings.setString(SettingsKey::appearance, u"dark"_s);
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    const QJsonObject object = QJsonDocument::fromJson(readAll(kept)).object();
    EXPECT_EQ(object.value(u"appearance"), QJsonValue(u"dark"_s));
    EXPECT_EQ(object.value(u"language"), QJsonValue(u"ru"_s));
    EXPECT_FALSE(settings.problem());
}

TEST_F(SettingsStoreTest, AStoreSeesWritesMadeThroughAnother)
{
    const SettingsStore reader(path());
    EXPECT_EQ(reader.stringValue(SettingsKey::appearance), std::nullopt);

    SettingsStore writer(path());
    writer.setString(SettingsKey::appearance, u"dark"_s);
    EXPECT_EQ(reader.stringValue(SettingsKey::appearance), u"dark"_s);

    // A change made by another process, in place.
    writeAll(path(), R"({"appearance": "light", "autoExport": false})");
    EXPECT_EQ(reader.stringValue(SettingsKey::appearance), u"light"_s);
    EXPECT_EQ(reader.boolValue(SettingsKey::autoExport), false);
}

TEST(SettingsStoreDefaultPath, LivesInTheUserConfigFolder)
{
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString path = SettingsStore::defaultPath();
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(path, config.path() + u"/Kalvoro/settings.json"_s);
}

namespace {

class AppSettingsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(u"settings.json"_s)};
    AppSettings app{settings};
};

} // namespace

TEST_F(AppSettingsTest, BuildOptionsHaveTheExpectedForm)
{
    const QUrl production(AppSettings::productionURL(), QUrl::StrictMode);
    EXPECT_TRUE(production.isValid());
    EXPECT_EQ(production.scheme(), u"https"_s);
    EXPECT_EQ(production.path(), u"/v1"_s);

    const QUrl loopback(AppSettings::developmentLoopbackURL(), QUrl::StrictMode);
    EXPECT_EQ(loopback.scheme(), u"http"_s);
    EXPECT_EQ(loopback.port(), 8080);
    EXPECT_EQ(loopback.path(), u"/v1"_s);
}

TEST_F(AppSettingsTest, ServerURLFallsBackToProduction)
{
    const QUrl production(AppSettings::productionURL());
    struct Case
    {
        const char *name;
        Stored stored;
        QUrl expected;
    };
    const Case cases[] = {
        {"absent", {}, production},
        {"empty", QString(), production},
        {"no scheme", u"api.example.org/v1"_s, production},
        {"unparsable host", u"https://exa mple.org/v1"_s, production},
        {"unclosed IPv6 host", u"http://[::1/v1"_s, production},
        {"trailing line break", u"https://api.example.org/v1\n"_s, production},
        {"development loopback", AppSettings::developmentLoopbackURL(), production},
        {"not a string", qint64(443), production},
        {"loopback with another path", u"http://127.0.0.1:8080/v2"_s, QUrl(u"http://127.0.0.1:8080/v2"_s)},
        {"custom server", u"https://staging.example.org/v1"_s, QUrl(u"https://staging.example.org/v1"_s)},
        {"custom port", u"http://192.168.1.5:9000/v1"_s, QUrl(u"http://192.168.1.5:9000/v1"_s)},
        // User information names nothing and is never sent.
        {"user and password", u"https://ann:secret@staging.example.org/v1"_s,
         QUrl(u"https://staging.example.org/v1"_s)},
        {"user only", u"http://ann@127.0.0.1:9000/v1"_s, QUrl(u"http://127.0.0.1:9000/v1"_s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(settings, SettingsKey::serverURL, c.stored);
        const QUrl url = app.serverURL();
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url, c.expected) << url.toString().toStdString();
    }
}

TEST_F(AppSettingsTest, SetServerURLTrimsSpacesAndTabsAndRemovesDefaults)
{
    const QString production = AppSettings::productionURL();
    struct Case
    {
        const char *name;
        QString typed;
        std::optional<QString> stored;
    };
    const Case cases[] = {
        {"production", production, std::nullopt},
        {"production with spaces", u" \t"_s + production + u"  "_s, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"spaces and tabs", u"  \t \t"_s, std::nullopt},
        {"custom", u"https://a.example/v1"_s, u"https://a.example/v1"_s},
        {"custom with spaces and tabs", u" \thttps://a.example/v1\t "_s, u"https://a.example/v1"_s},
        {"inner space kept", u" https://a.example/ v1 "_s, u"https://a.example/ v1"_s},
        {"line break kept", u"https://a.example/v1\n"_s, u"https://a.example/v1\n"_s},
        {"only a line break", u" \n "_s, u"\n"_s},
        {"not validated", u"not a url"_s, u"not a url"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setString(SettingsKey::serverURL, u"https://previous.example/v1"_s);
        app.setServerURL(c.typed);
        EXPECT_EQ(settings.stringValue(SettingsKey::serverURL), c.stored);
        EXPECT_EQ(settings.contains(SettingsKey::serverURL), c.stored.has_value());
    }
}

TEST_F(AppSettingsTest, AStoredTextTheReaderCannotUseYieldsProduction)
{
    for (const QString &typed : {u"not a url"_s, u"https://a.example/v1\n"_s}) {
        SCOPED_TRACE(typed.toStdString());
        app.setServerURL(typed);
        EXPECT_EQ(app.serverURL(), QUrl(AppSettings::productionURL()));
    }
    app.setServerURL(u"  https://a.example/v1\t"_s);
    EXPECT_EQ(app.serverURL(), QUrl(u"https://a.example/v1"_s));
}

TEST_F(AppSettingsTest, BooleansUseTheirDefaultsUnlessABooleanIsStored)
{
    struct Case
    {
        QStringView key;
        bool (AppSettings::*read)() const;
        bool fallback;
    };
    const Case cases[] = {
        {SettingsKey::captureSystem, &AppSettings::captureSystem, true},
        {SettingsKey::autoExport, &AppSettings::autoExport, true},
        {SettingsKey::autoUpload, &AppSettings::autoUpload, false},
        {SettingsKey::notifications, &AppSettings::notifications, true},
        {SettingsKey::offerCallRecording, &AppSettings::offerCallRecording, true},
    };
    const Stored notBooleans[] = {{}, u"true"_s, u"false"_s, QString(), qint64(0), qint64(1)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toString().toStdString());
        for (const Stored &stored : notBooleans) {
            SCOPED_TRACE(describe(stored));
            store(settings, c.key, stored);
            EXPECT_EQ((app.*c.read)(), c.fallback);
        }
        for (const bool value : {true, false}) {
            settings.setBool(c.key, value);
            EXPECT_EQ((app.*c.read)(), value);
        }
    }
}

TEST_F(AppSettingsTest, StringsUseTheirDefaultsUnlessAStringIsStored)
{
    struct Case
    {
        QStringView key;
        QString (AppSettings::*read)() const;
        QString fallback;
    };
    const Case cases[] = {
        {SettingsKey::language, &AppSettings::language, QString()},
        {SettingsKey::filenameTemplate, &AppSettings::filenameTemplate, u"{date} {title}.md"_s},
        {SettingsKey::appearance, &AppSettings::appearance, u"auto"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toString().toStdString());
        settings.remove(c.key);
        EXPECT_EQ((app.*c.read)(), c.fallback);
        settings.setBool(c.key, true);
        EXPECT_EQ((app.*c.read)(), c.fallback);
        settings.setInt(c.key, 5);
        EXPECT_EQ((app.*c.read)(), c.fallback);
        settings.setString(c.key, u"dark {title}"_s);
        EXPECT_EQ((app.*c.read)(), u"dark {title}"_s);
        // An empty string is a stored value, not a missing one.
        settings.setString(c.key, QString());
        EXPECT_EQ((app.*c.read)(), QString());
    }
}

TEST_F(AppSettingsTest, VaultPathIsAbsentUnlessANonEmptyStringIsStored)
{
    struct Case
    {
        Stored stored;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {QString(), std::nullopt},
        {true, std::nullopt},
        {qint64(1), std::nullopt},
        {u"/home/user/Заметки"_s, u"/home/user/Заметки"_s},
        {u" "_s, u" "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.stored));
        store(settings, SettingsKey::vaultPath, c.stored);
        EXPECT_EQ(app.vaultPath(), c.expected);
    }
}

TEST_F(AppSettingsTest, UpdateSkippedBuildIsZeroUnlessAnIntegerIsStored)
{
    struct Case
    {
        Stored stored;
        qint64 expected;
    };
    const Case cases[] = {
        {{}, 0}, {u"1234"_s, 0}, {true, 0}, {qint64(1234), 1234}, {qint64(-1), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.stored));
        store(settings, SettingsKey::updateSkippedBuild, c.stored);
        EXPECT_EQ(app.updateSkippedBuild(), c.expected);
    }
}

TEST_F(AppSettingsTest, ReadsWhatAnotherStoreWroteAtTheNextCall)
{
    EXPECT_TRUE(app.captureSystem());
    SettingsStore other(settings.filePath());
    other.setBool(SettingsKey::captureSystem, false);
    other.setString(SettingsKey::vaultPath, u"/vault"_s);
    EXPECT_FALSE(app.captureSystem());
    EXPECT_EQ(app.vaultPath(), u"/vault"_s);
}

TEST_F(AppSettingsTest, PlaybackRateIsOneUnlessAPositiveNumberIsStored)
{
    struct Case
    {
        const char *json;
        double expected;
    };
    const Case cases[] = {
        {"{}", 1},
        {R"({"playbackRate": 1.5})", 1.5},
        {R"({"playbackRate": 2})", 2},
        {R"({"playbackRate": 0.75})", 0.75},
        {R"({"playbackRate": "1.5"})", 1},
        {R"({"playbackRate": true})", 1},
        {R"({"playbackRate": 0})", 1},
        {R"({"playbackRate": -2})", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        writeAll(settings.filePath(), c.json);
        EXPECT_EQ(app.playbackRate(), c.expected);
    }
}

TEST_F(AppSettingsTest, PlaybackRateIsKeptAsANumberForTheNextStart)
{
    app.setPlaybackRate(1.25);
    // A new store stands for the next start of the application.
    SettingsStore next(settings.filePath());
    EXPECT_EQ(AppSettings(next).playbackRate(), 1.25);
    EXPECT_FALSE(next.intValue(SettingsKey::playbackRate));
    const QJsonObject object = QJsonDocument::fromJson(readAll(settings.filePath())).object();
    EXPECT_EQ(object.value(u"playbackRate").toDouble(), 1.25);

    // Whole numbers come back too, though the file cannot tell them from integers.
    app.setPlaybackRate(2);
    EXPECT_EQ(AppSettings(next).playbackRate(), 2);
}
