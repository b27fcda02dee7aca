import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Artwork
import Kalvoro.Library

// "ЗАПИСИ", and while something is ticked: how many, "Снять" and delete.
RowLayout {
    id: root

    required property LibraryState state

    spacing: Theme.spacingS

    Label {
        text: qsTr("ЗАПИСИ")
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: 22
    }
    Label {
        objectName: "checkedCount"
        visible: root.state.checkedCount > 0
        text: qsTr("Выбрано: %1").arg(root.state.checkedCount)
        font.pixelSize: 11
        color: Theme.secondary
    }
    Button {
        id: clear
        objectName: "clearChecked"
        visible: root.state.checkedCount > 0
        flat: true
        padding: 2
        text: qsTr("Снять")
        Accessible.name: text
        contentItem: Label {
            text: clear.text
            font.pixelSize: 11
            color: Theme.accent
        }
        background: null
        onClicked: root.state.clearChecked()
    }
    IconButton {
        objectName: "deleteChecked"
        visible: root.state.checkedCount > 0
        enabled: root.state.deletionCount > 0
        symbol: SymbolView.Trash
        symbolSize: 14
        color: Theme.record
        help: qsTr("Удалить отмеченные")
        Accessible.name: qsTr("Удалить")
        onClicked: {
            root.state.prepareDeleteChecked()
            confirm.title = root.state.deleteTitle()
            confirm.open()
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "deleteCheckedConfirmation"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        message: qsTr("Аудио удалится с компьютера, транскрипты — с сервера. Это нельзя отменить.")
        confirmText: qsTr("Удалить")
        onConfirmed: root.state.deleteChecked()
    }
}
