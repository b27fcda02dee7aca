#pragma once

#include "RecordingListModel.h"
#include "app/AppModel.h"
#include "search/SearchIndex.h"
#include "search/SearchText.h"
#include "ui/core/ModelBinding.h"

#include <QHash>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kalvoro::ui {

// The sidebar's rows filtered by the search field: while the field holds words, only the
// recordings whose title, transcript or summary hold every word are listed, each with the
// piece of text that matched. Rows enter and leave one by one as results change (never a
// reset); the lookup runs on the index's worker, a moment after the last key press.
class RecordingSearch : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(kalvoro::ui::RecordingListModel *rows READ rows WRITE setRows NOTIFY rowsChanged)
    // What the field holds.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The words whose results are listed; empty while the list is not filtered.
    Q_PROPERTY(QString shownText READ shownText NOTIFY resultsChanged)
    Q_PROPERTY(bool filtering READ filtering NOTIFY resultsChanged)
    // A lookup for the field's words is on its way.
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The listed row of the model's selected recording; -1 when it is not listed.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)

public:
    enum Role {
        // The matching piece of transcript or summary as styled text, the words in bold;
        // empty when only the title matched or nothing is searched.
        SnippetRole = RecordingListModel::CanDeleteRole + 100,
    };

    explicit RecordingSearch(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    RecordingListModel *rows() const { return m_rows; }
    void setRows(RecordingListModel *rows);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    QString shownText() const { return m_shown ? m_shown->typed : QString(); }
    bool filtering() const { return m_shown.has_value(); }
    bool searching() const { return m_searching; }
    int count() const { return rowCount(); }
    int selectedRow() const;

    Q_INVOKABLE QString idAt(int row) const;
    Q_INVOKABLE int rowOf(const QString &id) const;

    // The pause after a key press before the lookup (tests shorten it).
    void setDelay(int milliseconds) { m_delay.setInterval(milliseconds); }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The snippet text of a hit for `query`, escaped, its matches in bold.
    static QString snippetMarkup(const search::SearchHit &hit, const search::SearchQuery &query);

Q_SIGNALS:
    void appModelChanged();
    void rowsChanged();
    void textChanged();
    void resultsChanged();
    void searchingChanged();
    void countChanged();
    void selectedRowChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    struct Shown
    {
        QString typed;
        QHash<QString, QString> snippets; // by recording id: every listed recording
    };

    void lookUp();
    void show(const QString &typed, const QList<search::SearchHit> &hits);
    void clearResults();
    // Applies new results: rows in and out, then the changed snippets of rows that stay.
    void apply(std::optional<Shown> shown);
    void setSearching(bool searching);

    ModelBinding<RecordingSearch> m_model{this};
    QPointer<RecordingListModel> m_rows;
    QString m_text;
    std::optional<Shown> m_shown;
    bool m_searching = false;
    QTimer m_delay;
};

} // namespace kalvoro::ui
