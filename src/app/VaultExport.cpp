#include "VaultExport.h"

#include "AppModel.h"
#include "files/AtomicFile.h"
#include "files/FileError.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kalvoro {

VaultExport::VaultExport(AppModel &model, std::shared_ptr<bool> alive) : m_model(model), m_alive(std::move(alive)) {}

QCoro::Task<QString> VaultExport::exportNote(Recording recording)
{
    auto alive = m_alive;
    const AppSettings settings = m_model.settings();
    const std::optional<QString> vault = settings.vaultPath();
    if (!vault)
        throw ServerError::rejected(u"Выберите папку Obsidian в настройках"_s);

    const QString templateText = settings.filenameTemplate();
    auto fetching = m_model.markdown(recording);
    const QString text = co_await fetching;

    const QString name = Exporter::filename(templateText, recording.title, recording.startedAt);
    const QString path = QDir(*vault).filePath(name);
    // The vault's folder gone is told with what to do about it.
    if (!QFileInfo(*vault).isDir())
        throw FileError(u"Папка «%1» не найдена"_s.arg(QDir::toNativeSeparators(*vault)),
                        u"Выберите папку Obsidian заново в настройках."_s);
    // A link in the note's place (even a dangling one) may lead out of the vault: it is
    // neither followed nor replaced, and the user decides what to do with it.
    if (QFileInfo(path).isSymLink())
        throw FileError(u"«%1» — ссылка на другой файл; заметка не записана"_s.arg(QDir::toNativeSeparators(path)),
                        u"Уберите ссылку из папки или поменяйте шаблон имени заметки в настройках."_s);
    writeUserFile(path, text.toUtf8());

    if (*alive) {
        if (m_model.findRecording(recording.id)) {
            try {
                m_model.store().update(recording.id, [](Recording &r) {
                    r.exportedAt = QDateTime::currentDateTimeUtc();
                    return true;
                });
            } catch (...) {
                // The note is written; only the stamp is missing.
            }
            m_model.reloadLocal();
        }
    }
    co_return path;
}

QString Exporter::filename(const QString &templateText, const QString &title, const QDateTime &date)
{
    const QString pattern = templateText.isEmpty() ? defaultTemplate.toString() : templateText;
    const QString day = date.toLocalTime().toString(u"yyyy-MM-dd"_s);

    // The date first: a "{date}" inside the title stays as it is.
    QString name = QString(pattern).replace(u"{date}"_s, day).replace(u"{title}"_s, title);

    static constexpr QStringView forbidden = u"/\\:?%*|\"<>";
    for (QChar &c : name)
        if (forbidden.contains(c))
            c = u'-';
    if (!name.toLower().endsWith(u".md"_s))
        name += u".md"_s;
    return name;
}

} // namespace kalvoro
