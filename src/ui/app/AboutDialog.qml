import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Artwork

// The application's name, version and purpose.
Dialog {
    id: root
    objectName: "aboutDialog"

    modal: true
    title: qsTr("О Kalvoro")
    standardButtons: Dialog.Ok

    ColumnLayout {
        spacing: Theme.spacingM
        AppMark {
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Kalvoro " + Qt.application.version
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Label {
            Layout.maximumWidth: 320
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Записывает встречи: ваш микрофон и голоса собеседников.")
            color: Theme.secondary
        }
    }
}
