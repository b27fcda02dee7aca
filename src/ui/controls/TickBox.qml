import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Controls

// A small checkbox without a label: a rounded square, filled with the accent when ticked.
CheckBox {
    id: root

    padding: 0
    spacing: 0
    implicitWidth: 16
    implicitHeight: 16

    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: root.leftPadding
        y: root.topPadding
        radius: 4
        color: root.checked ? Theme.accent : Theme.surface
        border.width: root.checked ? 0 : 1
        border.color: root.visualFocus ? Theme.accent : Theme.border

        FocusRing {
            shown: root.visualFocus
            controlRadius: 4
        }

        Text {
            anchors.centerIn: parent
            visible: root.checked
            text: "✓"
            font.pixelSize: 12
            font.bold: true
            color: Theme.onRecord
        }
    }
    contentItem: Item {}
}
