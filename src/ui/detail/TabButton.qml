import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kalvoro.Theme

// One tab of the detail: semibold ink when selected, with a 2-point bar under it. On the tab
// template, whose own accessible role is a page tab: a control sets its role when accessibility
// comes on, over any role given in QML.
T.TabButton {
    id: root

    property bool selected

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    // Selection is the detail's, not the button's own check.
    checkable: false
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
