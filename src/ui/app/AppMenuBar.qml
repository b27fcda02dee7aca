import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Core
import Kalvoro.App

// The window's menus; their shortcuts work whenever the window has the focus.
MenuBar {
    id: root

    required property AppModel appModel
    required property AppScene scene

    signal aboutRequested
    signal importRequested

    Menu {
        objectName: "fileMenu"
        title: qsTr("Файл")
        Action {
            objectName: "recordCommand"
            text: root.appModel.isRecording ? qsTr("Остановить запись") : qsTr("Начать запись")
            shortcut: "Ctrl+Alt+R"
            onTriggered: root.appModel.toggleRecording()
        }
        Action {
            objectName: "importCommand"
            text: qsTr("Импортировать запись…")
            shortcut: "Ctrl+I"
            onTriggered: root.importRequested()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Настройки…")
            shortcut: "Ctrl+,"
            onTriggered: root.scene.showSettings()
        }
        MenuSeparator {}
        Action {
            text: qsTr("Выйти из Kalvoro")
            shortcut: "Ctrl+Q"
            onTriggered: root.scene.quit()
        }
    }
    Menu {
        objectName: "appMenu"
        title: "Kalvoro"
        Action {
            objectName: "checkForUpdates"
            text: qsTr("Проверить обновления…")
            enabled: root.scene.canCheckForUpdates
            onTriggered: root.scene.checkForUpdates()
        }
        Action {
            text: qsTr("О Kalvoro")
            onTriggered: root.aboutRequested()
        }
    }
}
