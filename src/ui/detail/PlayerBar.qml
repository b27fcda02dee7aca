import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Detail

// The playback row under the header: play or pause, the position, the slider, the length,
// the speed and which tracks are heard. Dimmed when nothing can be played; the slider still moves.
Rectangle {
    id: root

    required property PlayerModel player
    required property RecordingDetail detail

    implicitHeight: row.implicitHeight + 2 * 10
    radius: Theme.radiusM
    color: Theme.panel
    opacity: root.player.available ? 1 : 0.5

    // Leaving the pane or closing its window (which hides it, the app staying in the tray)
    // stops the sound.
    readonly property bool shown: visible && root.Window.window !== null && root.Window.window.visible
    onShownChanged: if (!shown) root.player.pause()

    // Whether the focused control came by the keyboard (its ring shows); read in the binding, so
    // it follows the control's focus reason as well as the focus. Untyped: a cast to Control
    // would take the style's Control, which the style's buttons do not derive from.
    function reachedByKeys(item): bool {
        return !!item && item.visualFocus === true
    }

    // Space plays or pauses, except in a text field (which takes the key itself), in the
    // recording list, where it ticks the selected row, and on a control reached with Tab.
    Shortcut {
        sequence: "Space"
        enabled: root.player.available && root.visible
                 && !root.detail.takesSpace(root.Window.activeFocusItem, root.reachedByKeys(root.Window.activeFocusItem))
        onActivated: root.player.toggle()
    }

    PlayerKeys {
        player: root.player
        detail: root.detail
        active: root.visible
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: Theme.spacingM

        AbstractButton {
            objectName: "playButton"
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            enabled: root.player.available
            Accessible.role: Accessible.Button
            Accessible.name: root.player.isPlaying ? qsTr("Пауза") : qsTr("Воспроизвести")
            onClicked: root.player.toggle()

            background: Rectangle {
                radius: width / 2
                color: Theme.ink
            }
            contentItem: Item {
                SymbolView {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    symbol: root.player.isPlaying ? SymbolView.Pause : SymbolView.Play
                    color: Theme.onInk
                }
            }
        }

        Label {
            objectName: "playerPosition"
            text: root.detail.clock(root.player.current)
            font.family: Theme.mono.family
            color: Theme.secondary
        }

        Slider {
            id: slider
            objectName: "playerSlider"
            Layout.fillWidth: true
            from: 0
            to: root.player.duration > 1 ? root.player.duration : 1
            value: root.player.current
            // Arrow keys and a screen reader's Increase / Decrease move by five seconds.
            stepSize: 5
            Accessible.name: qsTr("Позиция")
            Accessible.description: root.detail.positionSpoken(root.player.current, root.player.duration)
            onMoved: root.player.setPosition(value)

            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: slider.availableWidth
                height: 4
                radius: 2
                color: Theme.hairline

                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.ink
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 14
                height: 14
                radius: 7
                color: Theme.surface
                border.color: Theme.ink
            }
        }

        Label {
            objectName: "playerDuration"
            text: root.detail.clock(root.player.duration)
            font.family: Theme.mono.family
            color: Theme.secondary
        }

        RateButton {
            player: root.player
        }

        TrackPicker {
            visible: root.detail.hasBothTracks
            player: root.player
        }
    }
}
