import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme

// One group of a settings form: an optional header, the rows on a card, an optional footer.
ColumnLayout {
    id: root

    property string header
    property string footer
    default property alias rows: card.data

    spacing: Theme.spacingXS

    Label {
        visible: root.header.length > 0
        text: root.header
        font.weight: Font.DemiBold
        color: Theme.secondary
        Layout.leftMargin: Theme.spacingS
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 2 * Theme.spacingS
        radius: Theme.radiusM
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.leftMargin: Theme.spacingM
            anchors.rightMargin: Theme.spacingM
            anchors.topMargin: Theme.spacingS
            anchors.bottomMargin: Theme.spacingS
            spacing: Theme.spacingXS
        }
    }
    Label {
        visible: root.footer.length > 0
        text: root.footer
        font.pixelSize: 11
        color: Theme.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingS
        Layout.rightMargin: Theme.spacingS
    }
}
