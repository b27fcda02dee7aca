/*
 * Mirrors the app model's running imports as list rows with a progress text, and passes cancel
 * requests and dropped-in local files back to that model. Each importsChanged signal leads to
 * sync(), which matches rows to jobs by key and reports only the removals, additions and text
 * changes.
 */
#include "ImportListModel.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace kalvoro::ui {

void ImportListModel::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(
        model, [this](AppModel &) { m_model.connect(&AppModel::importsChanged, &ImportListModel::sync); });
    if (!changed)
        return;
    // The signal only tells of later changes, so the imports already running are fetched here.
    // Without a model the job list is empty and all rows leave.
    sync();
    Q_EMIT appModelChanged();
}

void ImportListModel::sync()
{
    // Going from the last row to the first keeps the numbers of the rows still to be checked valid
    // after a removal.
    const QList<ImportJob> jobs = m_model ? m_model->imports() : QList<ImportJob>{};
    // Ended imports leave; the order of the rest never changes.
    for (qsizetype row = m_rows.size() - 1; row >= 0; --row) {
        const QString &key = m_rows[row].key;
        if (std::none_of(jobs.begin(), jobs.end(), [&key](const ImportJob &job) { return job.key == key; })) {
            beginRemoveRows({}, int(row), int(row));
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
    for (const ImportJob &job : jobs) {
        const auto at =
            std::find_if(m_rows.begin(), m_rows.end(), [&job](const ImportJob &r) { return r.key == job.key; });
        if (at == m_rows.end()) {
            beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
            m_rows.append(job);
            // Progress is compared as shown text, so going from 0.421 to 0.429 stays at 42 % and
            // sends no signal.
            endInsertRows();
        } else if (progressText(at->fraction) != progressText(job.fraction)) {
            at->fraction = job.fraction;
            const QModelIndex changed = index(int(at - m_rows.begin()));
            Q_EMIT dataChanged(changed, changed, {TextRole});
        }
    }
}

int ImportListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ImportListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ImportJob &job = m_rows[index.row()];
    switch (role) {
    case KeyRole:
        return job.key;
    case NameRole:
        return job.name;
    case TextRole:
        return progressText(job.fraction);
    default:
        return {};
    }
}

QHash<int, QByteArray> ImportListModel::roleNames() const
{
    return {{KeyRole, "key"}, {NameRole, "name"}, {TextRole, "progress"}};
}

QString ImportListModel::progressText(double fraction)
{
    // The cast drops the fraction, so 0.999 shows 99 and 100 appears only at 1 or above. NaN would
    // pass through std::clamp, and converting it to int is undefined, hence the finite test.
    const int percent = std::isfinite(fraction) ? int(std::clamp(fraction, 0.0, 1.0) * 100) : 0;
    return u"Импорт… %1 %"_s.arg(percent);
}

void ImportListModel::cancel(const QString &key)
{
    if (m_model)
        m_model->cancelImport(key);
}

void ImportListModel::importUrls(const QList<QUrl> &urls)
{
    // URLs that are not local files are dropped, and a list with none left starts no import.
    QStringList files;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    if (m_model && !files.isEmpty())
        m_model->importFiles(files);
}

} // namespace kalvoro::ui
