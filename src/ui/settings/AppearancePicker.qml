import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls

// "Тема": three segments, one per appearance.
RowLayout {
    id: root

    required property Appearance appearance

    Layout.fillWidth: true
    spacing: Theme.spacingM

    Label {
        text: qsTr("Тема")
        color: Theme.ink
    }
    Item {
        Layout.fillWidth: true
    }
    Row {
        spacing: 0
        Repeater {
            model: [
                { value: "auto", label: qsTr("Авто") },
                { value: "light", label: qsTr("Светлая") },
                { value: "dark", label: qsTr("Тёмная") }
            ]
            delegate: Button {
                id: choice
                required property var modelData
                required property int index
                objectName: "appearance_" + modelData.value
                text: modelData.label
                checkable: true
                checked: root.appearance.setting === modelData.value
                Accessible.name: text
                onClicked: root.appearance.setting = modelData.value
                contentItem: Label {
                    text: choice.text
                    color: choice.checked ? Theme.onInk : Theme.ink
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    implicitWidth: 88
                    implicitHeight: 26
                    radius: Theme.radiusS
                    color: choice.checked ? Theme.ink : Theme.panel
                    border.width: 1
                    border.color: Theme.border

                    FocusRing {
                        shown: choice.visualFocus
                        controlRadius: Theme.radiusS
                    }
                }
            }
        }
    }
}
