/*
 * Builds update errors and the Russian text shown for each. The named factories are the way to
 * create one: each fixes the case and fills only the status or detail that its text uses. The
 * constructor renders the text once through description and keeps it as UTF-8, so what() can
 * return a pointer that stays valid as long as the error does.
 */
#include "UpdateError.h"

#include "server/UserFacingError.h"

#include <ostream>

using namespace Qt::StringLiterals;

namespace kalvoro {

// m_what must stay the last member declared: members are initialised in declaration order, and
// description() reads all the others.
UpdateError::UpdateError(Case c, int status, QString detail, bool network)
    : m_case(c), m_status(status), m_detail(std::move(detail)), m_network(network), m_what(description().toStdString())
{}

UpdateError UpdateError::server(int status)
{
    return {Case::server, status, {}};
}
UpdateError UpdateError::offline(const QString &reason)
{
    return {Case::offline, 0, reason};
}
// The final true marks the detail as a complete title, which description shows as a sentence of
// its own instead of appending it to a prefix.
UpdateError UpdateError::offline(QNetworkReply::NetworkError code, Reachability reachability)
{
    return {Case::offline, 0, UserFacingError::networkTitle(UserFacingError::classify(code, reachability)), true};
}
UpdateError UpdateError::badBundle(const QString &reason)
{
    return {Case::badBundle, 0, reason};
}
UpdateError UpdateError::notWritable(const QString &folder)
{
    return {Case::notWritable, 0, folder};
}
UpdateError UpdateError::failed(const QString &reason)
{
    return {Case::failed, 0, reason};
}
UpdateError UpdateError::badManifest()
{
    return {Case::badManifest, 0, {}};
}
UpdateError UpdateError::corrupted()
{
    return {Case::corrupted, 0, {}};
}
UpdateError UpdateError::badSignature()
{
    return {Case::badSignature, 0, {}};
}
UpdateError UpdateError::translocated()
{
    return {Case::translocated, 0, {}};
}

// What m_detail holds depends on the case: a reason for offline, badBundle and failed, a folder
// name for notWritable, and nothing for the rest.
QString UpdateError::description() const
{
    switch (m_case) {
    case Case::server:
        return u"Сервер обновлений ответил %1. Попробуйте позже."_s.arg(m_status);
    case Case::offline:
        // The system's own text is English and technical; the application's is neither.
        if (m_network)
            return m_detail.isEmpty() ? u"Не удалось связаться с сервером обновлений."_s : m_detail + u'.';
        // A cancelled download comes through here, with Downloader::cancelledText() after the
        // colon.
        return u"Не удалось связаться с сервером обновлений: "_s + m_detail;
    case Case::badBundle:
        return u"В архиве обновления что-то не так: "_s + m_detail;
    case Case::notWritable:
        // The text says the new version is already in Downloads, which holds only once
        // Updater::keepInDownloads has succeeded.
        return u"Нет прав на запись в папку «"_s + m_detail +
               u"». Новая версия лежит в «Загрузках» — перенесите её на место старой вручную."_s;
    case Case::failed:
        return u"Не удалось установить обновление: "_s + m_detail;
    case Case::badManifest:
        return u"Сервер прислал непонятное описание обновления."_s;
    case Case::corrupted:
        return u"Скачанный файл повреждён (не совпала контрольная сумма). Попробуйте ещё раз."_s;
    case Case::badSignature:
        return u"Подпись обновления не прошла проверку. Устанавливать такое опасно — сообщите администратору."_s;
    case Case::translocated:
        return u"macOS запустила Kalvoro из временной папки. Перетащите Kalvoro в «Программы», откройте оттуда и "
               u"проверьте обновления снова."_s;
    }
    // Every enumerator returns above; this is reached only for a value outside the enum.
    return {};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UpdateError.
void PrintTo(const UpdateError &error, std::ostream *out)
{
    *out << error.what();
}

} // namespace kalvoro
