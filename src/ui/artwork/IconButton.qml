import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Controls

// A plain button showing one symbol, with its help text as a tooltip. Callers give the
// accessible name: screen readers cannot read the symbol.
Button {
    id: root

    property int symbol: SymbolView.Close
    property color color: Theme.secondary
    property string help
    property int symbolSize: 16

    flat: true
    padding: Theme.spacingXS
    opacity: enabled ? 1 : Theme.disabledOpacity
    hoverEnabled: true

    ToolTip.visible: hovered && help.length > 0
    ToolTip.text: help
    ToolTip.delay: 600

    contentItem: SymbolView {
        symbol: root.symbol
        implicitWidth: root.symbolSize
        implicitHeight: root.symbolSize
        color: root.color
    }

    background: Rectangle {
        radius: Theme.radiusS
        color: root.down || root.visualFocus ? Theme.panel : "transparent"

        FocusRing {
            shown: root.visualFocus
            controlRadius: Theme.radiusS
        }
    }
}
