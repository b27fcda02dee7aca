import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Artwork

// The settings: three tabs, each a form of fixed height.
ColumnLayout {
    id: root
    objectName: "settingsView"

    required property AppModel appModel
    required property Appearance appearance
    property QtObject microphoneSource
    property QtObject hotKeys

    width: 640
    spacing: 0

    TabBar {
        id: tabs
        objectName: "settingsTabs"
        Layout.fillWidth: true
        Repeater {
            model: [
                { title: qsTr("Основные"), symbol: SymbolView.Gear },
                { title: qsTr("Словарь"), symbol: SymbolView.Book },
                { title: qsTr("Аккаунт"), symbol: SymbolView.Person }
            ]
            delegate: TabButton {
                id: tab
                required property var modelData
                required property int index
                readonly property color tone: tab.checked ? Theme.ink : Theme.secondary
                objectName: "settingsTab" + index
                text: modelData.title
                Accessible.name: modelData.title
                contentItem: Item {
                    implicitWidth: children[0].implicitWidth
                    implicitHeight: children[0].implicitHeight
                    Row {
                        anchors.centerIn: parent
                        spacing: Theme.spacingS
                        SymbolView {
                            objectName: "settingsTabSymbol"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            symbol: tab.modelData.symbol
                            color: tab.tone
                            Accessible.ignored: true
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.text
                            font.weight: tab.checked ? Font.DemiBold : Font.Normal
                            color: tab.tone
                        }
                    }
                }
                background: Rectangle {
                    implicitHeight: 36
                    color: tab.checked ? Theme.surface : Theme.panel
                }
            }
        }
    }

    // Every tab is as high as the others; a longer form scrolls within it.
    StackLayout {
        currentIndex: tabs.currentIndex
        Layout.fillWidth: true
        Layout.preferredHeight: 440

        SettingsPage {
            objectName: "settingsPage0"
            GeneralSettings {
                width: parent.width
                appModel: root.appModel
                appearance: root.appearance
                microphoneSource: root.microphoneSource
                hotKeys: root.hotKeys
            }
        }
        SettingsPage {
            objectName: "settingsPage1"
            KeytermsSettings {
                width: parent.width
                appModel: root.appModel
                // The window is hidden, not destroyed, when closed: showing it again counts.
                shown: tabs.currentIndex === 1 && root.Window.visibility !== Window.Hidden
            }
        }
        SettingsPage {
            objectName: "settingsPage2"
            AccountSettings {
                width: parent.width
                appModel: root.appModel
            }
        }
    }
}
