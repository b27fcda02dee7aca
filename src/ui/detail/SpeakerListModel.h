#pragma once

#include "server/WireRecords.h"
#include "ui/theme/Palette.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The speakers of a transcript in chip order (the user first), each with its colours for
// the appearance in effect. A renamed speaker changes its row in place, so an open editor
// on another chip stays open.
class SpeakerListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the recording detail")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, LabelRole, IsMeRole, ForegroundRole, BackgroundRole };

    using QAbstractListModel::QAbstractListModel;

    // The transcript's speakers; absent: none.
    void setTranscript(const std::optional<Transcript> &transcript);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void darkChanged();

private:
    struct Row
    {
        Speaker speaker;
        SpeakerStyle style;
        bool operator==(const Row &) const = default;
    };

    QList<Row> m_rows;
    bool m_dark = false;
};

} // namespace kalvoro::ui
