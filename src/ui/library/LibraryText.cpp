/*
 * Builds the Russian texts of the library window and decides the state of the upload button. The
 * functions keep no state and work from their arguments alone. Durations come in as seconds; what
 * is needed is rounded up to minutes and what is left is rounded down, so neither looks better
 * than it is.
 */
#include "LibraryText.h"

#include "app/Format.h"

#include <array>
#include <cmath>

namespace kalvoro::ui {

QString recordingsNoun(qint64 n)
{
    // The last two digits are needed for the teens: 1 and 21 give "запись", 11 does not; 3 and 22
    // give "записи", 12 does not. The remainder of a negative n is negative, hence abs.
    const qint64 last = std::abs(n % 10);
    const qint64 lastTwo = std::abs(n % 100);
    if (last == 1 && lastTwo != 11)
        return QStringLiteral("запись");
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return QStringLiteral("записи");
    return QStringLiteral("записей");
}

QString deleteTitle(qint64 n)
{
    return QStringLiteral("Удалить %1 %2?").arg(n).arg(recordingsNoun(n));
}

QString monthPrepositional(int month)
{
    static const std::array<const char16_t *, 12> names{u"январе",   u"феврале", u"марте",  u"апреле",
                                                        u"мае",      u"июне",    u"июле",   u"августе",
                                                        u"сентябре", u"октябре", u"ноябре", u"декабре"};
    if (month < 1 || month > 12)
        return {};
    return QString::fromUtf16(names[static_cast<std::size_t>(month - 1)]);
}

QString quotaCaption(double usedSeconds, double limitSeconds, int month)
{
    return Format::hours(usedSeconds) + QStringLiteral(" из ") + Format::hours(limitSeconds) + QStringLiteral(" в ") +
           monthPrepositional(month);
}

namespace {

// Whole minutes only: the remaining time is never shown rounded up.
double floorToMinutes(double seconds)
{
    return std::floor(seconds / 60) * 60;
}

} // namespace

UploadPanelState uploadPanel(const QList<double> &durations, bool approved, double quotaLeftSeconds,
                             std::optional<double> limitSeconds)
{
    UploadPanelState state;
    double total = 0;
    for (double d : durations)
        total += d;
    const auto n = static_cast<qint64>(durations.size());
    if (n == 0) {
        state.buttonText = QStringLiteral("Отметьте записи для транскрибации");
    } else {
        // A started minute counts as whole: 61 s is shown as 2.
        const auto minutes = static_cast<qint64>(std::ceil(total / 60));
        state.buttonText = QStringLiteral("Транскрибировать %1 %2 · %3 мин").arg(n).arg(recordingsNoun(n)).arg(minutes);
    }
    // A total equal to the quota still passes. Too little quota disables the button but leaves it
    // at full opacity, with the warning caption as the explanation.
    state.enabled = n > 0 && approved && total <= quotaLeftSeconds;
    state.opacity = n > 0 && approved ? 1.0 : 0.4;

    // The order decides which caption wins: missing approval hides a quota shortage, and a
    // shortage hides the remainder.
    if (!approved) {
        state.caption = QStringLiteral("Транскрибация откроется после одобрения");
    } else if (total > quotaLeftSeconds) {
        state.caption = QStringLiteral("Не хватает: осталось ") + Format::hours(floorToMinutes(quotaLeftSeconds));
        state.captionIsWarning = true;
    } else if (limitSeconds) {
        // With 4000 s left and 600 s ticked, 3400 s remain, shown as 3360 s, that is 56 minutes.
        const double left = quotaLeftSeconds > total ? floorToMinutes(quotaLeftSeconds - total) : 0;
        state.caption = QStringLiteral("Останется ") + Format::hours(left) + QStringLiteral(" из ") +
                        Format::hours(*limitSeconds) + QStringLiteral(" в этом месяце");
    }
    return state;
}

} // namespace kalvoro::ui
