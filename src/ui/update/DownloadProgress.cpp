/*
 * Holds the state of one download for the window bound to it; each change is stored before its
 * signal goes out, so a slot reads the new value.
 */
#include "DownloadProgress.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kalvoro {

DownloadProgress::DownloadProgress(QString version, QObject *parent) : QObject(parent), m_version(std::move(version)) {}

void DownloadProgress::setFraction(double fraction)
{
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped == m_fraction)
        return;
    m_fraction = clamped;
    Q_EMIT fractionChanged();
}

QString DownloadProgress::text() const
{
    if (m_fraction < 1)
        return u"Скачиваю Kalvoro "_s + m_version + u"…"_s;
    return u"Проверяю и устанавливаю…"_s;
}

void DownloadProgress::cancel()
{
    if (m_cancelled)
        return;
    // Set before the token is cancelled, since code resumed by that may read cancelled().
    m_cancelled = true;
    Q_EMIT cancelledChanged();
    m_token.cancel();
}

} // namespace kalvoro
