/*
 * Builds the text once at construction, so what() only returns a pointer to it.
 */
#include "CaptureError.h"

namespace kalvoro {

// m_what is declared last, so description() reads members already set.
CaptureError::CaptureError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(description().toStdString())
{}

QString CaptureError::description() const
{
    switch (m_kind) {
    case Kind::failed:
        return m_message;
    case Kind::microphoneDenied:
        return QStringLiteral(
            "Нет доступа к микрофону. Разрешите его в настройках системы → Конфиденциальность → Микрофон.");
    }
    return m_message;
}

} // namespace kalvoro
