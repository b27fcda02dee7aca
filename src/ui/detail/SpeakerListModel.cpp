/*
 * Lists a range of a transcript's speakers with their styles. setTranscript() builds the wanted
 * rows and compares them with the held ones: the same speakers in the same order are updated row
 * by row, anything else resets the list. Colours are resolved against the appearance when a view
 * reads them, so setDark() only has to announce them. setRange() must come first, as it leaves
 * existing rows alone.
 */
#include "SpeakerListModel.h"

#include "ui/theme/Speakers.h"

#include <algorithm>

namespace kalvoro::ui {

void SpeakerListModel::setRange(int first, int limit)
{
    // The first index is used to read the speaker list directly, so it must not be negative.
    m_first = std::max(0, first);
    m_limit = limit;
}

QString SpeakerListModel::chipLabel(const QString &label)
{
    // A chip is never wider than a few dozen characters; the rest would only cost layout.
    constexpr qsizetype longest = 100;
    const qsizetype lineEnd = label.indexOf(u'\n');
    const QString line = lineEnd < 0 ? label : label.left(lineEnd) + QChar(0x2026);
    if (line.size() <= longest)
        return line;
    // The cut must not split a surrogate pair: if character 99, counted from 0, is the first half
    // of one, it goes too. A plain line of 150 characters becomes 100 and the ellipsis.
    const qsizetype cut = line[longest - 1].isHighSurrogate() ? longest - 1 : longest;
    return line.left(cut) + QChar(0x2026);
}

void SpeakerListModel::setTranscript(const std::optional<Transcript> &transcript)
{
    QList<Row> rows;
    if (transcript) {
        const QList<Speaker> ordered = orderedSpeakers(*transcript);
        // For a range from 12 without limit, 15 speakers give rows 12, 13 and 14; with 10 speakers
        // the loop does not run.
        const qsizetype end = m_limit < 0 ? ordered.size() : std::min<qsizetype>(ordered.size(), m_first + m_limit);
        for (qsizetype i = m_first; i < end; ++i)
            rows.append({ordered[i], speakerStyle(*transcript, ordered[i].id)});
    }
    if (rows == m_rows)
        return;

    // Compared by id and position only, so a new label or style still counts as the same speaker.
    // Renaming the second of three reports row 1 alone, and the views keep their other items.
    const bool sameSpeakers = rows.size() == m_rows.size() &&
                              std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                                         [](const Row &a, const Row &b) { return a.speaker.id == b.speaker.id; });
    if (!sameSpeakers) {
        const bool countChanges = rows.size() != m_rows.size();
        beginResetModel();
        m_rows = rows;
        endResetModel();
        // Sent after the reset, when count() already returns the new number.
        if (countChanges)
            Q_EMIT countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = rows[i];
        Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
}

void SpeakerListModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    // An empty list has no last row to name in the range.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1), {ForegroundRole, BackgroundRole});
    Q_EMIT darkChanged();
}

int SpeakerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SpeakerListModel::data(const QModelIndex &index, int role) const
{
    // Refuses indexes of another model or past the end, so the row access below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case IdRole:
        return row.speaker.id;
    case LabelRole:
    case Qt::DisplayRole:
        return row.speaker.label;
    case IsMeRole:
        return row.speaker.isMe;
    case ForegroundRole:
        return row.style.fg.resolve(m_dark);
    case BackgroundRole:
        return row.style.bg.resolve(m_dark);
    case ChipLabelRole:
        return chipLabel(row.speaker.label);
    default:
        return {};
    }
}

QHash<int, QByteArray> SpeakerListModel::roleNames() const
{
    return {{IdRole, "speakerId"},  {LabelRole, "label"},   {IsMeRole, "isMe"},
            {ForegroundRole, "fg"}, {BackgroundRole, "bg"}, {ChipLabelRole, "chipLabel"}};
}

} // namespace kalvoro::ui
