import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Library

// Every recording, newest first, with ticks for sending and deleting several at once.
// Arrow keys move the selection, Space ticks the selected row.
Rectangle {
    id: root

    required property AppModel appModel
    required property LibraryState state
    // The words whose results the list shows; empty while it shows everything.
    readonly property string searchText: found.shownText

    color: Theme.sidebar

    RecordingListModel {
        id: rows
        appModel: root.appModel
    }

    RecordingSearch {
        id: found
        appModel: root.appModel
        rows: rows
        // The selected row is kept in view wherever the selection came from (keys, the tray).
        onSelectedRowChanged: if (selectedRow >= 0)
            list.positionViewAtIndex(selectedRow, ListView.Contain)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SearchField {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            Layout.topMargin: Theme.spacingM
            search: found
            onLeaveDown: list.forceActiveFocus()
        }

        SidebarHeader {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingL
            Layout.rightMargin: Theme.spacingL
            Layout.topMargin: Theme.spacingM
            Layout.bottomMargin: Theme.spacingS
            state: root.state
        }

        ImportRows {
            Layout.fillWidth: true
            Layout.bottomMargin: Theme.spacingS
            appModel: root.appModel
        }

        ListView {
            id: list
            objectName: "recordingList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: found
            focus: true
            activeFocusOnTab: true
            keyNavigationEnabled: false
            reuseItems: true
            highlightFollowsCurrentItem: false
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Записи")
            ScrollIndicator.vertical: ScrollIndicator {
                active: true
            }

            Keys.onUpPressed: root.moveSelection(-1)
            Keys.onDownPressed: root.moveSelection(1)
            Keys.onSpacePressed: root.state.toggleChecked(root.appModel.selectedID)

            delegate: RecordingRow {
                x: Theme.spacingS
                width: ListView.view.width - 2 * Theme.spacingS
                selected: root.appModel.selectedID === recordingID
                listFocused: list.activeFocus
                state: root.state
                onContextMenuRequested: (id, title, canDelete) => {
                    menu.targetID = id
                    menu.targetTitle = title
                    menu.targetCanDelete = canDelete
                    menu.popup()
                }
            }
        }

        UploadPanel {
            Layout.fillWidth: true
            state: root.state
        }
    }

    Label {
        objectName: "noResults"
        parent: list
        anchors.centerIn: parent
        visible: found.filtering && found.count === 0 && !found.searching
        text: qsTr("Ничего не найдено")
        color: Theme.secondary
    }

    function moveSelection(delta) {
        const current = found.selectedRow
        const next = current < 0 ? 0 : Math.max(0, Math.min(list.count - 1, current + delta))
        if (list.count > 0)
            root.state.select(found.idAt(next))
    }

    Menu {
        id: menu
        objectName: "rowMenu"

        property string targetID
        property string targetTitle
        property bool targetCanDelete

        MenuItem {
            objectName: "renameItem"
            text: qsTr("Переименовать…")
            onTriggered: {
                rename.targetID = menu.targetID
                rename.text = menu.targetTitle
                rename.open()
            }
        }
        MenuItem {
            objectName: "revealItem"
            text: qsTr("Показать в папке")
            onTriggered: root.state.revealFolder(menu.targetID)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "deleteItem"
            text: qsTr("Удалить…")
            enabled: menu.targetCanDelete
            onTriggered: {
                remove.targetID = menu.targetID
                remove.title = qsTr("Удалить «%1»?").arg(menu.targetTitle)
                remove.open()
            }
        }
    }

    TextPromptDialog {
        id: rename
        objectName: "renameDialog"
        property string targetID
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        title: qsTr("Переименовать запись")
        placeholder: qsTr("Название")
        onSaved: text => root.state.rename(rename.targetID, text)
    }

    ConfirmDialog {
        id: remove
        objectName: "rowDeleteConfirmation"
        property string targetID
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        message: qsTr("Аудио удалится с компьютера, транскрипт — с сервера. Это нельзя отменить.")
        confirmText: qsTr("Удалить запись и транскрипт")
        onConfirmed: root.state.deleteRecording(remove.targetID)
    }
}
