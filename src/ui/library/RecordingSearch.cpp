/*
 * Narrows the recording list to those matching the typed text and gives each match a piece of
 * marked-up text. setText starts a short delay, lookUp then asks the model's search, and the
 * answer passes through show to apply, which swaps m_shown and filters again. While m_shown is
 * empty, all rows pass. Changes to recordings or transcripts start the same delay, so shown
 * results are looked up anew.
 */
#include "RecordingSearch.h"

namespace kalvoro::ui {

namespace {

// About two lines of the sidebar.
constexpr qsizetype snippetWidth = 110;

} // namespace

RecordingSearch::RecordingSearch(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Starting a running timer restarts it, so a lookup happens once 150 ms have passed without a
    // keystroke, not for every letter.
    m_delay.setSingleShot(true);
    m_delay.setInterval(150);
    connect(&m_delay, &QTimer::timeout, this, &RecordingSearch::lookUp);
    // Listens to the proxy's own signals, which covers rows changed by the filter as well as by
    // the source.
    const auto rowsMoved = [this] {
        Q_EMIT countChanged();
        Q_EMIT selectedRowChanged();
    };
    connect(this, &QAbstractItemModel::rowsInserted, this, rowsMoved);
    connect(this, &QAbstractItemModel::rowsRemoved, this, rowsMoved);
    connect(this, &QAbstractItemModel::modelReset, this, rowsMoved);
    connect(this, &QAbstractItemModel::layoutChanged, this, rowsMoved);
}

void RecordingSearch::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &) {
        // The index hears of a rename, a deletion or a new transcript before a lookup
        // asked afterwards runs, so asking again shows the change.
        m_model.connect({&AppModel::recordingsChanged, &AppModel::transcriptsChanged}, [this] {
            if (m_shown || m_searching)
                m_delay.start();
        });
        m_model.connect(&AppModel::selectedIDChanged, &RecordingSearch::selectedRowChanged);
    });
    if (changed)
        Q_EMIT appModelChanged();
}

void RecordingSearch::setRows(RecordingListModel *rows)
{
    if (m_rows == rows)
        return;
    // Set before setSourceModel, whose reset reaches rowsMoved: listeners then read selectedRow,
    // which goes through m_rows.
    m_rows = rows;
    setSourceModel(rows);
    Q_EMIT rowsChanged();
    Q_EMIT countChanged();
    Q_EMIT selectedRowChanged();
}

void RecordingSearch::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    // The parsed query decides, so text that yields no search terms is treated like an empty
    // field. The timer is stopped first so that no lookup for the earlier text starts.
    if (search::SearchQuery(text).isEmpty()) {
        m_delay.stop();
        setSearching(false);
        // An empty lookup overtakes one still on its way, whose answer is then dropped.
        if (m_model)
            m_model->search().query(QString(), this, [](const QString &, const QList<search::SearchHit> &) {});
        clearResults();
        return;
    }
    // Switched on before the delay, so the waiting time already counts as searching.
    setSearching(true);
    m_delay.start();
}

void RecordingSearch::lookUp()
{
    if (!m_model || search::SearchQuery(m_text).isEmpty())
        return;
    setSearching(true);
    m_model->search().query(m_text, this, [this](const QString &typed, const QList<search::SearchHit> &hits) {
        show(typed, hits);
        // A running timer means that another lookup is due. These hits are shown meanwhile, but
        // the searching state stays on until the later answer.
        if (!m_delay.isActive())
            setSearching(false);
    });
}

void RecordingSearch::show(const QString &typed, const QList<search::SearchHit> &hits)
{
    // Parsed from the text that was asked for, since m_text may have changed in the meantime and
    // would highlight other words.
    const search::SearchQuery query(typed);
    Shown shown{typed, {}};
    shown.snippets.reserve(hits.size());
    // Every hit gets an entry, a title hit with an empty text. The key lets the row pass the
    // filter, the value is what the row shows.
    for (const search::SearchHit &hit : hits)
        shown.snippets.insert(hit.recordingID, snippetMarkup(hit, query));
    apply(std::move(shown));
}

void RecordingSearch::clearResults()
{
    if (m_shown)
        apply(std::nullopt);
}

void RecordingSearch::apply(std::optional<Shown> shown)
{
    // The old results are kept for the comparison below, and the new ones must be in place before
    // invalidateFilter, because filterAcceptsRow reads m_shown.
    const std::optional<Shown> old = std::move(m_shown);
    m_shown = std::move(shown);
    // Rows whose membership changed come and go one by one.
    invalidateFilter();
    // Rows that stayed and show another piece of text.
    for (int row = 0; row < rowCount(); ++row) {
        const QString id = idAt(row);
        const QString before = old ? old->snippets.value(id) : QString();
        const QString after = m_shown ? m_shown->snippets.value(id) : QString();
        // Clearing the search also comes through here: the text goes from a snippet to empty, and
        // the row is told to drop it.
        if (before != after) {
            const QModelIndex at = index(row, 0);
            Q_EMIT dataChanged(at, at, {SnippetRole});
        }
    }
    Q_EMIT resultsChanged();
}

void RecordingSearch::setSearching(bool searching)
{
    if (m_searching == searching)
        return;
    m_searching = searching;
    Q_EMIT searchingChanged();
}

bool RecordingSearch::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!m_shown)
        return true;
    const QString id = sourceModel()->index(sourceRow, 0, sourceParent).data(RecordingListModel::IdRole).toString();
    return m_shown->snippets.contains(id);
}

int RecordingSearch::selectedRow() const
{
    if (!m_rows)
        return -1;
    const int source = m_rows->selectedRow();
    if (source < 0)
        return -1;
    // If the filter hides the selected recording, the mapping gives an invalid index, whose row is
    // -1.
    return mapFromSource(m_rows->index(source, 0)).row();
}

QString RecordingSearch::idAt(int row) const
{
    return index(row, 0).data(RecordingListModel::IdRole).toString();
}

int RecordingSearch::rowOf(const QString &id) const
{
    if (!m_rows)
        return -1;
    const int source = m_rows->rowOf(id);
    return source < 0 ? -1 : mapFromSource(m_rows->index(source, 0)).row();
}

QVariant RecordingSearch::data(const QModelIndex &index, int role) const
{
    // The source model does not know this role, so it is answered here by the row's id.
    if (role == SnippetRole) {
        if (!m_shown || !index.isValid())
            return QString();
        return m_shown->snippets.value(index.data(RecordingListModel::IdRole).toString());
    }
    return QSortFilterProxyModel::data(index, role);
}

QHash<int, QByteArray> RecordingSearch::roleNames() const
{
    QHash<int, QByteArray> names = QSortFilterProxyModel::roleNames();
    names.insert(SnippetRole, "snippet");
    return names;
}

QString RecordingSearch::snippetMarkup(const search::SearchHit &hit, const search::SearchQuery &query)
{
    // The title is on the row already.
    if (hit.kind == search::SearchHit::Title)
        return QString();
    QList<search::TextRange> ranges;
    const QString piece = search::snippet(hit.text, query, snippetWidth, &ranges);
    QString markup;
    qsizetype at = 0;
    // The ranges count characters of the unescaped piece, so it is cut first and each part escaped
    // afterwards; escaping first would shift them, as an ampersand grows from one character to
    // five. The bold marks are added after escaping and so remain the only markup. This needs
    // ranges in ascending order without overlap.
    for (const search::TextRange &r : std::as_const(ranges)) {
        markup += piece.mid(at, r.start - at).toHtmlEscaped();
        markup += QStringLiteral("<b>") + piece.mid(r.start, r.length).toHtmlEscaped() + QStringLiteral("</b>");
        at = r.start + r.length;
    }
    // The rest after the last match, or the whole piece if nothing in it matched.
    markup += piece.mid(at).toHtmlEscaped();
    // Line breaks of a summary would only waste the row's two lines.
    markup.replace(u'\n', u' ');
    return markup;
}

} // namespace kalvoro::ui
