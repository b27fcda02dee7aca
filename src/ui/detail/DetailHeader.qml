import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Artwork
import Kalvoro.Detail

// Title and meta line on the left; delete and, for a transcribed recording, the note
// actions on the right.
Item {
    id: root

    required property RecordingDetail detail
    readonly property Item titleField: title.field

    signal deleteRequested

    implicitHeight: Math.max(text.implicitHeight, actions.implicitHeight)

    ColumnLayout {
        id: text
        anchors.left: parent.left
        anchors.right: actions.left
        anchors.rightMargin: Theme.spacingL
        anchors.top: parent.top
        spacing: Theme.spacingXS

        TitleView {
            id: title
            Layout.fillWidth: true
            detail: root.detail
        }
        Label {
            objectName: "detailMeta"
            text: root.detail.metaLine
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.secondary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }

    Row {
        id: actions
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: Theme.spacingL

        IconButton {
            objectName: "detailDelete"
            symbol: SymbolView.Trash
            enabled: root.detail.canDelete
            help: qsTr("Удалить запись (Ctrl+Backspace)")
            Accessible.name: qsTr("Удалить запись")
            onClicked: root.deleteRequested()
        }

        OutlineButton {
            objectName: "firstAction"
            visible: root.detail.status === Status.Done
            text: root.detail.regenerateOffered ? qsTr("Пересоздать") : qsTr("Копировать .md")
            leftPadding: Theme.spacingM
            rightPadding: Theme.spacingM
            onClicked: root.detail.regenerateOffered ? root.detail.requestSummary() : root.detail.copyMarkdown()
        }

        OutlineButton {
            id: vault
            objectName: "vaultAction"
            visible: root.detail.status === Status.Done
            text: qsTr("В Obsidian")
            leftPadding: Theme.spacingM
            rightPadding: Theme.spacingM
            hoverEnabled: true
            onClicked: root.detail.exportToVault()

            // Its own tooltip, as plain text: it names a folder the user chose.
            ToolTip {
                id: vaultHelp
                objectName: "vaultHelp"
                visible: vault.hovered
                delay: 600
                // Read on hover: the settings window may have changed the folder meanwhile.
                text: vault.hovered ? root.detail.vaultHelp() : ""
                contentItem: Label {
                    text: vaultHelp.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: vaultHelp.font
                    color: vaultHelp.palette.toolTipText
                }
            }
        }

        ExportMenu {
            visible: root.detail.status === Status.Done
            detail: root.detail
        }
    }
}
