import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.SignIn

// The sign-in screen: the prompt, or the wait for the bot while a link is out; under it
// the host of the service the application talks to.
Item {
    id: root
    objectName: "signInScreen"

    required property AppModel appModel

    SignInState {
        id: login
        appModel: root.appModel
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    ColumnLayout {
        objectName: "signInFrame"
        anchors.centerIn: parent
        width: 360 - 2 * 36
        height: 460
        spacing: 0

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 36
        }
        LoginPrompt {
            visible: !login.waiting
            Layout.fillWidth: true
            onSignIn: login.signIn()
        }
        LoginWaiting {
            visible: login.waiting
            Layout.fillWidth: true
            countdown: login.countdown
            onOpenBot: login.openBotAgain()
            onCancel: login.cancel()
        }
        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 20
        }
        Label {
            objectName: "signInHost"
            Layout.fillWidth: true
            Layout.bottomMargin: 14
            text: login.host
            font.pixelSize: 10
            color: Theme.secondary
            opacity: 0.7
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
        }
    }
}
