/*
 * Translates Qt's view of the network into the three answers used here, asking Qt again on each
 * call.
 */
#include "Reachability.h"

#include <QNetworkInformation>

namespace kalvoro {

Reachability systemReachability()
{
    // The outcome is kept for the life of the process: a failed load is not tried again, and later
    // calls go on answering unknown.
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    const QNetworkInformation *information = loaded ? QNetworkInformation::instance() : nullptr;
    if (!information)
        return Reachability::unknown;
    switch (information->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
        return Reachability::offline;
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return Reachability::online;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return Reachability::unknown;
}

} // namespace kalvoro
