import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme

// One tab's form at the tab's fixed height: it scrolls when it is the taller of the two.
ScrollView {
    id: root

    // The form: one item, as wide as the page within its margins.
    default property alias form: holder.data

    contentWidth: availableWidth
    contentHeight: holder.implicitHeight + 2 * Theme.spacingL
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    // Set by name: the default property above is the form's, not the page's.
    contentData: Item {
        id: holder
        x: Theme.spacingL
        y: Theme.spacingL
        width: root.availableWidth - 2 * Theme.spacingL
        height: implicitHeight
        implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
    }
}
