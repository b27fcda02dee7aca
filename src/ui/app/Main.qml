import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Core
import Kalvoro.App
import Kalvoro.Theme
import Kalvoro.Banner
import Kalvoro.Controls
import Kalvoro.Library

// The library window: the routed screen with the error banner over its bottom edge, and
// the window's menus.
ApplicationWindow {
    id: root
    objectName: "library"

    required property AppModel appModel
    required property AppScene scene

    // The loading, sign-in and pending screens fill a window of exactly their size (under the
    // menus); the library's window starts at 1200 × 760 and is no smaller than 920 × 560, and
    // comes back at the size it was left at.
    readonly property int compactWidth: 360
    readonly property int compactHeight: 460
    property int libraryWidth: 1200
    property int libraryHeight: 760
    property bool libraryFitted: false

    function fitScreen() {
        const unbounded = 16777215
        if (root.libraryFitted && rootView.compact) {
            root.libraryWidth = root.width
            root.libraryHeight = root.height
        }
        root.libraryFitted = !rootView.compact
        if (rootView.compact) {
            const fixedWidth = root.compactWidth
            const fixedHeight = root.compactHeight + (root.menuBar ? root.menuBar.implicitHeight : 0)
            root.minimumWidth = fixedWidth
            root.minimumHeight = fixedHeight
            root.maximumWidth = fixedWidth
            root.maximumHeight = fixedHeight
            root.width = fixedWidth
            root.height = fixedHeight
        } else {
            root.maximumWidth = unbounded
            root.maximumHeight = unbounded
            root.minimumWidth = 920
            root.minimumHeight = 560
            root.width = root.libraryWidth
            root.height = root.libraryHeight
        }
    }

    title: "Kalvoro"
    color: Theme.surface
    Component.onCompleted: fitScreen()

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
        onCompactChanged: root.fitScreen()
    }

    ImportDialog {
        id: importDialog
        appModel: root.appModel
    }

    // What a screen reader hears without moving the focus: recording, saving, done, errors.
    LiveAnnouncer {
        objectName: "liveAnnouncer"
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
