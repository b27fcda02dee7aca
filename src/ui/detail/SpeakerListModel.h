#pragma once

#include "server/WireRecords.h"
#include "ui/theme/Palette.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The speakers of a transcript in chip order (the user first), each with its colours for
// the appearance in effect, or a range of them. A renamed speaker changes its row in place,
// so an open editor on another chip stays open.
class SpeakerListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the recording detail")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // chipLabel: the label as a chip shows it: its first line and no more of it than a chip
    // can show.
    enum Role { IdRole = Qt::UserRole + 1, LabelRole, IsMeRole, ForegroundRole, BackgroundRole, ChipLabelRole };

    using QAbstractListModel::QAbstractListModel;

    // Only the speakers from `first` in chip order, at most `limit` of them (-1: all); for
    // the transcripts set after it.
    void setRange(int first, int limit);
    int count() const { return static_cast<int>(m_rows.size()); }
    static QString chipLabel(const QString &label);

    // The transcript's speakers; absent: none.
    void setTranscript(const std::optional<Transcript> &transcript);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void darkChanged();
    void countChanged();

private:
    struct Row
    {
        Speaker speaker;
        SpeakerStyle style;
        bool operator==(const Row &) const = default;
    };

    QList<Row> m_rows;
    bool m_dark = false;
    int m_first = 0;
    int m_limit = -1;
};

} // namespace kalvoro::ui
