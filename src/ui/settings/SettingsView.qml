import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme

// The settings: three tabs, each a form of fixed height.
ColumnLayout {
    id: root
    objectName: "settingsView"

    required property AppModel appModel
    required property Appearance appearance
    property QtObject microphoneSource

    width: 640
    spacing: 0

    TabBar {
        id: tabs
        objectName: "settingsTabs"
        Layout.fillWidth: true
        Repeater {
            model: [qsTr("Основные"), qsTr("Словарь"), qsTr("Аккаунт")]
            delegate: TabButton {
                id: tab
                required property string modelData
                required property int index
                objectName: "settingsTab" + index
                text: modelData
                Accessible.name: modelData
                contentItem: Label {
                    text: tab.text
                    horizontalAlignment: Text.AlignHCenter
                    font.weight: tab.checked ? Font.DemiBold : Font.Normal
                    color: tab.checked ? Theme.ink : Theme.secondary
                }
                background: Rectangle {
                    implicitHeight: 36
                    color: tab.checked ? Theme.surface : Theme.panel
                }
            }
        }
    }

    StackLayout {
        currentIndex: tabs.currentIndex
        Layout.fillWidth: true
        Layout.preferredHeight: 440
        Layout.margins: Theme.spacingL

        GeneralSettings {
            appModel: root.appModel
            appearance: root.appearance
            microphoneSource: root.microphoneSource
        }
        KeytermsSettings {
            appModel: root.appModel
            shown: tabs.currentIndex === 1 && root.visible
        }
        AccountSettings {
            appModel: root.appModel
        }
    }
}
