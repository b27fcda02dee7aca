/*
 * Turns failures into text and a shared error category, and tells an HTTP error status apart from
 * a failed transfer.
 */
#include "Errors.h"

#include <string>

namespace kalvoro {

TransportError::TransportError(QNetworkReply::NetworkError code, const QString &description, QList<QSslError> sslErrors)
    : std::runtime_error(description.toStdString()), m_code(code), m_sslErrors(std::move(sslErrors))
{}

namespace {

class NetworkErrorCategory final : public std::error_category
{
public:
    const char *name() const noexcept override { return "qt.network"; }
    std::string message(int code) const override { return "network error " + std::to_string(code); }
};

} // namespace

const std::error_category &networkErrorCategory()
{
    // Categories compare by address, so the whole program must share this one instance.
    static const NetworkErrorCategory category;
    return category;
}

bool isHttpStatusError(QNetworkReply::NetworkError code)
{
    // Relies on the numeric order of Qt's enum. A 400 has its code among the protocol errors and
    // is named separately; 404, as ContentNotFoundError, falls in the first range.
    const int c = code;
    return (c >= QNetworkReply::ContentAccessDenied && c <= QNetworkReply::UnknownContentError) ||
           code == QNetworkReply::ProtocolInvalidOperationError ||
           (c >= QNetworkReply::InternalServerError && c <= QNetworkReply::UnknownServerError);
}

QString describeError(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined, so that case is answered first.
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace kalvoro
