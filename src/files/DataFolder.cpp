/*
 * Chooses the folder from the environment; a relative KALVORO_HOME is resolved against the current
 * working directory, so the result is absolute.
 */
#include "DataFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace kalvoro {

QString dataFolder()
{
    if (qEnvironmentVariableIsSet("KALVORO_HOME"))
        return QDir(qEnvironmentVariable("KALVORO_HOME")).absolutePath();
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dataHome).absoluteFilePath(QStringLiteral("Kalvoro2"));
}

} // namespace kalvoro
