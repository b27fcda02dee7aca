/*
 * Keeps one row per transcript segment, with the speaker's name and style resolved up front, and
 * tells views about no more than a change requires. A new transcript either resets the rows or,
 * when the segments are equal, patches names and styles in place. Playing state and position feed
 * updateActive(), the searched words feed updateMarks(), and names, font and row width feed the
 * column width. Row numbers in the active list refer to the current rows, so replacing the rows
 * clears that list before it is computed again.
 */
#include "TranscriptModel.h"

#include "app/Format.h"
#include "ui/theme/Speakers.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace kalvoro::ui {

void TranscriptModel::setTranscript(const std::optional<Transcript> &transcript)
{
    // The pane reports every change of the model; most leave the transcript as it was.
    if (transcript == m_source)
        return;
    m_source = transcript;

    // Names and colours are looked up once per speaker, not once per segment. When a
    // transcript lists an id twice, the first entry names it.
    QHash<QString, QString> names;
    QHash<QString, SpeakerStyle> styles;
    std::vector<Row> rows;
    if (transcript) {
        for (const Speaker &speaker : transcript->speakers)
            if (!names.contains(speaker.id))
                names.insert(speaker.id, speaker.label);
        rows.reserve(static_cast<std::size_t>(transcript->segments.size()));
        for (const Segment &segment : transcript->segments) {
            auto style = styles.constFind(segment.speakerId);
            if (style == styles.constEnd())
                style = styles.insert(segment.speakerId, speakerStyle(*transcript, segment.speakerId));
            // A segment whose speaker is not listed in the transcript shows the raw speaker id as
            // its name.
            rows.push_back({segment, names.value(segment.speakerId, segment.speakerId), *style});
        }
    }

    // Equal segments mean equal texts and times, so the marks and the active rows still hold and
    // only names and styles need comparing. The size test comes first because std::equal reads as
    // many elements of the second range as the first one has.
    const bool sameSegments =
        rows.size() == m_rows.size() && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                                                   [](const Row &a, const Row &b) { return a.segment == b.segment; });
    if (!sameSegments) {
        const bool countChanges = rows.size() != m_rows.size();
        beginResetModel();
        m_rows = std::move(rows);
        // These numbers point into the rows just replaced. The marks are found again without
        // announcing single rows, because views read everything anew after a reset.
        m_activeRows.clear();
        updateMarks(false);
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
        updateActive();
        measureNames();
        return;
    }
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row &row = m_rows[i];
        if (row.name == rows[i].name && row.style == rows[i].style)
            continue;
        row.name = rows[i].name;
        row.style = rows[i].style;
        if (first < 0)
            first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    // One signal spans the first to the last changed row: if rows 2 and 7 belong to a renamed
    // speaker, 2 to 7 are reported, including unchanged ones between them.
    if (first >= 0) {
        Q_EMIT dataChanged(index(first), index(last), {NameRole, ForegroundRole});
        measureNames();
    }
}

void TranscriptModel::setNameFont(const QFont &font)
{
    if (m_nameFont == font)
        return;
    m_nameFont = font;
    Q_EMIT nameFontChanged();
    measureNames();
}

void TranscriptModel::setRowWidth(double width)
{
    if (m_rowWidth == width)
        return;
    // The column width is computed from m_rowWidth on each call, so the old value has to be read
    // before the assignment. Many row widths give the same column, and then no change is
    // announced.
    const int column = nameColumnWidth();
    m_rowWidth = width;
    Q_EMIT rowWidthChanged();
    if (nameColumnWidth() != column)
        Q_EMIT nameColumnWidthChanged();
}

int TranscriptModel::nameColumnWidth(double widestName, double rowWidth)
{
    // The outer max keeps the cap from falling under the minimum, as std::clamp requires. With a
    // widest name of 150, a row of 300 caps the column at 100, while a row of 600 allows 200 and
    // the column becomes 150. A row width of 0 gives 88.
    const double cap = std::max<double>(minNameColumn, std::min<double>(maxNameColumn, rowWidth / 3));
    return static_cast<int>(std::ceil(std::clamp<double>(widestName, minNameColumn, cap)));
}

double TranscriptModel::widestName(const QStringList &names, const QFont &font)
{
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString &name : names) {
        // Without a line break indexOf() returns -1, and left() with a negative length keeps the
        // whole view. The second left() bounds the measuring work to 1120 characters per name.
        const QStringView line = QStringView(name).left(name.indexOf(u'\n')).left(4 * maxNameColumn);
        // A pixel over the measure: the label's own layout may round up where this does not.
        widest = std::max(widest, std::ceil(metrics.horizontalAdvance(line.toString())) + 1);
    }
    return widest;
}

void TranscriptModel::measureNames()
{
    QStringList names;
    // Runs of segments by one speaker add the name once, which keeps the list short before the
    // remaining duplicates are removed.
    for (const Row &row : m_rows)
        if (names.isEmpty() || names.constLast() != row.name)
            names << row.name;
    names.removeDuplicates();
    const int column = nameColumnWidth();
    m_widestName = widestName(names, m_nameFont);
    if (nameColumnWidth() != column)
        Q_EMIT nameColumnWidthChanged();
}

void TranscriptModel::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
    updateActive();
}

void TranscriptModel::setPosition(double position)
{
    if (m_position == position)
        return;
    m_position = position;
    Q_EMIT positionChanged();
    updateActive();
}

void TranscriptModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    // Rows store the style, not the resolved colour, so data() picks the new colour when asked
    // again. An empty model has no first or last index to report.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1), {ForegroundRole});
    Q_EMIT darkChanged();
}

void TranscriptModel::setHighlight(const QString &highlight)
{
    if (m_highlight == highlight)
        return;
    m_highlight = highlight;
    // The query has to be replaced before updateMarks(), which searches with it.
    m_query = search::SearchQuery(highlight);
    Q_EMIT highlightChanged();
    updateMarks(true);
}

void TranscriptModel::setMarkColor(const QColor &color)
{
    if (m_markColor == color)
        return;
    m_markColor = color;
    Q_EMIT markColorChanged();
    // The colour is written into the rich text itself, so rows with marks must be read again; the
    // others return an empty string in any colour.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i].marks.isEmpty())
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {MarkedTextRole});
}

void TranscriptModel::updateMarks(bool announce)
{
    int firstAll = -1;
    int firstAny = -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        quint32 found = 0;
        QList<search::TextRange> marks = m_query.matches(row.segment.text, &found);
        // Both candidates are noted before the unchanged rows are skipped, so a row with the same
        // marks as before still counts as a match. With two words searched, if row 3 holds one and
        // row 8 holds both, the first match is 8; without row 8 it is 3.
        if (!marks.isEmpty() && firstAny < 0)
            firstAny = int(i);
        if (!marks.isEmpty() && found == m_query.allTerms() && firstAll < 0)
            firstAll = int(i);
        if (marks == row.marks)
            continue;
        row.marks = std::move(marks);
        if (announce)
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {MarkedTextRole});
    }
    const int first = firstAll >= 0 ? firstAll : firstAny;
    if (first != m_firstMatch) {
        m_firstMatch = first;
        Q_EMIT firstMatchChanged();
    }
}

QString TranscriptModel::markedText(const Row &row) const
{
    if (row.marks.isEmpty())
        return QString();
    const QString &text = row.segment.text;
    const QString open = QStringLiteral("<span style=\"background-color:%1\">").arg(m_markColor.name(QColor::HexRgb));
    QString html;
    qsizetype at = 0;
    // Relies on the ranges being in ascending order without overlap, as `at` only moves forward.
    // Each piece is escaped separately because the ranges count characters of the plain text:
    // escaping "a<b" first would shift the position of "b".
    for (const search::TextRange &r : row.marks) {
        html += text.mid(at, r.start - at).toHtmlEscaped();
        html += open + text.mid(r.start, r.length).toHtmlEscaped() + QStringLiteral("</span>");
        at = r.start + r.length;
    }
    html += text.mid(at).toHtmlEscaped();
    return html;
}

void TranscriptModel::updateActive()
{
    // Every row tests the position for itself, so overlapping segments can be active at once.
    std::vector<int> active;
    // The end is exclusive: with segments 0–5 and 5–9, position 5 activates only the second.
    // Walking the rows in order leaves the list ascending, which the set difference below and the
    // binary search in data() depend on.
    if (m_playing)
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].segment.start <= m_position && m_position < m_rows[i].segment.end)
                active.push_back(static_cast<int>(i));
    if (active == m_activeRows)
        return;

    const int oldIndex = activeIndex();
    std::vector<int> changed;
    // Yields the rows found in just one of the two lists: going from {3} to {3, 4} reports row 4
    // alone. The new list is stored before the signals go out, so a view that reads ActiveRole in
    // response gets the new state.
    std::set_symmetric_difference(active.cbegin(), active.cend(), m_activeRows.cbegin(), m_activeRows.cend(),
                                  std::back_inserter(changed));
    m_activeRows = std::move(active);
    for (const int row : changed)
        Q_EMIT dataChanged(index(row), index(row), {ActiveRole});
    if (activeIndex() != oldIndex)
        Q_EMIT activeIndexChanged();
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole:
        return row.name;
    case SpeakerIDRole:
        return row.segment.speakerId;
    case ForegroundRole:
        return row.style.fg.resolve(m_dark);
    case ClockRole:
        return Format::clock(row.segment.start);
    case TextRole:
    case Qt::DisplayRole:
        return row.segment.text;
    case StartRole:
        return row.segment.start;
    case EndRole:
        return row.segment.end;
    case ActiveRole:
        return std::binary_search(m_activeRows.cbegin(), m_activeRows.cend(), index.row());
    case MarkedTextRole:
        return markedText(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {{NameRole, "name"},   {SpeakerIDRole, "speakerId"}, {ForegroundRole, "fg"},
            {ClockRole, "clock"}, {TextRole, "text"},           {StartRole, "start"},
            {EndRole, "end"},     {ActiveRole, "active"},       {MarkedTextRole, "markedText"}};
}

} // namespace kalvoro::ui
