#include "SummaryModel.h"

#include "SummaryText.h"
#include "ui/theme/Speakers.h"

namespace kalvoro::ui {

namespace {

// Same number of rows: the rows that differ change in place; otherwise the list is new.
template <typename Model, typename Row>
void replaceRows(Model &model, QList<Row> &current, const QList<Row> &rows, auto beginReset, auto endReset)
{
    if (rows.size() != current.size()) {
        beginReset();
        current = rows;
        endReset();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == current[i])
            continue;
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
    return SummaryBlockModel::Kind::Paragraph;
}

} // namespace

QList<SummaryBlockModel::Row> SummaryBlockModel::rowsOf(const QString &markdown,
                                                        const QList<MarkdownBlocks::Highlight> &highlights,
                                                        const QColor &link)
{
    QList<Row> rows;
    for (const MarkdownBlocks::Block &block : MarkdownBlocks::blocks(markdown)) {
        Row row{kindOf(block.kind), block.text, {}, block.done};
        if (block.kind != MarkdownBlocks::Block::Kind::heading)
            row.richText =
                MarkdownBlocks::richText(MarkdownBlocks::inlineRuns(block.text, highlights), highlights, {link});
        rows.append(row);
    }
    return rows;
}

void SummaryBlockModel::setRows(const QList<Row> &rows)
{
    replaceRows(
        *this, m_rows, rows, [this] { beginResetModel(); }, [this] { endResetModel(); });
}

int SummaryBlockModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SummaryBlockModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return QVariant::fromValue(row.kind);
    case TextRole:
    case Qt::DisplayRole:
        return row.text;
    case RichTextRole:
        return row.richText;
    case DoneRole:
        return row.done;
    default:
        return {};
    }
}

QHash<int, QByteArray> SummaryBlockModel::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"}, {RichTextRole, "richText"}, {DoneRole, "done"}};
}

QList<ParticipantListModel::Row> ParticipantListModel::rowsOf(const Transcript &transcript, bool dark)
{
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
    case SpeakerIdRole:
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
    return {{SpeakerIdRole, "speakerId"},
            {LabelRole, "label"},
            {ForegroundRole, "fg"},
            {MinutesRole, "minutes"},
            {MinutesTextRole, "minutesText"}};
}

SummaryModel::SummaryModel(QObject *parent) : QObject(parent), m_blocks(this), m_participants(this) {}

void SummaryModel::setDetail(RecordingDetail *detail)
{
    if (m_detail == detail)
        return;
    if (m_detail)
        disconnect(m_detail, nullptr, this, nullptr);
    m_detail = detail;
    const auto pull = [this] { setTranscript(m_detail ? m_detail->transcriptRecord() : std::nullopt); };
    if (m_detail)
        connect(m_detail, &RecordingDetail::transcriptChanged, this, pull);
    pull();
    Q_EMIT detailChanged();
}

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
    rebuild();
    Q_EMIT darkChanged();
}

void SummaryModel::rebuild()
{
    const Summary summary = m_transcript ? m_transcript->summary : Summary{};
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

    QList<MarkdownBlocks::Highlight> highlights;
    if (m_transcript)
        for (const Speaker &speaker : m_transcript->speakers)
            highlights.append({speaker.label, speakerStyle(*m_transcript, speaker.id).fg.resolve(m_dark)});
    m_blocks.setRows(m_state == State::Done ? SummaryBlockModel::rowsOf(summary.textMd.value_or(QString()), highlights,
                                                                        Palette::accent.resolve(m_dark))
                                            : QList<SummaryBlockModel::Row>{});
    m_participants.setRows(m_transcript ? ParticipantListModel::rowsOf(*m_transcript, m_dark)
                                        : QList<ParticipantListModel::Row>{});
    Q_EMIT changed();
}

} // namespace kalvoro::ui
