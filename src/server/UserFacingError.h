#pragma once

#include "Reachability.h"

#include <QNetworkReply>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

namespace kalvoro {

// What the user is shown for a failure: a kind, a title, an optional hint and the full
// technical text for copying. Built from any error; identity is the fresh id alone.
struct UserFacingError
{
    enum class Kind { offline, serverDown, signedOut, rejected, unknown };

    // How a network failure reads, whichever operation met it (docs/network-errors.md).
    // When the system knows it has no way out to the internet, a failure to reach the
    // service is the missing internet, whatever the code.
    enum class NetworkClass { offline, serviceUnreachable, other };
    static NetworkClass classify(QNetworkReply::NetworkError code, Reachability reachability = Reachability::unknown);
    // The title of the first two classes; empty for the third.
    static QString networkTitle(NetworkClass networkClass);

    // Classifies the error (looking through client errors to their cause). Never fails.
    explicit UserFacingError(const std::exception_ptr &error, Reachability reachability = Reachability::unknown);
    template <class E>
    static UserFacingError from(const E &error)
    {
        return UserFacingError(std::make_exception_ptr(error));
    }
    // The application's own message: kind rejected, empty details.
    UserFacingError(QString title, std::optional<QString> hint);

    bool isConnectivity() const { return kind == Kind::offline || kind == Kind::serverDown; }
    bool operator==(const UserFacingError &other) const { return id == other.id; }

    QUuid id;
    Kind kind = Kind::unknown;
    QString title;
    std::optional<QString> hint;
    QString details;
};

} // namespace kalvoro
