#pragma once

// The application's windows over the real model on a private sound server, so that it can
// record for real.

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "support/pulse/PulseSandbox.h"
#include "ui/WindowHelpers.h"
#include "ui/app/AppScene.h"
#include "ui/theme/Appearance.h"

#include <QQuickWindow>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace kalvoro::test {

class SoundSceneFixture : public ::testing::Test
{
protected:
    // Starts a sound server from `script` (see PulseSandbox) and the model's home on it.
    // Call under ASSERT_NO_FATAL_FAILURE.
    void startSound(const QStringList &script)
    {
        sandbox = std::make_unique<kalvoro::testing::PulseSandbox>(script);
        QString error;
        ASSERT_TRUE(sandbox->start(&error)) << error.toStdString();
        harness = std::make_unique<ModelHarness>(sandbox->server());
    }

    // Starts the model and loads the scene; shows no window of its own accord.
    void openScene(AppScene::Options options)
    {
        model = &harness->start();
        appearance = std::make_unique<Appearance>(harness->settings, nullptr);
        scene = std::make_unique<AppScene>(*model, *appearance, options);
        ASSERT_TRUE(scene->load());
    }

    // A recording still running is stopped before the scene, the model and the sound server go.
    void TearDown() override
    {
        if (model && model->isRecording())
            model->stopRecording();
        scene.reset();
        appearance.reset();
        harness.reset();
    }

    bool click(const QString &name) { return clickNamed(window, name); }

    std::unique_ptr<kalvoro::testing::PulseSandbox> sandbox;
    std::unique_ptr<ModelHarness> harness;
    AppModel *model = nullptr;
    std::unique_ptr<Appearance> appearance;
    std::unique_ptr<AppScene> scene;
    QQuickWindow *window = nullptr;
};

} // namespace kalvoro::test
