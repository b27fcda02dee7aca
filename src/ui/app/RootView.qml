import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Core
import Kalvoro.App
import Kalvoro.Theme
import Kalvoro.Library
import Kalvoro.SignIn

// What the window shows for the sign-in state.
Item {
    id: root

    required property AppModel appModel
    // The loading, sign-in and pending screens: fixed 360 × 460, not the library's window.
    readonly property bool compact: route.screen !== RootRoute.Library

    RootRoute {
        id: route
        appModel: root.appModel
    }

    Loader {
        id: screen
        objectName: "routedScreen"
        anchors.fill: parent
        sourceComponent: {
            switch (route.screen) {
            case RootRoute.Loading:
                return loading
            case RootRoute.SignIn:
                return signIn
            case RootRoute.Pending:
                return pending
            default:
                return library
            }
        }
    }

    Component {
        id: loading
        Item {
            objectName: "loadingScreen"
            // The size of the sign-in screen, so nothing jumps when it replaces the spinner.
            Item {
                anchors.centerIn: parent
                width: 360
                height: 460
                BusyIndicator {
                    anchors.centerIn: parent
                    running: true
                    Accessible.name: qsTr("Загрузка")
                }
            }
        }
    }

    Component {
        id: signIn
        LoginView {
            appModel: root.appModel
        }
    }

    Component {
        id: pending
        PendingView {
            onContinued: route.dismissedPending = true
        }
    }

    Component {
        id: library
        LibraryView {
            appModel: root.appModel
        }
    }
}
