import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme

// A labelled row: the label on the left, the value or the controls on the right.
RowLayout {
    id: root

    property string label
    // A plain value; or put items in the row instead.
    property string value
    property color valueColor: Theme.secondary
    property string valueName
    // Longer values are cut in the middle.
    property real valueMaximumWidth: 360

    Layout.fillWidth: true
    Layout.minimumHeight: Theme.formRowHeight
    spacing: Theme.spacingM

    Label {
        text: root.label
        color: Theme.ink
    }
    Item {
        Layout.fillWidth: true
    }
    Label {
        objectName: root.valueName
        visible: root.value.length > 0
        text: root.value
        color: root.valueColor
        elide: Text.ElideMiddle
        Layout.maximumWidth: root.valueMaximumWidth
    }
}
