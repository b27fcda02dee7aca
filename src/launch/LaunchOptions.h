#pragma once

#include "platform/dbus/InstanceChannel.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kalvoro {

// What one start of the application was asked on its command line. Options the application
// does not know are left alone (the desktop or Qt may pass their own); a known option with a
// value it cannot use does nothing and says so in `problems`.
struct LaunchOptions
{
    // "--export-iconset DIR": write the icon set there and end, before anything else.
    std::optional<QString> exportIconset;
    // The first of "--record-for", "--import", "--toggle", "--panel" that is present.
    InstanceCommand command = InstanceCommand::showLibrary;
    // "--panel": open the tray panel once the windows are up.
    bool panel = false;
    // "--record-for N": a decimal number in its entirety, plain or scientific.
    std::optional<double> recordFor;
    // The files after "--import" up to the next option, as absolute paths (the running
    // instance that imports them may have another working folder).
    QStringList importFiles;
    // One line each, for standard error.
    QStringList problems;
};

// The options of a command line (program path first).
LaunchOptions parseLaunchOptions(const QStringList &arguments);

} // namespace kalvoro
