import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Controls

// A simple screen of a message and one action, for the screens that have no view yet.
Item {
    id: root

    property alias text: message.text
    property alias actionText: action.text

    signal action

    Column {
        anchors.centerIn: parent
        width: 360
        spacing: Theme.spacingL

        AppMark {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            id: message
            objectName: "placeholderText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.ink
        }
        FilledButton {
            id: action
            objectName: "placeholderAction"
            anchors.horizontalCenter: parent.horizontalCenter
            leftPadding: Theme.spacingL
            rightPadding: Theme.spacingL
            onClicked: root.action()
        }
    }
}
