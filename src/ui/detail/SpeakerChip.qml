import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// One speaker in its colours; a click asks who it is and renames it everywhere.
Button {
    id: root
    objectName: "speakerChip"

    required property RecordingDetail detail
    required property string speakerId
    required property string label
    required property string chipLabel
    required property bool isMe
    required property color fg
    required property color bg

    // Longer names end in "…"; the whole name is in the editor and the tooltip.
    property int maxLabelWidth: 180

    text: label
    implicitWidth: Math.min(implicitContentWidth, maxLabelWidth) + leftPadding + rightPadding
    padding: 0
    leftPadding: 10
    rightPadding: 10
    topPadding: 3
    bottomPadding: 3
    hoverEnabled: true
    Accessible.name: label
    Accessible.description: ToolTip.text

    ToolTip.visible: hovered && !editor.visible
    ToolTip.delay: 600
    ToolTip.text: isMe ? qsTr("Это вы") : qsTr("Нажмите, чтобы подписать: кто это?")

    contentItem: Label {
        text: root.chipLabel
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: root.fg
    }

    background: Rectangle {
        radius: height / 2
        color: root.bg

        FocusRing {
            shown: root.visualFocus
            controlRadius: parent.radius
        }
    }

    onClicked: {
        name.text = root.label
        editor.open()
    }

    Popup {
        id: editor
        objectName: "speakerEditor"
        y: root.height + Theme.spacingXS
        padding: Theme.spacingM
        focus: true
        onOpened: name.forceActiveFocus()

        background: Rectangle {
            color: Theme.surface
            radius: Theme.radiusM
            border.width: 1
            border.color: Theme.border
        }

        ColumnLayout {
            spacing: Theme.spacingS
            Label {
                text: qsTr("Кто это?")
                font.weight: Font.DemiBold
                color: Theme.ink
            }
            TextField {
                id: name
                objectName: "speakerName"
                Layout.preferredWidth: 200
                placeholderText: qsTr("Имя")
                Accessible.name: qsTr("Имя")
                onAccepted: save.clicked()
            }
            RowLayout {
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    id: save
                    objectName: "speakerSave"
                    text: qsTr("Сохранить")
                    Accessible.name: text
                    onClicked: {
                        // Not trimmed here: the model decides what a valid name is.
                        root.detail.renameSpeaker(root.speakerId, name.text)
                        editor.close()
                    }
                }
            }
        }
    }
}
