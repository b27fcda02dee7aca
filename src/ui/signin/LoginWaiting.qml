import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls

// The waiting state: a spinner until the user presses Start in the bot, the link again,
// the time the link has left and the way back.
ColumnLayout {
    id: root

    property string countdown

    signal openBot
    signal cancel

    spacing: 0

    Item {
        Layout.fillWidth: true
        implicitHeight: 72
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            radius: width / 2
            color: "transparent"
            border.width: 3
            border.color: Theme.hairline
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 48
            height: 48
            running: root.visible
            Accessible.name: qsTr("Ждём подтверждения")
        }
    }
    Label {
        objectName: "waitingTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        Layout.topMargin: 24
        text: qsTr("Нажмите Start в Telegram")
        font.pixelSize: 18
        font.bold: true
        color: Theme.ink
    }
    Label {
        objectName: "waitingText"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingS
        text: qsTr("Как только нажмёте Start в боте,\nприложение войдёт само.")
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
        color: Theme.secondary
        horizontalAlignment: Text.AlignHCenter
    }
    OutlineButton {
        objectName: "openBotAgain"
        Layout.fillWidth: true
        Layout.topMargin: 28
        Layout.minimumHeight: 40
        text: qsTr("Открыть бота ещё раз")
        onClicked: root.openBot()
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 14
        Label {
            objectName: "countdown"
            text: root.countdown
            font.pixelSize: 11
            // Fixed-width digits, so the text does not jitter as they change.
            font.family: Theme.mono.family
            color: Theme.secondary
        }
        Item {
            Layout.fillWidth: true
        }
        Button {
            id: cancelButton
            objectName: "cancelSignIn"
            text: qsTr("Отмена")
            flat: true
            padding: Theme.spacingXS
            Accessible.name: text
            onClicked: root.cancel()
            contentItem: Label {
                text: cancelButton.text
                font.pixelSize: 11
                color: Theme.secondary
            }
            background: Item {}
        }
    }
}
