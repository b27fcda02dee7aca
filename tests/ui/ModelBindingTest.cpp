/*
 * Checks how QML-facing objects hold on to a model that can be replaced, unset or destroyed under
 * them. Follower counts the signals that get through a ModelBinding while tests switch models and
 * destroy either side first. A table of adapters then goes through one sequence of property
 * changes, with a spy counting the notifications. The last test applies the same expectations to
 * PaneTranscript, which follows a RecordingDetail and hands on its transcript.
 */
#include "ui/core/ModelBinding.h"
#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "ui/app/RootRoute.h"
#include "ui/banner/ProblemBanner.h"
#include "ui/controls/LiveAnnouncer.h"
#include "ui/detail/PaneTranscript.h"
#include "ui/detail/RecordingDetail.h"
#include "ui/library/ImportListModel.h"
#include "ui/library/LibraryState.h"
#include "ui/library/RecordingListModel.h"
#include "ui/library/RecordingSearch.h"
#include "ui/panel/PanelState.h"
#include "ui/panel/RecentRecordingsModel.h"
#include "ui/settings/AccountState.h"
#include "ui/settings/GeneralSettingsState.h"
#include "ui/settings/KeytermsEditor.h"
#include "ui/signin/SignInState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// An adapter reduced to its hold on the model: it counts what reaches it.
class Follower : public QObject
{
public:
    ui::ModelBinding<Follower> model{this};
    int attached = 0;
    int heard = 0;
    int heardRecorder = 0;

    // Returns whether the model changed, so a caller knows when to notify. The callback makes the
    // connections for the new model, and connections made through the binding are dropped when it
    // moves on.
    bool follow(AppModel *next)
    {
        return model.follow(next, [this](AppModel &now) {
            ++attached;
            // Two signals of the model share one slot, so heard counts both kinds together.
            model.connect({&AppModel::selectedIDChanged, &AppModel::checkedChanged}, &Follower::hear);
            // The recorder is a separate object owned by the model. Connecting it through the
            // binding, and not with a plain QObject::connect, is what lets it be dropped together
            // with the model.
            model.connect(&now.recorder(), &Recorder::lastErrorChanged, [this] { ++heardRecorder; });
        });
    }
    void hear() { ++heard; }
};

TEST(ModelBinding, FollowsOneModelAtATimeAndDropsWhatItHeardBefore)
{
    ModelHarness first;
    ModelHarness second;
    AppModel &a = first.start();
    AppModel &b = second.start();
    Follower follower;

    // None to none: nothing to do, nothing attached.
    EXPECT_FALSE(follower.follow(nullptr));
    EXPECT_EQ(follower.attached, 0);

    ASSERT_TRUE(follower.follow(&a));
    EXPECT_EQ(follower.model.data(), &a);
    EXPECT_EQ(follower.attached, 1);
    // One selection and one checked change make heard 2. The recorder's signal is emitted by hand,
    // so no real recording error is needed.
    a.setSelectedID(u"one"_s);
    a.setChecked({u"one"_s});
    Q_EMIT a.recorder().lastErrorChanged();
    EXPECT_EQ(follower.heard, 2);
    EXPECT_EQ(follower.heardRecorder, 1);

    // The same model again connects nothing twice.
    EXPECT_FALSE(follower.follow(&a));
    EXPECT_EQ(follower.attached, 1);
    a.setSelectedID(u"two"_s);
    // Exactly one more than before: a doubled connection would have made it 4.
    EXPECT_EQ(follower.heard, 3);

    // Another model: the first one, and the objects it owns, are no longer heard.
    ASSERT_TRUE(follower.follow(&b));
    a.setSelectedID(u"three"_s);
    Q_EMIT a.recorder().lastErrorChanged();
    // Neither count moves, although the first model is alive and still emitting.
    EXPECT_EQ(follower.heard, 3);
    EXPECT_EQ(follower.heardRecorder, 1);
    b.setSelectedID(u"one"_s);
    EXPECT_EQ(follower.heard, 4);

    // Unset: nothing is heard, and the model stays usable.
    ASSERT_TRUE(follower.follow(nullptr));
    EXPECT_EQ(follower.model.data(), nullptr);
    b.setSelectedID(u"two"_s);
    EXPECT_EQ(follower.heard, 4);
}

TEST(ModelBinding, AModelDestroyedFirstReadsAsNoneAndAnAdapterDestroyedFirstIsNotCalled)
{
    // On the heap, so that the model and its follower can each be destroyed at a chosen moment.
    auto harness = std::make_unique<ModelHarness>();
    AppModel &model = harness->start();
    auto follower = std::make_unique<Follower>();
    ASSERT_TRUE(follower->follow(&model));

    harness.reset();
    EXPECT_EQ(follower->model.data(), nullptr);
    // The destroyed model already reads as null, so unsetting it is no change.
    EXPECT_FALSE(follower->follow(nullptr));

    // And the other way round: the model outlives its follower.
    ModelHarness kept;
    AppModel &other = kept.start();
    // The same follower takes a new model after its former one died, so the binding is not left
    // stuck on the old pointer.
    ASSERT_TRUE(follower->follow(&other));
    follower.reset();
    other.setSelectedID(u"one"_s); // would reach a destroyed follower if anything were left
    EXPECT_EQ(other.selectedID(), u"one"_s);
}

// Every adapter announces its model once per change: none for the same model twice, and
// one for a model destroyed under it that is then unset (it already reads as none).
struct Adapter
{
    const char *name;
    std::function<std::unique_ptr<QObject>()> make;
    // The signal's name without parentheses. The test looks it up at run time, so adapters that
    // name it differently can share the table.
    const char *notify = "appModelChanged";
};

template <typename T>
Adapter adapter(const char *name, const char *notify = "appModelChanged")
{
    // Makes a new object on each call and hands it over as a QObject, whose virtual destructor
    // lets it be deleted through the base.
    return {name, [] { return std::unique_ptr<QObject>(std::make_unique<T>()); }, notify};
}

TEST(ModelBinding, EveryAdapterAnnouncesEachChangeOfItsModelOnce)
{
    const QList<Adapter> adapters{
        adapter<ui::RecordingDetail>("RecordingDetail"),
        adapter<ui::LibraryState>("LibraryState"),
        adapter<ui::RecordingSearch>("RecordingSearch"),
        adapter<ui::RecordingListModel>("RecordingListModel"),
        adapter<ui::ImportListModel>("ImportListModel"),
        adapter<RootRoute>("RootRoute"),
        adapter<ui::LiveAnnouncer>("LiveAnnouncer"),
        adapter<ui::AccountState>("AccountState"),
        adapter<ui::KeytermsEditor>("KeytermsEditor"),
        adapter<ui::GeneralSettingsState>("GeneralSettingsState", "changed"),
        adapter<ui::SignInState>("SignInState"),
        adapter<ui::PanelState>("PanelState"),
        adapter<ui::RecentRecordingsModel>("RecentRecordingsModel"),
        adapter<ProblemBanner>("ProblemBanner"),
    };
    for (const Adapter &a : adapters) {
        SCOPED_TRACE(a.name);
        // Only the first harness is on the heap, because its model has to die in the middle of the
        // sequence.
        auto first = std::make_unique<ModelHarness>();
        ModelHarness second;
        AppModel *one = &first->start();
        AppModel *two = &second.start();
        const std::unique_ptr<QObject> object = a.make();
        // indexOfSignal() needs the full signature, such as "appModelChanged()", and returns -1
        // for an unknown one. The assertion stops a misspelt name before method() is asked for it.
        const int notify = object->metaObject()->indexOfSignal(QByteArray(a.notify).append("()").constData());
        ASSERT_GE(notify, 0);
        QSignalSpy spy(object.get(), object->metaObject()->method(notify));
        // Goes through the meta-object, so one lambda serves every adapter type without a common
        // base for setAppModel.
        const auto set = [&](AppModel *model) { object->setProperty("appModel", QVariant::fromValue(model)); };

        set(one);
        EXPECT_EQ(object->property("appModel").value<AppModel *>(), one);
        set(one);
        EXPECT_EQ(spy.count(), 1);
        set(two);
        EXPECT_EQ(spy.count(), 2);
        set(one);
        first.reset();
        EXPECT_EQ(object->property("appModel").value<AppModel *>(), nullptr);
        set(nullptr);
        // The count runs 1 for one, still 1 for one again, 2 for two and 3 for the return to one.
        // Neither the destruction nor the unset that follows adds a fourth.
        EXPECT_EQ(spy.count(), 3);
    }
}

// A view of a pane's transcript, reduced to what it is handed.
class TranscriptTaker : public QObject
{
public:
    // The binding is given the method to call when the pane changes. Transcripts arrive
    // separately, through setTranscript().
    ui::PaneTranscript<TranscriptTaker> pane{this, &TranscriptTaker::paneChanged};
    QList<std::optional<Transcript>> taken;
    int paneChanges = 0;

    void setTranscript(const std::optional<Transcript> &transcript) { taken.append(transcript); }
    void paneChanged() { ++paneChanges; }
};

TEST(PaneTranscript, TakesThePanesTranscriptOncePerPaneAndForgetsAPaneDestroyedFirst)
{
    TranscriptTaker taker;
    EXPECT_FALSE(taker.pane.follow(nullptr));
    EXPECT_TRUE(taker.taken.isEmpty());

    auto detail = std::make_unique<ui::RecordingDetail>();
    ASSERT_TRUE(taker.pane.follow(detail.get()));
    EXPECT_EQ(taker.pane.detail(), detail.get());
    // A new pane has no transcript, yet the empty value is handed over, so a view does not keep
    // showing the previous pane's text.
    EXPECT_EQ(taker.taken, (QList<std::optional<Transcript>>{std::nullopt}));
    EXPECT_EQ(taker.paneChanges, 1);
    EXPECT_FALSE(taker.pane.follow(detail.get()));
    EXPECT_EQ(taker.taken.size(), 1);
    EXPECT_EQ(taker.paneChanges, 1);

    Q_EMIT detail->transcriptChanged();
    // The signal alone causes another handover, even though the value is still empty. The pane is
    // the same, so paneChanges stays at 1.
    EXPECT_EQ(taker.taken.size(), 2);

    detail.reset();
    EXPECT_EQ(taker.pane.detail(), nullptr);
    EXPECT_FALSE(taker.pane.follow(nullptr));
    // Losing the pane hands over nothing and reports no pane change; only detail() turns null.
    EXPECT_EQ(taker.taken.size(), 2);
    EXPECT_EQ(taker.paneChanges, 1);
}

} // namespace
