/*
 * Stores an error's case with its payload and renders the user's text once, at construction, so
 * that what() can return a pointer into bytes the error itself owns.
 */
#include "ServerError.h"

using namespace Qt::StringLiterals;

namespace kalvoro {

// m_what has to stay the last member: errorDescription() reads the three before it, as
// unexpected(503) needs its 503.
ServerError::ServerError(Kind kind, QString message, int statusCode)
    : m_kind(kind), m_message(std::move(message)), m_statusCode(statusCode), m_what(errorDescription().toUtf8())
{}

QString ServerError::errorDescription() const
{
    switch (m_kind) {
    case Kind::quotaExceeded:
        return u"Не хватает минут: "_s + m_message;
    case Kind::rejected:
        return m_message;
    case Kind::unexpected:
        return u"Сервер ответил %1."_s.arg(m_statusCode);
    case Kind::signedOut:
        return u"Сессия закончилась. Войдите через Telegram ещё раз."_s;
    case Kind::notApproved:
        return u"Аккаунт ждёт одобрения администратора."_s;
    }
    return {};
}

} // namespace kalvoro
