import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme

// Asked when the window that is the whole application closes during a recording.
Dialog {
    id: root
    objectName: "stopBeforeQuitDialog"

    signal stopAndQuit

    modal: true
    title: qsTr("Идёт запись")

    Label {
        width: 320
        wrapMode: Text.Wrap
        text: qsTr("Остановить запись и выйти? Всё записанное сохранится.")
        color: Theme.ink
    }

    footer: DialogButtonBox {
        Button {
            objectName: "keepRecording"
            text: qsTr("Продолжить запись")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "stopAndQuit"
            text: qsTr("Остановить и выйти")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: root.stopAndQuit()
}
