import QtQuick
import Kalvoro.Detail

// The summary's lines, one view per line.
Column {
    id: root
    objectName: "markdownBlocks"

    required property SummaryBlockModel blocks

    signal linkOpened(string link)

    spacing: 8

    Repeater {
        model: root.blocks
        delegate: MarkdownBlock {
            width: root.width
            onLinkOpened: link => root.linkOpened(link)
        }
    }
}
