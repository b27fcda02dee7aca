import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Detail
import Kalvoro.Library

// The library window's content: the top bar, the recordings on the left and the selected
// one on the right.
Item {
    id: root
    objectName: "libraryView"

    required property AppModel appModel

    LibraryState {
        id: state
        appModel: root.appModel
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "toolbar"
            Layout.fillWidth: true
            implicitHeight: 52
            color: Theme.panel

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingL
                anchors.rightMargin: Theme.spacingL
                spacing: Theme.spacingL
                Label {
                    text: "Kalvoro"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.ink
                }
                Item {
                    Layout.fillWidth: true
                }
                TopBar {
                    appModel: root.appModel
                    state: state
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Theme.hairline
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Sidebar {
                id: sidebar
                Layout.preferredWidth: 340
                Layout.fillHeight: true
                appModel: root.appModel
                state: state
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.hairline
            }
            Loader {
                id: detail
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Made anew for each selected recording, so its editors and tab start fresh.
                sourceComponent: state.hasSelection ? detailPane : empty
                property string shownID: state.hasSelection ? root.appModel.selectedID : ""
                onShownIDChanged: if (state.hasSelection) {
                    active = false
                    active = true
                }
            }
        }
    }

    Component {
        id: detailPane
        RecordingDetailView {
            appModel: root.appModel
            recordingID: detail.shownID
            searchText: sidebar.searchText
        }
    }

    Component {
        id: empty
        EmptyLibrary {}
    }

    // Files dropped anywhere on the library are imported.
    ImportDropArea {
        anchors.fill: parent
        appModel: root.appModel
    }
}
