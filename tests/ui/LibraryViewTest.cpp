/*
 * Drives the library window with real mouse, key and drop events and checks what it shows and what
 * happens to the recordings. Each test writes recordings to disk, calls open() to start the model
 * and load the QML, and then puts the account, upload and service states straight into the model.
 * Changes reach the items through bindings and the event loop, so most checks wait for a condition
 * instead of reading at once. Items are found by object name, which ties these tests to the names
 * used in the QML.
 */
#include "app/AppModel.h"
#include "app/Format.h"
#include "app/ModelHarness.h"
#include "support/AppModelHarness.h"
#include "support/EventLoop.h"
#include "ui/QmlModules.h"
#include "ui/WindowHelpers.h"
#include "ui/theme/Palette.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMimeData>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// The library window's content with the real model over real library folders.
class LibraryViewTest : public ::testing::Test
{
protected:
    // Comes before the engine so that it is destroyed after it: the window is bound to the model
    // the harness started.
    ModelHarness harness;
    // Null until open() has run, like the window below; setMe() and the item helpers need open()
    // first.
    AppModel *model = nullptr;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    // Goes straight to the library folder, past the model. Recordings added before open() are
    // found at the start; one added later shows up after reloadLocal().
    Recording add(const QString &title, double duration, int minutesAgo = 60)
    {
        LibraryStore store(harness.libraryRoot());
        Recording r = store.create(title, QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesAgo));
        r.duration = duration;
        store.save(r);
        return r;
    }

    // Returns void because the ASSERT macros leave the function without a value.
    void open(int width = 1200, int height = 760)
    {
        model = &harness.start();
        addModuleImportPath(engine);
        engine.setInitialProperties({{u"appModel"_s, QVariant::fromValue(model)}});
        // The two arg() calls fill in %1 and %2 in the QML text, so another percent sign followed
        // by a digit would be taken for a placeholder.
        engine.loadData(QStringLiteral(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            import Kalvoro.Core
            import Kalvoro.Theme
            import Kalvoro.Library
            ApplicationWindow {
                id: window
                required property AppModel appModel
                width: %1
                height: %2
                visible: true
                color: Theme.surface
                LibraryView {
                    anchors.fill: parent
                    appModel: window.appModel
                }
            })")
                            .arg(width)
                            .arg(height)
                            .toUtf8());
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Places a user record in the model without a service. Limit and use are in seconds, so 36000
    // is ten hours.
    void setMe(UserStatus status, qint64 limit, qint64 used)
    {
        User me;
        me.id = u"u1"_s;
        me.status = status;
        me.quota.limitSeconds = limit;
        me.quota.usedSeconds = used;
        AppModelHarness(*model).setMe(me);
    }

    // A service record of `r` in this state, with its loaded transcript.
    void setRemote(QHash<QString, TranscriptListItem> &remote, const Recording &r, TranscriptStatus status,
                   SummaryStatus summary = SummaryStatus::none)
    {
        TranscriptListItem item;
        // The service id differs from the recording's on purpose, while the hash is keyed by the
        // recording id. Code that mixes the two up would not find the entry.
        item.id = u"tr-"_s + r.id;
        item.clientRecordingId = r.id;
        item.status = status;
        item.summaryStatus = summary;
        remote.insert(r.id, item);
    }

    // Returns null when no row item has this title. A list view makes items just for the rows near
    // its visible part, and does so some time after the model changed, so callers wait for the
    // result or check it.
    QQuickItem *rowOf(const QString &title)
    {
        QList<QQuickItem *> rows;
        collect(window->contentItem(), u"recordingRow"_s, rows);
        for (QQuickItem *row : rows)
            if (row->property("title").toString() == title)
                return row;
        return nullptr;
    }

    QQuickItem *childOf(QQuickItem *item, const QString &name)
    {
        QList<QQuickItem *> found;
        collect(item, name, found);
        return found.value(0);
    }

    QString text(const QString &name)
    {
        QQuickItem *item = findVisible(window, name);
        // A missing item gives "<missing>", so it cannot pass for an item whose text is empty, and
        // a failed comparison shows which of the two it was.
        return item ? item->property("text").toString() : u"<missing>"_s;
    }

    void click(QQuickItem *item) { QTest::mouseClick(window, Qt::LeftButton, {}, centre(item)); }

    // Types text into the focused field, one key event per character (QTest's own typing
    // is for ASCII).
    void type(const QString &text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        }
    }
};

// Goes from an empty library to a selected recording and back, so the placeholder is checked both
// as the starting state and after the last recording is gone.
TEST_F(LibraryViewTest, EmptyLibraryAndNoSelectionShowThePlaceholder)
{
    open();
    EXPECT_TRUE(texts(window, u"title"_s).isEmpty());
    EXPECT_TRUE(findVisible(window, u"emptyLibrary"_s));
    EXPECT_EQ(text(u"emptyHint"_s), u"Нажмите «Записать» или Ctrl+Alt+R из любого приложения перед началом встречи."_s);

    // A recording appears; selecting it shows it, deleting it brings the placeholder back.
    const Recording daily = add(u"Дейлик"_s, 59.4);
    // The model is already running and did not see the file appear, so it has to read the folder
    // again.
    model->reloadLocal();
    ASSERT_TRUE(waitUntil([&] { return rowOf(daily.title); }));
    click(rowOf(daily.title));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"recordingDetail"_s); }));
    EXPECT_EQ(text(u"detailTitle"_s), daily.title);
    EXPECT_EQ(text(u"detailMeta"_s), Format::day(daily.startedAt) + u" · 59 с"_s);
    model->deleteRecordings({daily});
    EXPECT_TRUE(waitUntil([&] { return findVisible(window, u"emptyLibrary"_s); }));
}

// Gives five recordings five different states, then checks their rows, which of them can be
// ticked, and how ticks of different kinds add up in the panel below.
TEST_F(LibraryViewTest, RowsShowLengthDateAndStatusAndTicksFollowTheRules)
{
    // 3725 s are 1 h 2 min 5 s, the one length here that needs an hours part.
    const Recording local = add(u"Только локально"_s, 3725, 50);
    const Recording saving = add(u"Сохраняется"_s, 10, 40);
    const Recording uploading = add(u"Загружается"_s, 10, 30);
    const Recording done = add(u"Готово"_s, 10, 20);
    const Recording failed = add(u"Ошибка"_s, 10, 10);
    open();
    // Without an approved account the panel would show the approval caption instead of the sums
    // checked below.
    setMe(UserStatus::approved, 36000, 0);
    AppModelHarness(*model).setFinalizing({saving.id});
    AppModelHarness(*model).setUploading({uploading.id});
    QHash<QString, TranscriptListItem> remote;
    setRemote(remote, done, TranscriptStatus::done, SummaryStatus::done);
    setRemote(remote, failed, TranscriptStatus::failed);
    AppModelHarness(*model).setRemote(remote);

    const struct
    {
        Recording recording;
        QString length;
        QString status;
        bool tickable;
    } rows[] = {
        {failed, u"00:10"_s, u"Ошибка"_s, true},
        {done, u"00:10"_s, u"Готово · саммари"_s, true},
        {uploading, u"00:10"_s, u"Загружается…"_s, false},
        {saving, u"00:10"_s, u"Сохраняется…"_s, false},
        {local, u"1:02:05"_s, u"Только на компьютере"_s, true},
    };
    for (const auto &r : rows) {
        QQuickItem *row = rowOf(r.recording.title);
        ASSERT_TRUE(row) << r.recording.title.toStdString();
        EXPECT_EQ(childOf(row, u"length"_s)->property("text").toString(), r.length);
        EXPECT_EQ(childOf(row, u"day"_s)->property("text").toString(), Format::day(r.recording.startedAt));
        // The status is waited for first, so the checkbox below is read once the row has caught up
        // with the new state.
        EXPECT_TRUE(waitUntil([&] { return childOf(row, u"status"_s)->property("text").toString() == r.status; }))
            << r.recording.title.toStdString();
        QQuickItem *check = childOf(row, u"rowCheck"_s);
        EXPECT_EQ(check->isEnabled(), r.tickable) << r.recording.title.toStdString();
        // A checkbox that cannot be used is transparent and disabled but stays in the item tree,
        // so it can still be looked up.
        EXPECT_EQ(check->opacity(), r.tickable ? 1.0 : 0.0) << r.recording.title.toStdString();
    }

    // A done recording can be deleted but not sent.
    click(childOf(rowOf(done.title), u"rowCheck"_s));
    ASSERT_TRUE(waitUntil([&] { return text(u"checkedCount"_s) == u"Выбрано: 1"; }));
    // Three counts differ here: the recording is ticked and can be deleted, but it adds nothing to
    // send, so the button keeps its text for no selection.
    EXPECT_EQ(text(u"transcribeChecked"_s), u"Отметьте записи для транскрибации"_s);
    EXPECT_TRUE(findVisible(window, u"deleteChecked"_s)->isEnabled());

    // The local and the failed one can be sent: 62 min 15 s is 63 minutes.
    click(childOf(rowOf(local.title), u"rowCheck"_s));
    click(childOf(rowOf(failed.title), u"rowCheck"_s));
    ASSERT_TRUE(waitUntil([&] { return text(u"checkedCount"_s) == u"Выбрано: 3"; }));
    EXPECT_EQ(text(u"transcribeChecked"_s), u"Транскрибировать 2 записи · 63 мин"_s);
    // 36000 − 3735 = 32265 s, which is 8 h 57 min 45 s; the seconds are dropped.
    EXPECT_EQ(text(u"uploadCaption"_s), u"Останется 8 ч 57 мин из 10 ч в этом месяце"_s);

    // "Снять" clears every tick.
    click(findVisible(window, u"clearChecked"_s));
    EXPECT_TRUE(waitUntil([&] { return model->checked().isEmpty(); }));
    // With no ticks left the counter is gone, not shown with a zero.
    EXPECT_FALSE(findVisible(window, u"checkedCount"_s));
}

// Takes one ticked recording of 31 minutes through several account states: none, short of quota,
// over the limit, and no limit.
TEST_F(LibraryViewTest, QuotaMeterAndUploadPanelFollowTheAccount)
{
    const Recording a = add(u"Тридцать одна минута"_s, 31 * 60);
    open();
    model->setChecked({a.id});

    // No user record: no meter; unapproved: dimmed button and the approval caption.
    EXPECT_FALSE(findVisible(window, u"quotaMeter"_s));
    QQuickItem *button = findVisible(window, u"transcribeChecked"_s);
    ASSERT_TRUE(button);
    EXPECT_EQ(text(u"uploadCaption"_s), u"Транскрибация откроется после одобрения"_s);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->opacity(), 0.4);

    // 30 minutes left for 31 ticked: the shortage in red, the button off but not dimmed.
    setMe(UserStatus::approved, 36000, 36000 - 30 * 60);
    // 1800 s are left and 1860 s are ticked, one minute too few.
    ASSERT_TRUE(waitUntil([&] { return text(u"uploadCaption"_s) == u"Не хватает: осталось 30 мин"; }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
    EXPECT_EQ(findVisible(window, u"uploadCaption"_s)->property("color").value<QColor>(),
              Palette::record.resolve(false));

    // The meter: used of the limit, the month named; above the limit a full bar.
    ASSERT_TRUE(findVisible(window, u"quotaMeter"_s));
    // The end is left open because the month named depends on the day the test runs.
    EXPECT_TRUE(text(u"quotaCaption"_s).startsWith(u"9 ч 30 мин из 10 ч в "_s))
        << text(u"quotaCaption"_s).toStdString();
    setMe(UserStatus::approved, 36000, 40000);
    QQuickItem *bar = findVisible(window, u"quotaBar"_s);
    // 40000 of 36000 s would be about 1.11, so the bar has to be held at 1.
    ASSERT_TRUE(waitUntil([&] { return bar->property("position").toDouble() == 1.0; }));
    // A limit of 0 hides it.
    setMe(UserStatus::approved, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return !findVisible(window, u"quotaMeter"_s); }));
}

// The number ticked and the number to be deleted can differ. The question must name the second,
// and accepting it must leave the recording that is still being saved.
TEST_F(LibraryViewTest, DeletingTickedRecordingsAsksWithTheirNumber)
{
    QSet<QString> ids;
    for (int i = 0; i < 3; ++i)
        ids << add(u"Запись %1"_s.arg(i), 10, 10 + i).id;
    const Recording saving = add(u"Сохраняется"_s, 10, 5);
    open();
    AppModelHarness(*model).setFinalizing({saving.id});
    // The saving one was ticked before it started saving: it is not deleted.
    model->setChecked(ids + QSet<QString>{saving.id});
    ASSERT_TRUE(waitUntil([&] { return text(u"checkedCount"_s) == u"Выбрано: 4"; }));
    click(findVisible(window, u"deleteChecked"_s));
    // The dialog is looked up as a QObject by name, because it is no visible item until it opens.
    QObject *dialog = window->findChild<QObject *>(u"deleteCheckedConfirmation"_s);
    // Waits for the end of opening, so that the click on the accept button below lands on a dialog
    // that is in place.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), u"Удалить 3 записи?"_s);
    click(findVisible(window, u"confirmAccept"_s));
    ASSERT_TRUE(waitUntil([&] { return model->recordings().size() == 1; }));
    EXPECT_EQ(model->recordings().first().id, saving.id);
}

// Ends the title editor in four ways, three that must keep the old title and one that saves, in
// that order, so an unwanted save shows up before the real one.
TEST_F(LibraryViewTest, TheTitleIsRenamedInPlace)
{
    const Recording r = add(u"Дейлик"_s, 60);
    open();
    model->setSelectedID(r.id);
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"detailTitle"_s); }));

    // Opens the editor, waits for it to have the focus, since typed keys go to the focused item,
    // and replaces the text. It leaves the editor open, so each caller picks how to end it.
    const auto edit = [&](const QString &typed) {
        click(findVisible(window, u"renameButton"_s));
        EXPECT_TRUE(waitUntil([&] {
            QQuickItem *field = findVisible(window, u"titleEditor"_s);
            return field && field->hasActiveFocus();
        }));
        QQuickItem *field = findVisible(window, u"titleEditor"_s);
        QMetaObject::invokeMethod(field, "selectAll");
        type(typed);
    };
    // Looks the recording up afresh on each call and gives an empty string when there is none.
    const auto title = [&] { return harness.find(r.id) ? harness.find(r.id)->title : QString(); };

    // Escape, a click elsewhere in the pane, and a change of surrounding spaces only keep it.
    edit(u"Ретро"_s);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !findVisible(window, u"titleEditor"_s); }));
    edit(u"Ретро"_s);
    // The point lies inside the 1200 by 760 window, in the recording pane and away from the
    // editor.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(900, 600));
    EXPECT_TRUE(waitUntil([&] { return !findVisible(window, u"titleEditor"_s); }));
    edit(u"  Дейлик  "_s);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !findVisible(window, u"titleEditor"_s); }));
    // A save that must not happen cannot be waited for, so the test gives it 100 ms to show up
    // before it reads the title.
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(title(), u"Дейлик"_s);

    // Return saves.
    edit(u"Ретро спринта"_s);
    QTest::keyClick(window, Qt::Key_Return);
    // The new title must arrive in three places: the recording itself, the heading of the pane and
    // the row in the list.
    EXPECT_TRUE(waitUntil([&] { return title() == u"Ретро спринта"; }));
    EXPECT_TRUE(waitUntil([&] { return text(u"detailTitle"_s) == u"Ретро спринта"; }));
    EXPECT_TRUE(waitUntil([&] { return rowOf(u"Ретро спринта"_s); }));
}

// Tries the shortcut on three recordings and expects the question for the last one alone; the
// delete button must agree with the shortcut each time.
TEST_F(LibraryViewTest, CtrlBackspaceAsksToDeleteOnlyWhatCanBeDeleted)
{
    const Recording local = add(u"Локальная"_s, 60, 30);
    const Recording uploading = add(u"Загружается"_s, 60, 20);
    const Recording saving = add(u"Сохраняется"_s, 60, 10);
    open();
    AppModelHarness(*model).setUploading({uploading.id});
    AppModelHarness(*model).setFinalizing({saving.id});
    // The shortcut reaches an active window, so exposure alone would not do.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // The deletable one comes last because its dialog stays open and is accepted after the loop.
    // Earlier in the order it would cover the window for the next round.
    for (const auto &[r, asks] : {std::pair{saving, false}, std::pair{uploading, false}, std::pair{local, true}}) {
        model->setSelectedID(r.id);
        ASSERT_TRUE(waitUntil([&] { return text(u"detailTitle"_s) == r.title; }));
        // The pane of the previous selection may still be on its way out.
        QObject *dialog = nullptr;
        // More than one dialog of this name can exist while panes change, so the one whose title
        // names the current recording is picked.
        ASSERT_TRUE(waitUntil([&] {
            for (QObject *d : window->findChildren<QObject *>(u"detailDeleteConfirmation"_s))
                if (d->property("title").toString().contains(r.title))
                    dialog = d;
            return dialog != nullptr;
        }));
        QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
        // A fixed pause, as two of the three rounds expect that nothing opens.
        spin(std::chrono::milliseconds(200));
        // Visible is checked along with opened, so a dialog still on its way in counts as asking.
        EXPECT_EQ(dialog->property("opened").toBool() || dialog->property("visible").toBool(), asks)
            << r.title.toStdString();
        EXPECT_EQ(findVisible(window, u"detailDelete"_s)->isEnabled(), asks) << r.title.toStdString();
    }
    click(findVisible(window, u"confirmAccept"_s));
    EXPECT_TRUE(waitUntil([&] { return !harness.find(local.id); }));
}

// The same keys mean two things: inside a text field they edit the text, and elsewhere they ask to
// delete. Both fields of the window are tried before the focus is taken away from them.
TEST_F(LibraryViewTest, CtrlBackspaceInATextFieldDeletesAWordNotTheRecording)
{
    const Recording r = add(u"Дейлик"_s, 60);
    open();
    model->setSelectedID(r.id);
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitUntil([&] { return text(u"detailTitle"_s) == r.title; }));
    QObject *dialog = window->findChild<QObject *>(u"detailDeleteConfirmation"_s);
    ASSERT_TRUE(dialog);
    const auto asked = [&] { return dialog->property("opened").toBool() || dialog->property("visible").toBool(); };

    // The search field and the title being renamed: the last word goes, nothing is asked.
    const struct
    {
        // The search field gets the focus from a click on itself, while the title editor does not
        // exist until the rename button is clicked, so each case names what to click.
        QString field;
        QString opener;
    } cases[] = {{u"searchField"_s, u"searchField"_s}, {u"titleEditor"_s, u"renameButton"_s}};
    for (const auto &c : cases) {
        click(findVisible(window, c.opener));
        QQuickItem *field = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            field = findVisible(window, c.field);
            return field && field->hasActiveFocus();
        })) << c.field.toStdString();
        QMetaObject::invokeMethod(field, "selectAll");
        type(u"два слова"_s);
        QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
        spin(std::chrono::milliseconds(200));
        EXPECT_FALSE(asked()) << c.field.toStdString();
        // The last word goes and the space before it stays, hence "два " with a space at the end.
        EXPECT_EQ(field->property("text").toString(), u"два "_s) << c.field.toStdString();
        // Leaves the field before the next step. A query left in the search field would filter the
        // list, and the row clicked below would not be there.
        QTest::keyClick(window, Qt::Key_Escape);
    }

    // Out of the fields, the keys ask to delete the recording again.
    click(rowOf(u"Дейлик"_s));
    // The click on the row takes the focus out of the editor, and once that is gone the keys
    // belong to the window again.
    ASSERT_TRUE(waitUntil([&] { return !findVisible(window, u"titleEditor"_s); }));
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil(asked));
}

// Follows the placeholder of a local recording from an account without approval through too little
// quota to enough, and on to a failed transcription.
TEST_F(LibraryViewTest, TheLocalPlaceholderOffersTranscriptionWithinTheQuota)
{
    // 2401 s, one second over 40 minutes, so it costs 41 minutes and misses a rest of 2400 s by a
    // single second.
    const Recording r = add(u"Сорок минут"_s, 40 * 60 + 1);
    open();
    model->setSelectedID(r.id);
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"statusPlaceholder"_s); }));
    EXPECT_EQ(text(u"placeholderTitle"_s), u"Запись только на этом компьютере"_s);
    // Here the button is missing without approval, unlike the one in the panel under the list,
    // which stays and is dimmed.
    EXPECT_FALSE(findVisible(window, u"transcribeOne"_s)); // unapproved

    setMe(UserStatus::approved, 36000, 36000 - 40 * 60);
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"transcribeOne"_s); }));
    EXPECT_EQ(text(u"transcribeOne"_s), u"Транскрибировать · 41 мин"_s);
    // Too little quota leaves the button in place but turned off.
    EXPECT_FALSE(findVisible(window, u"transcribeOne"_s)->isEnabled());
    setMe(UserStatus::approved, 36000, 0);
    EXPECT_TRUE(waitUntil([&] { return findVisible(window, u"transcribeOne"_s)->isEnabled(); }));

    // A failed one offers a retry with the service's message.
    QHash<QString, TranscriptListItem> remote;
    setRemote(remote, r, TranscriptStatus::failed);
    AppModelHarness(*model).setRemote(remote);
    ASSERT_TRUE(waitUntil([&] { return text(u"placeholderTitle"_s) == u"Не удалось транскрибировать"; }));
    // A failure replaces the first offer with a retry button under another name.
    EXPECT_TRUE(findVisible(window, u"retryUpload"_s));
}

// Changes the selection from the model and then from the keyboard; both must move through the same
// order as the list on screen.
TEST_F(LibraryViewTest, KeyboardAndOutsideSelectionMoveThroughTheList)
{
    QList<Recording> all;
    // A larger i is newer, and prepend puts it in front, so all has the order of the list: all[0]
    // is "Встреча 59" and all[45] is "Встреча 14".
    for (int i = 0; i < 60; ++i)
        all.prepend(add(u"Встреча %1"_s.arg(i), 60, 600 - i));
    // The window is made smaller than in the other tests, so that sixty rows do not fit and the
    // selected one has to be scrolled to.
    open(1000, 560);
    // Selected from elsewhere (the tray): the row is scrolled into view.
    model->setSelectedID(all[45].id);
    ASSERT_TRUE(waitUntil([&] { return rowOf(all[45].title) != nullptr; }));
    QQuickItem *list = findVisible(window, u"recordingList"_s);
    // A row item can exist slightly outside the visible part, so finding it proves little. Its
    // centre must lie within the list's rectangle, with both taken in scene coordinates.
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    QQuickItem *row = rowOf(all[45].title);
    EXPECT_TRUE(shown.contains(row->mapToScene(QPointF(row->width() / 2, row->height() / 2))));

    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Arrow keys and Space go to the focused item, so the list needs the focus itself.
    list->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return model->selectedID() == all[46].id; }));
    // Down went from 45 to 46, and two steps up lead to 44.
    QTest::keyClick(window, Qt::Key_Up);
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return model->selectedID() == all[44].id; }));
    // Space ticks the selected row, and the check compares the whole set, so a tick left on a row
    // passed earlier would fail it.
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return model->checked() == QSet<QString>{all[44].id}; }));
}

// Uses the three entries of the row's context menu on one recording, with delete at the end
// because it removes the row.
TEST_F(LibraryViewTest, TheRowMenuRenamesRevealsAndDeletes)
{
    const Recording r = add(u"Дейлик"_s, 60);
    open();
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = rowOf(r.title)) != nullptr; }));
    QObject *menu = window->findChild<QObject *>(u"rowMenu"_s);
    ASSERT_TRUE(menu);
    // Opens the menu on the current row and picks an entry. The lambda holds row by reference, so
    // finding the row again after a rename is enough. It returns once the menu is gone; otherwise
    // the next click could land on it.
    const auto choose = [&](const QString &item) {
        QTest::mouseClick(window, Qt::RightButton, {}, centre(row));
        EXPECT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
        click(findVisible(window, item));
        EXPECT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    };

    choose(u"revealItem"_s);
    // The harness notes the paths it was asked to reveal. A recording's folder is named by its id,
    // not by its title.
    EXPECT_EQ(harness.desktop.revealed, QStringList{QDir(harness.libraryRoot()).filePath(r.id)});

    choose(u"renameItem"_s);
    QObject *dialog = window->findChild<QObject *>(u"renameDialog"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    // The field starts with the present title, which the typed text then replaces.
    EXPECT_EQ(text(u"promptField"_s), r.title);
    QMetaObject::invokeMethod(findVisible(window, u"promptField"_s), "selectAll");
    type(u"Планёрка"_s);
    click(findVisible(window, u"promptSave"_s));
    EXPECT_TRUE(waitUntil([&] { return harness.find(r.id) && harness.find(r.id)->title == u"Планёрка"; }));

    // The row is looked up under its new title, since the list may have made another item for it.
    ASSERT_TRUE(waitUntil([&] { return (row = rowOf(u"Планёрка"_s)) != nullptr; }));
    choose(u"deleteItem"_s);
    QObject *confirm = window->findChild<QObject *>(u"rowDeleteConfirmation"_s);
    ASSERT_TRUE(waitUntil([&] { return confirm->property("opened").toBool(); }));
    EXPECT_EQ(confirm->property("title").toString(), u"Удалить «Планёрка»?"_s);
    click(findVisible(window, u"confirmAccept"_s));
    EXPECT_TRUE(waitUntil([&] { return model->recordings().isEmpty(); }));
}

// Files dropped on the library are imported with a progress row each; its button cancels
// the import, which leaves no recording; one left to finish is selected.
TEST_F(LibraryViewTest, DroppedFilesImportWithAProgressRowThatCancels)
{
    // Writes a sine tone of the given length with the ffmpeg program, which must be installed; the
    // file extension picks the format. It returns a path, so it uses EXPECT, because ASSERT does
    // not compile in a function that returns a value.
    const auto tone = [&](const QString &name, int seconds) {
        const QString path = harness.home.filePath(name);
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-y"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                   u"sine=frequency=440:duration=%1"_s.arg(seconds), path});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        return path;
    };
    // Fifteen minutes of sound keep the import busy long enough to see its row and cancel it,
    // while two seconds are enough for the one that is to finish.
    const QString long_ = tone(u"Лекция.flac"_s, 900);
    const QString short_ = tone(u"Звонок.mp3"_s, 2);
    open();
    const auto drop = [&](const QString &path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(600, 400);
        // The enter event has to come before the drop: Qt Quick delivers a drop to an item that
        // has accepted the drag. Both events are handled within sendEvent, so the local mime data
        // lives long enough.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &dropped);
    };

    drop(long_);
    QQuickItem *progress = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (progress = findVisible(window, u"importProgress"_s)) != nullptr; }));
    EXPECT_TRUE(progress->property("text").toString().startsWith(u"Импорт… "_s));
    EXPECT_TRUE(progress->property("text").toString().endsWith(u" %"_s));
    click(findVisible(window, u"cancelImport"_s));
    ASSERT_TRUE(waitUntil([&] { return !findVisible(window, u"importRow"_s); }));
    EXPECT_TRUE(model->recordings().isEmpty());
    // Cancelling is the user's own choice and must not be reported as a problem.
    EXPECT_FALSE(model->problem());

    drop(short_);
    ASSERT_TRUE(waitUntil([&] { return model->recordings().size() == 1; }));
    // The finished import is selected without a click.
    EXPECT_EQ(model->selectedID(), model->recordings()[0].id);
    // The title is the file name without its extension. Comparing the whole list of visible
    // headings also makes sure that a single pane is shown.
    ASSERT_TRUE(waitUntil([&] { return texts(window, u"detailTitle"_s) == QStringList{u"Звонок"_s}; }))
        << texts(window, u"detailTitle"_s).join(u'|').toStdString();
}

} // namespace
