// The detail pane's state object with the real model, without a window.

#include "ui/detail/RecordingDetail.h"
#include "app/AppSettings.h"
#include "app/ModelHarness.h"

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

} // namespace
