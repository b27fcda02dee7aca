import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls

// A question before something that cannot be undone: the title, a message, the
// destructive button in the record colour and "Отмена", which closes without action.
AppDialog {
    id: root

    property string message
    property string confirmText

    signal confirmed

    width: 420

    contentItem: Label {
        objectName: "confirmMessage"
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
    }

    footer: RowLayout {
        spacing: Theme.spacingS
        Item {
            Layout.fillWidth: true
        }
        OutlineButton {
            objectName: "confirmCancel"
            text: qsTr("Отмена")
            Layout.bottomMargin: Theme.spacingL
            onClicked: root.reject()
        }
        PillButton {
            objectName: "confirmAccept"
            text: root.confirmText
            color: Theme.record
            label: Theme.onRecord
            font.weight: Font.DemiBold
            leftPadding: 14
            rightPadding: 14
            Layout.bottomMargin: Theme.spacingL
            Layout.rightMargin: Theme.spacingL
            onClicked: {
                root.close()
                root.confirmed()
            }
        }
    }
}
