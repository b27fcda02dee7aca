import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme

// A row of the panel that does one thing: its text, clickable across the whole width.
Button {
    id: root

    Layout.fillWidth: true
    flat: true
    hoverEnabled: true
    leftPadding: Theme.spacingS
    rightPadding: Theme.spacingS
    topPadding: 6
    bottomPadding: 6
    Accessible.name: text

    contentItem: Label {
        text: root.text
        color: Theme.ink
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.radiusS
        color: root.down || root.hovered ? Theme.selection : "transparent"
    }
}
