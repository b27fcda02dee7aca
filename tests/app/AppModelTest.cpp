/*
 * Exercises an AppModel from the outside. Recordings are written to disk through a separate
 * LibraryStore, while server-side state is planted through the setters of AppModelHarness; the
 * tests then read the model's getters, its signals, its problem banner and the links handed to the
 * desktop. What lies on disk before harness.start() is there when the model starts, so the library
 * and the settings file are prepared first; a recording added later shows up after reloadLocal().
 * The import test works on real media made by ffmpeg and waits for the model, because imports
 * finish in the background.
 */
#include "ModelHarness.h"
#include "support/AppModelHarness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kalvoro;
using kalvoro::test::AppModelHarness;

namespace {

// Explicit UTC keeps the order of the recordings independent of the time zone of the machine that
// runs the tests.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

class AppModelTest : public ::testing::Test
{
protected:
    kalvoro::test::ModelHarness harness;
    // Initialised from harness, so it has to stay declared below it: members are built in the
    // order of their declaration.
    QString root = harness.libraryRoot();

    // Writes through a store of its own over the same root, so the model is not told. A test has
    // to add before harness.start() or call reloadLocal() afterwards to make the model list the
    // recording.
    Recording add(const QString &title, const QDateTime &start)
    {
        LibraryStore store(root);
        return store.create(title, start);
    }

    // The item's own id differs from the recording's: recording "abc" gives item "tr-abc". The
    // remote table is keyed by the recording id and the transcripts table by the item id, so a
    // lookup that mixed up the two keys would find nothing and fail a test.
    static TranscriptListItem item(const QString &recordingID, TranscriptStatus status,
                                   SummaryStatus summary = SummaryStatus::none)
    {
        TranscriptListItem i;
        i.id = QStringLiteral("tr-") + recordingID;
        i.clientRecordingId = recordingID;
        i.status = status;
        i.summaryStatus = summary;
        return i;
    }

    // Fills in just the fields that approval and quota are read from; the rest keep their
    // defaults.
    static User user(UserStatus status, qint64 limit, qint64 used)
    {
        User u;
        u.status = status;
        u.quota.limitSeconds = limit;
        u.quota.usedSeconds = used;
        return u;
    }
};

TEST_F(AppModelTest, StartsWithInitialStateAndTheListedLibrary)
{
    const Recording older = add(QStringLiteral("older"), utc(2025, 3, 14, 9, 0, 0));
    const Recording newer = add(QStringLiteral("newer"), utc(2025, 3, 15, 9, 0, 0));
    AppModel &model = harness.start();
    EXPECT_EQ(model.auth().kind, AuthState::unknown);
    EXPECT_FALSE(model.me());
    // Fatal on purpose: the next line indexes the list, which must not happen when it is empty.
    ASSERT_EQ(model.recordings().size(), 2);
    // The latest start comes first: the recording of 15 March precedes the one of the 14th
    // although it was created second. The head of the list is also what a fresh model selects.
    EXPECT_EQ(model.recordings()[0].id, newer.id);
    EXPECT_EQ(model.selectedID(), newer.id);
    EXPECT_TRUE(model.checked().isEmpty() && model.uploading().isEmpty() && model.finalizing().isEmpty());
    EXPECT_TRUE(model.remote().isEmpty() && model.transcripts().isEmpty());
    EXPECT_EQ(model.store().root(), root);
    (void)older;
}

// Walks the selection through an empty library, one recording, two, the loss of the selected one
// and the loss of the last. After each reload it must name a listed recording, or nothing when
// there is none.
TEST_F(AppModelTest, ReloadKeepsTheSelectionValid)
{
    AppModel &model = harness.start();
    EXPECT_FALSE(model.selectedID()); // empty library: nothing selected

    const Recording first = add(QStringLiteral("first"), utc(2025, 3, 14, 9, 0, 0));
    model.reloadLocal();
    EXPECT_EQ(model.selectedID(), first.id);

    // The later start puts this recording at the head of the list. That is what makes the next
    // check meaningful: a reload that simply selected the head again would move from first to
    // second.
    const Recording second = add(QStringLiteral("second"), utc(2025, 3, 15, 9, 0, 0));
    model.setChecked({first.id});
    // Marks set on recordings that are still listed have to survive the reload, so each set gets a
    // different id and neither can pass for the other.
    AppModelHarness(model).setFinalizing({second.id});
    model.reloadLocal();
    EXPECT_EQ(model.selectedID(), first.id); // still there, so kept
    EXPECT_EQ(model.checked(), QSet<QString>{first.id});
    EXPECT_EQ(model.finalizing(), QSet<QString>{second.id});

    model.store().deleteRecording(first);
    model.reloadLocal();
    EXPECT_EQ(model.selectedID(), second.id); // gone: the first of the list

    model.store().deleteRecording(second);
    model.reloadLocal();
    EXPECT_FALSE(model.selectedID());
    EXPECT_TRUE(model.recordings().isEmpty());
}

// Pins the order in which the sources of a status are consulted: finalizing wins over uploading,
// uploading over the server's item, and without any of these the recording is local only. For
// example, a recording that is finalizing, uploading and already done on the server reads as
// saving.
TEST_F(AppModelTest, StatusFollowsItsPrecedence)
{
    const Recording r = add(QStringLiteral("r"), utc(2025, 3, 14, 9, 0, 0));
    AppModel &model = harness.start();
    using S = RecordingStatus;
    const struct
    {
        // Printed when a row fails, since the loop's line number is the same for all rows.
        const char *what;
        bool finalizing;
        bool uploading;
        // Stored under its own clientRecordingId, not under r.id. That is how the row with the
        // item of "other" leaves r without a match and expects local only.
        std::optional<TranscriptListItem> remote;
        // Needs remote to be set in the same row, because the detail borrows its id from that
        // item.
        std::optional<QString> detailError; // a loaded detail with this error text
        // The braces give the state, then whether a finished summary is there, then the failure
        // text. Only a summary that is itself done sets the flag; none, queued, processing and
        // failed leave it false.
        S expected;
    } rows[] = {
        {"nothing known", false, false, {}, {}, {S::localOnly}},
        {"finalizing and uploading", true, true, item(r.id, TranscriptStatus::done), {}, {S::saving}},
        {"uploading beats remote", false, true, item(r.id, TranscriptStatus::done), {}, {S::uploading}},
        {"queued", false, false, item(r.id, TranscriptStatus::queued), {}, {S::queued}},
        {"processing", false, false, item(r.id, TranscriptStatus::processing), {}, {S::processing}},
        {"done with summary",
         false,
         false,
         item(r.id, TranscriptStatus::done, SummaryStatus::done),
         {},
         {S::done, true}},
        {"done, summary none",
         false,
         false,
         item(r.id, TranscriptStatus::done, SummaryStatus::none),
         {},
         {S::done, false}},
        {"done, summary queued",
         false,
         false,
         item(r.id, TranscriptStatus::done, SummaryStatus::queued),
         {},
         {S::done, false}},
        {"done, summary processing",
         false,
         false,
         item(r.id, TranscriptStatus::done, SummaryStatus::processing),
         {},
         {S::done, false}},
        {"done, summary failed",
         false,
         false,
         item(r.id, TranscriptStatus::done, SummaryStatus::failed),
         {},
         {S::done, false}},
        {"failed, no detail", false, false, item(r.id, TranscriptStatus::failed), {}, {S::failed}},
        {"failed, detail text",
         false,
         false,
         item(r.id, TranscriptStatus::failed),
         QStringLiteral("Тишина"),
         {S::failed, false, QStringLiteral("Тишина")}},
        {"another recording's item",
         false,
         false,
         item(QStringLiteral("other"), TranscriptStatus::done),
         {},
         {S::localOnly}},
    };
    // Each pass replaces all four inputs, with empty sets where the row has nothing, so no row
    // depends on the ones before it.
    for (const auto &row : rows) {
        AppModelHarness(model).setFinalizing(row.finalizing ? QSet<QString>{r.id} : QSet<QString>{});
        AppModelHarness(model).setUploading(row.uploading ? QSet<QString>{r.id} : QSet<QString>{});
        QHash<QString, TranscriptListItem> remote;
        if (row.remote)
            remote.insert(row.remote->clientRecordingId, *row.remote);
        AppModelHarness(model).setRemote(remote);
        QHash<QString, Transcript> details;
        if (row.detailError) {
            Transcript t;
            // The detail is found by the item's id, so it has to repeat that id exactly or the
            // failure text would never reach the status.
            t.id = row.remote->id;
            t.error = row.detailError;
            details.insert(t.id, t);
        }
        AppModelHarness(model).setTranscripts(details);
        EXPECT_EQ(model.status(r), row.expected) << row.what;
    }
}

// The lookup takes two steps: the recording's id finds the item in the remote table, and the
// item's id finds the detail in the transcripts table. The test fills the tables one after the
// other, and until both steps succeed the answer is empty.
TEST_F(AppModelTest, TranscriptIsTheLoadedDetailOfTheRecordingsItem)
{
    const Recording r = add(QStringLiteral("r"), utc(2025, 3, 14, 9, 0, 0));
    AppModel &model = harness.start();
    EXPECT_FALSE(model.transcript(r));

    const TranscriptListItem i = item(r.id, TranscriptStatus::done);
    AppModelHarness(model).setRemote({{r.id, i}});
    EXPECT_FALSE(model.transcript(r)); // listed but not fetched

    Transcript detail;
    detail.id = i.id;
    detail.title = QStringLiteral("Детали");
    AppModelHarness(model).setTranscripts({{i.id, detail}});
    // Stops the test here if the detail is missing, as the next line dereferences it.
    ASSERT_TRUE(model.transcript(r));
    EXPECT_EQ(model.transcript(r)->title, u"Детали");
}

// The quota left is the limit minus the use, never below zero: 3600 - 600 gives 3000, while 3600 -
// 4000 gives 0 and not -400. It does not depend on approval, so a pending user with nothing used
// still has 3600.
TEST_F(AppModelTest, ApprovalAndQuotaComeFromTheSignedInUser)
{
    AppModel &model = harness.start();
    // With no user set the model answers not approved and nothing left.
    EXPECT_FALSE(model.isApproved());
    EXPECT_EQ(model.quotaLeftSeconds(), 0);

    const struct
    {
        UserStatus status;
        // The last row pairs the smallest limit with the largest use. Their difference does not
        // fit into 64 bits, and signed overflow is undefined in C++, so the result has to be cut
        // to 0 without a plain integer subtraction.
        qint64 limit, used;
        bool approved;
        double left;
    } rows[] = {
        {UserStatus::approved, 3600, 600, true, 3000},
        {UserStatus::approved, 3600, 4000, true, 0},
        {UserStatus::pending, 3600, 0, false, 3600},
        {UserStatus::rejected, 0, 0, false, 0},
        {UserStatus::blocked, 10, 1, false, 9},
        {UserStatus::approved, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), true, 0},
    };
    for (const auto &row : rows) {
        AppModelHarness(model).setMe(user(row.status, row.limit, row.used));
        EXPECT_EQ(model.isApproved(), row.approved);
        EXPECT_EQ(model.quotaLeftSeconds(), row.left);
    }
}

TEST_F(AppModelTest, ChangesAreAnnouncedOnlyWhenTheyHappen)
{
    AppModel &model = harness.start();
    // The spies are attached after start(), so whatever the model announces while starting is not
    // counted.
    QSignalSpy recordings(&model, &AppModel::recordingsChanged);
    QSignalSpy selected(&model, &AppModel::selectedIDChanged);
    QSignalSpy auth(&model, &AppModel::authChanged);

    // Nothing on disk has changed since start, so this reload must stay silent.
    model.reloadLocal();
    EXPECT_EQ(recordings.count(), 0);
    add(QStringLiteral("r"), utc(2025, 3, 14, 9, 0, 0));
    model.reloadLocal();
    EXPECT_EQ(recordings.count(), 1);
    // The selection went from nothing to the new recording, which is a change of its own besides
    // that of the list.
    EXPECT_EQ(selected.count(), 1);

    // The second identical state must not be announced. The two waiting states share their expiry
    // and differ in the link alone, and each counts: one for signing out, one for the first link,
    // one for the second, three in all.
    AppModelHarness(model).setAuth({AuthState::signedOut});
    AppModelHarness(model).setAuth({AuthState::signedOut});
    const QDateTime expiry = utc(2025, 3, 14, 9, 10, 0);
    AppModelHarness(model).setAuth(AuthState::waiting(QUrl(QStringLiteral("https://t.me/bot?start=x")), expiry));
    AppModelHarness(model).setAuth(
        AuthState::waiting(QUrl(QStringLiteral("https://t.me/bot?start=y")), expiry)); // other link
    EXPECT_EQ(auth.count(), 3);
}

} // namespace

// The origin decides which links may open. From the service the rows accept https with a host, tg,
// and plain http when the host is the local machine. From a summary they accept https and mailto,
// but not http to the local machine. The rest must raise a banner and leave the desktop untouched.
TEST_F(AppModelTest, OnlyLinksTheAppMeansToOpenReachTheDesktop)
{
    AppModel &model = harness.start();
    const struct
    {
        // Hosts are compared whole: a name that merely begins with the loopback address is
        // refused. Text without a scheme, such as a path or an option, is refused as well, and so
        // is the empty link.
        const char *link;
        LinkOrigin origin;
        // Mostly the link unchanged. The mailto row is the exception: everything from the question
        // mark on is dropped, so neither the attachment nor the body is passed to the mail
        // program.
        const char *opened; // nullptr: refused with a banner
    } rows[] = {
        {"https://t.me/KalvoroBot?start=login-1", LinkOrigin::service, "https://t.me/KalvoroBot?start=login-1"},
        {"tg://resolve?domain=KalvoroBot&start=login-1", LinkOrigin::service,
         "tg://resolve?domain=KalvoroBot&start=login-1"},
        {"http://127.0.0.1:8080/bot?start=1", LinkOrigin::service, "http://127.0.0.1:8080/bot?start=1"},
        {"http://[::1]:8080/bot", LinkOrigin::service, "http://[::1]:8080/bot"},
        {"http://localhost:8080/bot", LinkOrigin::service, "http://localhost:8080/bot"},
        {"http://t.me/KalvoroBot", LinkOrigin::service, nullptr},
        {"http://127.0.0.1.example.org/", LinkOrigin::service, nullptr},
        {"mailto:a@b.c", LinkOrigin::service, nullptr},
        {"file:///etc/passwd", LinkOrigin::service, nullptr},
        {"javascript:alert(1)", LinkOrigin::service, nullptr},
        {"kalvoro-custom:run", LinkOrigin::service, nullptr},
        {"/usr/bin/xterm", LinkOrigin::service, nullptr},
        {"--manual", LinkOrigin::service, nullptr},
        {"https:no-host", LinkOrigin::service, nullptr},
        {"", LinkOrigin::service, nullptr},
        {"https://example.org/a?b=1", LinkOrigin::summary, "https://example.org/a?b=1"},
        {"mailto:a@b.c?attach=/home/me/.ssh/id_ed25519&body=x", LinkOrigin::summary, "mailto:a@b.c"},
        {"http://127.0.0.1:631/admin", LinkOrigin::summary, nullptr},
        {"file:///etc/passwd", LinkOrigin::summary, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.link);
        // Both results outlast a call, so they are cleared per row. Otherwise the banner of a
        // refused link would still be up when the next accepted link is checked for having none.
        harness.desktop.opened.clear();
        model.dismissProblem();
        model.openLink(QUrl(QString::fromUtf8(row.link)), row.origin);
        if (row.opened) {
            EXPECT_EQ(harness.desktop.opened, QList<QUrl>{QUrl(QString::fromUtf8(row.opened))});
            EXPECT_FALSE(model.problem());
        } else {
            EXPECT_TRUE(harness.desktop.opened.isEmpty());
            ASSERT_TRUE(model.problem());
            EXPECT_EQ(model.problem()->title, QStringLiteral("Ссылка не открыта"));
            // A missing hint turns into an empty string and fails the check instead of being
            // dereferenced.
            EXPECT_TRUE(model.problem()->hint.value_or(QString()).contains(QStringLiteral("https")));
        }
    }
}

TEST_F(AppModelTest, SettingsThatAreAPipeStartWithDefaultsAndABanner)
{
    // A pipe where the settings belong: opening it for reading would wait for a writer.
    const QString file = harness.settings.filePath();
    // Has to precede start(), so that the pipe is already in place when the settings are loaded.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    AppModel &model = harness.start();
    ASSERT_TRUE(kalvoro::test::waitUntil([&] { return model.problem().has_value(); }));
    EXPECT_TRUE(model.problem()->title.contains(QStringLiteral("не обычный файл")))
        << model.problem()->title.toStdString();
    EXPECT_TRUE(model.problem()->hint.value_or(QString()).contains(QStringLiteral("не сохраняются")));
    EXPECT_EQ(model.serverURL(), QUrl(AppSettings::productionURL()));

    // The change still holds in memory for this run, although the file cannot take it.
    model.settings().setPlaybackRate(1.5);
    EXPECT_EQ(model.settings().playbackRate(), 1.5);
    // lstat looks at the path without opening it, so it cannot block on the pipe. It would also
    // reveal a save that had put a regular file in the pipe's place.
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}
namespace {

// Generates the sound inside ffmpeg, which picks the output format from the suffix of the path, so
// the same call yields an mp3 or a flac. Returns false when ffmpeg cannot be started, runs longer
// than a minute or exits with an error.
bool makeTone(const QString &path, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// Imports run on the background pool with a progress row each; the recording made is
// selected, a bad file shows its banner and a cancelled one leaves nothing.
TEST(AppModelImportTest, FilesBecomeRecordingsWithProgressRowsBannersAndCancel)
{
    kalvoro::test::ModelHarness harness;
    AppModel &model = harness.start();
    const QString good = harness.home.filePath(QStringLiteral("Интервью.mp3"));
    const QString long_ = harness.home.filePath(QStringLiteral("long.flac"));
    const QString bad = harness.home.filePath(QStringLiteral("notes.wav"));
    ASSERT_TRUE(makeTone(good, 3));
    // Ten minutes of sound, so that the import is still under way when the test sees its first
    // progress and cancels it.
    ASSERT_TRUE(makeTone(long_, 600));
    {
        // Plain text behind an audio suffix: the name alone would pass, so the refusal has to come
        // from the content.
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("просто текст\n").repeated(100));
    }

    QStringList rows;
    double seen = 0;
    // Connected before the first import so that no row is missed. Names are noted once, in the
    // order they first appear, and the highest fraction is kept because a job's row disappears
    // when it ends.
    QObject::connect(&model, &AppModel::importsChanged, [&] {
        for (const ImportJob &job : model.imports()) {
            if (!rows.contains(job.name))
                rows << job.name;
            if (job.name == QStringLiteral("long.flac"))
                seen = std::max(seen, job.fraction);
        }
    });
    model.importFiles({long_});
    ASSERT_TRUE(kalvoro::test::waitUntil([&] { return seen > 0; }));
    model.cancelImport(model.imports().value(0).key);
    ASSERT_TRUE(kalvoro::test::waitUntil([&] { return model.imports().isEmpty(); }));
    EXPECT_TRUE(model.recordings().isEmpty());
    EXPECT_FALSE(model.problem());
    // Hidden entries count too, so a temporary file under a dot name would also be noticed as a
    // leftover of the cancelled import.
    EXPECT_EQ(QDir(harness.libraryRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());

    model.importFiles({good, bad});
    // Relies on importFiles() having listed its jobs by the time it returns; with a list still
    // empty the wait would end at once.
    ASSERT_TRUE(kalvoro::test::waitUntil([&] { return model.imports().isEmpty(); }));
    EXPECT_EQ(rows,
              (QStringList{QStringLiteral("long.flac"), QStringLiteral("Интервью.mp3"), QStringLiteral("notes.wav")}));
    // Two files went in and one recording came out: the refused file adds none. The title is the
    // file's name without its suffix.
    ASSERT_EQ(model.recordings().size(), 1);
    EXPECT_EQ(model.recordings()[0].title, QStringLiteral("Интервью"));
    EXPECT_EQ(model.selectedID(), model.recordings()[0].id);
    ASSERT_TRUE(model.problem());
    EXPECT_EQ(model.problem()->title, QStringLiteral("«notes.wav» — не аудио и не видео"));
}

} // namespace
