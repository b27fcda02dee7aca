/*
 * Turns small line-based Markdown into blocks, styled text runs and finally rich text. The kind of
 * a block is decided from how its line starts, while inline styling is left to md4c, whose
 * callbacks fill a Collector passed along as user data. The collected runs are then cut wherever
 * the speaker changes, and the rich text is built from those runs without going back to the
 * Markdown. A run names its speaker by index, so the inline step and the rich text step need the
 * same highlight list in the same order.
 */
#include "MarkdownBlocks.h"

#include "platform/OpenableLink.h"

#include <QUrl>

#include <md4c.h>

#include <vector>

namespace kalvoro::MarkdownBlocks {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The result is a view into the caller's characters, not a copy. A string of blanks only moves
// begin up to end, so the second loop does nothing and the result is empty; "  a " gives begin 2,
// end 3 and the slice "a".
QStringView trimBlanks(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

struct TaskPrefix
{
    QStringView prefix;
    bool done;
};

// Only these three spellings make a task; anything else that starts like a list item is a
// bullet.
constexpr TaskPrefix taskPrefixes[] = {{u"- [ ] ", false}, {u"- [x] ", true}, {u"* [ ] ", false}};

Block blockOf(QStringView line)
{
    // Lines end at line feeds; a carriage return of a CRLF text is not part of the line.
    if (line.endsWith(u'\r'))
        line.chop(1);
    const QStringView t = trimBlanks(line);
    if (t.startsWith(u'#')) {
        // The number of hashes is not kept and no space is required after them: "## Plan" and
        // "#Plan" both give the heading "Plan", and "##" alone gives an empty one.
        qsizetype hashes = 0;
        while (hashes < t.size() && t[hashes] == u'#')
            ++hashes;
        return {Block::Kind::heading, trimBlanks(t.sliced(hashes)).toString(), false};
    }
    // Must come before the bullet test, since a task prefix also begins with a bullet marker. "-
    // [x] call" is a done task "call"; "- [X] call" matches no prefix and becomes the bullet "[X]
    // call".
    for (const TaskPrefix &task : taskPrefixes)
        if (t.startsWith(task.prefix))
            return {Block::Kind::task, t.sliced(task.prefix.size()).toString(), task.done};
    // Trailing blanks are already gone from t, so a marker with nothing after it has lost its
    // space and falls through to a paragraph.
    if (t.startsWith(u"- ") || t.startsWith(u"* "))
        return {Block::Kind::bullet, t.sliced(2).toString(), false};
    return {Block::Kind::paragraph, t.toString(), false};
}

// What md4c reports while it walks one line, flattened into runs.
struct Collector
{
    QList<TextRun> runs;
    // Depths rather than flags, because spans of one kind can nest: leaving the inner one must not
    // end the style of the outer one.
    int strong = 0;
    int emphasis = 0;
    int code = 0;
    int strike = 0;
    std::vector<QString> links; // innermost last; empty entries are links not offered

    void append(const QString &text)
    {
        if (text.isEmpty())
            return;
        TextRun run;
        run.text = text;
        run.strong = strong > 0;
        run.emphasis = emphasis > 0;
        run.code = code > 0;
        run.strike = strike > 0;
        run.link = links.empty() ? QString() : links.back();
        // Joins neighbours of equal style, because md4c reports one stretch of text in several
        // pieces: "a &amp; b" arrives as "a ", the entity and " b", and ends up as the single run
        // "a & b".
        if (!runs.isEmpty() && runs.last().sameStyle(run))
            runs.last().text += text;
        else
            runs.append(run);
    }
};

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    return QString::fromUtf8(attribute.text, static_cast<qsizetype>(attribute.size));
}

// Only links the application would open become links; the rest stay text. A bare "www."
// address (which the parser hands over as "http://www.") is taken as a secure one.
QString openableLink(const QString &href)
{
    QString target = href.trimmed();
    if (target.startsWith(u"http://www.", Qt::CaseInsensitive))
        target.remove(0, 7);
    if (target.startsWith(u"www.", Qt::CaseInsensitive))
        target.prepend(u"https://");
    const std::optional<QUrl> url = kalvoro::openableLink(QUrl(target), LinkOrigin::summary);
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

// Takes the entity with its ampersand and semicolon. A name outside the table is returned as
// written, so the reader sees the source text; a numeric entity that gives no valid character
// becomes the replacement character.
QString decodeEntity(const QString &entity)
{
    static const QList<std::pair<QStringView, QChar>> named = {{u"&amp;", u'&'},
                                                               {u"&lt;", u'<'},
                                                               {u"&gt;", u'>'},
                                                               {u"&quot;", u'"'},
                                                               {u"&apos;", u'\''},
                                                               {u"&nbsp;", QChar(0x00A0)},
                                                               {u"&mdash;", QChar(0x2014)},
                                                               {u"&ndash;", QChar(0x2013)},
                                                               {u"&laquo;", QChar(0x00AB)},
                                                               {u"&raquo;", QChar(0x00BB)},
                                                               {u"&hellip;", QChar(0x2026)}};
    for (const auto &[name, character] : named)
        if (entity == name)
            return QString(character);
    if (entity.startsWith(u"&#") && entity.endsWith(u';')) {
        const bool hex = entity.size() > 3 && (entity[2] == u'x' || entity[2] == u'X');
        bool ok = false;
        // Cuts off the "&#" or "&#x" in front and the semicolon behind: "&#x41;" has size 6, so
        // two digits are taken from index 3 and read as hex 41, the letter A; "&#65;" takes two
        // digits from index 2 and gives the same letter.
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // Zero, values past the end of Unicode and the surrogate range are not characters that can
        // be shown on their own.
        if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            const char32_t c = code;
            return QString::fromUcs4(&c, 1);
        }
        return QString(QChar::ReplacementCharacter);
    }
    return entity;
}

int enterSpan(MD_SPANTYPE type, void *detail, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    switch (type) {
    case MD_SPAN_EM:
        ++c->emphasis;
        break;
    case MD_SPAN_STRONG:
        ++c->strong;
        break;
    case MD_SPAN_CODE:
        ++c->code;
        break;
    case MD_SPAN_DEL:
        ++c->strike;
        break;
    case MD_SPAN_A:
        // An entry is pushed even when the link is not offered and the string is empty, so that
        // the pop in leaveSpan stays paired with its own span.
        c->links.push_back(openableLink(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href)));
        break;
    default:
        break;
    }
    // Zero lets md4c go on. A non-zero return from a callback stops the parse, and inlineRuns
    // would then show the whole line as plain text.
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void *, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    switch (type) {
    case MD_SPAN_EM:
        --c->emphasis;
        break;
    case MD_SPAN_STRONG:
        --c->strong;
        break;
    case MD_SPAN_CODE:
        --c->code;
        break;
    case MD_SPAN_DEL:
        --c->strike;
        break;
    case MD_SPAN_A:
        if (!c->links.empty())
            c->links.pop_back();
        break;
    default:
        break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    const QString piece = QString::fromUtf8(data, static_cast<qsizetype>(size));
    switch (type) {
    case MD_TEXT_NULLCHAR:
        c->append(QString(QChar::ReplacementCharacter));
        break;
    // A line break becomes a space, so words on either side stay apart and the runs stay on one
    // line.
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
        c->append(QStringLiteral(" "));
        break;
    case MD_TEXT_ENTITY:
        c->append(decodeEntity(piece));
        break;
    default:
        c->append(piece);
        break;
    }
    return 0;
}

// md4c still sees block structure in a single line, such as a list or a heading, and reports it.
// The blocks are ignored here and only the text inside them reaches the collector.
int noBlock(MD_BLOCKTYPE, void *, void *)
{
    return 0;
}

// Splits the runs where the speaker coloured changes.
QList<TextRun> applyHighlights(const QList<TextRun> &runs, const QList<Highlight> &highlights)
{
    // Labels are searched in the joined text, so a name is found even when its style changes
    // halfway and it is spread over several runs.
    QString flat;
    for (const TextRun &run : runs)
        flat += run.text;
    std::vector<int> speakerAt(static_cast<std::size_t>(flat.size()), -1);
    bool any = false;
    for (int i = 0; i < highlights.size(); ++i) {
        const QString &label = highlights[i].label;
        // An empty label would match at every position without moving the search forward, and the
        // loop below would not end.
        if (label.isEmpty())
            continue;
        for (qsizetype at = flat.indexOf(label); at >= 0; at = flat.indexOf(label, at + label.size())) {
            // Overwrites what earlier labels marked, which is how a later highlight wins an
            // overlap.
            std::fill(speakerAt.begin() + at, speakerAt.begin() + at + label.size(), i);
            any = true;
        }
    }
    if (!any)
        return runs;

    QList<TextRun> out;
    qsizetype offset = 0;
    for (const TextRun &run : runs) {
        qsizetype begin = 0;
        while (begin < run.text.size()) {
            // Cuts the run into stretches of one speaker. With the runs "An" (strong) and "na
            // said" and the label "Anna" at index 0, the output is "An" and "na" for speaker 0,
            // then " said" with -1; each piece keeps the style of its run.
            const int speaker = speakerAt[static_cast<std::size_t>(offset + begin)];
            qsizetype end = begin + 1;
            while (end < run.text.size() && speakerAt[static_cast<std::size_t>(offset + end)] == speaker)
                ++end;
            TextRun piece = run;
            piece.text = run.text.mid(begin, end - begin);
            piece.speaker = speaker;
            out.append(piece);
            begin = end;
        }
        // speakerAt is indexed by position in the joined text, so the offset has to grow by the
        // full length of each finished run.
        offset += run.text.size();
    }
    return out;
}

} // namespace

// Compares everything but the text. A new style field must be added here too, or Collector::append
// would merge runs that differ in it.
bool TextRun::sameStyle(const TextRun &other) const
{
    return strong == other.strong && emphasis == other.emphasis && code == other.code && strike == other.strike &&
           link == other.link && speaker == other.speaker;
}

QList<Block> blocks(QStringView markdown)
{
    QList<Block> out;
    for (const QStringView line : markdown.split(u'\n', Qt::SkipEmptyParts))
        out.append(blockOf(line));
    return out;
}

Block block(QStringView line)
{
    return blockOf(line);
}

QList<TextRun> inlineRuns(QStringView line, const QList<Highlight> &highlights)
{
    if (line.isEmpty())
        return {};
    const QByteArray utf8 = line.toUtf8();
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Raw HTML is shown as the text it is; autolinks are recognised without angle brackets.
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS |
                   MD_FLAG_PERMISSIVEEMAILAUTOLINKS | MD_FLAG_NOHTML;
    parser.enter_block = noBlock;
    parser.leave_block = noBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = text;

    Collector collector;
    QList<TextRun> runs;
    // On failure the runs collected so far are dropped and the line is used as it stands, so no
    // text is lost or shown twice.
    if (md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, &collector) == 0)
        runs = collector.runs;
    else
        runs = {TextRun{line.toString()}};
    return applyHighlights(runs, highlights);
}

QString richText(const QList<TextRun> &runs, const QList<Highlight> &highlights, const RichTextStyle &style)
{
    QString html;
    for (const TextRun &run : runs) {
        QString open;
        QString close;
        // Opening tags are appended and closing tags prepended, so the tags of a run nest properly
        // whatever combination of styles it has: the last one opened is the first one closed.
        const auto wrap = [&](const QString &tag, const QString &attributes = {}) {
            open += QStringLiteral("<%1%2>").arg(tag, attributes);
            close.prepend(QStringLiteral("</%1>").arg(tag));
        };
        if (!run.link.isEmpty()) {
            wrap(QStringLiteral("a"), QStringLiteral(" href=\"%1\"").arg(run.link.toHtmlEscaped()));
            wrap(QStringLiteral("span"), QStringLiteral(" style=\"color:%1\"").arg(style.link.name()));
        }
        if (run.strong)
            wrap(QStringLiteral("b"));
        if (run.emphasis)
            wrap(QStringLiteral("i"));
        if (run.strike)
            wrap(QStringLiteral("s"));
        if (run.code)
            wrap(QStringLiteral("code"));
        // Opened last, so for a speaker's name inside a link the speaker's colour is the innermost
        // and applies over the link colour. An index outside the list just leaves the text
        // uncoloured.
        if (run.speaker >= 0 && run.speaker < highlights.size())
            wrap(QStringLiteral("span"), QStringLiteral(" style=\"color:%1; font-weight:600; font-size:%2px\"")
                                             .arg(highlights[run.speaker].color.name())
                                             .arg(style.speakerPixelSize));
        html += open + run.text.toHtmlEscaped() + close;
    }
    return html;
}

} // namespace kalvoro::MarkdownBlocks
