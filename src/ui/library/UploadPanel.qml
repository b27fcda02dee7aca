import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Library

// Under the list: send the ticked recordings, with what it leaves of the month's quota.
Rectangle {
    id: root

    required property LibraryState state

    color: Theme.surface
    implicitHeight: column.implicitHeight + 2 * Theme.spacingM

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.hairline
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacingM
        spacing: Theme.spacingS

        FilledButton {
            objectName: "transcribeChecked"
            Layout.fillWidth: true
            Layout.minimumHeight: 36
            text: root.state.uploadText
            font.weight: Font.DemiBold
            enabled: root.state.uploadEnabled
            // A button held back only by the quota stays fully visible: the caption says why.
            opacity: root.state.uploadOpacity
            onClicked: root.state.uploadChecked()
        }
        Label {
            objectName: "uploadCaption"
            Layout.fillWidth: true
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 11
            text: root.state.uploadCaption
            color: root.state.uploadCaptionWarning ? Theme.record : Theme.secondary
        }
    }
}
