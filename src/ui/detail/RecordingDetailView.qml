import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// The selected recording: title, date and length, the actions, the player and the tabs,
// then the transcript, the summary or why neither is there yet. The library makes it anew
// for every selected recording.
FocusScope {
    id: root
    objectName: "recordingDetail"

    required property AppModel appModel
    required property string recordingID
    // Words searched for in the library: marked in the transcript, which opens at the first.
    property string searchText

    RecordingDetail {
        id: current
        appModel: root.appModel
        recordingID: root.recordingID
        dark: Theme.dark
    }

    // In a text field (the search, a name) the same keys delete the word before the cursor.
    Shortcut {
        sequence: "Ctrl+Backspace"
        enabled: current.canDelete && !current.editingTitle && !current.typingInto(root.Window.activeFocusItem)
        onActivated: confirmDelete.open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 20
            spacing: Theme.spacingM

            DetailHeader {
                id: header
                Layout.fillWidth: true
                detail: current
                onDeleteRequested: confirmDelete.open()
            }

            PlayerBar {
                objectName: "playerArea"
                Layout.fillWidth: true
                player: current.player
                detail: current
            }

            DetailTabs {
                Layout.fillWidth: true
                detail: current
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: current.status === Status.Done && current.transcriptLoaded ? loaded : placeholder
        }
    }

    Component {
        id: placeholder
        Item {
            StatusPlaceholder {
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 2 * Theme.spacingXL)
                detail: current
            }
        }
    }

    Component {
        id: loaded
        Item {
            TranscriptView {
                anchors.fill: parent
                visible: current.tab === RecordingDetail.Transcript
                detail: current
                player: current.player
                searchText: root.searchText
            }
            Loader {
                anchors.fill: parent
                active: current.tab === RecordingDetail.Summary
                sourceComponent: SummaryView {
                    detail: current
                }
            }
        }
    }

    // While the title is edited a click anywhere else in the pane discards the edit.
    MouseArea {
        anchors.fill: parent
        visible: current.editingTitle
        onPressed: mouse => {
            const field = header.titleField
            const p = mapToItem(field, mouse.x, mouse.y)
            if (field && field.contains(p)) {
                mouse.accepted = false
                return
            }
            current.cancelRename()
        }
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "detailDeleteConfirmation"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        title: qsTr("Удалить «%1»?").arg(current.title)
        message: qsTr("Аудио удалится с компьютера, транскрипт — с сервера. Это нельзя отменить.")
        confirmText: qsTr("Удалить запись и транскрипт")
        onConfirmed: current.deleteRecording()
    }
}
