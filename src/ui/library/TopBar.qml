import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Artwork
import Kalvoro.Library

// The top bar's right side: offline notice, quota meter and the record button.
RowLayout {
    id: root

    required property AppModel appModel
    required property LibraryState state

    spacing: Theme.spacingL

    Row {
        objectName: "offlineNotice"
        visible: root.appModel.isOffline
        spacing: Theme.spacingXS
        Accessible.role: Accessible.StaticText
        Accessible.name: offline.text

        HoverHandler {
            id: offlineHover
        }
        ToolTip.visible: offlineHover.hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Сервер Kalvoro недоступен. Записывать можно — синхронизируемся, когда связь вернётся.")

        SymbolView {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            symbol: SymbolView.WifiSlash
            color: Theme.secondary
        }
        Label {
            id: offline
            text: qsTr("Нет связи")
            font.pixelSize: 11
            color: Theme.secondary
        }
    }

    RowLayout {
        objectName: "quotaMeter"
        visible: root.state.quotaVisible
        spacing: Theme.spacingS

        ProgressBar {
            id: meter
            objectName: "quotaBar"
            Layout.preferredWidth: 120
            from: 0
            to: root.state.quotaLimit
            value: root.state.quotaUsed
            Accessible.name: quotaText.text
            background: Rectangle {
                implicitHeight: 4
                radius: 2
                color: Theme.hairline
            }
            contentItem: Item {
                implicitHeight: 4
                Rectangle {
                    width: meter.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.ink
                }
            }
        }
        Label {
            id: quotaText
            objectName: "quotaCaption"
            text: root.state.quotaCaption
            color: Theme.secondary
        }
    }

    PillButton {
        id: pill
        objectName: "recordButton"
        // Dimmed, not disabled, while the capture starts: a disabled button would drop the
        // keyboard focus, and the next Space would go nowhere. The model ignores presses meanwhile.
        opacity: root.appModel.isStartingRecording ? Theme.disabledOpacity : 1
        implicitHeight: 30
        leftPadding: 14
        rightPadding: 14
        color: root.state.isRecording ? Theme.ink : Theme.record
        label: root.state.isRecording ? Theme.onInk : Theme.onRecord
        text: root.state.isRecording ? qsTr("Стоп · %1").arg(root.state.elapsed) : qsTr("Записать")
        hoverEnabled: true
        onClicked: root.appModel.toggleRecording()
        Accessible.name: root.state.isRecording ? qsTr("Идёт запись, %1. Остановить").arg(root.state.elapsed)
                                                : qsTr("Записать")

        // Its own tip rather than the window's shared one: that one keeps the text it was
        // asked to show with, and the pointer usually rests here while the state changes.
        ToolTip {
            objectName: "recordButtonTip"
            visible: pill.hovered
            delay: 600
            text: root.state.isRecording ? qsTr("Остановить запись (Ctrl+Alt+R)") : qsTr("Начать запись (Ctrl+Alt+R)")
        }

        contentItem: Row {
            spacing: Theme.spacingS
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: root.state.isRecording ? 2 : 4
                color: pill.label
            }
            Label {
                objectName: "recordButtonText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.state.isRecording ? qsTr("Стоп · ") : pill.text
                color: pill.label
                font.weight: Font.DemiBold
            }
            // Monospaced digits, so the button does not jitter every second.
            Label {
                objectName: "recordButtonClock"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.state.isRecording
                text: root.state.elapsed
                color: pill.label
                font.family: Theme.mono.family
                font.weight: Font.DemiBold
            }
        }
    }
}
