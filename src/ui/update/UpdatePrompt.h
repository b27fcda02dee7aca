#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// What one update alert says and which of its buttons the user pressed. The controller
// fills it in and waits for `answered`; the alert window shows it and calls answer().
class UpdatePrompt : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The update controller makes its prompts")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    Q_PROPERTY(QString notes READ notes CONSTANT)
    Q_PROPERTY(QStringList buttons READ buttons CONSTANT)
    Q_PROPERTY(bool isAnswered READ isAnswered NOTIFY answered)

public:
    // What closing the alert without a button means.
    static constexpr int dismissed = -1;

    UpdatePrompt(QString message, QString informativeText, QStringList buttons, QString notes = {},
                 QObject *parent = nullptr);

    QString message() const { return m_message; }
    QString informativeText() const { return m_informativeText; }
    // Release notes shown below the text; empty: no notes view.
    QString notes() const { return m_notes; }
    // In the order they stand, the first the default.
    QStringList buttons() const { return m_buttons; }
    bool isAnswered() const { return m_answered; }

    // The index of the pressed button, or `dismissed`. Only the first answer counts. It is
    // delivered from the event loop, so whoever waits for it never runs inside the handler of
    // the window's own button (and may close that window).
    Q_INVOKABLE void answer(int button);
    // Delivers the answer at once, for an owner that is going away.
    void answerNow(int button);

Q_SIGNALS:
    void answered(int button);

private:
    QString m_message;
    QString m_informativeText;
    QStringList m_buttons;
    QString m_notes;
    bool m_answered = false;
};

} // namespace kalvoro
