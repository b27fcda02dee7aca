import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme

// A modal dialog in the application's look: a rounded card with a semibold title. Callers
// give the content and, when they need more than the standard buttons, the footer.
Dialog {
    id: root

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
        text: root.title
        visible: root.title.length > 0
        color: Theme.ink
        font.weight: Font.DemiBold
        padding: Theme.spacingL
        bottomPadding: 0
        elide: Text.ElideRight
    }
}
