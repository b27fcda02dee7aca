// Recordings made elsewhere brought into the library, one background task per file.

#include "AppModel.h"

#include "audio/Importer.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kalvoro {

// Runs each file's import on the finalizer's pool and mirrors it as a row in m_imports, which is
// changed only on the main thread. Workers post setImportProgress and finishImport back as queued
// calls that find their row by key. Cancelling goes the other way, through an atomic flag that the
// row and the worker share.
void AppModel::importFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        ImportJob job;
        // The counter only grows, so one file given twice gets two keys, say 1 and 2, and two
        // independent rows.
        job.key = QString::number(++m_importCount);
        job.name = QFileInfo(path).fileName();
        job.cancelled = std::make_shared<std::atomic<bool>>(false);
        m_imports.append(job);
        m_finalizer.pool().start([this, path, key = job.key, cancelled = job.cancelled] {
            std::optional<Recording> made;
            std::optional<QString> failure;
            try {
                int shown = -1; // whole percents: the row changes a hundred times at most
                made = Importer::importFile(m_store, path, [this, key, cancelled, &shown](double fraction) {
                    // Fractions 0.424 and 0.428 both give 42, so the second posts nothing;
                    // starting at -1 lets a first 0 through.
                    if (const int percent = int(fraction * 100); percent != shown) {
                        shown = percent;
                        QMetaObject::invokeMethod(
                            this, [this, key, fraction] { setImportProgress(key, fraction); }, Qt::QueuedConnection);
                    }
                    // The flag is read only here, so a cancel takes effect at the importer's next
                    // progress report.
                    return !*cancelled;
                });
            } catch (const ImportError &error) {
                // A cancelled import leaves both results empty, so its row goes away without a
                // banner.
                if (error.kind() != ImportError::cancelled)
                    failure = error.message();
            } catch (const std::exception &error) {
                failure = u"Не удалось импортировать «%1»: %2"_s.arg(QFileInfo(path).fileName(),
                                                                     QString::fromUtf8(error.what()));
            }
            QMetaObject::invokeMethod(
                this, [this, key, made, failure] { finishImport(key, made, failure); }, Qt::QueuedConnection);
        });
    }
    if (!paths.isEmpty())
        Q_EMIT importsChanged();
}

void AppModel::cancelImport(const QString &key)
{
    for (const ImportJob &job : std::as_const(m_imports))
        if (job.key == key)
            *job.cancelled = true;
}

void AppModel::setImportProgress(const QString &key, double fraction)
{
    for (ImportJob &job : m_imports)
        if (job.key == key && job.fraction != fraction) {
            job.fraction = fraction;
            Q_EMIT importsChanged();
        }
}

void AppModel::finishImport(const QString &key, const std::optional<Recording> &made,
                            const std::optional<QString> &failure)
{
    m_imports.removeIf([&key](const ImportJob &job) { return job.key == key; });
    Q_EMIT importsChanged();
    if (failure)
        setProblem(UserFacingError(*failure, std::nullopt));
    if (made) {
        // The library is re-read first so that the list holds the new recording when it is
        // selected.
        reloadLocal();
        setSelectedIDOrEmpty(made->id);
    }
}

} // namespace kalvoro
