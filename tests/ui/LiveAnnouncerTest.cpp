/*
 * Checks what a screen reader is told when recordings and problems change. The first test feeds
 * pairs of states to announcementFor() and compares the words, with no window involved. The second
 * puts a LiveAnnouncer in a QML window, changes the model and reads the words back from both the
 * announcer and the accessible tree. It then queues words by hand to check their order and hold
 * time.
 */
#include "ui/controls/LiveAnnouncer.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/AppModelHarness.h"
#include "support/EventLoop.h"
#include "ui/AccessibleTree.h"
#include "ui/QmlImportPath.h"
#include "ui/QmlModules.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Two ids, so that a new problem can be told from one that merely stays, even when both carry the
// same title.
const QUuid firstProblem = QUuid::createUuid();
const QUuid secondProblem = QUuid::createUuid();

struct Change
{
    // Printed when the row fails, since the states alone would not tell which case it was.
    const char *what;
    AnnouncedState before;
    AnnouncedState after;
    QString said;
};

TEST(LiveAnnouncerRule, SaysWhatChangedThatMatters)
{
    // The fields are, in order, whether a recording is under way, its id, the selected id, the
    // selected recording's status, and the problem's id and title. The second id stays "b" after
    // the recording ends, which is what sets apart a selection that follows the stop from one the
    // user makes.
    const AnnouncedState idle{false, {}, u"a"_s, u"Только на компьютере"_s, {}, {}};
    const AnnouncedState recording{true, u"b"_s, u"a"_s, u"Только на компьютере"_s, {}, {}};
    const AnnouncedState recordingSelected{true, u"b"_s, u"b"_s, u"Только на компьютере"_s, {}, {}};
    const AnnouncedState recorderStopped{false, u"b"_s, u"a"_s, u"Только на компьютере"_s, {}, {}};
    const AnnouncedState stopped{false, u"b"_s, u"b"_s, u"Сохраняется…"_s, {}, {}};
    const AnnouncedState saved{false, u"b"_s, u"b"_s, u"Только на компьютере"_s, {}, {}};
    const AnnouncedState done{false, u"b"_s, u"b"_s, u"Готово"_s, {}, {}};
    AnnouncedState problem = done;
    problem.problemID = firstProblem;
    problem.problemTitle = u"Нет соединения с сервером"_s;
    AnnouncedState another = problem;
    // Only the id differs from problem, so the row that uses this pair shows that the id decides,
    // not the words.
    another.problemID = secondProblem;
    AnnouncedState otherChosen = done;
    otherChosen.selectedID = u"a"_s;
    otherChosen.selectedStatus = u"Только на компьютере"_s;
    AnnouncedState stoppedWithProblem = stopped;
    stoppedWithProblem.problemID = firstProblem;
    stoppedWithProblem.problemTitle = u"Не удалось сохранить запись"_s;

    // Two rows change the selection without a recording under way, with opposite results. From
    // recorderStopped to stopped it moves from "a" to "b", the recording that just ended, and the
    // status is said. From done to otherChosen it moves from "b" to "a", and nothing is said
    // although the status text differs too.
    const QList<Change> changes = {
        {"a recording starts", idle, recording, u"Идёт запись"_s},
        {"the recording under way is selected", recording, recordingSelected, {}},
        {"the stop selects it while it saves", recording, stopped, u"Сохраняется…"_s},
        {"the recorder stops a turn before the selection", recording, recorderStopped, {}},
        {"then the selection follows", recorderStopped, stopped, u"Сохраняется…"_s},
        {"the selected recording under way stops", recordingSelected, stopped, u"Сохраняется…"_s},
        {"its saving ends", stopped, saved, u"Только на компьютере"_s},
        {"its transcript is ready", saved, done, u"Готово"_s},
        {"a problem shows", done, problem, u"Нет соединения с сервером"_s},
        {"the same problem stays", problem, problem, {}},
        {"another problem replaces it, same words", problem, another, u"Нет соединения с сервером"_s},
        {"the problem is dismissed", problem, done, {}},
        {"the user chooses another recording", done, otherChosen, {}},
        {"a problem outranks the stop", recording, stoppedWithProblem, u"Не удалось сохранить запись"_s},
        {"nothing changes", idle, idle, {}},
        {"nothing is selected", AnnouncedState{}, AnnouncedState{}, {}},
    };
    // EXPECT and not ASSERT, so one failing row does not hide the rows after it.
    for (const Change &change : changes)
        EXPECT_EQ(announcementFor(change.before, change.after), change.said) << change.what;
}

// The events themselves reach the bridge only with a screen reader on the accessibility bus:
// the AT-SPI road listens for them.
TEST(LiveAnnouncerTest, TheModelsChangesBecomeTheNameOfANotification)
{
    // The harness outlives the engine declared below it, so the model is still there when the QML
    // objects that refer to it are destroyed.
    ModelHarness harness;
    LibraryStore store(harness.libraryRoot());
    Recording recording = store.create(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    recording.duration = 60;
    store.save(recording);
    AppModel &model = harness.start();

    QQmlApplicationEngine engine;
    addModuleImportPath(engine);
    engine.setInitialProperties({{u"appModel"_s, QVariant::fromValue(&model)}});
    engine.loadData(R"(
        import QtQuick
        import Kalvoro.Core
        import Kalvoro.Controls
        Window {
            id: root
            required property AppModel appModel
            width: 200
            height: 100
            visible: true
            LiveAnnouncer { objectName: "announcer"; appModel: root.appModel }
        })");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *announcer = window->findChild<LiveAnnouncer *>(u"announcer"_s);
    ASSERT_TRUE(announcer);
    // Done before the accessible tree is first looked up below.
    switchAccessibilityOn();

    AppModelHarness(model).setProblem(UserFacingError(u"Нет соединения с сервером"_s, u"Проверьте интернет"_s));
    EXPECT_TRUE(waitUntil([&] { return announcer->text() == u"Нет соединения с сервером"_s; }));
    // The lookup goes by the QML objectName, while name() is what would be spoken: the announcer's
    // current words.
    const AccessibleNode node = accessibleNamed(window, u"announcer"_s);
    ASSERT_TRUE(node.iface);
    EXPECT_EQ(node.role(), QAccessible::Notification);
    EXPECT_EQ(node.name(), u"Нет соединения с сервером"_s);

    // Choosing a recording says nothing; the announcer keeps its last words.
    model.setSelectedID(recording.id);
    // Silence can't be waited for. The pause gives a wrong announcement time to appear before the
    // text is compared.
    spin(100ms);
    EXPECT_EQ(announcer->text(), u"Нет соединения с сервером"_s);
    // Words that come quickly wait their turn, each for the hold, in order.
    announcer->setHoldMs(300);
    // Both calls come within one hold of 300 ms, so the second must queue and not overwrite the
    // first. The hold also keeps each text up long enough for the polling below to see it.
    announcer->announce(u"Сохраняется…"_s);
    announcer->announce(u"Только на компьютере"_s);
    QStringList heard;
    EXPECT_TRUE(waitUntil([&] {
        const QString name = accessibleNamed(window, u"announcer"_s).name();
        // Many polls see the same name, so it is noted only when it changes. The first poll still
        // finds the problem's words, which is why three entries are expected after two calls.
        if (heard.isEmpty() || heard.last() != name)
            heard << name;
        return name == u"Только на компьютере"_s;
    }));
    EXPECT_EQ(heard, (QStringList{u"Нет соединения с сервером"_s, u"Сохраняется…"_s, u"Только на компьютере"_s}));
}

} // namespace
