#pragma once

#include <QQmlEngine>

namespace kalvoro {

// The modules' qmldir files live in the resources under their URIs ("qrc:/Kalvoro/Theme"),
// where an engine does not look by default.
inline void addModuleImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
}

} // namespace kalvoro
