import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Controls

// A quiet button: ink text on the window's colour with a thin border.
Button {
    id: root

    opacity: enabled ? 1 : Theme.disabledOpacity
    Accessible.name: text

    contentItem: Label {
        text: root.text
        font: root.font
        color: Theme.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: 28
        radius: Theme.radiusM
        color: root.down ? Theme.panel : Theme.surface
        border.width: 1
        border.color: Theme.border

        FocusRing {
            shown: root.visualFocus
            controlRadius: Theme.radiusM
        }
    }
}
