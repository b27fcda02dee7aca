import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Detail

// The summary's lines, built as they scroll into view, so that a long summary opens as fast
// as a short one. Below the last line, what was left out, if anything.
ListView {
    id: root
    objectName: "markdownBlocks"

    required property SummaryBlockModel blocks

    // A link in the text was clicked; the model decides whether it opens.
    signal linkOpened(string link)

    model: root.blocks
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AlwaysOn
    }

    delegate: MarkdownBlock {
        width: root.width - root.leftMargin - root.rightMargin
        onLinkOpened: link => root.linkOpened(link)
    }

    footer: Label {
        objectName: "summaryShownNote"
        visible: root.blocks.shownNote.length > 0
        width: root.width - root.leftMargin - root.rightMargin
        height: visible ? implicitHeight : 0
        topPadding: Theme.spacingL
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.blocks.shownNote
        color: Theme.secondary
    }
}
