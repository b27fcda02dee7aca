import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Detail

// Who took part and how long each of them spoke; below, what wrote the summary and when.
Rectangle {
    id: root
    objectName: "participants"

    required property SummaryModel summary

    implicitHeight: content.implicitHeight + 32
    radius: Theme.radiusM
    color: Theme.panel

    Column {
        id: content
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        Label {
            text: qsTr("УЧАСТНИКИ")
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Theme.secondary
        }

        Repeater {
            model: root.summary.participants
            delegate: Item {
                id: row
                objectName: "participantRow"

                required property string label
                required property color fg
                required property string minutesText

                width: content.width
                implicitHeight: Math.max(name.implicitHeight, minutes.implicitHeight)

                Label {
                    id: name
                    objectName: "participantName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, row.width - minutes.width - 8)
                    text: row.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.weight: Font.DemiBold
                    color: row.fg
                }
                Label {
                    id: minutes
                    objectName: "participantMinutes"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.minutesText
                    color: Theme.secondary
                }
            }
        }

        Rectangle {
            visible: root.summary.caption.length > 0
            width: parent.width
            height: 1
            color: Theme.border
        }

        Label {
            objectName: "summaryCaption"
            visible: root.summary.caption.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.summary.caption
            color: Theme.secondary
        }
    }
}
