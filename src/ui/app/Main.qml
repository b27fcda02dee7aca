import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Core
import Kalvoro.App
import Kalvoro.Theme
import Kalvoro.Banner
import Kalvoro.Library

// The library window: the routed screen with the error banner over its bottom edge, and
// the window's menus.
ApplicationWindow {
    id: root
    objectName: "library"

    required property AppModel appModel
    required property AppScene scene

    title: "Kalvoro"
    width: 1200
    height: 760
    minimumWidth: 920
    minimumHeight: 560
    color: Theme.surface

    palette {
        window: Theme.surface
        windowText: Theme.ink
        base: Theme.surface
        alternateBase: Theme.panel
        text: Theme.ink
        button: Theme.panel
        buttonText: Theme.ink
        highlight: Theme.selection
        highlightedText: Theme.ink
        placeholderText: Theme.secondary
        mid: Theme.border
        light: Theme.panel
        dark: Theme.border
        toolTipBase: Theme.ink
        toolTipText: Theme.onInk
    }

    menuBar: AppMenuBar {
        appModel: root.appModel
        scene: root.scene
        onAboutRequested: about.open()
        onImportRequested: importDialog.open()
    }

    RootView {
        id: rootView
        anchors.fill: parent
        appModel: root.appModel
    }

    ImportDialog {
        id: importDialog
        appModel: root.appModel
    }

    BannerView {
        objectName: "bannerOverlay"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        appModel: root.appModel
    }

    AboutDialog {
        id: about
        anchors.centerIn: parent
    }

    StopBeforeQuitDialog {
        id: stopBeforeQuit
        anchors.centerIn: parent
        onStopAndQuit: root.scene.stopAndQuit()
    }

    // Without a tray icon this window is the application: closing it quits, after asking
    // whether to stop a running recording. With one, the application stays in the tray.
    onClosing: close => {
        if (root.scene.hasTray || !root.appModel.isRecording)
            return
        close.accepted = false
        stopBeforeQuit.open()
    }
}
