import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Artwork

// The sign-in state: the mark, the name, what leaves the computer, and the Telegram button.
ColumnLayout {
    id: root

    signal signIn

    spacing: 0

    Item {
        Layout.fillWidth: true
        implicitHeight: mark.implicitHeight
        AppMark {
            id: mark
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
    Label {
        objectName: "signInTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        Layout.topMargin: 20
        text: "Kalvoro"
        font.pixelSize: 24
        font.bold: true
        color: Theme.ink
    }
    Label {
        objectName: "signInText"
        Layout.fillWidth: true
        Layout.topMargin: 10
        text: qsTr("Записывайте встречи на компьютере.\nНа сервер уходят только те записи,\nчто вы выберете сами.")
        font.pixelSize: 13
        lineHeightMode: Text.FixedHeight
        lineHeight: 19
        color: Theme.secondary
        horizontalAlignment: Text.AlignHCenter
    }
    FilledButton {
        id: button
        objectName: "signInButton"
        Layout.fillWidth: true
        Layout.topMargin: 32
        Layout.minimumHeight: 44
        text: qsTr("Войти через Telegram")
        color: Theme.accent
        label: Theme.onRecord
        onClicked: root.signIn()

        contentItem: Item {
            implicitWidth: children[0].implicitWidth
            implicitHeight: children[0].implicitHeight
            Row {
                anchors.centerIn: parent
                spacing: Theme.spacingS
                PaperPlane {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    color: Theme.onRecord
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    font: button.font
                    color: button.label
                }
            }
        }
    }
}
