import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme

// The settings window. For now it holds the appearance; the other settings join it.
ApplicationWindow {
    id: root
    objectName: "settings"

    required property AppModel appModel
    required property Appearance appearance

    title: qsTr("Настройки")
    width: 480
    height: 200
    color: Theme.surface

    RowLayout {
        anchors.centerIn: parent
        spacing: Theme.spacingM

        Label {
            text: qsTr("Тема")
            color: Theme.ink
        }
        Repeater {
            model: [
                { value: "auto", label: qsTr("Авто") },
                { value: "light", label: qsTr("Светлая") },
                { value: "dark", label: qsTr("Тёмная") }
            ]
            delegate: Button {
                id: choice
                required property var modelData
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
                    implicitHeight: 28
                    radius: Theme.radiusS
                    color: choice.checked ? Theme.ink : Theme.panel
                    border.width: 1
                    border.color: Theme.border
                }
            }
        }
    }
}
