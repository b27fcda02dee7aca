import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Controls

// The application's name, version and purpose.
AppDialog {
    id: root
    objectName: "aboutDialog"

    title: qsTr("О Kalvoro")

    Column {
        width: 320
        spacing: Theme.spacingM
        AppMark {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Kalvoro " + Qt.application.version
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Записывает встречи: ваш микрофон и голоса собеседников.")
            color: Theme.secondary
        }
    }

    footer: Item {
        implicitHeight: close.implicitHeight + 2 * Theme.spacingM
        FilledButton {
            id: close
            objectName: "aboutClose"
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingL
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: Theme.spacingL
            rightPadding: Theme.spacingL
            text: qsTr("Готово")
            onClicked: root.close()
        }
    }
}
