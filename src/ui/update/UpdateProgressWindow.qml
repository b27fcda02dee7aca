import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Update

// The small window shown while a release downloads and is checked: what is happening, a
// bar, and a way out. It has no close button; "Отменить" or Escape is the way out.
Window {
    id: root
    objectName: "updateProgress"

    required property DownloadProgress progress

    title: qsTr("Обновление Kalvoro")
    color: Theme.surface
    // Centred on the screen, as nothing else places it.
    x: Screen.virtualX + (Screen.width - width) / 2
    y: Screen.virtualY + (Screen.height - height) / 2
    width: 340
    height: 110
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    // Closing by other means than the button still stops the download.
    onClosing: root.progress.cancel()

    Shortcut {
        sequence: "Escape"
        onActivated: root.progress.cancel()
    }

    Column {
        anchors.fill: parent
        anchors.margins: Theme.spacingL
        spacing: Theme.spacingM

        Label {
            objectName: "progressText"
            width: parent.width
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: root.progress.text
            color: Theme.ink
            Accessible.name: text
        }
        ProgressBar {
            objectName: "progressBar"
            width: parent.width
            from: 0
            to: 1
            value: root.progress.fraction
            Accessible.name: qsTr("Ход загрузки")
            background: Rectangle {
                implicitHeight: Theme.spacingXS
                radius: height / 2
                color: Theme.hairline
            }
            contentItem: Item {
                implicitHeight: Theme.spacingXS
                Rectangle {
                    width: parent.width * (root.progress.fraction)
                    height: parent.height
                    radius: height / 2
                    color: Theme.accent
                }
            }
        }
        Item {
            width: parent.width
            height: cancel.implicitHeight
            OutlineButton {
                id: cancel
                objectName: "progressCancel"
                anchors.right: parent.right
                leftPadding: Theme.spacingM
                rightPadding: Theme.spacingM
                text: qsTr("Отменить")
                onClicked: root.progress.cancel()
            }
        }
    }
}
