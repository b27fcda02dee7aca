/*
 * Bridges the settings window to the model's stored settings. Getters read through m_model at the
 * moment of the call, so this object keeps no copy of a value. Setters reach the store through
 * store(), write their key and emit changed(), the one signal that the settings properties share,
 * so a single write makes QML read them all again. The microphone name travels separately, from
 * its own source and with its own signal. Without a model the getters return fixed fallbacks and
 * the setters do nothing.
 */
#include "GeneralSettingsState.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace kalvoro::ui {

// Works on text alone and does not look at the disk. With home "/home/user/", the path
// "/home/user/Notes" becomes "~/Notes", while "/home/username" stays as it is.
QString SettingsText::vaultFolder(const QString &path, const QString &home)
{
    if (path.isEmpty())
        return QObject::tr("Не выбрана");
    // Removes a trailing slash from home, so that the comparisons below can add exactly one. The
    // path itself is compared as given; chooseVault() cleans it before storing.
    const QString cleanHome = QDir::cleanPath(home);
    // An empty home would make the prefix "/" and turn "/mnt/x" into "~/mnt/x"; a home of "/"
    // would show the root folder as "~".
    if (!cleanHome.isEmpty() && cleanHome != u"/"_s) {
        if (path == cleanHome)
            return u"~"_s;
        // The added slash makes the match end at a folder boundary, and mid() keeps that slash in
        // the result.
        if (path.startsWith(cleanHome + u'/'))
            return u"~"_s + path.mid(cleanHome.size());
    }
    return path;
}

QString SettingsText::microphone(const std::optional<QString> &name)
{
    return name ? *name : QObject::tr("Не найден");
}

GeneralSettingsState::GeneralSettingsState(QObject *parent) : QObject(parent) {}

void GeneralSettingsState::setAppModel(AppModel *model)
{
    if (m_model.follow(model))
        Q_EMIT changed();
}

void GeneralSettingsState::setMicrophoneSource(QObject *source)
{
    // The cast gives null for an object of another type, which then counts as no source.
    auto *microphone = qobject_cast<MicrophoneNameSource *>(source);
    if (m_microphone == microphone)
        return;
    // Without this, the former source would go on triggering microphoneChanged() for as long as it
    // lives.
    if (m_microphone)
        disconnect(m_microphone, nullptr, this, nullptr);
    m_microphone = microphone;
    // Signal to signal: the name is not cached, so a change in the source just makes QML call
    // microphone() again.
    if (m_microphone)
        connect(m_microphone, &MicrophoneNameSource::changed, this, &GeneralSettingsState::microphoneChanged);
    Q_EMIT microphoneChanged();
}

SettingsStore *GeneralSettingsState::store() const
{
    // The store belongs to the model's settings; null means no model, and callers must test for it
    // before writing.
    return m_model ? &m_model->settings().store() : nullptr;
}

QString GeneralSettingsState::microphone() const
{
    return SettingsText::microphone(m_microphone ? m_microphone->name() : std::nullopt);
}

bool GeneralSettingsState::captureSystem() const
{
    // The fallback shown while no model is set; autoUpload() falls back to false instead.
    return m_model ? m_model->settings().captureSystem() : true;
}

void GeneralSettingsState::setCaptureSystem(bool on)
{
    if (SettingsStore *s = store()) {
        s->setBool(SettingsKey::captureSystem, on);
        // Emitted even when the value written equals the old one.
        Q_EMIT changed();
    }
}

bool GeneralSettingsState::echoCancellation() const
{
    return m_model ? m_model->settings().echoCancellation() : true;
}

void GeneralSettingsState::setEchoCancellation(bool on)
{
    if (SettingsStore *s = store()) {
        s->setBool(SettingsKey::echoCancellation, on);
        Q_EMIT changed();
    }
}

QString GeneralSettingsState::language() const
{
    return m_model ? m_model->settings().language() : QString();
}

void GeneralSettingsState::setLanguage(const QString &code)
{
    if (SettingsStore *s = store()) {
        s->setString(SettingsKey::language, code);
        Q_EMIT changed();
    }
}

bool GeneralSettingsState::autoUpload() const
{
    return m_model && m_model->settings().autoUpload();
}

void GeneralSettingsState::setAutoUpload(bool on)
{
    if (SettingsStore *s = store()) {
        s->setBool(SettingsKey::autoUpload, on);
        Q_EMIT changed();
    }
}

bool GeneralSettingsState::hasVault() const
{
    return m_model && m_model->settings().vaultPath().has_value();
}

QString GeneralSettingsState::vaultFolder() const
{
    const std::optional<QString> path = m_model ? m_model->settings().vaultPath() : std::nullopt;
    // An absent path becomes an empty string, which SettingsText::vaultFolder() turns into the
    // "not chosen" text.
    return SettingsText::vaultFolder(path.value_or(QString()), QDir::homePath());
}

QUrl GeneralSettingsState::vaultURL() const
{
    const std::optional<QString> path = m_model ? m_model->settings().vaultPath() : std::nullopt;
    // With no vault chosen this gives the home folder, so the caller gets a usable folder URL
    // where vaultFolder() shows a message.
    return QUrl::fromLocalFile(path.value_or(QDir::homePath()));
}

QString GeneralSettingsState::filenameTemplate() const
{
    return m_model ? m_model->settings().filenameTemplate() : QString();
}

void GeneralSettingsState::setFilenameTemplate(const QString &text)
{
    if (SettingsStore *s = store()) {
        s->setString(SettingsKey::filenameTemplate, text);
        Q_EMIT changed();
    }
}

bool GeneralSettingsState::autoExport() const
{
    return m_model ? m_model->settings().autoExport() : true;
}

void GeneralSettingsState::setAutoExport(bool on)
{
    if (SettingsStore *s = store()) {
        s->setBool(SettingsKey::autoExport, on);
        Q_EMIT changed();
    }
}

bool GeneralSettingsState::notifications() const
{
    return m_model ? m_model->settings().notifications() : true;
}

void GeneralSettingsState::setNotifications(bool on)
{
    if (SettingsStore *s = store()) {
        s->setBool(SettingsKey::notifications, on);
        Q_EMIT changed();
    }
}

void GeneralSettingsState::chooseVault(const QUrl &folder)
{
    SettingsStore *s = store();
    // A bare "file:" URL counts as local yet has an empty path, hence the extra test.
    if (!s || !folder.isLocalFile() || folder.toLocalFile().isEmpty())
        return;
    s->setString(SettingsKey::vaultPath, QDir::cleanPath(folder.toLocalFile()));
    Q_EMIT changed();
}

bool GeneralSettingsState::offerCallRecording() const
{
    return m_model ? m_model->settings().offerCallRecording() : true;
}

void GeneralSettingsState::setOfferCallRecording(bool on)
{
    if (SettingsStore *s = store()) {
        s->setBool(SettingsKey::offerCallRecording, on);
        Q_EMIT changed();
    }
}

} // namespace kalvoro::ui
