import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork

// The detail pane with nothing selected.
Item {
    id: root
    objectName: "emptyLibrary"

    Column {
        anchors.centerIn: parent
        width: Math.min(420, root.width - 2 * Theme.spacingXL)
        spacing: Theme.spacingM

        CatMicView {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            color: Theme.secondary
            whiskers: true
            Accessible.ignored: true
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Пока тихо")
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Label {
            objectName: "emptyHint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Нажмите «Записать» или Ctrl+Alt+R из любого приложения перед началом встречи.")
            color: Theme.secondary
        }
    }
}
