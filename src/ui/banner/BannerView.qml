import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Artwork
import Kalvoro.Banner

// The model's current error, laid over the bottom edge of the window.
Item {
    id: root

    required property AppModel appModel

    implicitHeight: card.implicitHeight + 2 * Theme.spacingL

    ProblemBanner {
        id: banner
        appModel: root.appModel
    }

    SoftShadow {
        target: card
        targetRadius: card.radius
        blur: 16
        strength: Theme.floatingShadowOpacity
        opacity: card.opacity
        visible: card.visible
    }

    Rectangle {
        id: card
        objectName: "banner"

        readonly property bool shown: banner.shown

        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(560, root.width - 2 * Theme.spacingL)
        implicitHeight: column.implicitHeight + 2 * Theme.spacingM
        y: shown ? Theme.spacingL : root.height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        radius: Theme.radiusL
        color: Theme.ink
        // An alert: screen readers read its title when it appears.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: banner.title

        Behavior on y {
            NumberAnimation { duration: 220 }
        }
        Behavior on opacity {
            NumberAnimation { duration: 220 }
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.leftMargin: Theme.spacingL
            anchors.rightMargin: Theme.spacingL
            anchors.topMargin: Theme.spacingM
            anchors.bottomMargin: Theme.spacingM
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingM

                CatMicView {
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    color: Theme.onInk
                    Accessible.ignored: true
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Label {
                        objectName: "bannerTitle"
                        // Titles and errors come from users and the service: never markup.
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: banner.title
                        color: Theme.onInk
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "bannerHint"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        visible: banner.hint.length > 0
                        text: banner.hint
                        color: Theme.onInk
                        opacity: Theme.mutedOpacity
                        wrapMode: Text.Wrap
                    }
                }
                TextButton {
                    objectName: "bannerDetailsToggle"
                    visible: banner.details.length > 0
                    text: banner.showDetails ? qsTr("Скрыть") : qsTr("Подробнее")
                    onClicked: banner.showDetails = !banner.showDetails
                }
                TextButton {
                    objectName: "bannerClose"
                    text: "✕"
                    font.bold: true
                    Accessible.name: qsTr("Закрыть")
                    onClicked: banner.dismiss()
                }
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(120, detailsText.implicitHeight)
                visible: banner.showDetails
                TextEdit {
                    id: detailsText
                    objectName: "bannerDetails"
                    textFormat: TextEdit.PlainText
                    text: banner.details
                    readOnly: true
                    selectByMouse: true
                    color: Theme.onInk
                    font.family: Theme.mono.family
                    font.pixelSize: 11
                    wrapMode: TextEdit.Wrap
                    Accessible.name: qsTr("Подробности ошибки")
                }
            }
            TextButton {
                objectName: "bannerCopy"
                visible: banner.showDetails
                text: qsTr("Скопировать подробности")
                onClicked: banner.copyDetails()
            }
        }
    }

    component TextButton: Button {
        id: textButton
        flat: true
        padding: 0
        opacity: Theme.mutedOpacity
        Accessible.name: text
        contentItem: Label {
            text: textButton.text
            font: textButton.font
            color: Theme.onInk
        }
        background: null
    }
}
