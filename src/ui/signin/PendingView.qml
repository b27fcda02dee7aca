import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Artwork

// Shown to a signed-in user whose account is not approved yet, until they go on.
Item {
    id: root
    objectName: "pendingScreen"

    signal continued

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: 360 - 2 * 36
        height: 460
        spacing: 0

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 36
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 72
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 72
                height: 72
                radius: width / 2
                color: Theme.warningBg

                CatMicView {
                    anchors.centerIn: parent
                    width: 46
                    height: 46
                    color: Theme.warning
                    whiskers: true
                    Accessible.ignored: true
                }
                // The clock badge over the bottom-right corner.
                Rectangle {
                    x: parent.width - width + 2
                    y: parent.height - height + 2
                    width: 22
                    height: 22
                    radius: width / 2
                    color: Theme.surface
                    Rectangle {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        radius: width / 2
                        color: Theme.warning
                        Rectangle {
                            x: parent.width / 2 - 1
                            y: 3
                            width: 2
                            height: parent.height / 2 - 2
                            radius: 1
                            color: Theme.surface
                        }
                        Rectangle {
                            x: parent.width / 2 - 1
                            y: parent.height / 2 - 1
                            width: parent.width / 2 - 3
                            height: 2
                            radius: 1
                            color: Theme.surface
                        }
                    }
                }
            }
        }
        Label {
            objectName: "pendingTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            Layout.topMargin: 24
            text: qsTr("Котик ждёт одобрения")
            font.pixelSize: 18
            font.bold: true
            color: Theme.ink
        }
        Label {
            objectName: "pendingText"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingS
            text: qsTr("Записывать можно уже сейчас.\nТранскрибация откроется после одобрения —\nбот пришлёт сообщение.")
            lineHeightMode: Text.FixedHeight
            lineHeight: 20
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
        }
        FilledButton {
            objectName: "pendingContinue"
            Layout.fillWidth: true
            Layout.topMargin: 32
            Layout.minimumHeight: 44
            text: qsTr("Перейти к записям")
            color: Theme.ink
            label: Theme.onInk
            onClicked: root.continued()
        }
        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 20
        }
    }
}
