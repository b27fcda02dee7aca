/*
 * Feeds arbitrary bytes through block splitting, inline styling and rich text output, and reports
 * the first broken rule as text. Each block passes through the stages in turn, so the runs are
 * checked before the HTML made from them. The fuzzer entry point at the end is compiled only with
 * its macro and turns a reported failure into an abort.
 */
#include "MarkdownFuzz.h"

#include "markdown/MarkdownBlocks.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kalvoro::fuzz {

namespace {

QString checkRichText(const QString &html)
{
    // Text that was escaped holds "&lt;" and cannot match. A bare "<!" or "<B" matches with an
    // empty name, which is not in the list, so it fails too.
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z]*)"));
    static const QStringList allowed = {QStringLiteral("a"), QStringLiteral("span"), QStringLiteral("b"),
                                        QStringLiteral("i"), QStringLiteral("s"),    QStringLiteral("code")};
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!allowed.contains(match.captured(2)))
            return QStringLiteral("unexpected markup at %1 in %2").arg(match.capturedStart()).arg(html);
    }
    return {};
}

} // namespace

QString checkMarkdown(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // Names from the input itself, so that they do occur: its first words, and an empty one.
    QList<MarkdownBlocks::Highlight> highlights = {{QString(), Qt::red}};
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts).mid(0, 4))
        highlights.append({word.left(12), Qt::blue});

    for (const MarkdownBlocks::Block &block : MarkdownBlocks::blocks(text)) {
        if (block.text.contains(u'\n'))
            return QStringLiteral("a block spans lines: %1").arg(block.text);
        const QList<MarkdownBlocks::TextRun> runs = MarkdownBlocks::inlineRuns(block.text, highlights);
        for (const MarkdownBlocks::TextRun &run : runs) {
            if (run.text.isEmpty())
                return QStringLiteral("an empty run in %1").arg(block.text);
            // -1 marks text of no speaker. Index 0 is the empty name, which has no text to colour,
            // so a run carrying it is an error.
            if (run.speaker < -1 || run.speaker >= highlights.size() || run.speaker == 0)
                return QStringLiteral("speaker %1 in %2").arg(run.speaker).arg(block.text);
        }
        const QString failure = checkRichText(MarkdownBlocks::richText(runs, highlights, {Qt::green}));
        if (!failure.isEmpty())
            return failure;
    }
    return {};
}

} // namespace kalvoro::fuzz

#ifdef KALVORO_MARKDOWN_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString failure = kalvoro::fuzz::checkMarkdown(QByteArrayView(data, static_cast<qsizetype>(size)));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        // libFuzzer keeps an input only when the process dies, so a returned message must become a
        // crash.
        std::abort();
    }
    return 0;
}
#endif
