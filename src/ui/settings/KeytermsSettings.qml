import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Settings

// The dictionary tab: the user's terms as chips, a field to add more, the service's refusal.
ColumnLayout {
    id: root

    required property AppModel appModel
    // The tab is on screen: the list is fetched the first time it is.
    property bool shown

    spacing: Theme.spacingL

    KeytermsEditor {
        id: editor
        objectName: "keytermsEditor"
        appModel: root.appModel
    }

    onShownChanged: if (shown)
        editor.load()

    FormSection {
        Layout.fillWidth: true
        footer: qsTr("Имена и термины, которые распознавание пишет с ошибками. Отправляются вместе с каждой записью. До 100 слов, каждое не длиннее 5 слов.")

        Label {
            objectName: "keytermsSignedOut"
            visible: !editor.signedIn
            text: qsTr("Войдите, чтобы редактировать словарь.")
            color: Theme.secondary
        }
        FlowLayout {
            objectName: "keytermChips"
            visible: editor.signedIn
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: editor.terms
                delegate: Button {
                    id: chip
                    required property string modelData
                    objectName: "keytermChip"
                    text: modelData + " ×"
                    Accessible.name: qsTr("Удалить «") + modelData + "»"
                    hoverEnabled: true
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 4
                    bottomPadding: 4
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Удалить «") + modelData + "»"
                    ToolTip.delay: 600
                    onClicked: editor.remove(modelData)
                    contentItem: Label {
                        text: chip.text
                        color: Theme.ink
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: Theme.panel
                        opacity: chip.down ? Theme.pressedOpacity : 1
                    }
                }
            }
        }
        RowLayout {
            visible: editor.signedIn
            Layout.fillWidth: true
            spacing: Theme.spacingS
            TextField {
                objectName: "keytermDraft"
                Layout.fillWidth: true
                placeholderText: qsTr("Имя или термин")
                Accessible.name: qsTr("Имя или термин")
                text: editor.draft
                onTextEdited: editor.draft = text
                onAccepted: editor.add()
            }
            Button {
                objectName: "keytermAdd"
                text: qsTr("Добавить")
                Accessible.name: text
                enabled: editor.canAdd
                onClicked: editor.add()
            }
        }
        Label {
            objectName: "keytermsError"
            visible: editor.signedIn && editor.error.length > 0
            Layout.fillWidth: true
            text: editor.error
            font.pixelSize: 11
            color: Theme.record
            wrapMode: Text.Wrap
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
