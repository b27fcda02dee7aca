import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme

// One tab of the detail: semibold ink when selected, with a 2-point bar under it.
AbstractButton {
    id: root

    property bool selected

    padding: 0
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingS
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected

    contentItem: Label {
        text: root.text
        font.weight: root.selected ? Font.DemiBold : Font.Normal
        color: root.selected ? Theme.ink : Theme.secondary
    }

    background: Item {
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            color: root.selected ? Theme.ink : "transparent"
        }
        Rectangle {
            anchors.fill: parent
            visible: root.visualFocus
            color: "transparent"
            border.color: Theme.accent
            radius: Theme.radiusS
        }
    }
}
