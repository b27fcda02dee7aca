#pragma once

#include "PaneTranscript.h"
#include "RecordingDetail.h"
#include "markdown/MarkdownBlocks.h"
#include "server/WireRecords.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The summary's lines as the summary tab shows them: headings as plain text, tasks,
// bullets and paragraphs as escaped rich text with speaker names coloured. The rich text of
// a line is made when a view asks for it, so a long summary costs only its visible lines.
// Lines past what anyone would read are left out and the note says so; a long line comes
// in pieces that the view lays out one at a time.
class SummaryBlockModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the summary")
    // "Показано …" when lines were left out or cut short; empty when everything is shown.
    Q_PROPERTY(QString shownNote READ shownNote NOTIFY shownNoteChanged)

public:
    enum class Kind { Heading, Task, Bullet, Paragraph };
    Q_ENUM(Kind)
    // `continued`: the row goes on with the line of the row above, a piece of a long line.
    enum Role { KindRole = Qt::UserRole + 1, TextRole, RichTextRole, DoneRole, ContinuedRole };

    // The most lines shown, the most characters of one line, and of all lines together.
    static constexpr int maxLines = 5000;
    static constexpr qsizetype maxLineLength = 20000;
    static constexpr qsizetype maxTotalLength = 1'000'000;
    // A longer line is shown in pieces of about this many characters, split between words.
    static constexpr qsizetype pieceLength = 2000;

    using QAbstractListModel::QAbstractListModel;

    struct Row
    {
        Kind kind = Kind::Paragraph;
        QString text;
        bool done = false;
        bool continued = false;
        bool operator==(const Row &) const = default;
    };
    struct Content
    {
        QList<Row> rows;
        int shownLines = 0;
        int totalLines = 0;
        bool cutLines = false; // some shown line ends early
        bool operator==(const Content &) const = default;
    };
    // The rows of this Markdown within the limits above.
    static Content contentOf(QStringView markdown);
    // Speaker names are coloured and links drawn in these colours. Rows that stay the same
    // and whose styling cannot have changed are left alone.
    void setContent(const Content &content, const QList<MarkdownBlocks::Highlight> &highlights, const QColor &link);

    QString richTextOf(const Row &row) const;
    QString shownNote() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void shownNoteChanged();

private:
    Content m_content;
    QList<MarkdownBlocks::Highlight> m_highlights;
    QColor m_link;
};

// The participants box: every speaker in chip order with how long they spoke.
class ParticipantListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the summary")

public:
    enum Role { SpeakerIDRole = Qt::UserRole + 1, LabelRole, ForegroundRole, MinutesRole, MinutesTextRole };

    using QAbstractListModel::QAbstractListModel;

    struct Row
    {
        QString speakerId;
        QString label;
        QColor fg;
        int minutes = 0;
        bool operator==(const Row &) const = default;
    };
    static QList<Row> rowsOf(const Transcript &transcript, bool dark);
    void setRows(const QList<Row> &rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Row> m_rows;
};

// The summary tab of one pane: which state the summary is in, its lines, the participants
// and the caption naming what wrote it.
class SummaryModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::ui::RecordingDetail *detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(kalvoro::ui::SummaryBlockModel *blocks READ blocks CONSTANT)
    Q_PROPERTY(kalvoro::ui::ParticipantListModel *participants READ participants CONSTANT)

public:
    enum class State { None, Queued, Processing, Done, Failed };
    Q_ENUM(State)

    explicit SummaryModel(QObject *parent = nullptr);

    RecordingDetail *detail() const { return m_pane.detail(); }
    void setDetail(RecordingDetail *detail) { m_pane.follow(detail); }
    void setTranscript(const std::optional<Transcript> &transcript);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    State state() const { return m_state; }
    QString failureText() const { return m_failureText; }
    // Empty when the model or the date of the summary is unknown.
    QString caption() const { return m_caption; }
    SummaryBlockModel *blocks() { return &m_blocks; }
    ParticipantListModel *participants() { return &m_participants; }

Q_SIGNALS:
    void detailChanged();
    void darkChanged();
    void changed();

private:
    void rebuild();

    PaneTranscript<SummaryModel> m_pane{this, &SummaryModel::detailChanged};
    std::optional<Transcript> m_transcript;
    bool m_dark = false;
    State m_state = State::None;
    QString m_failureText;
    QString m_caption;
    SummaryBlockModel m_blocks;
    ParticipantListModel m_participants;
};

} // namespace kalvoro::ui
