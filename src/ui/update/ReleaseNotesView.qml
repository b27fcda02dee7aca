import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme

// The release notes of an offered update: plain text in a bordered, scrollable box the
// user may select and copy from but not edit.
Rectangle {
    id: root
    objectName: "releaseNotes"

    property string notes

    width: 360
    height: 140
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    radius: Theme.radiusS

    ScrollView {
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        Accessible.name: qsTr("Что нового")

        TextArea {
            objectName: "releaseNotesText"
            text: root.notes
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.ink
            selectionColor: Theme.selection
            selectedTextColor: Theme.ink
            // The desktop's small text size: a point below its usual one.
            Component.onCompleted: font.pointSize = Math.max(1, font.pointSize - 1)
            leftPadding: Theme.spacingXS
            rightPadding: Theme.spacingXS
            topPadding: Theme.spacingS
            bottomPadding: Theme.spacingS
            background: null
            Accessible.name: qsTr("Что нового")
        }
    }
}
