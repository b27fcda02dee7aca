import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Library

// One recording in the list: tick, title, length, date and status.
Rectangle {
    id: root
    objectName: "recordingRow"

    required property string recordingID
    required property string title
    required property string day
    required property string clock
    required property string statusText
    required property int statusTone
    required property bool statusStrong
    required property string lengthText
    required property int lengthTone
    required property bool isChecked
    required property bool canDelete
    // Styled text: the words found, in bold; empty when nothing is searched.
    required property string snippet
    required property LibraryState state
    property bool selected
    property bool listFocused

    signal contextMenuRequested(string id, string title, bool canDelete)

    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: selected ? Theme.selection : "transparent"
    border.width: selected && listFocused ? 1 : 0
    border.color: Theme.accent
    Accessible.role: Accessible.ListItem
    // Read as one line: title, length, date and status.
    Accessible.name: title + ", " + clock + ", " + day + (statusText.length > 0 ? ", " + statusText : "")
    Accessible.selected: selected
    Accessible.onPressAction: root.state.select(root.recordingID)

    MouseArea {
        anchors.fill: parent
        onPressed: root.state.select(root.recordingID)
    }
    ContextMenuArea {
        anchors.fill: parent
        keyboardActive: root.selected && root.listFocused
        onRequested: {
            root.state.select(root.recordingID)
            root.contextMenuRequested(root.recordingID, root.title, root.canDelete)
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        // The tick sits at the top of the row.
        Item {
            Layout.fillHeight: true
            implicitWidth: check.implicitWidth
            TickBox {
            id: check
            y: 2
            objectName: "rowCheck"
            padding: 0
            checked: root.isChecked
            enabled: root.canDelete
            // Kept in place but invisible, so titles line up.
            opacity: root.canDelete ? 1 : 0
            Accessible.name: qsTr("Выбрать «%1»").arg(root.title)
            onToggled: root.state.setChecked(root.recordingID, checked)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            RowLayout {
                spacing: Theme.spacingS
                Label {
                    objectName: "title"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: root.title
                    // Titles come from users and the service: never markup.
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.weight: Font.DemiBold
                    color: Theme.ink
                }
                Label {
                    objectName: "length"
                    Layout.leftMargin: Theme.spacingXS
                    text: root.lengthText
                    font.family: Theme.mono.family
                    color: Theme.toneColors[root.lengthTone]
                }
            }
            RowLayout {
                spacing: Theme.spacingS
                Label {
                    objectName: "day"
                    Layout.fillWidth: true
                    text: root.day
                    font.pixelSize: 11
                    color: Theme.secondary
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "status"
                    Layout.leftMargin: Theme.spacingXS
                    text: root.statusText
                    font.pixelSize: 11
                    font.weight: root.statusStrong ? Font.DemiBold : Font.Normal
                    color: Theme.toneColors[root.statusTone]
                }
            }
            Label {
                objectName: "snippet"
                Layout.fillWidth: true
                visible: root.snippet !== ""
                // Made from the transcript, escaped, with only the matches in bold.
                text: root.snippet
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Theme.secondary
            }
        }
    }
}
