import QtQuick
import Kalvoro.Theme

// A soft drop shadow under `target` (a sibling with rounded corners), drawn without
// graphical effects: translucent rounded rectangles, each wider by a step, so the shade
// thickens towards the target over the blur radius.
Item {
    id: root

    required property Item target
    property real targetRadius: 0
    property real blur: 12
    property real drop: 6
    property real strength: Theme.shadowOpacity

    x: target.x
    y: target.y + drop
    width: target.width
    height: target.height
    z: target.z - 1

    Repeater {
        model: 4
        delegate: Rectangle {
            required property int index
            readonly property real spread: (index + 1) * root.blur / 4

            x: -spread
            y: -spread
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: root.targetRadius + spread
            color: Theme.shadow
            opacity: root.strength / 4
        }
    }
}
