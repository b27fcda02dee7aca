import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Panel

// The newest recordings, to jump to one in the library; absent while there are none.
Rectangle {
    id: root
    objectName: "recentList"

    required property AppModel appModel

    signal chosen(string id)

    visible: recent.count > 0
    implicitHeight: column.implicitHeight + 2 * Theme.spacingS
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    RecentRecordingsModel {
        id: recent
        appModel: root.appModel
    }

    ColumnLayout {
        id: column
        x: Theme.spacingS
        y: Theme.spacingS
        width: parent.width - 2 * Theme.spacingS
        spacing: 2

        Label {
            Layout.leftMargin: Theme.spacingS
            Layout.topMargin: Theme.spacingXS
            Layout.bottomMargin: Theme.spacingXS
            text: qsTr("НЕДАВНИЕ")
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Theme.secondary
        }
        Repeater {
            model: recent
            delegate: Button {
                id: row
                required property string recordingID
                required property string title
                required property string statusText
                required property int statusTone
                required property bool statusStrong
                objectName: "recentRow"
                Layout.fillWidth: true
                flat: true
                hoverEnabled: true
                leftPadding: Theme.spacingS
                rightPadding: Theme.spacingS
                topPadding: 6
                bottomPadding: 6
                text: title
                Accessible.name: title + ", " + statusText
                onClicked: root.chosen(recordingID)
                contentItem: RowLayout {
                    spacing: Theme.spacingS
                    Label {
                        Layout.fillWidth: true
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.ink
                    }
                    Label {
                        objectName: "recentStatus"
                        text: row.statusText
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: row.statusStrong ? Font.DemiBold : Font.Normal
                        color: Theme.toneColors[row.statusTone]
                    }
                }
                background: Rectangle {
                    radius: Theme.radiusS
                    color: row.down || row.hovered ? Theme.selection : "transparent"
                }
            }
        }
    }
}
