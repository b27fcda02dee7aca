import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Controls

// A simple screen of a message and one action, for the screens that have no view yet.
Item {
    id: root

    property alias text: message.text
    property alias actionText: action.text

    signal action

    ColumnLayout {
        anchors.centerIn: parent
        width: 360
        spacing: Theme.spacingL

        AppMark {
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            id: message
            objectName: "placeholderText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.ink
        }
        FilledButton {
            id: action
            objectName: "placeholderAction"
            Layout.alignment: Qt.AlignHCenter
            leftPadding: Theme.spacingL
            rightPadding: Theme.spacingL
            onClicked: root.action()
        }
    }
}
