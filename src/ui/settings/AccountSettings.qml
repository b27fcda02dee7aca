import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Settings

// The account tab: who is signed in, the plan and its use, signing out; and, folded away,
// the service address for development.
ColumnLayout {
    id: root

    required property AppModel appModel

    spacing: Theme.spacingL

    AccountState {
        id: account
        appModel: root.appModel
    }

    FormSection {
        Layout.fillWidth: true

        Item {
            visible: account.section === AccountState.Loading
            Layout.fillWidth: true
            implicitHeight: spinner.implicitHeight
            BusyIndicator {
                id: spinner
                objectName: "accountLoading"
                anchors.horizontalCenter: parent.horizontalCenter
                running: parent.visible
                Accessible.name: qsTr("Загрузка")
            }
        }
        RowLayout {
            visible: account.section === AccountState.SignedOut
            Layout.fillWidth: true
            Label {
                objectName: "accountSignedOut"
                text: qsTr("Вы не вошли")
                color: Theme.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "accountSignIn"
                text: qsTr("Войти через Telegram")
                Accessible.name: text
                onClicked: account.signIn()
            }
        }
        ColumnLayout {
            visible: account.section === AccountState.SignedIn
            Layout.fillWidth: true
            spacing: Theme.spacingS
            FormRow {
                label: "Telegram"
                value: account.telegram
                valueName: "accountTelegram"
            }
            FormRow {
                visible: account.showsPlan
                label: qsTr("Тариф")
                ColumnLayout {
                    spacing: 2
                    Label {
                        objectName: "planTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: account.planTitle
                        font.weight: Font.DemiBold
                        color: Theme.ink
                    }
                    Label {
                        objectName: "planDescription"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: account.planDescription
                        font.pixelSize: 11
                        color: Theme.secondary
                    }
                }
            }
            FormRow {
                visible: account.showsPlan
                label: qsTr("Использовано в этом месяце")
                value: account.usage
                valueName: "accountUsage"
            }
            FormRow {
                visible: !account.showsPlan
                label: qsTr("Тариф")
                value: account.planStatus
                valueName: "planStatus"
            }
            Button {
                objectName: "accountLogout"
                text: qsTr("Выйти")
                Accessible.name: text
                onClicked: account.logout()
            }
        }
    }

    FormSection {
        Layout.fillWidth: true

        Button {
            id: serverToggle
            objectName: "serverGroup"
            text: qsTr("Сервер (для разработки)")
            checkable: true
            flat: true
            Accessible.name: text
            contentItem: Label {
                text: (serverToggle.checked ? "▾ " : "▸ ") + serverToggle.text
                color: Theme.ink
            }
            background: Item {}
        }
        TextField {
            objectName: "serverAddress"
            visible: serverToggle.checked
            Layout.fillWidth: true
            placeholderText: qsTr("Адрес API")
            Accessible.name: qsTr("Адрес API")
            font.family: Theme.mono.family
            text: account.serverDraft
            onTextEdited: account.serverDraft = text
            onAccepted: account.submitServer()
        }
        Label {
            visible: serverToggle.checked
            Layout.fillWidth: true
            text: account.serverHint
            font.pixelSize: 11
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
