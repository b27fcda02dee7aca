#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

// The summary's small line-based Markdown: one block per non-empty line, inline styles inside
// a line, and every mention of a speaker coloured as that speaker.
namespace kalvoro::MarkdownBlocks {

struct Block
{
    enum class Kind { heading, task, bullet, paragraph };
    Kind kind = Kind::paragraph;
    QString text;
    bool done = false; // a ticked task
    bool operator==(const Block &) const = default;
};

// The lines of `markdown` as blocks, in order. Lines are split at line feeds only; blank
// lines give no block, a line of spaces gives an empty paragraph.
QList<Block> blocks(QStringView markdown);

// One line (without its line feed) as the block it makes.
Block block(QStringView line);

// A speaker name to colour wherever it occurs, and its colour.
struct Highlight
{
    QString label;
    QColor color;
};

// A piece of one line's displayed text with one style.
struct TextRun
{
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strike = false;
    QString link;     // the target of a link the user may open; empty: not a link
    int speaker = -1; // index into the highlights; -1: no speaker
    bool sameStyle(const TextRun &other) const;
    bool operator==(const TextRun &) const = default;
};

// The styled text of one line. `highlights` in the transcript's speaker order: later ones
// win where names overlap; an empty label matches nothing. A line the parser gives up on is
// one plain run.
QList<TextRun> inlineRuns(QStringView line, const QList<Highlight> &highlights);

// Colours the rich text needs besides the speakers'.
struct RichTextStyle
{
    QColor link;
    int speakerPixelSize = 13;
};

// The runs as rich text for a Text item: every piece of text escaped, so a summary can
// never bring markup of its own.
QString richText(const QList<TextRun> &runs, const QList<Highlight> &highlights, const RichTextStyle &style);

} // namespace kalvoro::MarkdownBlocks
