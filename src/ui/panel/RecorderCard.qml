import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Panel

// Start a recording; while one runs, its time, the two levels, a warning, the meeting's
// title and the stop button.
Rectangle {
    id: root
    objectName: "recorderCard"

    required property PanelState panelState

    implicitHeight: column.implicitHeight + 2 * Theme.spacingL
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    ColumnLayout {
        id: column
        x: Theme.spacingL
        y: Theme.spacingL
        width: parent.width - 2 * Theme.spacingL
        spacing: Theme.spacingL

        RowLayout {
            visible: !root.panelState.isRecording
            Layout.fillWidth: true
            Label {
                objectName: "idleTitle"
                text: qsTr("Не записывается")
                font.weight: Font.DemiBold
                color: Theme.ink
            }
            Item {
                Layout.fillWidth: true
            }
            Label {
                text: "Ctrl+Alt+R"
                font.pixelSize: 11
                color: Theme.secondary
            }
        }
        FilledButton {
            objectName: "recordButton"
            visible: !root.panelState.isRecording
            Layout.fillWidth: true
            Layout.minimumHeight: 40
            text: "●  " + qsTr("Записать")
            font.weight: Font.DemiBold
            color: Theme.record
            label: Theme.onRecord
            Accessible.name: qsTr("Записать")
            onClicked: root.panelState.record()
        }

        RowLayout {
            visible: root.panelState.isRecording
            Layout.fillWidth: true
            Row {
                spacing: Theme.spacingS
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.record
                }
                Label {
                    objectName: "recordingTitle"
                    text: qsTr("Идёт запись")
                    font.weight: Font.DemiBold
                    color: Theme.ink
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Label {
                objectName: "panelElapsed"
                text: root.panelState.elapsed
                font.pixelSize: 22
                font.weight: Font.DemiBold
                font.family: Theme.mono.family
                color: Theme.ink
            }
        }
        ColumnLayout {
            visible: root.panelState.isRecording
            Layout.fillWidth: true
            spacing: 10
            LevelMeter {
                Layout.fillWidth: true
                meterName: "micMeter"
                title: qsTr("Микрофон")
                level: root.panelState.micLevel
            }
            LevelMeter {
                Layout.fillWidth: true
                meterName: "systemMeter"
                title: qsTr("Звук системы")
                level: root.panelState.systemLevel
            }
        }
        Label {
            objectName: "recorderWarning"
            visible: root.panelState.isRecording && root.panelState.warning.length > 0
            Layout.fillWidth: true
            text: root.panelState.warning
            font.pixelSize: 11
            color: Theme.warning
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            visible: root.panelState.isRecording
            Layout.fillWidth: true
            spacing: 4
            Label {
                text: qsTr("Название")
                font.pixelSize: 11
                color: Theme.secondary
            }
            TextField {
                objectName: "meetingTitle"
                Layout.fillWidth: true
                placeholderText: qsTr("Например, дейлик бэкенда")
                Accessible.name: qsTr("Название")
                text: root.panelState.title
                onTextEdited: root.panelState.title = text
            }
        }
        FilledButton {
            objectName: "stopButton"
            visible: root.panelState.isRecording
            Layout.fillWidth: true
            Layout.minimumHeight: 40
            text: "■  " + qsTr("Остановить")
            font.weight: Font.DemiBold
            color: Theme.ink
            label: Theme.onInk
            Accessible.name: qsTr("Остановить")
            onClicked: root.panelState.stop()
        }
    }
}
