/*
 * Scripts a small service around one transcript, `served`, and gives tests the means to open the
 * pane, act on it and read its rows. open() fixes the order: the recording is saved and `served`
 * filled, then the tokens are written and the model started, and the QML is loaded only once the
 * model has the transcript. Handlers that read or change `served` hold `mutex`, and a test that
 * touches it after open() must do the same. A rename or summary request changes `served`, so later
 * requests see the result.
 */
#pragma once

// The detail pane of one recording in a window, with the real model signed in to a scripted
// loopback service that keeps one transcript.

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "ui/QmlModules.h"
#include "ui/ScriptedService.h"
#include "ui/WindowHelpers.h"
#include "ui/theme/Palette.h"
#include "ui/theme/Theme.h"
#include "json/JsonSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace kalvoro::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TranscriptFixture : public ::testing::Test
{
protected:
    LoopbackHttpServer server;
    ModelHarness harness;
    std::mutex mutex;
    Transcript served;
    Recording recording;
    AppModel *model = nullptr;
    // Declared after the harness and so destroyed before it: the QML objects go while the model
    // they are bound to still exists.
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    TranscriptFixture()
    {
        harness.useServer(server.url("/v1"));
        server.on("GET", "/v1/me", [](const RecordedRequest &) { return approvedUser(); });
        server.on("GET", "/v1/transcripts", [this](const RecordedRequest &) {
            std::lock_guard lock(mutex);
            return transcriptList({served});
        });
        server.on("GET", "/v1/transcripts/t1", [this](const RecordedRequest &) {
            std::lock_guard lock(mutex);
            return ScriptedResponse::json(str(json::encode(served)));
        });
        // Only speaker labels are taken from the patch. Speakers are matched by id, an unknown id
        // changes nothing, and a patch without speakers leaves every label alone. The answer is
        // the whole transcript.
        server.on("PATCH", "/v1/transcripts/t1", [this](const RecordedRequest &request) {
            std::lock_guard lock(mutex);
            const auto patch = json::decode<TranscriptPatch>(QByteArray::fromStdString(request.body));
            for (const auto &s : patch.speakers.value_or(QList<TranscriptPatch::SpeakersPayloadPayload>{}))
                for (Speaker &speaker : served.speakers)
                    if (speaker.id == s.id)
                        speaker.label = s.label;
            return ScriptedResponse::json(str(json::encode(served)));
        });
        // The summary stays queued until a test changes `served` itself.
        server.on("POST", "/v1/transcripts/t1/summary", [this](const RecordedRequest &) {
            std::lock_guard lock(mutex);
            served.summary.status = SummaryStatus::queued;
            return ScriptedResponse::json(str(json::encode(served)), 202);
        });
    }

    static Transcript meeting()
    {
        Transcript t;
        t.id = u"t1"_s;
        t.title = u"Планёрка"_s;
        t.status = TranscriptStatus::done;
        t.language = u"ru"_s;
        // One name begins with the other, and the last segment mentions both, so a search for
        // "Анна" alone would also hit "Анна-Мария".
        t.speakers = {{u"s1"_s, u"Вы"_s, true}, {u"s2"_s, u"Анна"_s, false}, {u"s3"_s, u"Анна-Мария"_s, false}};
        // The segment by "ghost" has no entry among the speakers. The last one ends at 50, the
        // duration open() gives the recording.
        t.segments = {{u"s1"_s, 0, 6, u"Добрый день, начнём с итогов недели."_s},
                      {u"s2"_s, 6, 14, u"Релиз ушёл в среду, жалоб пока нет."_s},
                      {u"s3"_s, 14, 30, u"По дизайну осталось два экрана: настройки и список записей."_s},
                      {u"ghost"_s, 30, 33, u"Извините, я опоздал."_s},
                      {u"s1"_s, 33, 50, u"Хорошо. Тогда Анна готовит заметки к релизу, Анна-Мария — экраны."_s}};
        return t;
    }

    // Signs in with the service holding `transcript` and shows its recording's pane;
    // `prepare` may give the recording its tracks first.
    void open(Transcript transcript, const std::function<void(Recording &, LibraryStore &)> &prepare = {})
    {
        LibraryStore store(harness.libraryRoot());
        recording = store.create(u"Планёрка"_s, QDateTime::currentDateTimeUtc().addSecs(-3600));
        recording.duration = 50;
        // This runs before the save, so what `prepare` changes in the recording is stored with it.
        if (prepare)
            prepare(recording, store);
        store.save(recording);
        // The id exists only once the store has created the recording. It ties the served
        // transcript to that recording.
        transcript.clientRecordingId = recording.id;
        transcript.startedAt = recording.startedAt;
        transcript.createdAt = recording.startedAt;
        {
            std::lock_guard lock(mutex);
            served = transcript;
        }
        // The tokens must be in place before the model starts, so that it comes up signed in.
        harness.writeTokens(server.url("/v1"));
        model = &harness.start();
        ASSERT_TRUE(waitUntil([&] { return model->transcript(recording).has_value(); }));

        addModuleImportPath(engine);
        // The root object declares both properties as required, so they have to be set before
        // loading or it would not be created.
        engine.setInitialProperties({{u"appModel"_s, QVariant::fromValue(model)}, {u"recordingID"_s, recording.id}});
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            import Kalvoro.Core
            import Kalvoro.Theme
            import Kalvoro.Detail
            ApplicationWindow {
                id: window
                required property AppModel appModel
                required property string recordingID
                width: 900
                height: 640
                visible: true
                color: Theme.surface
                RecordingDetailView {
                    anchors.fill: parent
                    appModel: window.appModel
                    recordingID: window.recordingID
                }
            })");
        // loadData() returns nothing, so a QML error shows up here as a missing root object.
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        spin(100ms);
    }

    void click(QQuickItem *item) { QTest::mouseClick(window, Qt::LeftButton, {}, centre(item)); }

    // The key code is 0 and only the text is carried, so Cyrillic needs no keyboard layout. The
    // events go to the window, which passes them to the item with focus, so a field must have
    // focus first.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
        }
    }

    QList<QQuickItem *> visible(const QString &name)
    {
        QList<QQuickItem *> items;
        collect(window->contentItem(), name, items);
        return items;
    }

    // The transcript rows in list order.
    QList<QQuickItem *> rows()
    {
        QList<QQuickItem *> found = visible(u"transcriptRow"_s);
        // Items are found in the order of the item tree, which need not be the order of the list,
        // so each row's own index decides.
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->property("index").toInt() < b->property("index").toInt();
        });
        return found;
    }

    // The transcript area must be on screen, so call this only after open().
    QObject *segments() { return findVisible(window, u"transcriptArea"_s)->property("segments").value<QObject *>(); }

    // The theme is a singleton of this engine and is looked up there. If the lookup finds none,
    // nothing changes.
    void setDark(bool dark)
    {
        if (auto *theme = engine.singletonInstance<Theme *>(qmlTypeId("Kalvoro.Theme", 1, 0, "Theme")))
            theme->setDark(dark);
    }
};

} // namespace kalvoro::test
