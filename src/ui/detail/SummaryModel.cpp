/*
 * Turns a transcript's summary into what the summary view shows: a state, a caption, rows of
 * Markdown blocks and the participants with their talk time. A new transcript or appearance leads
 * to rebuild(), which derives all of it anew and hands rows to the two list models. These compare
 * them with the rows they hold and, while the number stays the same, report just the rows
 * affected. Rich text is made when a view asks for it, from the stored name colours and link
 * colour, so a change of those has to be reported even where a row's own text is unchanged.
 */
#include "SummaryModel.h"

#include "SummaryText.h"
#include "ui/theme/Speakers.h"

#include <QStringTokenizer>

#include <algorithm>

namespace kalvoro::ui {

namespace {

// Same number of rows: the rows that differ change in place; otherwise the list is new.
template <typename Model, typename Row>
void replaceRows(Model &model, QList<Row> &current, const QList<Row> &rows, auto beginReset, auto endReset)
{
    // The two reset steps come in as callables because beginResetModel() and endResetModel() are
    // protected members of the model.
    if (rows.size() != current.size()) {
        beginReset();
        current = rows;
        endReset();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == current[i])
            continue;
        // Replaced before the signal, as views read the row again while it is being delivered.
        current[i] = rows[i];
        Q_EMIT model.dataChanged(model.index(static_cast<int>(i)), model.index(static_cast<int>(i)));
    }
}

SummaryBlockModel::Kind kindOf(MarkdownBlocks::Block::Kind kind)
{
    switch (kind) {
    case MarkdownBlocks::Block::Kind::heading:
        return SummaryBlockModel::Kind::Heading;
    case MarkdownBlocks::Block::Kind::task:
        return SummaryBlockModel::Kind::Task;
    case MarkdownBlocks::Block::Kind::bullet:
        return SummaryBlockModel::Kind::Bullet;
    case MarkdownBlocks::Block::Kind::paragraph:
        break;
    }
    // Paragraphs leave the switch to end here, as would a value without a case.
    return SummaryBlockModel::Kind::Paragraph;
}

// Where a text of more than `length` characters may end early: never between the halves of
// a surrogate pair.
qsizetype cutPoint(QStringView text, qsizetype length)
{
    // The text must be at least `length` long. With a length of 10 and the first half of a pair at
    // index 9, the cut falls at 9 and the pair moves whole to the rest.
    return length > 0 && text[length - 1].isHighSurrogate() ? length - 1 : length;
}

// A long line in pieces of at most `SummaryBlockModel::pieceLength` characters: after the end
// of a sentence in the piece's second half, else after its last space, else anywhere.
QList<QStringView> piecesOf(QStringView text)
{
    constexpr qsizetype length = SummaryBlockModel::pieceLength;
    QList<QStringView> pieces;
    // Each round leaves at least one character, so the last piece is empty only for an empty text,
    // which still gets its one piece and thus its row.
    while (text.size() > length) {
        qsizetype at = 0;
        // Searches backwards and stops at the first hit, since `at` is then no longer 0. If the
        // length were 10, i would run from 9 down to 5, and a space at 7 after a full stop would
        // give 8: the space stays with the earlier piece, so the pieces joined are the text again.
        for (qsizetype i = length - 1; i >= length / 2 && at == 0; --i)
            if (text[i] == u' ' && QStringView(u".!?…").contains(text[i - 1]))
                at = i + 1;
        for (qsizetype i = length - 1; i >= length / 2 && at == 0; --i)
            if (text[i].isSpace())
                at = i + 1;
        if (at == 0)
            at = cutPoint(text, length);
        pieces.append(text.first(at));
        text = text.sliced(at);
    }
    pieces.append(text);
    return pieces;
}

} // namespace

SummaryBlockModel::Content SummaryBlockModel::contentOf(QStringView markdown)
{
    Content content;
    qsizetype shownLength = 0;
    // Empty lines count neither as shown nor in the total: "a\n\nb" has two lines.
    for (const QStringView line : qTokenize(markdown, u'\n', Qt::SkipEmptyParts)) {
        ++content.totalLines;
        // Goes on instead of stopping, because the note needs the total of all lines. The length
        // is tested before a line is added, so the last one shown may run past the limit.
        if (content.shownLines >= maxLines || shownLength >= maxTotalLength)
            continue;
        ++content.shownLines;
        const bool cut = line.size() > maxLineLength;
        // Cut before parsing, so an overlong line is never parsed whole.
        MarkdownBlocks::Block block = MarkdownBlocks::block(cut ? line.first(cutPoint(line, maxLineLength)) : line);
        if (cut) {
            block.text += QChar(0x2026);
            content.cutLines = true;
        }
        // Counts the parsed text, with its ellipsis, rather than the Markdown source.
        shownLength += block.text.size();
        bool continued = false;
        // The pieces are views into block.text, so the block must live until each is copied into
        // its row. A bullet split in three gives three Bullet rows, the second and third marked as
        // continued.
        for (const QStringView piece : piecesOf(block.text)) {
            content.rows.append({kindOf(block.kind), piece.toString(), block.done, continued});
            continued = true;
        }
    }
    return content;
}

void SummaryBlockModel::setContent(const Content &content, const QList<MarkdownBlocks::Highlight> &highlights,
                                   const QColor &link)
{
    // Taken before the content is replaced, to tell at the end whether the note has changed.
    const QString noteBefore = shownNote();
    // With another number of rows the list is reset, and the colours are replaced within the same
    // reset.
    if (content.rows.size() != m_content.rows.size()) {
        beginResetModel();
        m_content = content;
        m_highlights = highlights;
        m_link = link;
        endResetModel();
    } else {
        // Which names may be coloured differently now: a renamed speaker's old and new name.
        QStringList touched;
        // A new link colour or another number of names touches every row. The loop is then
        // skipped, which also keeps its index valid in both lists.
        bool everyRow = link != m_link || highlights.size() != m_highlights.size();
        for (qsizetype i = 0; !everyRow && i < highlights.size(); ++i) {
            const MarkdownBlocks::Highlight &now = highlights[i];
            const MarkdownBlocks::Highlight &was = m_highlights[i];
            if (now.label == was.label && now.color == was.color)
                continue;
            // When "Anna" becomes "Olga", rows with the old name lose a colour and rows with the
            // new one gain it, so both are looked for. An empty label is left out because every
            // text contains it.
            for (const QString &label : {now.label, was.label})
                if (!label.isEmpty())
                    touched << label;
        }
        // The old rows are kept for the comparison, while the members take the new values before
        // any signal, as views read them during it.
        const QList<Row> before = m_content.rows;
        m_content = content;
        m_highlights = highlights;
        m_link = link;
        const auto changed = [&](qsizetype i) {
            if (everyRow || before[i] != m_content.rows[i])
                return true;
            // Reached only when the row is unchanged, so searching the old text is as good as
            // searching the new.
            return std::any_of(touched.cbegin(), touched.cend(),
                               [&](const QString &label) { return before[i].text.contains(label); });
        };
        // Neighbouring changed rows go out as one range.
        for (qsizetype i = 0; i < m_content.rows.size();) {
            if (!changed(i)) {
                ++i;
                continue;
            }
            // If rows 2, 3, 4 and 7 changed, the signals cover 2 to 4 and then 7 alone.
            qsizetype last = i;
            while (last + 1 < m_content.rows.size() && changed(last + 1))
                ++last;
            Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(last)));
            i = last + 1;
        }
    }
    if (shownNote() != noteBefore)
        Q_EMIT shownNoteChanged();
}

QString SummaryBlockModel::richTextOf(const Row &row) const
{
    // Headings have no rich form; a view takes their plain text role.
    if (row.kind == Kind::Heading)
        return {};
    return MarkdownBlocks::richText(MarkdownBlocks::inlineRuns(row.text, m_highlights), m_highlights, {m_link});
}

QString SummaryBlockModel::shownNote() const
{
    return shownLinesNote(m_content.shownLines, m_content.totalLines, m_content.cutLines);
}

int SummaryBlockModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_content.rows.size());
}

QVariant SummaryBlockModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_content.rows[index.row()];
    switch (role) {
    case KindRole:
        return QVariant::fromValue(row.kind);
    case TextRole:
    case Qt::DisplayRole:
        return row.text;
    case RichTextRole:
        return richTextOf(row);
    case DoneRole:
        return row.done;
    case ContinuedRole:
        return row.continued;
    default:
        return {};
    }
}

QHash<int, QByteArray> SummaryBlockModel::roleNames() const
{
    return {{KindRole, "kind"},
            {TextRole, "text"},
            {RichTextRole, "richText"},
            {DoneRole, "done"},
            {ContinuedRole, "continued"}};
}

QList<ParticipantListModel::Row> ParticipantListModel::rowsOf(const Transcript &transcript, bool dark)
{
    // A speaker who has no entry in the map counts with 0 seconds. The colour is resolved here and
    // stored in the row, so another appearance gives different rows and setRows() reports them.
    const QHash<QString, double> seconds = talkTimeSeconds(transcript);
    QList<Row> rows;
    for (const Speaker &speaker : orderedSpeakers(transcript))
        rows.append({speaker.id, speaker.label, speakerStyle(transcript, speaker.id).fg.resolve(dark),
                     talkMinutes(seconds.value(speaker.id))});
    return rows;
}

void ParticipantListModel::setRows(const QList<Row> &rows)
{
    replaceRows(
        *this, m_rows, rows, [this] { beginResetModel(); }, [this] { endResetModel(); });
}

int ParticipantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ParticipantListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case SpeakerIDRole:
        return row.speakerId;
    case LabelRole:
    case Qt::DisplayRole:
        return row.label;
    case ForegroundRole:
        return row.fg;
    case MinutesRole:
        return row.minutes;
    case MinutesTextRole:
        return QStringLiteral("%1 мин").arg(row.minutes);
    default:
        return {};
    }
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    return {{SpeakerIDRole, "speakerId"},
            {LabelRole, "label"},
            {ForegroundRole, "fg"},
            {MinutesRole, "minutes"},
            {MinutesTextRole, "minutesText"}};
}

// The lists are members that also have this object as parent. Members are destroyed before the
// QObject base and leave its children then, so they are not deleted twice.
SummaryModel::SummaryModel(QObject *parent) : QObject(parent), m_blocks(this), m_participants(this) {}

void SummaryModel::setTranscript(const std::optional<Transcript> &transcript)
{
    if (m_transcript == transcript)
        return;
    m_transcript = transcript;
    rebuild();
}

void SummaryModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    // Rebuilt even though the text is the same, because name, link and participant colours are all
    // resolved for one appearance.
    rebuild();
    Q_EMIT darkChanged();
}

void SummaryModel::rebuild()
{
    // Without a transcript a default Summary takes the same path, so no text of the previous one
    // is left over.
    const Summary summary = m_transcript ? m_transcript->summary : Summary{};
    // There is no default case: a status without one here would leave m_state at its former value.
    switch (summary.status) {
    case SummaryStatus::none:
        m_state = State::None;
        break;
    case SummaryStatus::queued:
        m_state = State::Queued;
        break;
    case SummaryStatus::processing:
        m_state = State::Processing;
        break;
    case SummaryStatus::done:
        m_state = State::Done;
        break;
    case SummaryStatus::failed:
        m_state = State::Failed;
        break;
    }
    m_failureText = summaryFailureText(summary.error);
    m_caption = summaryCaption(summary).value_or(QString());

    // Kept in the transcript's own speaker order, since setContent() compares old and new names by
    // position.
    QList<MarkdownBlocks::Highlight> highlights;
    if (m_transcript)
        for (const Speaker &speaker : m_transcript->speakers)
            highlights.append({speaker.label, speakerStyle(*m_transcript, speaker.id).fg.resolve(m_dark)});
    // Text is shown for a finished summary only; in the other states the block list is emptied.
    // The participants below do not depend on the state.
    m_blocks.setContent(m_state == State::Done ? SummaryBlockModel::contentOf(summary.textMd.value_or(QString()))
                                               : SummaryBlockModel::Content{},
                        highlights, Palette::accent.resolve(m_dark));
    m_participants.setRows(m_transcript ? ParticipantListModel::rowsOf(*m_transcript, m_dark)
                                        : QList<ParticipantListModel::Row>{});
    // Sent last, when the state, the texts and both lists already agree.
    Q_EMIT changed();
}

} // namespace kalvoro::ui
