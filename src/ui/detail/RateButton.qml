import QtQuick
import QtQuick.Controls.Basic
import QtQml.Models
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// How fast the recording plays: a click takes the next speed, a right click or holding
// the button down offers them all.
AbstractButton {
    id: root

    required property PlayerModel player

    objectName: "rateButton"
    text: root.player.rateText
    padding: Theme.spacingXS
    leftPadding: Theme.spacingS
    rightPadding: Theme.spacingS
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Скорость воспроизведения")
    Accessible.description: text
    onClicked: root.player.cycleRate()
    onPressAndHold: menu.popup(root, 0, root.height)

    contentItem: Label {
        text: root.text
        font.family: Theme.mono.family
        color: root.player.rate === 1 ? Theme.secondary : Theme.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: Theme.radiusS
        color: Theme.surface
        border.color: Theme.hairline
        opacity: root.down ? Theme.pressedOpacity : 1
    }

    ContextMenuArea {
        anchors.fill: parent
        keyboardActive: root.activeFocus
        onRequested: (x, y) => menu.popup(root, x, y)
    }

    Menu {
        id: menu
        objectName: "rateMenu"

        Instantiator {
            model: root.player.rates
            delegate: MenuItem {
                required property real modelData

                objectName: "rate" + modelData
                text: root.player.rateLabel(modelData)
                checkable: true
                checked: root.player.rate === modelData
                Accessible.name: text
                onTriggered: root.player.rate = modelData
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
