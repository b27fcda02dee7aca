/*
 * Combines the stored appearance setting with the desktop's preference into one dark flag.
 * Construction, setSetting(), reload() and a change of the desktop scheme all end in apply(),
 * which recomputes the flag and signals only a real change.
 */
#include "Appearance.h"

#include "app/AppSettings.h"
#include "platform/ColorSchemeSource.h"

using namespace Qt::StringLiterals;

namespace kalvoro {

Appearance::Appearance(SettingsStore &settings, ColorSchemeSource *system, QObject *parent)
    : QObject(parent), m_settings(settings), m_system(system)
{
    m_setting = normalized(AppSettings(m_settings).appearance());
    if (m_system)
        connect(m_system, &ColorSchemeSource::changed, this, &Appearance::apply);
    apply();
}

QString Appearance::normalized(const QString &stored)
{
    if (stored == u"light"_s || stored == u"dark"_s)
        return stored;
    return u"auto"_s;
}

bool Appearance::resolve(const QString &setting, bool systemPrefersDark)
{
    // Normalizing here lets callers pass a raw stored value: an unknown word with a dark desktop
    // gives true.
    const QString value = normalized(setting);
    if (value == u"light"_s)
        return false;
    if (value == u"dark"_s)
        return true;
    return systemPrefersDark;
}

QString Appearance::setting() const
{
    return m_setting;
}

void Appearance::setSetting(const QString &setting)
{
    const QString value = normalized(setting);
    // Written even when m_setting already equals it: an unknown stored word reads as "auto", and
    // choosing "auto" then replaces it in the store.
    m_settings.setString(SettingsKey::appearance, value);
    if (value != m_setting) {
        m_setting = value;
        Q_EMIT settingChanged();
    }
    apply();
}

void Appearance::reload()
{
    const QString value = normalized(AppSettings(m_settings).appearance());
    if (value != m_setting) {
        m_setting = value;
        Q_EMIT settingChanged();
    }
    apply();
}

void Appearance::apply()
{
    // A missing or destroyed source counts as not preferring dark.
    const bool dark = resolve(m_setting, m_system && m_system->prefersDark());
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

} // namespace kalvoro
