#pragma once

#include <QString>
#include <QUrl>

namespace kalvoro {

// What the application asks of the desktop. Every call is a request: nothing is reported
// back, and a desktop that cannot do it leaves it undone.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    virtual void openURL(const QUrl &url) = 0;
    // Shows the file selected in the file manager.
    virtual void revealFile(const QString &path) = 0;
    virtual void setClipboardText(const QString &text) = 0;
};

} // namespace kalvoro
