import QtQuick
import QtQuick.Dialogs
import Kalvoro.Core
import Kalvoro.Library

// "Импортировать запись…": any audio or video files, several at once; each becomes a
// recording. Cancelling imports nothing.
FileDialog {
    id: root

    required property AppModel appModel

    objectName: "importDialog"
    title: qsTr("Импортировать запись")
    fileMode: FileDialog.OpenFiles
    acceptLabel: qsTr("Импортировать")
    nameFilters: [qsTr("Аудио и видео (*.m4a *.mp3 *.wav *.ogg *.oga *.opus *.flac *.aac *.wma *.amr *.webm *.mp4 *.m4v *.mkv *.mov *.avi *.3gp)"), qsTr("Все файлы (*)")]
    onAccepted: importer.importUrls(selectedFiles)

    property ImportListModel importer: ImportListModel {
        appModel: root.appModel
    }
}
