import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork

// The application's name, version and purpose.
Dialog {
    id: root
    objectName: "aboutDialog"

    modal: true
    title: qsTr("О Kalvoro")
    standardButtons: Dialog.Ok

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
}
