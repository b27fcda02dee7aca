import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Detail

// One segment: who spoke and when (a click plays from there), then what was said. The
// active row sits on a panel that reaches past the text, so the text stays in line.
Item {
    id: root
    objectName: "transcriptRow"

    required property int index
    required property string name
    required property color fg
    required property string clock
    required property string text
    // The text with the searched words marked; empty when it holds none.
    required property string markedText
    required property real start
    required property bool active
    // The width of the name column, the same in every row.
    property int nameWidth: 88

    signal seekRequested(real seconds)

    readonly property int inset: active ? 8 : 0

    implicitHeight: Math.max(side.implicitHeight, body.implicitHeight) + 2 * inset

    Rectangle {
        objectName: "activeBackground"
        anchors.fill: parent
        anchors.leftMargin: -12
        anchors.rightMargin: -12
        radius: 8
        color: Theme.panel
        visible: root.active
    }

    Column {
        id: side
        y: root.inset
        width: root.nameWidth
        spacing: 2

        Label {
            objectName: "segmentSpeaker"
            width: parent.width
            text: root.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.weight: Font.DemiBold
            color: root.fg
        }

        AbstractButton {
            id: stamp
            objectName: "timeStamp"
            hoverEnabled: true
            padding: 0
            text: root.clock
            Accessible.name: qsTr("Слушать с %1").arg(root.clock)
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Слушать с этого места")
            contentItem: Label {
                text: stamp.text
                font.family: Theme.mono.family
                font.pixelSize: Theme.mono.pixelSize
                font.weight: root.active ? Font.DemiBold : Font.Normal
                color: root.active ? Theme.ink : Theme.secondary
            }
            onClicked: root.seekRequested(root.start)
        }
    }

    TextEdit {
        id: body
        objectName: "segmentText"
        x: side.width + Theme.spacingM
        y: root.inset
        width: root.width - x
        // Rich text only for the marks, built from the escaped segment text.
        text: root.markedText !== "" ? root.markedText : root.text
        textFormat: root.markedText !== "" ? TextEdit.RichText : TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        color: Theme.ink
        selectionColor: Theme.selection
        selectedTextColor: Theme.ink
        font.pixelSize: 13
    }
    LineSpacing {
        document: body.textDocument
        spacing: Theme.spacingXS
    }
}
