#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kalvoro::ui {

// "запись", "записи" or "записей": the noun that follows the number n in Russian.
QString recordingsNoun(qint64 n);

// The question of the delete confirmation for n recordings: "Удалить 3 записи?".
QString deleteTitle(qint64 n);

// The month (1–12) in the prepositional case: "январе" … "декабре".
QString monthPrepositional(int month);

// The quota meter's caption: "2 ч 10 мин из 10 ч в октябре".
QString quotaCaption(double usedSeconds, double limitSeconds, int month);

// The transcribe button and its caption under the list, for the ticked recordings that
// can be sent (`durations`, in seconds).
struct UploadPanelState
{
    QString buttonText;
    bool enabled = false;
    double opacity = 1; // 0.4 when the button is off for any reason but the quota
    QString caption;    // empty: no caption
    bool captionIsWarning = false;

    bool operator==(const UploadPanelState &) const = default;
};

// `limitSeconds` absent: no user record.
UploadPanelState uploadPanel(const QList<double> &durations, bool approved, double quotaLeftSeconds,
                             std::optional<double> limitSeconds);

} // namespace kalvoro::ui
