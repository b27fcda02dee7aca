// The detail pane's transcript and summary: building the segment rows of a 3-hour meeting
// beside merely copying its segments; the rows alive in the transcript view once it is shown;
// splitting and styling a 500-line summary beside merely splitting it into lines.
//
// Needs a display for BM_TranscriptViewOpen: run it under xvfb-run (see bench/README.md).

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "markdown/MarkdownBlocks.h"
#include "support/AppModelHarness.h"
#include "ui/QmlModules.h"
#include "ui/detail/TranscriptModel.h"
#include "ui/theme/Palette.h"
#include "ui/theme/Speakers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kalvoro;
using namespace kalvoro::test;

namespace {

// Sets out work on synthetic data whose sizes are fixed here, so a benchmark and its floor run on
// identical input. longMeeting() feeds the model, copy, position and view benchmarks, while
// longSummary() and highlights() feed the Markdown one and must agree on speaker names. Input is
// built before the timed loops, and main() creates the Qt application before running anything,
// because the view benchmark opens a real window.
constexpr int kSegments = 3000;
constexpr int kSpeakers = 6;
constexpr int kSummaryLines = 500;

// Three hours in 3,000 segments of 3.6 s, six speakers taking turns.
Transcript longMeeting()
{
    Transcript t;
    t.id = QStringLiteral("t1");
    t.status = TranscriptStatus::done;
    for (int s = 0; s < kSpeakers; ++s)
        t.speakers.append({QStringLiteral("speaker_%1").arg(s), QStringLiteral("Участник %1").arg(s + 1), s == 0});
    // Segment i starts at i * 3.6 s and lasts 3.5 s, leaving a gap of 0.1 s. The last one, i =
    // 2999, runs from 10796.4 to 10799.9 s, just inside the 10800 s that BM_TranscriptViewOpen
    // stores as the recording's duration.
    for (int i = 0; i < kSegments; ++i) {
        const double start = i * 3.6;
        // Since 7 % 6 is 1, the speaker index steps 0, 1, 2, … 5, 0, so neighbouring segments
        // always differ in speaker. The id must keep the form used in the speakers list above.
        t.segments.append({QStringLiteral("speaker_%1").arg((i * 7) % kSpeakers), start, start + 3.5,
                           QStringLiteral("Реплика номер %1: обсуждаем сроки, задачи и кто за что отвечает "
                                          "до следующей встречи.")
                               .arg(i)});
    }
    return t;
}

void BM_TranscriptModelBuild(benchmark::State &state)
{
    const Transcript transcript = longMeeting();
    for (auto _ : state) {
        // A fresh model in each iteration makes every build start from empty; its destruction is
        // timed too.
        ui::TranscriptModel model;
        model.setTranscript(transcript);
        benchmark::DoNotOptimize(model.count());
    }
    state.counters["segments"] = kSegments;
}

// The floor: one copy of every segment with a name and a style looked up per speaker.
void BM_CopySegments(benchmark::State &state)
{
    const Transcript transcript = longMeeting();
    for (auto _ : state) {
        std::vector<Segment> copy(transcript.segments.cbegin(), transcript.segments.cend());
        benchmark::DoNotOptimize(copy.data());
    }
}

// One position report while playing: the rows whose highlight changes.
void BM_TranscriptPositionTick(benchmark::State &state)
{
    ui::TranscriptModel model;
    model.setTranscript(longMeeting());
    model.setPlaying(true);
    double position = 0;
    for (auto _ : state) {
        // At 3.6 s a segment, steps of 0.25 s give about 14 reports per segment, so the average is
        // dominated by reports that cross no segment boundary.
        position += 0.25;
        model.setPosition(position);
    }
}

// Opens the pane of a 3-hour transcript and counts the rows built for it.
void BM_TranscriptViewOpen(benchmark::State &state)
{
    ModelHarness harness;
    LibraryStore store(harness.libraryRoot());
    Recording recording = store.create(QStringLiteral("Три часа"), QDateTime::currentDateTimeUtc());
    recording.duration = kSegments * 3.6;
    store.save(recording);
    AppModel &model = harness.start();
    Transcript transcript = longMeeting();
    // The ids link the data: the remote list is keyed by recording id, its item names the
    // transcript id, and the transcripts are keyed by that. The pane is given only the recording
    // id.
    transcript.clientRecordingId = recording.id;
    TranscriptListItem item;
    item.id = transcript.id;
    item.clientRecordingId = recording.id;
    item.status = TranscriptStatus::done;
    AppModelHarness(model).setRemote({{recording.id, item}});
    AppModelHarness(model).setTranscripts({{transcript.id, transcript}});

    double rows = 0;
    double onScreen = 0;
    double cacheBuffer = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A new engine per iteration puts loading the QML into the measured time along with
        // building the pane.
        QQmlApplicationEngine engine;
        addModuleImportPath(engine);
        // Must come before loadData(), since the root object declares both properties as required
        // and cannot be created without them.
        engine.setInitialProperties(
            {{QStringLiteral("appModel"), QVariant::fromValue(&model)}, {QStringLiteral("recordingID"), recording.id}});
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            import Kalvoro.Core
            import Kalvoro.Detail
            ApplicationWindow {
                id: window
                required property AppModel appModel
                required property string recordingID
                width: 1000
                height: 760
                visible: true
                RecordingDetailView {
                    anchors.fill: parent
                    appModel: window.appModel
                    recordingID: window.recordingID
                }
            })");
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window) {
            state.SkipWithError("the window did not load");
            return;
        }
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        // wait() runs the event loop, which the window needs to be shown and drawn; it gives up
        // after 10 s.
        if (!swapped.wait(10'000)) {
            state.SkipWithError("no frame");
            return;
        }
        // The manual time ends at the first swapped frame, so the counting and teardown below stay
        // out of it.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);

        auto *list = window->findChild<QQuickItem *>(QStringLiteral("transcriptList"));
        if (!list) {
            state.SkipWithError("no transcript list");
            return;
        }
        // The rows are visual children of the list's content item, which can hold other items as
        // well, hence the filter on the object name.
        auto *content = list->property("contentItem").value<QQuickItem *>();
        QList<QQuickItem *> built;
        for (QQuickItem *child : content->childItems())
            if (child->objectName() == QStringLiteral("transcriptRow"))
                built << child;
        rows = static_cast<double>(built.size());
        // The first row stands for all when estimating how many fit: a 600 px list with a pitch of
        // 58 px gives 10.3, rounded up to 11. With no rows the pitch falls back to 1, which avoids
        // reading first() from an empty list.
        const double rowPitch = built.isEmpty() ? 1 : built.first()->height() + list->property("spacing").toDouble();
        onScreen = std::ceil(list->height() / rowPitch);
        cacheBuffer = list->property("cacheBuffer").toDouble();
        state.PauseTiming();
        // The window goes while its engine still exists; the engine follows at the end of the
        // iteration.
        delete window;
        state.ResumeTiming();
    }
    // Each iteration overwrites these values, so the counters show the last opening.
    state.counters["rows_built"] = rows;
    state.counters["rows_on_screen"] = onScreen;
    state.counters["cache_buffer_px"] = cacheBuffer;
    state.counters["segments"] = kSegments;
}

// A summary as the service writes them: headings, tasks, bullets and paragraphs naming the
// speakers, with inline styles.
QString longSummary()
{
    QString md;
    for (int i = 0; i < kSummaryLines; ++i) {
        const QString name = QStringLiteral("Участник %1").arg(i % kSpeakers + 1);
        // Five kinds of line against six speakers: every kind meets every name within 30 lines.
        // For i = 7 this gives a ticked task (7 % 5 = 2) for speaker 2 (7 % 6 + 1).
        switch (i % 5) {
        case 0:
            md += QStringLiteral("## Тема %1\n\n").arg(i);
            break;
        case 1:
            md += QStringLiteral("- [ ] %1: подготовить **отчёт** к `пятнице`\n").arg(name);
            break;
        case 2:
            md += QStringLiteral("- [x] %1 согласовал план с *командой*\n").arg(name);
            break;
        case 3:
            md += QStringLiteral("* %1 предложил [черновик](https://example.org/doc/%2)\n").arg(name).arg(i);
            break;
        default:
            md += QStringLiteral("%1 и Участник 2 обсудили сроки; решили вернуться к вопросу на следующей неделе.\n")
                      .arg(name);
            break;
        }
    }
    return md;
}

QList<MarkdownBlocks::Highlight> highlights()
{
    QList<MarkdownBlocks::Highlight> out;
    // The names must be spelled as in longSummary() to be found in its text. Four colours serve
    // six speakers, so the fifth and sixth reuse the first two.
    for (int s = 0; s < kSpeakers; ++s)
        out.append({QStringLiteral("Участник %1").arg(s + 1), Palette::others[s % 4].fg.resolve(false)});
    return out;
}

void BM_SummaryBlocksAndInline(benchmark::State &state)
{
    const QString md = longSummary();
    const QList<MarkdownBlocks::Highlight> names = highlights();
    for (auto _ : state) {
        for (const MarkdownBlocks::Block &block : MarkdownBlocks::blocks(md)) {
            // Headings are parsed but not styled here, so 100 of the 500 lines add only
            // block-splitting cost.
            if (block.kind == MarkdownBlocks::Block::Kind::heading)
                continue;
            benchmark::DoNotOptimize(
                MarkdownBlocks::richText(MarkdownBlocks::inlineRuns(block.text, names), names, {Qt::blue}));
        }
    }
    state.counters["lines"] = kSummaryLines;
}

// The floor: the same text split into lines and each line copied.
void BM_SummarySplitLines(benchmark::State &state)
{
    const QString md = longSummary();
    // Skipping empty parts drops the blank line after each heading, leaving 500 lines; the split
    // yields views, so toString() makes the only copies of text.
    for (auto _ : state)
        for (const QStringView line : QStringView(md).split(u'\n', Qt::SkipEmptyParts))
            benchmark::DoNotOptimize(line.toString());
}

BENCHMARK(BM_TranscriptModelBuild)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_CopySegments)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_TranscriptPositionTick)->Unit(benchmark::kMicrosecond);
// UseManualTime() makes the reported figure the one passed to SetIterationTime(); the count is
// fixed at three because each iteration opens a whole window.
BENCHMARK(BM_TranscriptViewOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SummaryBlocksAndInline)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_SummarySplitLines)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before any window is created, and it supplies the event loop that the wait for
    // a frame runs on.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
