import QtQuick
import Kalvoro.Theme

// The keyboard focus ring: a line just outside its parent, `shown` while the control has the
// focus from the keyboard (its visualFocus). Callers put it inside the control's background and
// give the control's radius.
Rectangle {
    id: root

    required property bool shown
    property real controlRadius: Theme.radiusM

    readonly property real outset: Theme.focusRingGap + Theme.focusRingWidth

    visible: root.shown
    x: -outset
    y: -outset
    width: parent.width + 2 * outset
    height: parent.height + 2 * outset
    radius: controlRadius + outset
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
}
