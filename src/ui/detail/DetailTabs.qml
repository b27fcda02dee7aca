import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// "Транскрипт" and "Саммари" over a hairline, and on the transcript tab the speakers.
ColumnLayout {
    id: root

    required property RecordingDetail detail

    spacing: 10

    Item {
        Layout.fillWidth: true
        implicitHeight: tabs.implicitHeight

        Row {
            id: tabs
            spacing: 20
            TabButton {
                objectName: "transcriptTab"
                text: qsTr("Транскрипт")
                selected: root.detail.tab === RecordingDetail.Transcript
                onClicked: root.detail.tab = RecordingDetail.Transcript
            }
            TabButton {
                objectName: "summaryTab"
                text: qsTr("Саммари")
                selected: root.detail.tab === RecordingDetail.Summary
                onClicked: root.detail.tab = RecordingDetail.Summary
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.hairline
        }
    }

    FlowLayout {
        objectName: "speakerChips"
        Layout.fillWidth: true
        spacing: 6
        visible: root.detail.transcriptLoaded && root.detail.tab === RecordingDetail.Transcript && chips.count > 0

        Repeater {
            id: chips
            model: root.detail.speakers
            delegate: SpeakerChip {
                detail: root.detail
            }
        }
        MoreSpeakers {
            visible: hidden > 0
            detail: root.detail
        }
    }
}
