import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls

// Asks for one line of text: the field, "Сохранить" (also Return) and "Отмена".
AppDialog {
    id: root

    property alias text: field.text
    property alias placeholder: field.placeholderText
    property string saveText: qsTr("Сохранить")

    signal saved(string text)

    width: 380
    onOpened: field.forceActiveFocus()

    TextField {
        id: field
        width: parent.width
        objectName: "promptField"
        Accessible.name: root.placeholder
        onAccepted: save.clicked()
    }

    footer: RowLayout {
        spacing: Theme.spacingS
        Item {
            Layout.fillWidth: true
        }
        OutlineButton {
            objectName: "promptCancel"
            text: qsTr("Отмена")
            Layout.bottomMargin: Theme.spacingL
            onClicked: root.reject()
        }
        PillButton {
            id: save
            objectName: "promptSave"
            text: root.saveText
            font.weight: Font.DemiBold
            leftPadding: 14
            rightPadding: 14
            Layout.bottomMargin: Theme.spacingL
            Layout.rightMargin: Theme.spacingL
            onClicked: {
                root.close()
                root.saved(field.text)
            }
        }
    }
}
