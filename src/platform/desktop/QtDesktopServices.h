#pragma once

#include "platform/DesktopServices.h"

namespace kalvoro {

// The desktop through Qt: URLs by the desktop's handlers, files revealed by the freedesktop
// file manager interface on the session bus, text to the clipboard. Lives on the main thread;
// without a display, a session bus or a file manager the requests do what they can and
// nothing more.
class QtDesktopServices final : public DesktopServices
{
public:
    // Through the desktop portal (org.freedesktop.portal.OpenURI), else xdg-open; a relative
    // link, which could read as an option, is not opened.
    void openURL(const QUrl &url) override;
    // Asks org.freedesktop.FileManager1 to show the file; when no file manager answers, opens
    // the folder that holds it instead.
    void revealFile(const QString &path) override;
    void setClipboardText(const QString &text) override;
};

} // namespace kalvoro
