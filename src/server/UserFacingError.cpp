/*
 * Turns a caught exception into the kind, title and hint shown to the user. The exception
 * constructor has classifyError reduce the error to a server answer or a network class, then picks
 * the wording for it. An error that is neither gets its own text as the title if that is short
 * enough, or else a general sentence. Network codes pass through classify, where the reachability
 * given by the caller can override what the code alone suggests.
 */
#include "UserFacingError.h"

#include "Client.h"
#include "Errors.h"
#include "ServerError.h"

#include <QTextBoundaryFinder>

#include <system_error>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

using Class = UserFacingError::NetworkClass;

struct Classified
{
    // When set, this wins: the constructor returns before it looks at network.
    std::optional<ServerError> serverError;
    Class network = Class::other;
};

// An exception_ptr gives up its type only when rethrown, so the catch clauses serve as a type
// switch.
Classified classifyError(const std::exception_ptr &error, Reachability reachability)
{
    try {
        std::rethrow_exception(error);
    } catch (const ServerError &e) {
        return {e, Class::other};
    } catch (const api::ClientError &e) {
        // A client error is judged by its cause, so wrappers are peeled off one by one with the
        // same reachability.
        return classifyError(e.underlyingError(), reachability);
    } catch (const TransportError &e) {
        return {std::nullopt, UserFacingError::classify(e.code(), reachability)};
    } catch (const std::system_error &e) {
        // The number is a Qt network code only within this category. A system error of another
        // category leaves the switch and ends as class other.
        if (e.code().category() == networkErrorCategory())
            return {std::nullopt, UserFacingError::classify(static_cast<QNetworkReply::NetworkError>(e.code().value()),
                                                            reachability)};
    } catch (...) {
    }
    return {};
}

// The error's own short text for a title, when it has one: technical errors have none.
std::optional<QString> ownDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TechnicalError &) {
        // Handlers are tried in order, so this one must stay above std::exception to keep
        // technical text out of the title.
        return std::nullopt;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

// Counts what a reader sees as characters, not UTF-16 units as size() does: an emoji stored as a
// surrogate pair counts once.
qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

Class classByCode(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    // What the socket does not name: a connection reset by the peer or a pipe broken while
    // a request body is still being sent. The connection is gone all the same.
    case QNetworkReply::UnknownNetworkError:
        return Class::offline;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProtocolFailure:
        return Class::serviceUnreachable;
    default:
        return Class::other;
    }
}

} // namespace

UserFacingError::NetworkClass UserFacingError::classify(QNetworkReply::NetworkError code, Reachability reachability)
{
    // HostNotFoundError maps to serviceUnreachable and turns into offline only if the system
    // reports no network; with unknown reachability it stays. The other two classes ignore
    // reachability.
    const Class byCode = classByCode(code);
    // Without a network the first failure is mostly the name lookup, which alone would
    // read as the service's fault.
    if (byCode == Class::serviceUnreachable && reachability == Reachability::offline)
        return Class::offline;
    return byCode;
}

QString UserFacingError::networkTitle(NetworkClass networkClass)
{
    switch (networkClass) {
    case Class::offline:
        return u"Нет интернета"_s;
    case Class::serviceUnreachable:
        return u"Сервер Kalvoro сейчас не отвечает"_s;
    case Class::other:
        break;
    }
    return {};
}

UserFacingError::UserFacingError(const std::exception_ptr &error, Reachability reachability)
    : id(QUuid::createUuid()), details(describeError(error))
{
    const Classified classified = classifyError(error, reachability);
    if (const auto &server = classified.serverError) {
        // An unexpected answer with status 503 reads as a broken server, while one with 404 goes
        // to the last branch and shows the server's own description without a hint.
        if (server->kind() == ServerError::Kind::unexpected && server->statusCode() > 499) {
            kind = Kind::serverDown;
            title = u"На сервере что-то сломалось"_s;
            hint = u"Попробуйте чуть позже."_s;
        } else if (server->kind() == ServerError::Kind::signedOut) {
            kind = Kind::signedOut;
            title = u"Сессия закончилась"_s;
            hint = u"Войдите через Telegram ещё раз."_s;
        } else {
            kind = Kind::rejected;
            title = server->errorDescription();
        }
        return;
    }
    switch (classified.network) {
    case Class::offline:
        kind = Kind::offline;
        title = networkTitle(classified.network);
        hint = u"Как только связь вернётся, всё досинхронизируется само."_s;
        return;
    case Class::serviceUnreachable:
        kind = Kind::serverDown;
        title = networkTitle(classified.network);
        hint = u"Записи никуда не денутся — попробуем ещё раз сами."_s;
        return;
    case Class::other:
        break;
    }
    kind = Kind::unknown;
    const std::optional<QString> own = ownDescription(error);
    // The limit is exclusive: 119 characters are shown as they are, 120 are replaced by the
    // general sentence.
    title = own && characterCount(*own) < 120 ? *own : u"Что-то пошло не так"_s;
    hint = u"Попробуйте ещё раз. Если повторится — скопируйте подробности и пришлите."_s;
}

UserFacingError::UserFacingError(QString title_, std::optional<QString> hint_)
    : id(QUuid::createUuid()), kind(Kind::rejected), title(std::move(title_)), hint(std::move(hint_))
{}

} // namespace kalvoro
