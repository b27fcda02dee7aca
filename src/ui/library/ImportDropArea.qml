import QtQuick
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Library

// Files dropped anywhere on the library window are imported; while they hover, a frame
// says the window takes them.
DropArea {
    id: root

    required property AppModel appModel

    objectName: "importDropArea"
    keys: ["text/uri-list"]
    onDropped: drop => {
        importer.importUrls(drop.urls)
        drop.accept(Qt.CopyAction)
    }

    ImportListModel {
        id: importer
        appModel: root.appModel
    }

    Rectangle {
        anchors.fill: parent
        visible: root.containsDrag
        color: "transparent"
        border.color: Theme.accent
        border.width: 2
        radius: Theme.radiusS
    }
}
