import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Controls

// Asked when the window that is the whole application closes during a recording.
AppDialog {
    id: root
    objectName: "stopBeforeQuitDialog"

    signal stopAndQuit

    title: qsTr("Идёт запись")

    Label {
        width: 320
        wrapMode: Text.Wrap
        text: qsTr("Остановить запись и выйти? Всё записанное сохранится.")
        color: Theme.ink
    }

    // The safe choice first, the destructive one last, on the right.
    footer: Item {
        implicitHeight: buttons.implicitHeight
        Row {
            id: buttons
            anchors.right: parent.right
            spacing: Theme.spacingS
            padding: Theme.spacingM
            rightPadding: Theme.spacingL
            OutlineButton {
                objectName: "keepRecording"
                text: qsTr("Продолжить запись")
                leftPadding: Theme.spacingM
                rightPadding: Theme.spacingM
                onClicked: root.close()
            }
            FilledButton {
                objectName: "stopAndQuit"
                text: qsTr("Остановить и выйти")
                color: Theme.record
                leftPadding: Theme.spacingM
                rightPadding: Theme.spacingM
                onClicked: {
                    root.close()
                    root.stopAndQuit()
                }
            }
        }
    }
}
