#pragma once

// The application's QML modules are static libraries: their plugins are imported once, in
// the translation unit that includes this header (main, or a window test's main file).
#include "QmlImportPath.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kalvoro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_ArtworkPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_BannerPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_DetailPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_UpdatePlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Kalvoro_AppPlugin)
