import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Theme
import Kalvoro.Panel

// One track's level: its title over 24 segments on a 60 dB scale.
ColumnLayout {
    id: root

    property alias title: reading.title
    property alias level: reading.level
    property string meterName

    spacing: 4

    LevelReading {
        id: reading
    }

    Label {
        text: reading.title
        font.pixelSize: 11
        color: Theme.ink
    }
    Row {
        id: segments
        objectName: root.meterName
        Layout.fillWidth: true
        spacing: 2
        // What is read from the meter (lit segments) for tests and screen readers.
        property int lit: reading.lit
        Accessible.role: Accessible.Indicator
        Accessible.name: reading.accessibleText

        Repeater {
            model: reading.segments
            delegate: Rectangle {
                required property int index
                width: (segments.width - (reading.segments - 1) * segments.spacing) / reading.segments
                height: 10
                radius: 1
                color: index < reading.lit ? Theme.success : Theme.border
            }
        }
    }
}
