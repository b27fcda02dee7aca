import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Update

// One update alert in its own modal window, so it shows whether or not the library window
// is open: the message, the explanation, the release notes when there are any, and the
// prompt's buttons in order, the first the default. Closing it answers "dismissed".
Window {
    id: root
    objectName: "updateAlert"

    required property UpdatePrompt prompt

    title: root.prompt.message
    color: Theme.surface
    // Centred on the screen, as nothing else places it.
    x: Screen.virtualX + (Screen.width - width) / 2
    y: Screen.virtualY + (Screen.height - height) / 2
    width: card.implicitWidth
    height: card.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    // The notes' width, or the buttons' when they need more.
    readonly property real contentWidth: Math.max(360, buttons.implicitWidth)

    onClosing: root.prompt.answer(-1)

    Column {
        id: card
        padding: Theme.spacingL
        spacing: Theme.spacingM
        focus: true
        Keys.onEscapePressed: root.prompt.answer(-1)
        Keys.onReturnPressed: root.prompt.answer(0)
        Keys.onEnterPressed: root.prompt.answer(0)

        Label {
            objectName: "alertMessage"
            width: root.contentWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.prompt.message
            color: Theme.ink
            font.weight: Font.DemiBold
            Accessible.name: text
        }
        Label {
            objectName: "alertInformativeText"
            width: root.contentWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.prompt.informativeText
            color: Theme.ink
            Accessible.name: text
        }
        ReleaseNotesView {
            notes: root.prompt.notes
            visible: root.prompt.notes.length > 0
        }
        Item {
            width: root.contentWidth
            height: buttons.implicitHeight
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: Theme.spacingS
                Repeater {
                    model: root.prompt.buttons
                    // The default answer filled, the others quiet.
                    delegate: FilledButton {
                        required property int index
                        required property string modelData
                        objectName: "alertButton" + index
                        text: modelData
                        color: index === 0 ? Theme.ink : Theme.panel
                        label: index === 0 ? Theme.onInk : Theme.ink
                        leftPadding: Theme.spacingM
                        rightPadding: Theme.spacingM
                        onClicked: root.prompt.answer(index)
                    }
                }
            }
        }
    }
}
