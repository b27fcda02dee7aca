import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kalvoro.Theme

// A modal dialog in the application's look: a rounded card with a semibold title. Callers
// give the content and, when they need more than the standard buttons, the footer. Made on
// the template rather than the styled dialog, whose own title label would hold the title as
// rich text even after this one replaces it.
T.Dialog {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))

    modal: true
    // Escape closes a popup only while it holds the focus.
    focus: true
    padding: Theme.spacingL
    topPadding: Theme.spacingS

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusL
        border.width: 1
        border.color: Theme.border
    }

    header: Label {
        // Titles name recordings: never markup.
        text: root.title
        textFormat: Text.PlainText
        visible: root.title.length > 0
        color: Theme.ink
        font.weight: Font.DemiBold
        padding: Theme.spacingL
        bottomPadding: 0
        elide: Text.ElideRight
    }

    footer: DialogButtonBox {
        visible: count > 0
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.disabledOpacity)
    }
}
