// The library window over 10 000 recordings: from constructing the model and the window to
// the window's first frame, beside the same on an empty library and beside LibraryStore::list
// of the same library; and what one recording's status change costs the row model.
//
// Needs a display: run it under xvfb-run (see bench/README.md).

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/AppModelHarness.h"
#include "ui/QmlModules.h"
#include "ui/library/RecordingListModel.h"

#include "RatioReporter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <utility>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kRecordings = 10'000;
// A library that fills the sidebar: the window then builds and draws the same rows as with
// 10 000, so the difference between the two is what the size of the library costs.
constexpr int kScreenful = 20;

// One harness per library size, its library written once by the store itself.
ModelHarness &harnessWith(int recordings)
{
    static std::map<int, std::unique_ptr<ModelHarness>> harnesses;
    auto &h = harnesses[recordings];
    if (!h) {
        h = std::make_unique<ModelHarness>();
        LibraryStore store(h->libraryRoot());
        const QDateTime start(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC);
        for (int i = 0; i < recordings; ++i) {
            Recording r = store.create(QStringLiteral("Встреча команды %1").arg(i), start.addSecs(3600LL * i));
            r.duration = 60 + (i * 7919) % 5400;
            r.hasMic = true;
            r.hasSystem = true;
            store.save(r);
            // Compressed tracks, as a finished library has them: the start-up scan reads
            // their first bytes.
            for (const QString &url :
                 {store.micPath(r).chopped(3) + u"m4a"_s, store.systemPath(r).chopped(3) + u"m4a"_s}) {
                QFile track(url);
                if (track.open(QIODevice::WriteOnly))
                    track.write(QByteArray("\0\0\0\x1c"
                                           "ftypM4A ",
                                           12));
            }
        }
    }
    return *h;
}

// Forgets which folders the start-up scan found finished, as on the first start of a
// version that keeps that record, or after the record was lost.
void forgetCheckedFolders(const ModelHarness &harness)
{
    QFile::remove(harness.libraryRoot() + u'/' + QLatin1StringView(LibraryStore::checkedRecordName));
}

// Leaves the record a first start makes; folders written within the last seconds would not
// be kept in it.
void rememberCheckedFolders(const ModelHarness &harness)
{
    QThread::sleep(2);
    LibraryStore(harness.libraryRoot()).probeTracks();
}

// Arg 1: whether the start-up scan's record of finished folders is there (the usual start).
void BM_WindowFirstFrame(benchmark::State &state)
{
    ModelHarness &harness = harnessWith(static_cast<int>(state.range(0)));
    const bool remembered = state.range(1) != 0;
    if (remembered)
        rememberCheckedFolders(harness);
    for (auto _ : state) {
        state.PauseTiming();
        harness.model.reset();
        if (!remembered)
            forgetCheckedFolders(harness);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        AppModel &model = harness.start();
        QQmlApplicationEngine engine;
        addModuleImportPath(engine);
        engine.setInitialProperties({{QStringLiteral("appModel"), QVariant::fromValue(&model)}});
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            import Kalvoro.Core
            import Kalvoro.Library
            ApplicationWindow {
                id: window
                required property AppModel appModel
                width: 1200
                height: 760
                visible: true
                LibraryView {
                    anchors.fill: parent
                    appModel: window.appModel
                }
            })");
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window) {
            state.SkipWithError("the window did not load");
            return;
        }
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        if (!swapped.wait(10'000)) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
    state.counters["recordings"] = static_cast<double>(state.range(0));
}

// The model alone: its start reads the library and looks for raw tracks left to compress.
void BM_ModelStart(benchmark::State &state)
{
    ModelHarness &harness = harnessWith(kRecordings);
    for (auto _ : state) {
        state.PauseTiming();
        harness.model.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(&harness.start());
    }
}

void BM_UnfinalizedScan(benchmark::State &state)
{
    LibraryStore store(harnessWith(kRecordings).libraryRoot());
    const QList<Recording> all = store.list();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.unfinalizedIDs(all));
}

// The reading half of that scan, as the model's start runs it beside `list`; arg 1: with
// the record of finished folders a previous start left.
void BM_TrackProbe(benchmark::State &state)
{
    ModelHarness &harness = harnessWith(kRecordings);
    LibraryStore store(harness.libraryRoot());
    const bool remembered = state.range(0) != 0;
    if (remembered)
        rememberCheckedFolders(harness);
    for (auto _ : state) {
        if (!remembered) {
            state.PauseTiming();
            forgetCheckedFolders(harness);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(store.probeTracks());
    }
}

void BM_LibraryList(benchmark::State &state)
{
    const LibraryStore store(harnessWith(kRecordings).libraryRoot());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.list());
}

// One recording starts and stops uploading (toggled per iteration), or its service record
// changes: what the row model does with it, and the signals it sends.
void BM_StatusChange(benchmark::State &state)
{
    ModelHarness &harness = harnessWith(kRecordings);
    AppModel &model = harness.model ? *harness.model : harness.start();
    // Arg 2: the same service change with no row model attached, the model's own share.
    ui::RecordingListModel rows;
    if (state.range(0) != 2)
        rows.setAppModel(&model);
    const Recording &target = model.recordings().at(kRecordings / 2);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    const bool remote = state.range(0) >= 1;
    // Every recording transcribed, as after a sync pass over a long history.
    QHash<QString, TranscriptListItem> all;
    for (const Recording &r : model.recordings()) {
        TranscriptListItem item;
        item.id = QStringLiteral("tr-") + r.id;
        item.clientRecordingId = r.id;
        item.status = TranscriptStatus::done;
        all.insert(r.id, item);
    }
    if (remote)
        AppModelHarness(model).setRemote(all);
    changed.clear();
    bool on = false;
    for (auto _ : state) {
        on = !on;
        if (remote) {
            // A fresh list from the service: equal records, but not the same copy.
            state.PauseTiming();
            QHash<QString, TranscriptListItem> next = all;
            next.detach();
            next[target.id].status = on ? TranscriptStatus::processing : TranscriptStatus::done;
            state.ResumeTiming();
            AppModelHarness(model).setRemote(next);
        } else {
            AppModelHarness(model).setUploading(on ? QSet<QString>{target.id} : QSet<QString>{});
        }
    }
    state.counters["dataChanged_per_change"] =
        benchmark::Counter(static_cast<double>(changed.size()) / static_cast<double>(state.iterations()));
    state.counters["resets"] = static_cast<double>(reset.size());
    state.SetLabel(state.range(0) == 2 ? "service record, no row model" : remote ? "service record" : "uploading set");
    // Leave the model as found: an uploading recording hides its service status.
    AppModelHarness(model).setUploading({});
    AppModelHarness(model).setRemote({});
}

BENCHMARK(BM_WindowFirstFrame)
    ->Args({0, 1})
    ->Args({kScreenful, 1})
    ->Args({kRecordings, 1})
    ->Args({kRecordings, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_ModelStart)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_UnfinalizedScan)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_TrackProbe)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LibraryList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StatusChange)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    kalvoro::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Medians in milliseconds, the unit of all three.
    const auto list = reporter.median("BM_LibraryList");
    const auto full = reporter.median("BM_WindowFirstFrame/10000/1");
    for (const auto &[against, name] : {std::pair{"an empty library", "BM_WindowFirstFrame/0/1"},
                                        std::pair{"a screenful of recordings", "BM_WindowFirstFrame/20/1"}}) {
        const auto base = reporter.median(name);
        if (list && full && base)
            std::printf(
                "first frame, 10 000 recordings against %s: %.0f ms more, %.2f x LibraryStore::list (%.0f ms)\n",
                against, *full - *base, (*full - *base) / *list, *list);
    }
    return 0;
}
