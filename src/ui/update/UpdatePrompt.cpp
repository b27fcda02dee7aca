/*
 * Turns the first button press or dismissal into one answered signal.
 */
#include "UpdatePrompt.h"

namespace kalvoro {

UpdatePrompt::UpdatePrompt(QString message, QString informativeText, QStringList buttons, QString notes,
                           QObject *parent)
    : QObject(parent), m_message(std::move(message)), m_informativeText(std::move(informativeText)),
      m_buttons(std::move(buttons)), m_notes(std::move(notes))
{}

void UpdatePrompt::answer(int button)
{
    QMetaObject::invokeMethod(
        this, [this, button] { answerNow(button); }, Qt::QueuedConnection);
}

void UpdatePrompt::answerNow(int button)
{
    if (m_answered)
        return;
    // Set before emitting, so a slot that answers again is turned away.
    m_answered = true;
    // With three buttons, 0 to 2 pass unchanged, while 3 or -5 becomes dismissed.
    Q_EMIT answered(button >= 0 && button < m_buttons.size() ? button : dismissed);
}

} // namespace kalvoro
