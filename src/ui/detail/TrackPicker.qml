import QtQuick
import QtQuick.Controls.Basic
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

        delegate: AbstractButton {
            id: choice

            required property var modelData
            readonly property bool selected: root.player.track === modelData.track

            objectName: "track" + modelData.track
            text: modelData.text
            padding: Theme.spacingXS
            Accessible.role: Accessible.RadioButton
            Accessible.name: text
            Accessible.checked: selected
            onClicked: root.player.track = modelData.track

            contentItem: Label {
                text: choice.text
                font.weight: choice.selected ? Font.DemiBold : Font.Normal
                color: choice.selected ? Theme.ink : Theme.secondary
            }
        }
    }
}
