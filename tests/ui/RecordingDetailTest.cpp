// The detail pane's state object with the real model, without a window.

#include "ui/detail/RecordingDetail.h"
#include "app/AppSettings.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

TEST(RecordingDetail, AStoredSpeedOutOfRangeIsClampedForUseAndKeptUntilTheUserChoosesOne)
{
    ModelHarness harness;
    harness.settings.setDouble(SettingsKey::playbackRate, 1e308);
    AppModel &model = harness.start();
    ui::RecordingDetail detail;
    detail.setAppModel(&model);

    EXPECT_EQ(detail.player()->rate(), 2.0);
    EXPECT_EQ(harness.settings.doubleValue(SettingsKey::playbackRate), 1e308);

    detail.player()->setRate(1.25);
    EXPECT_EQ(harness.settings.doubleValue(SettingsKey::playbackRate), 1.25);
}

// The player offers a choice of tracks only when there are two: an import has one.
TEST(RecordingDetail, OffersTheTrackChoiceOnlyForARecordingWithBothTracks)
{
    ModelHarness harness;
    LibraryStore store(harness.libraryRoot());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        bool hasMic, hasSystem, choice;
    };
    QList<std::pair<QString, bool>> made;
    for (const Case &c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        Recording r = store.create(u"Запись"_s, now.addSecs(made.size()));
        r.hasMic = c.hasMic;
        r.hasSystem = c.hasSystem;
        store.save(r);
        made.append({r.id, c.choice});
    }
    AppModel &model = harness.start();
    ui::RecordingDetail detail;
    detail.setAppModel(&model);
    for (const auto &[id, choice] : made) {
        detail.setRecordingId(id);
        EXPECT_EQ(detail.hasBothTracks(), choice) << id.toStdString();
    }
}

} // namespace
