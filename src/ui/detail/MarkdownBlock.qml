import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Detail

// One summary line: a heading as it was written; a task with its box, a bullet with its dot
// and a paragraph as styled text whose links open in the browser.
Item {
    id: root
    objectName: "markdownBlock"

    required property int kind
    required property string text
    required property string richText
    required property bool done

    // A link in the text was clicked; the model decides whether it opens.
    signal linkOpened(string link)

    readonly property bool heading: kind === SummaryBlockModel.Heading
    readonly property int markerWidth: kind === SummaryBlockModel.Task ? 14 + 10
                                        : kind === SummaryBlockModel.Bullet ? bullet.implicitWidth + 8 : 0

    implicitHeight: heading ? headingText.implicitHeight + 8 : body.implicitHeight

    TextEdit {
        id: headingText
        objectName: "markdownHeading"
        visible: root.heading
        y: 8
        width: root.width
        text: root.heading ? root.text : ""
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        font.pixelSize: 15
        font.bold: true
        color: Theme.ink
        selectionColor: Theme.selection
        selectedTextColor: Theme.ink
    }

    SymbolView {
        objectName: "taskBox"
        visible: root.kind === SummaryBlockModel.Task
        // Level with the first line of the text.
        y: Math.max(0, (bullet.implicitHeight - height) / 2)
        width: 14
        height: 14
        symbol: root.done ? SymbolView.CheckedSquare : SymbolView.Square
        color: Theme.secondary
        Accessible.name: root.done ? qsTr("Сделано") : qsTr("Не сделано")
    }

    Label {
        id: bullet
        visible: root.kind === SummaryBlockModel.Bullet
        y: body.y
        text: "•"
        font.pixelSize: 13
        color: Theme.secondary
    }

    TextEdit {
        id: body
        objectName: "markdownText"
        visible: !root.heading
        x: root.markerWidth
        width: root.width - x
        text: root.heading ? "" : root.richText
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        font.pixelSize: 13
        color: Theme.ink
        selectionColor: Theme.selection
        selectedTextColor: Theme.ink
        onLinkActivated: link => root.linkOpened(link)
    }
}
