import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Detail

// The recording's title, renamed in place: a click on it or on the pencil starts editing,
// Return saves, Escape or leaving the field discards.
Item {
    id: root

    required property RecordingDetail detail
    readonly property var field: editor.item

    implicitWidth: root.detail.editingTitle ? 360 : shown.implicitWidth
    implicitHeight: shown.implicitHeight

    RowLayout {
        id: shown
        visible: !root.detail.editingTitle
        spacing: Theme.spacingS
        width: Math.min(implicitWidth, root.width)

        Label {
            objectName: "detailTitle"
            text: root.detail.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Layout.fillWidth: true
            font.pixelSize: 22
            font.bold: true
            color: Theme.ink
            Accessible.name: text
            MouseArea {
                anchors.fill: parent
                onClicked: root.detail.beginRename()
            }
        }
        IconButton {
            objectName: "renameButton"
            symbol: SymbolView.Pencil
            help: qsTr("Переименовать")
            Accessible.name: qsTr("Переименовать запись")
            onClicked: root.detail.beginRename()
        }
    }

    Loader {
        id: editor
        active: root.detail.editingTitle
        x: -6
        width: root.width + 12
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: TextField {
            objectName: "titleEditor"
            text: root.detail.titleDraft
            placeholderText: qsTr("Название")
            font.pixelSize: 22
            font.bold: true
            color: Theme.ink
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            Accessible.name: qsTr("Название")
            background: Rectangle {
                color: Theme.panel
                radius: Theme.radiusS
            }
            Component.onCompleted: forceActiveFocus()
            onTextEdited: root.detail.titleDraft = text
            onAccepted: root.detail.commitTitle()
            onActiveFocusChanged: if (!activeFocus)
                root.detail.cancelRename()
            Keys.onEscapePressed: root.detail.cancelRename()
        }
    }
}
