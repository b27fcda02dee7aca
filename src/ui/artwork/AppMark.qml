import QtQuick
import Kalvoro.Theme
// The module's own C++ types need the explicit import: Qt 6.4's implicit one brings only its QML.
import Kalvoro.Artwork

// The application mark: the glyph on the ink tile, with a soft shadow and the recording
// dot at the tile's corner. Decorative, so screen readers skip it.
Item {
    id: root

    implicitWidth: 100
    implicitHeight: 100
    Accessible.ignored: true

    // The shadow without graphical effects: translucent rounded rectangles, each wider by
    // a step, so the shade thickens towards the tile over the blur radius.
    ShadowLayer { target: tile; spread: 3 }
    ShadowLayer { target: tile; spread: 6 }
    ShadowLayer { target: tile; spread: 9 }
    ShadowLayer { target: tile; spread: 12 }

    Rectangle {
        id: tile

        anchors.centerIn: parent
        width: 72
        height: 72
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

    component ShadowLayer: Rectangle {
        required property Item target
        required property real spread

        x: target.x - spread
        y: target.y + 6 - spread
        width: target.width + 2 * spread
        height: target.height + 2 * spread
        radius: Theme.radiusTile + spread
        color: Theme.shadow
        opacity: Theme.shadowOpacity / 4
    }
}
