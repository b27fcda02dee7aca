#pragma once

#include "library/Recording.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <memory>

namespace kalvoro {

class AppModel;

// The vault note's file name.
namespace Exporter {
inline constexpr QStringView defaultTemplate = u"{date} {title}.md";
QString filename(const QString &templateText, const QString &title, const QDateTime &date);
} // namespace Exporter

// Vault notes: a sent recording's Markdown written whole into the vault folder under the
// name the template gives, and the recording stamped as exported. Asked by the model's
// export command and by the sync pass that sees a summary turn done.
class VaultExport
{
public:
    // `alive` is the model's: cleared when it goes, so a note fetched afterwards stamps nothing.
    VaultExport(AppModel &model, std::shared_ptr<bool> alive);

    // The written note's path. Throws ServerError (no folder chosen, no transcript), the
    // service's failure, or FileError when the note cannot be written.
    QCoro::Task<QString> exportNote(Recording recording);

private:
    AppModel &m_model;
    std::shared_ptr<bool> m_alive;
};

} // namespace kalvoro
