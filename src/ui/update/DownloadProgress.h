#pragma once

#include "tasks/CancelToken.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// The state the progress window shows while a release downloads and is checked, and its
// cancel button. Lives in the main thread; the download's progress is forwarded to it.
class DownloadProgress : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The update controller makes the progress")
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY fractionChanged)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY cancelledChanged)

public:
    explicit DownloadProgress(QString version, QObject *parent = nullptr);

    double fraction() const { return m_fraction; }
    // Clamped to 0…1.
    void setFraction(double fraction);
    QString version() const { return m_version; }
    // The line above the bar: the download, then, once every byte is in, the checking.
    QString text() const;
    bool cancelled() const { return m_cancelled; }
    CancelToken token() const { return m_token; }

    // The user gave up: ends the download (it then fails as cancelled).
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void fractionChanged();
    void cancelledChanged();

private:
    QString m_version;
    double m_fraction = 0;
    bool m_cancelled = false;
    CancelToken m_token;
};

} // namespace kalvoro
