import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Controls

// A button with a capsule fill; the caller sets its size.
Button {
    id: root

    // The fill and the text colour.
    property color color: Theme.ink
    property color label: Theme.onInk

    opacity: enabled ? 1 : Theme.disabledOpacity
    Accessible.name: text

    contentItem: Label {
        text: root.text
        font: root.font
        color: root.label
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: 28
        radius: height / 2
        color: root.color
        opacity: root.down ? Theme.pressedOpacity : 1

        FocusRing {
            shown: root.visualFocus
            controlRadius: parent.height / 2
        }
    }
}
