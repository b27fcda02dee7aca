import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kalvoro.Theme
import Kalvoro.Detail

// Which tracks the player plays: both mixed, the microphone alone or the other side alone.
Row {
    id: root

    required property PlayerModel player

    spacing: Theme.spacingS

    Repeater {
        model: [
            { track: PlayerModel.Both, text: qsTr("Оба") },
            { track: PlayerModel.Mic, text: qsTr("Микрофон") },
            { track: PlayerModel.System, text: qsTr("Собеседники") }
        ]

        // On the radio template for its accessible role, which a control sets over QML's own.
        delegate: T.RadioButton {
            id: choice

            required property var modelData
            readonly property bool selected: root.player.track === modelData.track

            objectName: "track" + modelData.track
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            text: modelData.text
            padding: Theme.spacingXS
            // The player's track is the choice; the click only asks for it.
            checkable: false
            checked: selected
            Accessible.name: text
            onClicked: root.player.track = modelData.track

            contentItem: Label {
                text: choice.text
                font.weight: choice.selected ? Font.DemiBold : Font.Normal
                color: choice.selected ? Theme.ink : Theme.secondary
            }
        }
    }
}
