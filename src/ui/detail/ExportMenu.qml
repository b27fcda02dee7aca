import QtQuick
import QtQml.Models
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// "Экспорт…": the transcript as a file in one of the formats, chosen in a save dialog that
// suggests a name from the title, or as plain text on the clipboard.
OutlineButton {
    id: root

    required property RecordingDetail detail
    // The format the open save dialog writes.
    property int format: 0

    objectName: "exportAction"
    text: qsTr("Экспорт…")
    leftPadding: Theme.spacingM
    rightPadding: Theme.spacingM
    Accessible.name: qsTr("Экспорт транскрипта")
    onClicked: menu.popup(root, 0, root.height)

    Menu {
        id: menu
        objectName: "exportMenu"

        Instantiator {
            model: root.detail.exportFormats()
            delegate: MenuItem {
                required property int index
                required property string modelData

                objectName: "exportFormat" + index
                text: modelData
                Accessible.name: text
                onTriggered: {
                    root.format = index
                    saveDialog.currentFolder = root.detail.exportFolder()
                    saveDialog.selectedFile = root.detail.exportFileUrl(index)
                    saveDialog.open()
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }

        MenuSeparator {}

        MenuItem {
            objectName: "copyTranscriptText"
            text: qsTr("Копировать текст")
            Accessible.name: text
            onTriggered: root.detail.copyTranscriptText()
        }
    }

    // The desktop's own file chooser (through its portal) where there is one; cancelling
    // writes nothing.
    FileDialog {
        id: saveDialog
        objectName: "exportDialog"
        title: qsTr("Экспорт транскрипта")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Сохранить")
        onAccepted: root.detail.exportTranscript(root.format, selectedFile)
    }
}
