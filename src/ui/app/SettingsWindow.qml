import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Settings

// The settings window: appearance, recording, export, the dictionary and the account.
ApplicationWindow {
    id: root
    objectName: "settings"

    required property AppModel appModel
    required property Appearance appearance
    property QtObject microphoneSource
    property QtObject hotKeys

    title: qsTr("Настройки")
    width: view.width
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    color: Theme.panel

    palette {
        window: Theme.surface
        windowText: Theme.ink
        base: Theme.surface
        alternateBase: Theme.panel
        text: Theme.ink
        button: Theme.panel
        buttonText: Theme.ink
        highlight: Theme.accent
        highlightedText: Theme.onRecord
        placeholderText: Theme.secondary
        mid: Theme.border
        midlight: Theme.border
        light: Theme.surface
        dark: Theme.secondary
        toolTipBase: Theme.ink
        toolTipText: Theme.onInk
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    SettingsView {
        id: view
        appModel: root.appModel
        appearance: root.appearance
        microphoneSource: root.microphoneSource
        hotKeys: root.hotKeys
    }
}
