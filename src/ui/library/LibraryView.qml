import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Library

// The library: every local recording with its date, length and status.
Item {
    id: root
    objectName: "libraryView"
    required property AppModel appModel

    RecordingListModel {
        id: rows
        appModel: root.appModel
    }

    ListView {
        id: list
        objectName: "recordingList"
        anchors.fill: parent
        model: rows
        clip: true
        currentIndex: -1

        delegate: ItemDelegate {
            id: row
            required property int index
            required property string recordingId
            required property string title
            required property string day
            required property string duration
            required property string status

            width: ListView.view.width
            highlighted: root.appModel.selectedID === recordingId
            onClicked: root.appModel.selectedID = recordingId

            contentItem: RowLayout {
                spacing: Theme.spacingM
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "title"
                        // Titles and errors come from users and the service: never markup.
                        textFormat: Text.PlainText
                        text: row.title
                        elide: Text.ElideRight
                        font.bold: true
                        color: Theme.ink
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "subtitle"
                        textFormat: Text.PlainText
                        text: row.day + " · " + row.duration
                        color: Theme.secondary
                        Layout.fillWidth: true
                    }
                }
                Label {
                    objectName: "status"
                    textFormat: Text.PlainText
                    text: row.status
                    color: Theme.secondary
                }
            }
        }

        Label {
            anchors.centerIn: parent
            visible: list.count === 0
            text: qsTr("Записей пока нет")
            color: Theme.secondary
        }
    }
}
