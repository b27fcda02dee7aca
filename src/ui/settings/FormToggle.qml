import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme

// A setting that is on or off: its text on the left, the switch on the right.
RowLayout {
    id: root

    property alias text: label.text
    property alias checked: toggle.checked
    property alias toggleName: toggle.objectName

    signal toggled(bool on)

    Layout.fillWidth: true
    spacing: Theme.spacingM

    Label {
        id: label
        color: Theme.ink
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        opacity: root.enabled ? 1 : Theme.disabledOpacity
    }
    Switch {
        id: toggle
        Accessible.name: label.text
        onToggled: root.toggled(checked)
    }
}
