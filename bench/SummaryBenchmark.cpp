// The summary tab from loading its view to the first frame, and the peak resident memory
// that takes, for a summary of 5 lines beside ones nobody would read to the end: a 1 MiB
// summary, a table of 10,000 rows and a single paragraph of 6 MiB.
//
// Needs a display: run it under xvfb-run (see bench/README.md).

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/AppModelHarness.h"
#include "ui/QmlModules.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>

using namespace kalvoro;
using namespace kalvoro::test;

namespace {

// Names wrap around at this count, so indexes 0 and 6 give the same speaker. `libraryWith`
// registers exactly these names, which keeps every name in the generated summaries a speaker of
// the transcript.
constexpr int kSpeakers = 6;

QString speaker(int i)
{
    return QStringLiteral("Участник %1").arg(i % kSpeakers + 1);
}

QString fiveLines()
{
    return QStringLiteral("## Кратко\n%1 и %2 обсудили сроки релиза.\n## Задачи\n- [ ] %1: заметки к **пятнице**\n"
                          "- [x] %2: [план](https://example.org/plan)\n")
        .arg(speaker(0), speaker(1));
}

// Headings, tasks, bullets and paragraphs naming the speakers, repeated to 1 MiB of UTF-8.
QString oneMebibyte()
{
    // The line index runs on across chunks and picks the kind of line by `i % 5` and the speaker
    // by `i % 6`. Index 7, for example, gives a ticked task for "Участник 2". As 5 and 6 share no
    // factor, every speaker turns up in every kind of line within 30 lines.
    QString md;
    // The size is checked once per 100 lines because each check converts the whole text to UTF-8.
    // The result therefore passes 1 MiB by less than one chunk.
    for (int i = 0; md.toUtf8().size() < (1 << 20);) {
        QString chunk;
        for (int j = 0; j < 100; ++j, ++i) {
            switch (i % 5) {
            case 0:
                chunk += QStringLiteral("## Тема %1\n").arg(i);
                break;
            case 1:
                chunk += QStringLiteral("- [ ] %1: подготовить **отчёт** к `пятнице`\n").arg(speaker(i));
                break;
            case 2:
                chunk += QStringLiteral("- [x] %1 согласовал план с *командой*\n").arg(speaker(i));
                break;
            case 3:
                chunk +=
                    QStringLiteral("* %1 предложил [черновик](https://example.org/doc/%2)\n").arg(speaker(i)).arg(i);
                break;
            default:
                chunk += QStringLiteral("%1 и %2 обсудили сроки; решили вернуться к вопросу позже.\n")
                             .arg(speaker(i), speaker(i + 1));
                break;
            }
        }
        md += chunk;
    }
    return md;
}

QString tableRows()
{
    QString md = QStringLiteral("| Кто | Что | Срок |\n|---|---|---|\n");
    // The day stays between 1 and 28: row 27 ends in "28.12" and row 28 starts again at "1.12".
    for (int i = 0; i < 10'000; ++i)
        md += QStringLiteral("| %1 | задача %2 | %3.12 |\n").arg(speaker(i)).arg(i).arg(i % 28 + 1);
    return md;
}

QString oneParagraph()
{
    // The sentence has no line break, so its repeats stay one paragraph. Its 42 characters take 73
    // bytes, as spaces, digit and punctuation need one each; the loop's 3,670,016 characters thus
    // come to about 6.1 MiB.
    const QString sentence = QStringLiteral("Участник 1 сказал, что всё идёт по плану. ");
    QString md;
    md.reserve(7 << 20);
    while (md.size() < (7 << 20) / 2) // UTF-8 Cyrillic: two bytes a character
        md += sentence;
    return md;
}

// Returns the first number after the field name, so "VmRSS:   2048 kB" gives 2048. The name must
// include its colon. The result is -1 when the file can't be opened or has no such line.
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Writing 5 makes Linux lower the process's peak resident size, VmHWM, to its current one. If the
// file can't be opened, the earlier peak stays in force.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// `model` refers to what `harness.start()` returned, so it must not be used once the harness is
// gone.
struct Library
{
    ModelHarness harness;
    AppModel *model = nullptr;
    Recording recording;
};

// One model holding one done transcript with this summary.
std::unique_ptr<Library> libraryWith(const QString &summary)
{
    auto library = std::make_unique<Library>();
    LibraryStore store(library->harness.libraryRoot());
    // The recording is saved before the model starts. Its id then ties everything together: the
    // transcript and the list item both carry it, and the remote list is keyed by it, while
    // transcripts are keyed by their own id.
    library->recording = store.create(QStringLiteral("Саммари"), QDateTime::currentDateTimeUtc());
    library->recording.duration = 60;
    store.save(library->recording);
    library->model = &library->harness.start();
    Transcript t;
    t.id = QStringLiteral("t1");
    t.status = TranscriptStatus::done;
    t.clientRecordingId = library->recording.id;
    for (int s = 0; s < kSpeakers; ++s)
        t.speakers.append({QStringLiteral("speaker_%1").arg(s), speaker(s), s == 0});
    t.segments.append({QStringLiteral("speaker_0"), 0, 60, QStringLiteral("Реплика")});
    t.summary.status = SummaryStatus::done;
    t.summary.textMd = summary;
    TranscriptListItem item;
    item.id = t.id;
    item.clientRecordingId = library->recording.id;
    item.status = TranscriptStatus::done;
    AppModelHarness(*library->model).setRemote({{library->recording.id, item}});
    AppModelHarness(*library->model).setTranscripts({{t.id, t}});
    return library;
}

// Walks the visual tree depth first, starting with the item itself, which must not be null. It
// compares object names only, not visibility.
bool shows(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), [&](QQuickItem *child) { return shows(child, name); });
}

// Loads the summary tab; the time to its first frame, or a negative number when it fails.
double firstFrame(Library &library)
{
    QElapsedTimer timer;
    timer.start();
    // A new engine for each call puts its creation and the loading of the document inside the
    // measured time.
    QQmlApplicationEngine engine;
    addModuleImportPath(engine);
    // The window declares these properties as required, so they have to be set before the document
    // is loaded.
    engine.setInitialProperties({{QStringLiteral("appModel"), QVariant::fromValue(library.model)},
                                 {QStringLiteral("recordingID"), library.recording.id}});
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
            RecordingDetail {
                id: current
                appModel: window.appModel
                recordingID: window.recordingID
            }
            SummaryView {
                anchors.fill: parent
                detail: current
            }
        })");
    // A failed load leaves no root object and so a null window. Being declared after the engine,
    // the window is destroyed before it.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(engine.rootObjects().value(0)));
    if (!window)
        return -1;
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    // Waiting runs the event loop that lets the window draw, for ten minutes at most.
    if (!swapped.wait(600'000))
        return -1;
    // The clock is read before the tree is searched, which keeps the search out of the result. A
    // frame without a "markdownBlock" item counts as a failure, since it shows no summary.
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!shows(window->contentItem(), QStringLiteral("markdownBlock")))
        return -1;
    return seconds;
}

void summaryTab(benchmark::State &state, QString (*summary)())
{
    const QString text = summary();
    std::unique_ptr<Library> library = libraryWith(text);
    // A first load brings in the QML types and the fonts, which every later one shares.
    if (firstFrame(*libraryWith(fiveLines())) < 0) {
        state.SkipWithError("the summary tab did not show");
        return;
    }
    double peakMiB = 0;
    double growthMiB = 0;
    for (auto _ : state) {
        // Freed heap pages go back to the system first, so memory left from the previous load
        // doesn't hide growth in this one. The peak is reset next, and only then is the starting
        // size read.
        malloc_trim(0);
        resetPeak();
        const long before = statusKiB("VmRSS:");
        const double seconds = firstFrame(*library);
        if (seconds < 0) {
            state.SkipWithError("the summary tab did not show");
            return;
        }
        state.SetIterationTime(seconds);
        // The window is already gone here, but VmHWM still holds the highest point of the load.
        // Starting at 204,800 KiB and peaking at 512,000 gives a peak of 500 MiB and a growth of
        // 300; the counters keep the largest of each over the iterations.
        const long peak = statusKiB("VmHWM:");
        peakMiB = std::max(peakMiB, static_cast<double>(peak) / 1024);
        growthMiB = std::max(growthMiB, static_cast<double>(peak - before) / 1024);
    }
    state.counters["summary_KiB"] = static_cast<double>(text.toUtf8().size()) / 1024;
    state.counters["peak_rss_MiB"] = peakMiB;
    state.counters["growth_MiB"] = growthMiB;
}

// Manual time reports what `SetIterationTime` was given, leaving out the trimming, the /proc reads
// and the teardown of the window.
BENCHMARK_CAPTURE(summaryTab, five_lines, fiveLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(summaryTab, one_MiB, oneMebibyte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(summaryTab, table_10000_rows, tableRows)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(summaryTab, paragraph_6_MiB, oneParagraph)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // The application object comes first because windows need it, and it takes Qt's own options
    // out of `argv` before the benchmark library parses the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
