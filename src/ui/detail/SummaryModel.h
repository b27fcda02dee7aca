#pragma once

#include "RecordingDetail.h"
#include "markdown/MarkdownBlocks.h"
#include "server/WireRecords.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The summary's lines as the summary tab shows them: headings as plain text, tasks,
// bullets and paragraphs as escaped rich text with speaker names coloured.
class SummaryBlockModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the summary")

public:
    enum class Kind { Heading, Task, Bullet, Paragraph };
    Q_ENUM(Kind)
    enum Role { KindRole = Qt::UserRole + 1, TextRole, RichTextRole, DoneRole };

    using QAbstractListModel::QAbstractListModel;

    struct Row
    {
        Kind kind = Kind::Paragraph;
        QString text;
        QString richText;
        bool done = false;
        bool operator==(const Row &) const = default;
    };
    // The rows of this Markdown with these speaker colours and this link colour.
    static QList<Row> rowsOf(const QString &markdown, const QList<MarkdownBlocks::Highlight> &highlights,
                             const QColor &link);
    void setRows(const QList<Row> &rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Row> m_rows;
};

// The participants box: every speaker in chip order with how long they spoke.
class ParticipantListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the summary")

public:
    enum Role { SpeakerIdRole = Qt::UserRole + 1, LabelRole, ForegroundRole, MinutesRole, MinutesTextRole };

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

    RecordingDetail *detail() const { return m_detail; }
    void setDetail(RecordingDetail *detail);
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

    QPointer<RecordingDetail> m_detail;
    std::optional<Transcript> m_transcript;
    bool m_dark = false;
    State m_state = State::None;
    QString m_failureText;
    QString m_caption;
    SummaryBlockModel m_blocks;
    ParticipantListModel m_participants;
};

} // namespace kalvoro::ui
