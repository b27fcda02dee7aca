import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Detail

// One summary line: a heading as it was written; a task with its box, a bullet with its dot
// and a paragraph as styled text whose links open in the browser. A piece that goes on with
// the line above keeps its indent, without a marker and with only a line's spacing above.
Item {
    id: root
    objectName: "markdownBlock"

    required property int index
    required property int kind
    required property string text
    required property string richText
    required property bool done
    required property bool continued

    // A link in the text was clicked; the model decides whether it opens.
    signal linkOpened(string link)

    readonly property bool heading: kind === SummaryBlockModel.Heading
    readonly property int taskBoxSize: 14
    readonly property int markerWidth: kind === SummaryBlockModel.Task ? taskBoxSize + Theme.spacingS
                                        : kind === SummaryBlockModel.Bullet ? bullet.implicitWidth + Theme.spacingS : 0
    // Space above: none for the first line, a line's spacing within a long line, more
    // above a heading.
    readonly property int gap: index === 0 ? 0 : continued ? Theme.spacingXS
                                : heading ? 2 * Theme.spacingS : Theme.spacingS

    implicitHeight: gap + (heading ? headingText.implicitHeight : body.implicitHeight)

    TextEdit {
        id: headingText
        objectName: "markdownHeading"
        visible: root.heading
        y: root.gap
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
    LineSpacing {
        document: headingText.textDocument
        spacing: Theme.spacingXS
    }

    SymbolView {
        objectName: "taskBox"
        visible: root.kind === SummaryBlockModel.Task && !root.continued
        // Level with the first line of the text.
        y: body.y + Math.max(0, (bullet.implicitHeight - height) / 2)
        width: root.taskBoxSize
        height: root.taskBoxSize
        symbol: root.done ? SymbolView.CheckedSquare : SymbolView.Square
        color: Theme.secondary
        Accessible.name: root.done ? qsTr("Сделано") : qsTr("Не сделано")
    }

    Label {
        id: bullet
        visible: root.kind === SummaryBlockModel.Bullet && !root.continued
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
        y: root.gap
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
    LineSpacing {
        document: body.textDocument
        spacing: Theme.spacingXS
    }
}
