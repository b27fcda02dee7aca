import QtQuick
import Kalvoro.Detail

// The summary's lines, one view per line.
Column {
    id: root
    objectName: "markdownBlocks"

    required property SummaryBlockModel blocks

    spacing: 8

    Repeater {
        model: root.blocks
        delegate: MarkdownBlock {
            width: root.width
        }
    }
}
