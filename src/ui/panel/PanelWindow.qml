import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Panel

// The panel: the recorder, the recent recordings (when there are any) and the links.
Window {
    id: root
    objectName: "panel"

    required property AppModel appModel
    required property TrayPanel panel

    title: "Kalvoro"
    width: 360
    height: content.implicitHeight + 2 * Theme.spacingL
    color: Theme.panel

    PanelState {
        id: recorder
        objectName: "panelState"
        appModel: root.appModel
        shown: root.visible
    }

    // Escape closes the panel, also from inside the title field.
    FocusScope {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: root.panel.hide()

        ColumnLayout {
            id: content
            x: Theme.spacingL
            y: Theme.spacingL
            width: 328
            spacing: 14

            RecorderCard {
                Layout.fillWidth: true
                panelState: recorder
            }
            RecentList {
                Layout.fillWidth: true
                appModel: root.appModel
                onChosen: id => root.panel.openRecording(id)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                MenuLink {
                    objectName: "openLibrary"
                    text: qsTr("Открыть библиотеку")
                    onClicked: root.panel.openLibrary()
                }
                MenuLink {
                    objectName: "openSettings"
                    text: qsTr("Настройки…")
                    onClicked: root.panel.openSettings()
                }
                MenuLink {
                    objectName: "quitApp"
                    text: qsTr("Выйти из Kalvoro")
                    onClicked: root.panel.quit()
                }
            }
        }
    }
}
