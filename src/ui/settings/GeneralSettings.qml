import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Settings

// The general tab: appearance, recording, the meetings' language and the vault export.
ColumnLayout {
    id: root

    required property AppModel appModel
    required property Appearance appearance
    property QtObject microphoneSource
    property QtObject hotKeys

    spacing: Theme.spacingS

    GeneralSettingsState {
        id: general
        appModel: root.appModel
        microphoneSource: root.microphoneSource
    }

    HotKeyStatus {
        id: hotKey
        hotKeys: root.hotKeys
    }

    FormSection {
        Layout.fillWidth: true
        AppearancePicker {
            appearance: root.appearance
        }
    }

    FormSection {
        Layout.fillWidth: true
        FormRow {
            label: qsTr("Микрофон")
            value: general.microphone
            valueName: "microphoneName"
        }
        FormRow {
            label: qsTr("Горячая клавиша")
            value: hotKey.text
            valueName: "hotKeyWay"
            // The longest says how to bind the key by hand: room for all of it.
            valueMaximumWidth: 440
        }
        FormToggle {
            toggleName: "captureSystem"
            text: qsTr("Записывать собеседников (Zoom, Meet, Telegram)")
            checked: general.captureSystem
            onToggled: on => general.captureSystem = on
        }
        // Only meaningful while the other side is recorded: it is their voice it removes.
        FormToggle {
            toggleName: "echoCancellation"
            text: qsTr("Убирать эхо собеседников из микрофона")
            checked: general.echoCancellation
            enabled: general.captureSystem
            onToggled: on => general.echoCancellation = on
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("Язык встреч")
                color: Theme.ink
            }
            Item {
                Layout.fillWidth: true
            }
            ComboBox {
                id: language
                objectName: "language"
                Accessible.name: qsTr("Язык встреч")
                implicitWidth: 240
                textRole: "text"
                valueRole: "value"
                model: [
                    { value: "", text: qsTr("Определять автоматически") },
                    { value: "ru", text: qsTr("Русский") },
                    { value: "en", text: qsTr("Английский") },
                    { value: "uk", text: qsTr("Украинский") }
                ]
                currentIndex: Math.max(0, indexOfValue(general.language))
                onActivated: general.language = currentValue
                // A drawn arrow: the style's picture stays in the image cache past the end.
                indicator: Label {
                    x: language.width - width - Theme.spacingS
                    y: (language.height - height) / 2
                    text: "⌄"
                    color: Theme.secondary
                }
            }
        }
        FormToggle {
            toggleName: "autoUpload"
            text: qsTr("Сразу отправлять на транскрибацию после записи")
            checked: general.autoUpload
            onToggled: on => general.autoUpload = on
        }
        FormToggle {
            toggleName: "offerCallRecording"
            text: qsTr("Предлагать запись, когда начинается звонок")
            checked: general.offerCallRecording
            onToggled: on => general.offerCallRecording = on
        }
    }

    FormSection {
        Layout.fillWidth: true
        header: "Obsidian"
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingM
            Label {
                text: qsTr("Папка")
                color: Theme.ink
            }
            Label {
                objectName: "vaultFolder"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: general.vaultFolder
                textFormat: Text.PlainText
                font.family: Theme.mono.family
                elide: Text.ElideMiddle
                color: general.hasVault ? Theme.ink : Theme.secondary
            }
            Button {
                objectName: "chooseVault"
                text: qsTr("Выбрать…")
                Accessible.name: text
                onClicked: folderDialog.open()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingM
            Label {
                text: qsTr("Имя файла")
                color: Theme.ink
            }
            TextField {
                objectName: "filenameTemplate"
                Layout.fillWidth: true
                Accessible.name: qsTr("Имя файла")
                font.family: Theme.mono.family
                text: general.filenameTemplate
                onTextEdited: general.filenameTemplate = text
            }
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("{date} — дата встречи (2026-10-04), {title} — название.")
            font.pixelSize: 11
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        FormToggle {
            toggleName: "autoExport"
            text: qsTr("Класть в волт автоматически, когда готово саммари")
            enabled: general.hasVault
            checked: general.autoExport
            onToggled: on => general.autoExport = on
        }
    }

    FormSection {
        Layout.fillWidth: true
        FormToggle {
            toggleName: "notifications"
            text: qsTr("Уведомления")
            checked: general.notifications
            onToggled: on => general.notifications = on
        }
    }

    Item {
        Layout.fillHeight: true
    }

    // Cancelling leaves the folder as it was.
    FolderDialog {
        id: folderDialog
        objectName: "vaultDialog"
        title: qsTr("Папка в волте Obsidian, куда класть заметки о встречах")
        acceptLabel: qsTr("Выбрать")
        currentFolder: general.vaultURL
        onAccepted: general.chooseVault(selectedFolder)
    }
}
