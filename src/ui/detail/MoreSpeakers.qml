import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Detail

// "ещё N" after the chips shown: a click lists the other speakers, each a chip that renames
// it, in a list that scrolls however many there are.
Button {
    id: root
    objectName: "moreSpeakers"

    required property RecordingDetail detail
    readonly property int hidden: detail.moreSpeakers.count

    text: qsTr("ещё %1").arg(hidden)
    padding: 0
    leftPadding: Theme.spacingM
    rightPadding: Theme.spacingM
    topPadding: 3
    bottomPadding: 3
    Accessible.name: qsTr("Ещё участники: %1").arg(hidden)

    contentItem: Label {
        text: root.text
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: Theme.secondary
    }

    background: Rectangle {
        radius: height / 2
        color: Theme.panel
        border.width: root.visualFocus ? 1 : 0
        border.color: Theme.secondary
    }

    onClicked: others.open()

    Popup {
        id: others
        objectName: "moreSpeakersList"
        // Escape closes a popup only while it holds the focus.
        focus: true
        y: root.height + Theme.spacingXS
        width: 280
        height: Math.min(list.contentHeight, 320) + topPadding + bottomPadding
        padding: Theme.spacingS

        background: Rectangle {
            color: Theme.surface
            radius: Theme.radiusM
            border.width: 1
            border.color: Theme.border
        }

        ListView {
            id: list
            anchors.fill: parent
            clip: true
            spacing: Theme.spacingXS
            boundsBehavior: Flickable.StopAtBounds
            model: others.opened ? root.detail.moreSpeakers : null
            ScrollBar.vertical: ScrollBar {}
            delegate: SpeakerChip {
                detail: root.detail
                maxLabelWidth: list.width - leftPadding - rightPadding - Theme.spacingM
            }
        }
    }
}
