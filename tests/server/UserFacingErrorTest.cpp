// What the user is told: every ServerError, every network error code of the table in
// docs/network-errors.md, the look through client errors, and the title rules.

#include "ServerTestSupport.h"

#include "files/FileError.h"
#include "server/UserFacingError.h"

#include <system_error>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

using Kind = UserFacingError::Kind;
using Class = UserFacingError::NetworkClass;

// The hint expected with every error of kind unknown in the table of other errors below.
const QString tryAgain = u"Попробуйте ещё раз. Если повторится — скопируйте подробности и пришлите."_s;

// docs/network-errors.md, row by row.
TEST(UserFacingError, ClassifiesEveryNetworkErrorCodeAsDocumented)
{
    using E = QNetworkReply;
    const struct
    {
        QNetworkReply::NetworkError code;
        Class expected;
        // Differs from the middle column only in the rows marked serviceUnreachable: without
        // internet the service cannot be blamed, so they become offline. Rows marked other stay as
        // they are, so a cancelled request is not reported as a lost connection.
        Class withoutInternet; // while the system reports no way out to the internet
    } rows[] = {
        {E::RemoteHostClosedError, Class::offline, Class::offline},
        {E::TemporaryNetworkFailureError, Class::offline, Class::offline},
        {E::NetworkSessionFailedError, Class::offline, Class::offline},
        {E::BackgroundRequestNotAllowedError, Class::offline, Class::offline},
        {E::ConnectionRefusedError, Class::serviceUnreachable, Class::offline},
        {E::HostNotFoundError, Class::serviceUnreachable, Class::offline},
        {E::TimeoutError, Class::serviceUnreachable, Class::offline},
        {E::SslHandshakeFailedError, Class::serviceUnreachable, Class::offline},
        {E::ProtocolFailure, Class::serviceUnreachable, Class::offline},
        {E::ProxyConnectionRefusedError, Class::serviceUnreachable, Class::offline},
        {E::ProxyConnectionClosedError, Class::serviceUnreachable, Class::offline},
        {E::ProxyNotFoundError, Class::serviceUnreachable, Class::offline},
        {E::ProxyTimeoutError, Class::serviceUnreachable, Class::offline},
        {E::OperationCanceledError, Class::other, Class::other},
        {E::TooManyRedirectsError, Class::other, Class::other},
        {E::InsecureRedirectError, Class::other, Class::other},
        {E::UnknownNetworkError, Class::offline, Class::offline},
        {E::ProxyAuthenticationRequiredError, Class::other, Class::other},
        {E::UnknownProxyError, Class::other, Class::other},
        {E::ContentAccessDenied, Class::other, Class::other},
        {E::ContentOperationNotPermittedError, Class::other, Class::other},
        {E::ContentNotFoundError, Class::other, Class::other},
        {E::AuthenticationRequiredError, Class::other, Class::other},
        {E::ContentReSendError, Class::other, Class::other},
        {E::ContentConflictError, Class::other, Class::other},
        {E::ContentGoneError, Class::other, Class::other},
        {E::UnknownContentError, Class::other, Class::other},
        {E::ProtocolUnknownError, Class::other, Class::other},
        {E::ProtocolInvalidOperationError, Class::other, Class::other},
        {E::InternalServerError, Class::other, Class::other},
        {E::OperationNotImplementedError, Class::other, Class::other},
        {E::ServiceUnavailableError, Class::other, Class::other},
        {E::UnknownServerError, Class::other, Class::other},
    };
    // Ties each class to what the user sees. The loop looks rows up with at(), which throws for a
    // class that has no entry here, so a new class needs a line in this map.
    const std::map<Class, std::pair<Kind, QString>> shown = {
        {Class::offline, {Kind::offline, u"Нет интернета"_s}},
        {Class::serviceUnreachable, {Kind::serverDown, u"Сервер Kalvoro сейчас не отвечает"_s}},
        {Class::other, {Kind::unknown, u"Что-то пошло не так"_s}},
    };
    for (const auto &row : rows) {
        // Names the failing row by its numeric Qt code, as the enumerator has no text of its own
        // here.
        SCOPED_TRACE(int(row.code));
        // Leaving the reachability out must mean the same as online, which is why both calls are
        // held to the same column.
        EXPECT_EQ(UserFacingError::classify(row.code), row.expected);
        EXPECT_EQ(UserFacingError::classify(row.code, Reachability::online), row.expected);
        EXPECT_EQ(UserFacingError::classify(row.code, Reachability::offline), row.withoutInternet);
        // Inside a client error, as every operation reports it; its own text is technical.
        const api::ClientError wrapped(u"getMe"_s, {}, QUrl(u"http://127.0.0.1/v1"_s), std::nullopt,
                                       std::make_exception_ptr(TransportError(row.code, u"x"_s)));
        // from() has to look through the client error to the transport error inside. Judged by the
        // wrapper alone, every row would end up with the same kind.
        const UserFacingError fromClient = UserFacingError::from(wrapped);
        EXPECT_EQ(fromClient.kind, shown.at(row.expected).first);
        EXPECT_EQ(fromClient.title, shown.at(row.expected).second);
        // A bare code of the network layer reads the same.
        const UserFacingError bare = UserFacingError::from(std::system_error(row.code, networkErrorCategory()));
        EXPECT_EQ(bare.kind, shown.at(row.expected).first);
        // With no internet, through the same layers.
        const UserFacingError offline(std::make_exception_ptr(wrapped), Reachability::offline);
        // Takes the last column, so the reachability passed to the constructor has to get through
        // the wrapper to the classification. A refused connection, for example, reads as
        // serverDown in the check above and as offline here.
        EXPECT_EQ(offline.kind, shown.at(row.withoutInternet).first);
        EXPECT_EQ(offline.title, shown.at(row.withoutInternet).second);
    }
}

// The status decides the kind at the edge of 500: 499 is shown as a rejection with its number in
// the title, while 500 and 503 blame the server and suggest trying later.
TEST(UserFacingError, ShowsServerErrorsByTheirCase)
{
    const struct
    {
        ServerError error;
        Kind kind;
        QString title;
        // Rejections carry no hint, because the title already holds all there is to say. An empty
        // message is passed on as an empty title and is not replaced by a general text.
        std::optional<QString> hint;
    } rows[] = {
        {ServerError::unexpected(500), Kind::serverDown, u"На сервере что-то сломалось"_s, u"Попробуйте чуть позже."_s},
        {ServerError::unexpected(503), Kind::serverDown, u"На сервере что-то сломалось"_s, u"Попробуйте чуть позже."_s},
        {ServerError::unexpected(499), Kind::rejected, u"Сервер ответил 499."_s, std::nullopt},
        {ServerError::unexpected(404), Kind::rejected, u"Сервер ответил 404."_s, std::nullopt},
        {ServerError::signedOut(), Kind::signedOut, u"Сессия закончилась"_s, u"Войдите через Telegram ещё раз."_s},
        {ServerError::notApproved(), Kind::rejected, u"Аккаунт ждёт одобрения администратора."_s, std::nullopt},
        {ServerError::quotaExceeded(u"X"_s), Kind::rejected, u"Не хватает минут: X"_s, std::nullopt},
        {ServerError::rejected(u"Транскрипт не найден"_s), Kind::rejected, u"Транскрипт не найден"_s, std::nullopt},
        {ServerError::rejected(u""_s), Kind::rejected, u""_s, std::nullopt},
    };
    for (const auto &row : rows) {
        const UserFacingError shown = UserFacingError::from(row.error);
        EXPECT_EQ(shown.kind, row.kind);
        EXPECT_EQ(shown.title, row.title);
        EXPECT_EQ(shown.hint, row.hint);
        // The details keep the error's own description even where the title was replaced by a
        // friendlier one, as with the statuses from 500 up.
        EXPECT_EQ(shown.details, row.error.errorDescription());
        // Of the kinds in this table only serverDown counts as a connectivity problem. The kind
        // offline counts too, but no ServerError here leads to it; the next test covers it.
        EXPECT_EQ(shown.isConnectivity(), row.kind == Kind::serverDown);
    }
}

TEST(UserFacingError, TextsOfTheConnectivityKinds)
{
    // One code stands for each class: this one reads as offline without any word on reachability,
    // and the timeout below as a service that does not answer.
    const auto offline = UserFacingError::from(TransportError(QNetworkReply::NetworkSessionFailedError, u"x"_s));
    EXPECT_EQ(offline.hint, u"Как только связь вернётся, всё досинхронизируется само."_s);
    EXPECT_TRUE(offline.isConnectivity());
    const auto down = UserFacingError::from(TransportError(QNetworkReply::TimeoutError, u"x"_s));
    EXPECT_EQ(down.hint, u"Записи никуда не денутся — попробуем ещё раз сами."_s);
    EXPECT_TRUE(down.isConnectivity());
}

TEST(UserFacingError, OtherErrorsUseTheirOwnShortTextAsTitle)
{
    // The two lengths sit on either side of the limit: 119 characters may still be a title, 120
    // may not. The letter takes two bytes in UTF-8, so a limit counted in bytes would already
    // refuse the shorter text with its 238 bytes.
    const QString short119(119, u'ж');
    const QString long120(120, u'ж');
    const struct
    {
        // Held as exception pointers because the constructor accepts whatever can be thrown, even
        // the plain int 42 in the last row, which has no text to show.
        std::exception_ptr error;
        QString title;
    } rows[] = {
        {std::make_exception_ptr(FileError(short119)), short119},
        {std::make_exception_ptr(FileError(long120)), u"Что-то пошло не так"_s},
        {std::make_exception_ptr(FileError(u"Нет места на диске"_s)), u"Нет места на диске"_s},
        // Technical texts belong in the details only.
        {std::make_exception_ptr(UnexpectedResponseError(u"authTelegramStart"_s, 500)), u"Что-то пошло не так"_s},
        {std::make_exception_ptr(api::ClientError(u"getMe"_s, {}, QUrl(), std::nullopt,
                                                  std::make_exception_ptr(json::DecodingError("id: missing")))),
         u"Что-то пошло не так"_s},
        {std::make_exception_ptr(42), u"Что-то пошло не так"_s},
    };
    for (const auto &row : rows) {
        const UserFacingError shown(row.error);
        // The kind stays unknown even when the error's own text becomes the title. That text
        // changes the title alone; the hint and the connectivity answer are the same in every row.
        EXPECT_EQ(shown.kind, Kind::unknown);
        EXPECT_EQ(shown.title, row.title);
        EXPECT_EQ(shown.hint, tryAgain);
        EXPECT_FALSE(shown.isConnectivity());
    }
}

TEST(UserFacingError, DetailsKeepTheWholeTextOfTheErrorPassedIn)
{
    api::HttpRequest request;
    request.method = "GET";
    request.path = "/me";
    // Puts a token into the request that the error carries, so the checks below can tell whether
    // it leaks into the text.
    request.setHeader("Authorization", "Bearer secret-token");
    const api::ClientError error(u"getMe"_s, request, QUrl(u"http://127.0.0.1/v1"_s), std::nullopt,
                                 std::make_exception_ptr(TransportError(QNetworkReply::TimeoutError, u"timed out"_s)));
    const auto shown = UserFacingError::from(error);
    // The details are the text of the outer error, which names the operation and includes the
    // cause, and not just the text of the cause that decides the kind.
    EXPECT_EQ(shown.details, QString::fromUtf8(error.what()));
    EXPECT_THAT(text(shown.details), ::testing::HasSubstr("getMe"));
    EXPECT_THAT(text(shown.details), ::testing::HasSubstr("timed out"));
    // The hint for unknown errors asks the user to copy the details and send them, so the bearer
    // token must not be part of them.
    EXPECT_THAT(text(shown.details), ::testing::Not(::testing::HasSubstr("secret-token")));
}

TEST(UserFacingError, OwnMessagesAndIdentity)
{
    // Built from a message and not from an error, so there is nothing to put into the details, and
    // the kind is rejected.
    const UserFacingError own(u"Нельзя"_s, std::nullopt);
    EXPECT_EQ(own.kind, Kind::rejected);
    EXPECT_TRUE(own.details.isEmpty());
    EXPECT_FALSE(own.hint);
    const auto error = std::make_exception_ptr(ServerError::notApproved());
    // Both objects come from the same exception and have the same texts, yet they must differ.
    // Equality goes by the single occurrence, so showing the same failure again counts as a new
    // one.
    const UserFacingError a(error), b(error);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
}

// Failures met on real connections read as the table says.
TEST(UserFacingError, RealNetworkFailuresReadAsTheTableSays)
{
    QNetworkAccessManager network;
    // Normally nothing listens on port 1 of the loopback address, so the connection is refused at
    // once and the test needs no outside network.
    api::Client refused(QUrl(u"http://127.0.0.1:1/v1"_s), network);
    // Runs the whole chain on a genuine failure: the reply's error code, the client error around
    // it and the classification that looks through it.
    const auto down = UserFacingError::from(failure<api::ClientError>(refused.getMe()));
    EXPECT_EQ(down.kind, Kind::serverDown);
}

} // namespace
} // namespace kalvoro::test
