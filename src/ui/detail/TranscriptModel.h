#pragma once

#include "PaneTranscript.h"
#include "RecordingDetail.h"
#include "search/SearchText.h"
#include "server/WireRecords.h"
#include "ui/theme/Palette.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kalvoro::ui {

// The transcript's segments as rows: speaker name and colour, time stamp and text. While
// playback runs, the rows under the play position are active; moving the position only
// touches the rows whose active state changes.
class TranscriptModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // The pane whose transcript is shown; the rows follow its changes.
    Q_PROPERTY(kalvoro::ui::RecordingDetail *detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(double position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // The first segment under the play position while playing; -1 otherwise.
    Q_PROPERTY(int activeIndex READ activeIndex NOTIFY activeIndexChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Words searched for in the library: their matches are marked in the rows' text.
    Q_PROPERTY(QString highlight READ highlight WRITE setHighlight NOTIFY highlightChanged)
    Q_PROPERTY(QColor markColor READ markColor WRITE setMarkColor NOTIFY markColorChanged)
    // The first row holding every searched word, else the first holding one; -1: none.
    Q_PROPERTY(int firstMatch READ firstMatch NOTIFY firstMatchChanged)
    // The font of the names and the width a row has: the name column is as wide as the
    // longest name needs, within the limits of nameColumnWidth().
    Q_PROPERTY(QFont nameFont READ nameFont WRITE setNameFont NOTIFY nameFontChanged)
    Q_PROPERTY(double rowWidth READ rowWidth WRITE setRowWidth NOTIFY rowWidthChanged)
    Q_PROPERTY(int nameColumnWidth READ nameColumnWidth NOTIFY nameColumnWidthChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        SpeakerIDRole,
        ForegroundRole,
        ClockRole,
        TextRole,
        StartRole,
        EndRole,
        ActiveRole,
        // The text as rich text with the searched words marked; empty when the row has none.
        MarkedTextRole
    };

    using QAbstractListModel::QAbstractListModel;

    RecordingDetail *detail() const { return m_pane.detail(); }
    void setDetail(RecordingDetail *detail) { m_pane.follow(detail); }

    // The segments of this transcript; absent: none. A transcript with the same segments
    // (a speaker renamed) updates the changed rows in place.
    void setTranscript(const std::optional<Transcript> &transcript);

    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    double position() const { return m_position; }
    void setPosition(double position);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int activeIndex() const { return m_activeRows.empty() ? -1 : m_activeRows.front(); }
    int count() const { return static_cast<int>(m_rows.size()); }
    const QString &highlight() const { return m_highlight; }
    void setHighlight(const QString &highlight);
    const QColor &markColor() const { return m_markColor; }
    void setMarkColor(const QColor &color);
    int firstMatch() const { return m_firstMatch; }

    const QFont &nameFont() const { return m_nameFont; }
    void setNameFont(const QFont &font);
    double rowWidth() const { return m_rowWidth; }
    void setRowWidth(double width);
    int nameColumnWidth() const { return nameColumnWidth(m_widestName, m_rowWidth); }

    // The column never narrows below the time stamps' width, nor widens past a fixed cap
    // or a third of the row; between those it fits the widest name.
    static constexpr int minNameColumn = 88;
    static constexpr int maxNameColumn = 280;
    static int nameColumnWidth(double widestName, double rowWidth);
    // The width the widest of these names takes on one line in this font. Only a name's
    // first line and its first characters count: the column is capped well below them.
    static double widestName(const QStringList &names, const QFont &font);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void detailChanged();
    void playingChanged();
    void positionChanged();
    void darkChanged();
    void activeIndexChanged();
    void countChanged();
    void highlightChanged();
    void markColorChanged();
    void firstMatchChanged();
    void nameFontChanged();
    void rowWidthChanged();
    void nameColumnWidthChanged();

private:
    struct Row
    {
        Segment segment;
        QString name;
        SpeakerStyle style;
        QList<search::TextRange> marks;
    };

    void updateActive();
    // Finds the searched words in every row; `announce`: tell the views which rows changed.
    void updateMarks(bool announce);
    QString markedText(const Row &row) const;
    void measureNames();

    PaneTranscript<TranscriptModel> m_pane{this, &TranscriptModel::detailChanged};
    std::optional<Transcript> m_source;
    std::vector<Row> m_rows;
    std::vector<int> m_activeRows; // ascending
    bool m_playing = false;
    double m_position = 0;
    bool m_dark = false;
    QString m_highlight;
    search::SearchQuery m_query;
    QColor m_markColor;
    int m_firstMatch = -1;
    QFont m_nameFont;
    double m_rowWidth = 0;
    double m_widestName = 0;
};

} // namespace kalvoro::ui
