#pragma once

#include <QString>
#include <QUrl>

namespace kalvoro {

// What the application asks of the desktop. Results are not examined by callers.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;
    virtual void openURL(const QUrl &url) = 0;
    virtual void revealFile(const QString &path) = 0;
    virtual void setClipboardText(const QString &text) = 0;
};

} // namespace kalvoro
