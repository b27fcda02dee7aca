import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Library

// "Поиск по записям": words typed here filter the list; Ctrl+F comes here from anywhere in
// the window, Escape empties the field, Down goes on to the list.
TextField {
    id: root
    objectName: "searchField"

    required property RecordingSearch search

    signal leaveDown

    placeholderText: qsTr("Поиск по записям")
    Accessible.name: placeholderText
    Accessible.role: Accessible.EditableText
    selectByMouse: true
    color: Theme.ink
    placeholderTextColor: Theme.secondary
    selectionColor: Theme.selection
    selectedTextColor: Theme.ink
    leftPadding: Theme.spacingS
    rightPadding: clear.visible ? clear.width + Theme.spacingXS : Theme.spacingS
    background: Rectangle {
        radius: Theme.radiusS
        color: Theme.surface
        border.width: 1
        border.color: root.activeFocus ? Theme.accent : Theme.hairline
    }
    onTextChanged: root.search.text = text

    Keys.onEscapePressed: event => {
        event.accepted = root.text !== ""
        root.clear()
    }
    Keys.onDownPressed: root.leaveDown()

    Shortcut {
        sequence: StandardKey.Find
        onActivated: {
            root.forceActiveFocus()
            root.selectAll()
        }
    }

    AbstractButton {
        id: clear
        objectName: "searchClear"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        visible: root.text !== ""
        Accessible.name: qsTr("Очистить поиск")
        contentItem: Label {
            text: "✕"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 11
            color: Theme.secondary
        }
        onClicked: {
            root.clear()
            root.forceActiveFocus()
        }
    }
}
