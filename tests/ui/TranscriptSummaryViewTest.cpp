// The transcript and summary tabs of the detail pane with the real model, signed in to a
// scripted loopback service that keeps one transcript.

#include "ui/TranscriptFixture.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using TranscriptSummaryViewTest = TranscriptFixture;

TEST_F(TranscriptSummaryViewTest, RowsShowSpeakersAndTimesAndFollowPlayback)
{
    open(meeting());
    ASSERT_TRUE(findVisible(window, u"transcriptArea"_s));
    EXPECT_EQ(texts(window, u"segmentSpeaker"_s),
              (QStringList{u"Вы"_s, u"Анна"_s, u"Анна-Мария"_s, u"ghost"_s, u"Вы"_s}));
    EXPECT_EQ(texts(window, u"timeStamp"_s), (QStringList{u"00:00"_s, u"00:06"_s, u"00:14"_s, u"00:30"_s, u"00:33"_s}));
    EXPECT_EQ(rows()[3]->property("fg").value<QColor>(), Palette::others[0].fg.resolve(false));
    EXPECT_EQ(rows()[2]->property("fg").value<QColor>(), Palette::others[1].fg.resolve(false));
    EXPECT_TRUE(visible(u"activeBackground"_s).isEmpty());

    // Paused: the position alone highlights nothing.
    segments()->setProperty("position", 8.0);
    spin(50ms);
    EXPECT_TRUE(visible(u"activeBackground"_s).isEmpty());

    segments()->setProperty("playing", true);
    spin(50ms);
    ASSERT_EQ(visible(u"activeBackground"_s).size(), 1);
    EXPECT_TRUE(rows()[1]->property("active").toBool());
    const qreal plainHeight = rows()[0]->height();
    EXPECT_GT(rows()[1]->height(), plainHeight);

    segments()->setProperty("position", 40.0);
    spin(50ms);
    EXPECT_FALSE(rows()[1]->property("active").toBool());
    EXPECT_TRUE(rows()[4]->property("active").toBool());
}

TEST_F(TranscriptSummaryViewTest, PlaybackCentresTheActiveRowOnlyWhilePlaying)
{
    Transcript long_ = meeting();
    long_.segments.clear();
    for (int i = 0; i < 200; ++i)
        long_.segments.append({u"s2"_s, i * 4.0, i * 4.0 + 3.5, u"Реплика %1"_s.arg(i)});
    open(long_);
    auto *list = findVisible(window, u"transcriptList"_s);
    ASSERT_TRUE(list);
    const double top = list->property("contentY").toDouble();

    segments()->setProperty("position", 150 * 4.0 + 1);
    spin(400ms);
    EXPECT_EQ(list->property("contentY").toDouble(), top) << "paused: the list stays where it is";

    const auto centred = [&](int index) {
        for (QQuickItem *row : rows())
            if (row->property("index").toInt() == index) {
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
    std::sort(chips.begin(), chips.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
    ASSERT_EQ(chips[1]->property("label").toString(), u"Анна"_s);
    click(chips[1]);
    ASSERT_TRUE(waitUntil([&] {
        QObject *editor = chips[1]->findChild<QObject *>(u"speakerEditor"_s);
        return editor && editor->property("opened").toBool();
    }));
    spin(100ms);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    type(u"Борис"_s);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return texts(window, u"segmentSpeaker"_s).value(1) == u"Борис"_s; }));
    EXPECT_EQ(texts(window, u"segmentSpeaker"_s).value(2), u"Анна-Мария"_s);
}

TEST_F(TranscriptSummaryViewTest, ATranscriptWithoutSpeechSaysSo)
{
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
    t.summary.textMd = u"## Итоги\n#Решения\n\n- [x] Анна: заметки к релизу\n- [X] не задача\n"
                       u"    * Анна-Мария рисует **экраны**\n   \n<i>как есть</i> и [ссылка](https://example.org)\n"_s;
    open(t);
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"markdownBlocks"_s) != nullptr; }));

    QList<QQuickItem *> blocks = visible(u"markdownBlock"_s);
    std::sort(blocks.begin(), blocks.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    ASSERT_EQ(blocks.size(), 7);
    QList<int> kinds;
    for (QQuickItem *block : blocks)
        kinds << block->property("kind").toInt();
    EXPECT_EQ(kinds, (QList<int>{0, 0, 1, 2, 2, 3, 3})); // heading, heading, task, bullet, bullet, empty, paragraph
    EXPECT_EQ(texts(window, u"markdownHeading"_s), (QStringList{u"Итоги"_s, u"Решения"_s}));
    ASSERT_EQ(visible(u"taskBox"_s).size(), 1);
    EXPECT_TRUE(blocks[2]->property("done").toBool());
    EXPECT_EQ(blocks[3]->property("text").toString(), u"[X] не задача"_s);

    const QString anna = Palette::others[0].fg.resolve(false).name();
    const QString annaMaria = Palette::others[1].fg.resolve(false).name();
    const QString task = blocks[2]->property("richText").toString();
    EXPECT_TRUE(task.contains(u"color:"_s + anna)) << task.toStdString();
    const QString bullet = blocks[4]->property("richText").toString();
    EXPECT_TRUE(bullet.contains(u"color:"_s + annaMaria + u"; font-weight:600; font-size:13px\">Анна-Мария"_s))
        << bullet.toStdString();
    EXPECT_TRUE(bullet.contains(u"<b>экраны</b>"_s));
    const QString paragraph = blocks[6]->property("richText").toString();
    EXPECT_TRUE(paragraph.contains(u"&lt;i&gt;как есть&lt;/i&gt;"_s));
    EXPECT_TRUE(paragraph.contains(u"<a href=\"https://example.org\">"_s));

    EXPECT_EQ(texts(window, u"participantName"_s), (QStringList{u"Вы"_s, u"Анна"_s, u"Анна-Мария"_s}));
    EXPECT_EQ(texts(window, u"participantMinutes"_s), (QStringList{u"1 мин"_s, u"1 мин"_s, u"1 мин"_s}));
    ASSERT_EQ(texts(window, u"summaryCaption"_s).size(), 1);
    EXPECT_TRUE(texts(window, u"summaryCaption"_s)[0].startsWith(u"Сделано kalvoro-summary-1 · Сегодня"_s));
}

TEST_F(TranscriptSummaryViewTest, ASummaryIsAskedForAndItsFailureOffersARetry)
{
    Transcript t = meeting();
    t.summary.status = SummaryStatus::failed;
    open(t);
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"summaryFailure"_s) != nullptr; }));
    EXPECT_EQ(texts(window, u"summaryFailure"_s), QStringList{u"Не получилось: неизвестная ошибка"_s});
    EXPECT_TRUE(texts(window, u"summaryCaption"_s).isEmpty());

    click(findVisible(window, u"retrySummary"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"summaryProgress"_s) != nullptr; }));
    EXPECT_FALSE(findVisible(window, u"summaryFailure"_s));
}

TEST_F(TranscriptSummaryViewTest, NoSummaryYetOffersToMakeOne)
{
    open(meeting());
    click(findVisible(window, u"summaryTab"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"makeSummary"_s) != nullptr; }));
    click(findVisible(window, u"makeSummary"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"summaryProgress"_s) != nullptr; }));
}

TEST_F(TranscriptSummaryViewTest, TheExportMenuSavesTheChosenFormatAndCopiesText)
{
    open(meeting());
    const auto choose = [&](const QString &name) {
        click(findVisible(window, u"exportAction"_s));
        QQuickItem *item = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (item = findVisible(window, name)) && item->opacity() == 1; }));
        if (item)
            click(item);
    };
    choose(u"copyTranscriptText"_s);
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop.clipboard.isEmpty(); }));
    EXPECT_EQ(harness.desktop.clipboard, TranscriptExport::plainText(meeting()));
    EXPECT_EQ(texts(window, u"exportFormat0"_s), QStringList());

    // The save dialog suggests the title as the name; what it accepts is written.
    choose(u"exportFormat1"_s);
    auto *dialog = window->findChild<QObject *>(u"exportDialog"_s);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("selectedFile").toUrl().fileName(), u"Планёрка.srt"_s);
    const QString path = harness.home.filePath(u"Планёрка.srt"_s);
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), TranscriptExport::srt(meeting()));
    EXPECT_FALSE(model->problem());
}

TEST_F(TranscriptSummaryViewTest, SavesScreenshotsWhenAsked)
{
    const QString folder = qEnvironmentVariable("KALVORO_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to look at the tabs";
    QDir().mkpath(folder);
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
    for (const bool dark : {false, true}) {
        setDark(dark);
        const QString look = dark ? u"dark"_s : u"light"_s;
        click(findVisible(window, u"transcriptTab"_s));
        segments()->setProperty("position", 20.0);
        segments()->setProperty("playing", true);
        spin(400ms);
        window->grabWindow().save(folder + u"/transcript-"_s + look + u".png"_s);
        segments()->setProperty("playing", false);
        click(findVisible(window, u"summaryTab"_s));
        spin(400ms);
        window->grabWindow().save(folder + u"/summary-"_s + look + u".png"_s);
    }
}

} // namespace
