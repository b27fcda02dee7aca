import QtQuick
import Kalvoro.Theme
import Kalvoro.Controls
// The module's own C++ types need the explicit import: Qt 6.4's implicit one brings only its QML.
import Kalvoro.Artwork

// The application mark: the glyph on the 72 px ink tile, with a soft shadow and the
// recording dot at the tile's corner. The mark is the tile's size: the shadow and the dot
// reach past its edges without taking room in a layout. Decorative, so screen readers skip it.
Item {
    id: root

    implicitWidth: 72
    implicitHeight: 72
    Accessible.ignored: true

    SoftShadow {
        target: tile
        targetRadius: Theme.radiusTile
    }

    Rectangle {
        id: tile

        anchors.fill: parent
        radius: Theme.radiusTile
        color: Theme.ink

        CatMicView {
            anchors.centerIn: parent
            width: 50
            height: 50
            color: Theme.onInk
            whiskers: false
            Accessible.ignored: true
        }
    }

    // The recording dot sits 4 px right of and above the tile's top-right corner, ringed
    // in the surface colour so it stands off the tile.
    Rectangle {
        id: ring

        readonly property real dot: 14
        readonly property real ringWidth: 3

        width: dot + 2 * ringWidth
        height: width
        radius: width / 2
        x: tile.x + tile.width + 4 - dot - ringWidth
        y: tile.y - 4 - ringWidth
        color: Theme.surface

        Rectangle {
            anchors.centerIn: parent
            width: ring.dot
            height: ring.dot
            radius: ring.dot / 2
            color: Theme.record
        }
    }
}
