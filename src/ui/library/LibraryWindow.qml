import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kalvoro.Library

ApplicationWindow {
    id: window
    objectName: "library"
    required property AppModel appModel

    width: 720
    height: 520
    visible: true
    title: "Kalvoro"

    RecordingListModel {
        id: rows
        appModel: window.appModel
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
            highlighted: window.appModel.selectedID === recordingId
            onClicked: window.appModel.selectedID = recordingId

            contentItem: RowLayout {
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "title"
                        text: row.title
                        elide: Text.ElideRight
                        font.bold: true
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "subtitle"
                        text: row.day + " · " + row.duration
                        opacity: 0.7
                        Layout.fillWidth: true
                    }
                }
                Label {
                    objectName: "status"
                    text: row.status
                    opacity: 0.8
                }
            }
        }

        Label {
            anchors.centerIn: parent
            visible: list.count === 0
            text: "Записей пока нет"
            opacity: 0.6
        }
    }
}
