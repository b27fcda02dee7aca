import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Library

// One row per running import above the recordings: the file's name, "Импорт… 42 %" and a
// button that cancels it.
ColumnLayout {
    id: root

    required property AppModel appModel

    spacing: Theme.spacingXS
    visible: imports.count > 0

    Repeater {
        id: imports
        model: ImportListModel {
            id: rows
            appModel: root.appModel
        }

        delegate: RowLayout {
            id: row

            required property string key
            required property string name
            required property string progress

            objectName: "importRow"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingL
            Layout.rightMargin: Theme.spacingL
            spacing: Theme.spacingS

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    text: row.name
                    textFormat: Text.PlainText
                    color: Theme.ink
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "importProgress"
                    text: row.progress
                    font.pixelSize: 11
                    color: Theme.secondary
                }
            }
            IconButton {
                objectName: "cancelImport"
                symbol: SymbolView.Close
                symbolSize: 12
                help: qsTr("Отменить импорт")
                Accessible.name: qsTr("Отменить импорт «%1»").arg(row.name)
                onClicked: rows.cancel(row.key)
            }
        }
    }
}
