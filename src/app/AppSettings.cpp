/*
 * Turns raw values from the settings store into ones the application can use, substituting a
 * default where a key is absent. Writing is lenient and reading is strict: setServerURL and
 * setPlaybackRate store what they are given without validation, and the matching getters replace
 * an unusable value on the way out. The two built-in addresses come from the build options, and
 * the production one is the fallback for the server address.
 */
#include "AppSettings.h"

#include <cmath>

using namespace Qt::StringLiterals;

#if !defined(KALVORO_PRODUCTION_URL) || !defined(KALVORO_DEV_LOOPBACK_URL)
#error "KALVORO_PRODUCTION_URL and KALVORO_DEV_LOOPBACK_URL come from the build options"
#endif

namespace kalvoro {

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Only spaces and tabs: a line break typed into the field stays and makes the URL unusable.
QStringView trimmedSpacesAndTabs(QStringView text)
{
    // Emptiness is tested first because front() and back() need at least one character; text made
    // only of blanks ends up empty. The result is a view into the caller's text and must not
    // outlive it.
    while (!text.isEmpty() && isSpaceOrTab(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpaceOrTab(text.back()))
        text.chop(1);
    return text;
}

} // namespace

QString AppSettings::productionURL()
{
    return QStringLiteral(KALVORO_PRODUCTION_URL);
}

QString AppSettings::developmentLoopbackURL()
{
    return QStringLiteral(KALVORO_DEV_LOOPBACK_URL);
}

QUrl AppSettings::serverURL() const
{
    const QUrl production(productionURL(), QUrl::StrictMode);
    const std::optional<QString> stored = m_store->stringValue(SettingsKey::serverURL);
    // Development builds used to store the loopback address; it must not follow a user
    // into a release build.
    if (!stored || *stored == developmentLoopbackURL())
        return production;
    QUrl url(*stored, QUrl::StrictMode);
    // Strict parsing alone is not enough: "host.example" is a valid relative URL with an empty
    // scheme, and no request could be sent to it.
    if (!url.isValid() || url.scheme().isEmpty())
        return production;
    // A "user:password@" part would end up in the token file's name and in every request;
    // the service never asks for it.
    url.setUserInfo(QString());
    return url;
}

void AppSettings::setServerURL(const QString &text)
{
    const QStringView trimmed = trimmedSpacesAndTabs(text);
    // Removing the key, rather than storing the production address, lets the setting follow
    // whatever address a later build is given.
    if (trimmed.isEmpty() || trimmed == productionURL())
        m_store->remove(SettingsKey::serverURL);
    else
        m_store->setString(SettingsKey::serverURL, trimmed.toString());
}

bool AppSettings::captureSystem() const
{
    return m_store->boolValue(SettingsKey::captureSystem).value_or(true);
}

bool AppSettings::echoCancellation() const
{
    return m_store->boolValue(SettingsKey::echoCancellation).value_or(true);
}

std::optional<QString> AppSettings::vaultPath() const
{
    std::optional<QString> path = m_store->stringValue(SettingsKey::vaultPath);
    if (!path || path->isEmpty())
        return std::nullopt;
    return path;
}

QString AppSettings::language() const
{
    return m_store->stringValue(SettingsKey::language).value_or(QString());
}

// Off until the user turns it on, so by default a finished recording is not sent by itself.
bool AppSettings::autoUpload() const
{
    return m_store->boolValue(SettingsKey::autoUpload).value_or(false);
}

// Only an absent key gets the default; unlike in vaultPath, a stored empty string is returned as
// it is.
QString AppSettings::filenameTemplate() const
{
    return m_store->stringValue(SettingsKey::filenameTemplate).value_or(u"{date} {title}.md"_s);
}

// On by default, yet sync() exports nothing until a vault folder has been chosen as well.
bool AppSettings::autoExport() const
{
    return m_store->boolValue(SettingsKey::autoExport).value_or(true);
}

QString AppSettings::appearance() const
{
    return m_store->stringValue(SettingsKey::appearance).value_or(u"auto"_s);
}

qint64 AppSettings::updateSkippedBuild() const
{
    return m_store->intValue(SettingsKey::updateSkippedBuild).value_or(0);
}

double AppSettings::playbackRate() const
{
    const double rate = m_store->doubleValue(SettingsKey::playbackRate).value_or(1);
    // Zero, negative, infinite and NaN rates all become 1, while 0.5 passes unchanged. The finite
    // test is needed for infinity, which is greater than 0.
    return std::isfinite(rate) && rate > 0 ? rate : 1;
}

void AppSettings::setPlaybackRate(double rate)
{
    m_store->setDouble(SettingsKey::playbackRate, rate);
}

bool AppSettings::notifications() const
{
    return m_store->boolValue(SettingsKey::notifications).value_or(true);
}

bool AppSettings::offerCallRecording() const
{
    return m_store->boolValue(SettingsKey::offerCallRecording).value_or(true);
}

} // namespace kalvoro
