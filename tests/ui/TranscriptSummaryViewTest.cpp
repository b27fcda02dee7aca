// The transcript and summary tabs of the detail pane with the real model, signed in to a
// scripted loopback service that keeps one transcript.

#include "ui/TranscriptFixture.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QRectF>

#include <gtest/gtest.h>

#include <cmath>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using TranscriptSummaryViewTest = TranscriptFixture;

// Position and playing are written straight to the object behind the rows, so highlighting is
// tested without any audio.
TEST_F(TranscriptSummaryViewTest, RowsShowSpeakersAndTimesAndFollowPlayback)
{
    open(meeting());
    ASSERT_TRUE(findVisible(window, u"transcriptArea"_s));
    EXPECT_EQ(texts(window, u"segmentSpeaker"_s),
              (QStringList{u"Вы"_s, u"Анна"_s, u"Анна-Мария"_s, u"ghost"_s, u"Вы"_s}));
    EXPECT_EQ(texts(window, u"timeStamp"_s), (QStringList{u"00:00"_s, u"00:06"_s, u"00:14"_s, u"00:30"_s, u"00:33"_s}));
    // The unlisted id shares the first colour with Анна, while Анна-Мария, the second other
    // speaker, has the next one.
    EXPECT_EQ(rows()[3]->property("fg").value<QColor>(), Palette::others[0].fg.resolve(false));
    EXPECT_EQ(rows()[2]->property("fg").value<QColor>(), Palette::others[1].fg.resolve(false));
    EXPECT_TRUE(visible(u"activeBackground"_s).isEmpty());

    // Paused: the position alone highlights nothing.
    segments()->setProperty("position", 8.0);
    // Nothing is expected to change, so there is no condition to wait for; the short spin gives a
    // wrong highlight time to appear.
    spin(50ms);
    EXPECT_TRUE(visible(u"activeBackground"_s).isEmpty());

    segments()->setProperty("playing", true);
    spin(50ms);
    ASSERT_EQ(visible(u"activeBackground"_s).size(), 1);
    EXPECT_TRUE(rows()[1]->property("active").toBool());
    // Row 0 is inactive at 8 s and serves as the reference. The active row is taller, so
    // activating a row changes the layout and not just its colour.
    const qreal plainHeight = rows()[0]->height();
    EXPECT_GT(rows()[1]->height(), plainHeight);

    // A jump has to clear the old row as well as light the new one: 8 s lies in row 1 and 40 s in
    // the last row.
    segments()->setProperty("position", 40.0);
    spin(50ms);
    EXPECT_FALSE(rows()[1]->property("active").toBool());
    EXPECT_TRUE(rows()[4]->property("active").toBool());
}

// Covers both halves of following playback: a paused list must not scroll away from what the user
// is reading, and a playing one must bring the current row to the middle.
TEST_F(TranscriptSummaryViewTest, PlaybackCentresTheActiveRowOnlyWhilePlaying)
{
    Transcript long_ = meeting();
    long_.segments.clear();
    // Row i starts at 4i seconds and lasts 3.5, so 4i + 1 is well inside it: 601 s falls in row
    // 150, which spans 600 to 603.5.
    for (int i = 0; i < 200; ++i)
        long_.segments.append({u"s2"_s, i * 4.0, i * 4.0 + 3.5, u"Реплика %1"_s.arg(i)});
    open(long_);
    auto *list = findVisible(window, u"transcriptList"_s);
    ASSERT_TRUE(list);
    const double top = list->property("contentY").toDouble();

    segments()->setProperty("position", 150 * 4.0 + 1);
    // Long enough for an animated scroll to show up in contentY if one were wrongly started.
    spin(400ms);
    EXPECT_EQ(list->property("contentY").toDouble(), top) << "paused: the list stays where it is";

    // Looks for the row by its index property, because the list builds items near the view and
    // their order says nothing about row numbers. A row not built yet counts as not centred, so
    // waitUntil keeps trying.
    const auto centred = [&](int index) {
        for (QQuickItem *row : rows())
            if (row->property("index").toInt() == index) {
                // Mapped into the list's own coordinates, where height / 2 is the middle of the
                // viewport however far it has scrolled. Being off by less than one row height is
                // accepted.
                const double middle = row->mapToItem(list, QPointF(0, row->height() / 2)).y();
                return std::abs(middle - list->height() / 2) < row->height();
            }
        return false;
    };
    segments()->setProperty("playing", true);
    ASSERT_TRUE(waitUntil([&] { return centred(150); })); // a far row: at once
    segments()->setProperty("position", 153 * 4.0 + 1);
    ASSERT_TRUE(waitUntil([&] { return centred(153); })); // a near one: animated
    EXPECT_EQ(visible(u"activeBackground"_s).size(), 1);
}

TEST_F(TranscriptSummaryViewTest, AChipRenamesTheSpeakerInEveryRow)
{
    open(meeting());
    spin(300ms);
    QList<QQuickItem *> chips = visible(u"speakerChip"_s);
    ASSERT_EQ(chips.size(), 3);
    // Items are found in no promised order, so the chips are put in the order they are seen from
    // left to right before one is picked by number.
    std::sort(chips.begin(), chips.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
    ASSERT_EQ(chips[1]->property("label").toString(), u"Анна"_s);
    click(chips[1]);
    // The editor is looked up inside the clicked chip, so an editor belonging to another chip
    // cannot satisfy the wait.
    ASSERT_TRUE(waitUntil([&] {
        QObject *editor = chips[1]->findChild<QObject *>(u"speakerEditor"_s);
        return editor && editor->property("opened").toBool();
    }));
    spin(100ms);
    // Selecting everything first makes the typed name replace the old one instead of being added
    // to it.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    type(u"Борис"_s);
    QTest::keyClick(window, Qt::Key_Return);
    // value(1) gives an empty string when the list is short, so the check can run while the rows
    // are being updated.
    ASSERT_TRUE(waitUntil([&] { return texts(window, u"segmentSpeaker"_s).value(1) == u"Борис"_s; }));
    // This name begins with the renamed one. It must stay, since a rename belongs to a speaker and
    // is not a text replacement.
    EXPECT_EQ(texts(window, u"segmentSpeaker"_s).value(2), u"Анна-Мария"_s);
}

TEST_F(TranscriptSummaryViewTest, ATranscriptWithoutSpeechSaysSo)
{
    // The speakers stay in place, so it is the lack of segments alone that brings up the message.
    Transcript silent = meeting();
    silent.segments.clear();
    open(silent);
    EXPECT_EQ(texts(window, u"noSpeech"_s), QStringList{u"В записи не распознано речи."_s});
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(TranscriptSummaryViewTest, TheSummaryRendersItsLinesWithSpeakerColours)
{
    Transcript t = meeting();
    t.summary.status = SummaryStatus::done;
    t.summary.model = u"kalvoro-summary-1"_s;
    t.summary.generatedAt = QDateTime::currentDateTimeUtc();
    // Each line probes one rule: a heading with no space after its mark, a task with a small x, a
    // capital X that is no task, an indented bullet with a star, a line of spaces, and raw HTML
    // beside a link.
    t.summary.textMd = u"## Итоги\n#Решения\n\n- [x] Анна: заметки к релизу\n- [X] не задача\n"
                       u"    * Анна-Мария рисует **экраны**\n   \n<i>как есть</i> и [ссылка](https://example.org)\n"_s;
    open(t);
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"markdownBlocks"_s) != nullptr; }));

    QList<QQuickItem *> blocks = visible(u"markdownBlock"_s);
    // Sorted by height on screen so that the blocks can be compared with the source lines one by
    // one.
    std::sort(blocks.begin(), blocks.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    // Eight lines give seven blocks: the empty line after the headings makes none, while the line
    // holding three spaces becomes an empty paragraph.
    ASSERT_EQ(blocks.size(), 7);
    QList<int> kinds;
    for (QQuickItem *block : blocks)
        kinds << block->property("kind").toInt();
    EXPECT_EQ(kinds, (QList<int>{0, 0, 1, 2, 2, 3, 3})); // heading, heading, task, bullet, bullet, empty, paragraph
    EXPECT_EQ(texts(window, u"markdownHeading"_s), (QStringList{u"Итоги"_s, u"Решения"_s}));
    ASSERT_EQ(visible(u"taskBox"_s).size(), 1);
    EXPECT_TRUE(blocks[2]->property("done").toBool());
    // As this line is a plain bullet, its brackets are kept as text and no box is drawn.
    EXPECT_EQ(blocks[3]->property("text").toString(), u"[X] не задача"_s);

    const QString anna = Palette::others[0].fg.resolve(false).name();
    const QString annaMaria = Palette::others[1].fg.resolve(false).name();
    const QString task = blocks[2]->property("richText").toString();
    EXPECT_TRUE(task.contains(u"color:"_s + anna)) << task.toStdString();
    // Анна is also the beginning of Анна-Мария. The full name must be coloured as one piece in its
    // own colour, not its first half in the colour of Анна.
    const QString bullet = blocks[4]->property("richText").toString();
    EXPECT_TRUE(bullet.contains(u"color:"_s + annaMaria + u"; font-weight:600; font-size:13px\">Анна-Мария"_s))
        << bullet.toStdString();
    EXPECT_TRUE(bullet.contains(u"<b>экраны</b>"_s));
    const QString paragraph = blocks[6]->property("richText").toString();
    // HTML from the summary is escaped and shown as typed, while markdown links and bold text are
    // turned into markup.
    EXPECT_TRUE(paragraph.contains(u"&lt;i&gt;как есть&lt;/i&gt;"_s));
    EXPECT_TRUE(paragraph.contains(u"<a href=\"https://example.org\">"_s));

    // Participants come from the speaker entries, so the unlisted ghost is missing here although
    // it has a row in the transcript.
    EXPECT_EQ(texts(window, u"participantName"_s), (QStringList{u"Вы"_s, u"Анна"_s, u"Анна-Мария"_s}));
    EXPECT_EQ(texts(window, u"participantMinutes"_s), (QStringList{u"1 мин"_s, u"1 мин"_s, u"1 мин"_s}));
    ASSERT_EQ(texts(window, u"summaryCaption"_s).size(), 1);
    // The rest of the caption is not compared, because the summary is stamped with the current
    // time.
    EXPECT_TRUE(texts(window, u"summaryCaption"_s)[0].startsWith(u"Сделано kalvoro-summary-1 · Сегодня"_s));
}

TEST_F(TranscriptSummaryViewTest, ALinkClickedInTheSummaryOpensWhatTheAppAllows)
{
    Transcript t = meeting();
    t.summary.status = SummaryStatus::done;
    t.summary.model = u"kalvoro-summary-1"_s;
    t.summary.generatedAt = QDateTime::currentDateTimeUtc();
    t.summary.textMd = u"[сайт](https://example.org/a) и [почта](mailto:a@b.c?attach=/etc/passwd&body=x)"_s;
    open(t);
    click(findVisible(window, u"summaryTab"_s));
    QQuickItem *text = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (text = findVisible(window, u"markdownText"_s)) != nullptr; }));

    // The middle of a character of each link.
    const auto clickAt = [&](int position) {
        QRectF rect;
        ASSERT_TRUE(
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position)));
        // The rectangle is that of a text cursor standing before the character, so the point is
        // moved 2 pixels right to land on the letter itself.
        const QPointF point = text->mapToScene(rect.center() + QPointF(rect.width() / 2 + 2, 0));
        QTest::mouseClick(window, Qt::LeftButton, {}, point.toPoint());
    };
    clickAt(1);
    // Waiting for the first link before clicking the second fixes the order of the list compared
    // below.
    ASSERT_TRUE(waitUntil([&] { return harness.desktop.opened.size() == 1; }));
    clickAt(9);
    ASSERT_TRUE(waitUntil([&] { return harness.desktop.opened.size() == 2; }));
    // The mail link goes without its query: nothing is attached or prefilled.
    EXPECT_EQ(harness.desktop.opened, (QList<QUrl>{QUrl(u"https://example.org/a"_s), QUrl(u"mailto:a@b.c"_s)}));
    // Dropping the query is not treated as an error to show the user.
    EXPECT_FALSE(model->problem());
}

TEST_F(TranscriptSummaryViewTest, ASummaryIsAskedForAndItsFailureOffersARetry)
{
    Transcript t = meeting();
    // The status is set with no reason beside it, which is why the message falls back to an
    // unknown error.
    t.summary.status = SummaryStatus::failed;
    open(t);
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"summaryFailure"_s) != nullptr; }));
    EXPECT_EQ(texts(window, u"summaryFailure"_s), QStringList{u"Не получилось: неизвестная ошибка"_s});
    EXPECT_TRUE(texts(window, u"summaryCaption"_s).isEmpty());

    // The retry must replace the failure with the progress display; the two are not shown
    // together.
    click(findVisible(window, u"retrySummary"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"summaryProgress"_s) != nullptr; }));
    EXPECT_FALSE(findVisible(window, u"summaryFailure"_s));
}

TEST_F(TranscriptSummaryViewTest, NoSummaryYetOffersToMakeOne)
{
    // The sample meeting is used as it is, with no summary status set, and the tab then offers a
    // button instead of staying blank.
    open(meeting());
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"makeSummary"_s) != nullptr; }));
    click(findVisible(window, u"makeSummary"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"summaryProgress"_s) != nullptr; }));
}

// A summary nobody would read to the end: its markdown, the note under it, the end of the
// last row.
struct LongSummary
{
    // Becomes the end of the test's name, so it must be unique among the cases and made of
    // letters, digits or underscores.
    const char *name;
    QString markdown;
    QString note;
    // Compared with the end of the last row's text, so it can be a whole last line or just the
    // mark of a cut.
    QString last;
};

class LongSummaryTest : public TranscriptFixture, public ::testing::WithParamInterface<LongSummary>
{};

// Runs once for each entry of the suite below. Both halves matter: the item count shows that a
// huge summary does not flood the window, and the note shows that the reader is told about the
// part left out.
TEST_P(LongSummaryTest, BuildsOnlyTheLinesInViewAndSaysWhatIsLeftOut)
{
    Transcript t = meeting();
    t.summary.status = SummaryStatus::done;
    t.summary.textMd = GetParam().markdown;
    open(t);
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"markdownBlock"_s) != nullptr; }));
    auto *list = findVisible(window, u"markdownBlocks"_s);
    ASSERT_TRUE(list);
    // Collected afresh on each call, because scrolling makes the list create and drop items; an
    // older result must not be reused after the view moves.
    const auto built = [&] {
        QList<QQuickItem *> blocks;
        collect(list, u"markdownBlock"_s, blocks);
        return blocks;
    };
    EXPECT_LT(built().size(), 60) << "only the lines in view and the list's cache are built";
    // The last row is not built until the view reaches it, so the list is sent to its end before
    // that row is examined.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    spin(200ms);
    const QList<QQuickItem *> blocks = built();
    EXPECT_LT(blocks.size(), 60);
    EXPECT_EQ(texts(window, u"summaryShownNote"_s), QStringList{GetParam().note});
    // The list's children are not in row order, so the last row is the one with the greatest
    // index.
    const auto lastRow = std::max_element(blocks.cbegin(), blocks.cend(), [](QQuickItem *a, QQuickItem *b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    // With no items max_element returns the end, which must not be dereferenced.
    ASSERT_NE(lastRow, blocks.cend());
    EXPECT_TRUE((*lastRow)->property("text").toString().endsWith(GetParam().last));
}

// Numbering starts at 0, so with 5000 lines shown the last visible one is number 4999.
QString manyLines()
{
    QString md;
    for (int i = 0; i < 20000; ++i)
        md += u"- Анна: пункт %1\n"_s.arg(i);
    return md;
}

// Two different limits: too many lines, and one line that is too long, here 43 characters repeated
// 8000 times, about 344,000. The first note's numbers are grouped with no-break spaces, so an
// ordinary space would not compare equal.
INSTANTIATE_TEST_SUITE_P(
    Summaries, LongSummaryTest,
    ::testing::Values(
        LongSummary{"lines", manyLines(), u"Показано 5\u00a0000 из 20\u00a0000 строк."_s, u"Анна: пункт 4999"_s},
        LongSummary{"paragraph", u"Анна-Мария сказала, что всё идёт по плану. "_s.repeated(8000).trimmed(),
                    u"Очень длинные строки показаны не целиком."_s, u"…"_s}),
    [](const ::testing::TestParamInfo<LongSummary> &which) { return std::string(which.param.name); });

TEST_F(TranscriptSummaryViewTest, ManySpeakersLeaveTheTranscriptInViewAndTheRestAreAClickAway)
{
    // Together with the three speakers of the sample meeting this makes 303, so 12 chips leave 291
    // behind the button. The huge labels check at the same time that one name cannot stretch a
    // chip.
    Transcript t = meeting();
    for (int i = 0; i < 300; ++i)
        t.speakers.append({u"x%1"_s.arg(i), u"Гость %1 "_s.arg(i) + u"ш"_s.repeated(10000), false});
    open(t);
    ASSERT_TRUE(waitUntil([&] { return visible(u"speakerChip"_s).size() == 12; }));
    for (QQuickItem *chip : visible(u"speakerChip"_s))
        EXPECT_LE(chip->width(), 200) << "a long name is cut short in its chip";
    EXPECT_EQ(texts(window, u"moreSpeakers"_s), QStringList{u"ещё 291"_s});
    // The limits keep the chips from pushing the transcript out of the pane.
    EXPECT_LT(findVisible(window, u"speakerChips"_s)->height(), 100);
    EXPECT_GT(findVisible(window, u"transcriptList"_s)->height(), 250);

    click(findVisible(window, u"moreSpeakers"_s));
    ASSERT_TRUE(waitUntil([&] { return visible(u"speakerChip"_s).size() > 12; }));
    // Even when all are asked for, the number of chips stays well below 303, since they are built
    // as they come into view.
    const qsizetype shown = visible(u"speakerChip"_s).size();
    EXPECT_LT(shown, 12 + 60) << "the list builds the chips it shows";
}

TEST_F(TranscriptSummaryViewTest, TheNameColumnFitsALongNameAndCutsAnEndlessOne)
{
    Transcript t = meeting();
    // One label is long but fits when the column widens; the other cannot fit at any allowed
    // width. They share a transcript, so the endless name must not stop the long one from being
    // shown whole.
    t.speakers[1].label = u"Разработчик мобильного приложения"_s;
    t.speakers[2].label = u"Бесконечное имя "_s + u"ш"_s.repeated(10000);
    open(t);
    QList<QQuickItem *> names;
    collect(window->contentItem(), u"segmentSpeaker"_s, names);
    ASSERT_EQ(names.size(), 5);
    for (QQuickItem *name : names) {
        EXPECT_EQ(name->width(), names[0]->width()) << "one column for every row";
        const bool endless = name->property("text").toString().startsWith(u"Бесконечное"_s);
        // Just the endless name may be cut. A failure prints its first 40 characters, not all ten
        // thousand.
        EXPECT_EQ(name->property("truncated").toBool(), endless)
            << name->property("text").toString().left(40).toStdString();
    }
    // Above 88 the column has really widened for these names; at 280 it has stopped growing.
    EXPECT_GT(names[0]->width(), 88);
    EXPECT_LE(names[0]->width(), 280);
}

TEST_F(TranscriptSummaryViewTest, TranscriptAndSummaryLinesAreFourPixelsApart)
{
    Transcript t = meeting();
    // The same text is used in a transcript row and in a bullet, repeated until it must wrap,
    // because the distance can be measured only between two lines.
    t.segments[0].text = u"Очень длинная реплика, которая займёт несколько строк. "_s.repeated(12);
    t.summary.status = SummaryStatus::done;
    t.summary.textMd = u"- "_s + t.segments[0].text;
    open(t);
    // From the top of the first line to the top of the next, beyond what the font needs.
    const auto pitch = [](QQuickItem *text) {
        const auto top = [&](int position) {
            QRectF rect;
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
            return rect.y();
        };
        const int lines = text->property("lineCount").toInt();
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        for (int i = 1; i < text->property("length").toInt(); ++i)
            if (top(i) > top(0))
                return std::pair{lines, top(i) - top(0) - std::ceil(metrics.height())}; // lines are whole pixels
        // Text that does not wrap gives a gap of 0, which fails the comparison with 4 instead of
        // passing unnoticed.
        return std::pair{lines, 0.0};
    };
    QList<QQuickItem *> segment;
    collect(window->contentItem(), u"segmentText"_s, segment);
    ASSERT_FALSE(segment.isEmpty());
    const auto [segmentLines, segmentGap] = pitch(segment[0]);
    // Also confirms that the item measured is the long row and not one of the short ones.
    EXPECT_GT(segmentLines, 2);
    EXPECT_NEAR(segmentGap, 4, 0.5);

    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"markdownText"_s) != nullptr; }));
    const auto [summaryLines, summaryGap] = pitch(findVisible(window, u"markdownText"_s));
    EXPECT_GT(summaryLines, 2);
    EXPECT_NEAR(summaryGap, 4, 0.5);
}

TEST_F(TranscriptSummaryViewTest, TheExportMenuSavesTheChosenFormatAndCopiesText)
{
    open(meeting());
    // Waits for full opacity, since an item still fading in may not take the click. If the item
    // does not appear, the failure is recorded and the click is left out, so the null pointer is
    // not used.
    const auto choose = [&](const QString &name) {
        click(findVisible(window, u"exportAction"_s));
        QQuickItem *item = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (item = findVisible(window, name)) && item->opacity() == 1; }));
        if (item)
            click(item);
    };
    choose(u"copyTranscriptText"_s);
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop.clipboard.isEmpty(); }));
    // Compared with the exporter's own output: this test covers the path from the menu to the
    // clipboard, not the format.
    EXPECT_EQ(harness.desktop.clipboard, TranscriptExport::plainText(meeting()));
    // With the menu closed again its entries are no longer visible, so the next choice opens it
    // afresh.
    EXPECT_EQ(texts(window, u"exportFormat0"_s), QStringList());

    // The save dialog suggests the title as the name; what it accepts is written.
    choose(u"exportFormat1"_s);
    auto *dialog = window->findChild<QObject *>(u"exportDialog"_s);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("selectedFile").toUrl().fileName(), u"Планёрка.srt"_s);
    // Inside the harness's home folder, so the test writes nothing among the user's own files.
    const QString path = harness.home.filePath(u"Планёрка.srt"_s);
    // What the dialog hands on when the user picks a file: its accepted signal with the pick
    // (the non-native dialog's own accept() takes the name from its typed-in field instead).
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
    // Confirms that the dialog took the path before the signal is sent, so a refused value fails
    // here and not as a missing file later.
    ASSERT_EQ(dialog->property("selectedFile").toUrl(), QUrl::fromLocalFile(path));
    // A signal can be invoked by name like a method, which runs the handlers connected to it.
    QMetaObject::invokeMethod(dialog, "accepted");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), TranscriptExport::srt(meeting()));
    EXPECT_FALSE(model->problem());
}

TEST_F(TranscriptSummaryViewTest, SavesScreenshotsWhenAsked)
{
    // Without a folder the test is skipped, not passed, so a normal run shows that no pictures
    // were made. It compares nothing; the images are for a person to look at.
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to look at the tabs";
    Transcript t = meeting();
    t.summary.status = SummaryStatus::done;
    t.summary.model = u"kalvoro-summary-1"_s;
    t.summary.generatedAt = QDateTime::currentDateTimeUtc();
    t.summary.textMd = u"## Кратко\nКоманда подвела итоги недели: релиз вышел, Анна готовит заметки, "
                       u"Анна-Мария заканчивает **два экрана**.\n## Задачи\n- [x] Анна: заметки к релизу\n"
                       u"- [ ] Анна-Мария: экраны настроек и списка\n* [ ] Вы: созвон с заказчиком в `пятницу`\n"
                       u"## Решения\n- Следующий релиз — [по плану](https://example.org/plan)\n"
                       u"- [X] не задача, а пункт\n"_s;
    open(t);
    // One window serves both appearances, so each round selects its tab and playback state again
    // instead of relying on what the last round left.
    for (const bool dark : {false, true}) {
        setDark(dark);
        const QString look = dark ? u"dark"_s : u"light"_s;
        click(findVisible(window, u"transcriptTab"_s));
        segments()->setProperty("position", 20.0);
        segments()->setProperty("playing", true);
        // Gives scrolling and colour changes time to finish, so the picture does not catch them
        // halfway.
        spin(400ms);
        window->grabWindow().save(folder + u"/transcript-"_s + look + u".png"_s);
        segments()->setProperty("playing", false);
        click(findVisible(window, u"summaryTab"_s));
        spin(400ms);
        window->grabWindow().save(folder + u"/summary-"_s + look + u".png"_s);
    }
}

// Pictures of the keyboard focus on the pane's controls, in both appearances.
TEST_F(TranscriptSummaryViewTest, SavesFocusRingScreenshotsWhenAsked)
{
    // As with the other pictures, the folder decides whether this runs at all.
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    open(meeting());
    for (const bool dark : {false, true}) {
        setDark(dark);
        const QString look = dark ? u"dark"_s : u"light"_s;
        for (const QString &name : {u"summaryTab"_s, u"speakerChip"_s, u"rateButton"_s, u"playerSlider"_s,
                                    u"playButton"_s, u"exportAction"_s}) {
            QQuickItem *item = findVisible(window, name);
            // A control that is not on screen is passed over, so its picture is missing while the
            // others are still saved.
            if (!item)
                continue;
            // The reason matters: Qt Quick controls show their focus ring for focus that came from
            // the keyboard, and a plain focus call would leave it out.
            item->forceActiveFocus(Qt::TabFocusReason);
            spin(300ms);
            // Control and appearance are both in the name, as in focus-summaryTab-dark.png, so no
            // picture overwrites another.
            window->grabWindow().save(folder + u"/focus-"_s + name + u'-' + look + u".png"_s);
        }
    }
}

} // namespace
