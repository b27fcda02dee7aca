import QtQuick
import Kalvoro.Detail

// The player's keys in the detail pane: the arrows move back or forward 5 seconds (15 with
// Shift), "[" and "]" play slower or faster. Typing into a text field keeps its keys.
Item {
    id: root

    required property PlayerModel player
    required property RecordingDetail detail
    // False while the pane is hidden.
    property bool active: true

    readonly property bool free: root.active && !root.detail.typingInto(root.Window.activeFocusItem)

    Shortcut {
        sequence: "Left"
        enabled: root.free
        onActivated: root.player.skip(-5)
    }
    Shortcut {
        sequence: "Right"
        enabled: root.free
        onActivated: root.player.skip(5)
    }
    Shortcut {
        sequence: "Shift+Left"
        enabled: root.free
        onActivated: root.player.skip(-15)
    }
    Shortcut {
        sequence: "Shift+Right"
        enabled: root.free
        onActivated: root.player.skip(15)
    }
    Shortcut {
        sequence: "["
        enabled: root.free
        onActivated: root.player.stepRate(-1)
    }
    Shortcut {
        sequence: "]"
        enabled: root.free
        onActivated: root.player.stepRate(1)
    }
}
