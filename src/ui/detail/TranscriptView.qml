import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Detail

// The transcript, one row per segment, built lazily. While audio plays the row under the
// play position is highlighted and scrolled into the middle; a time stamp plays from there.
Item {
    id: root
    objectName: "transcriptArea"

    required property RecordingDetail detail
    // The pane's player: the rows follow its playback and the time stamps seek it.
    required property PlayerModel player
    // Words searched for in the library: marked in the rows; the first row holding them is
    // scrolled into the middle unless audio plays.
    property string searchText

    readonly property alias segments: segments
    readonly property alias list: list

    function seek(start: real) {
        root.player.seek(start, true)
    }

    // Scrolls so that the row is centred: animated to a row already built near the view, at
    // once to a far one, whose place the list only knows once it is built. Left untyped so it
    // runs in the interpreter: the 6.4 ahead-of-time compiler misreads item lookups on the
    // result of itemAtIndex and crashes.
    function centre(row) {
        if (row < 0)
            return
        follow.stop()
        const item = list.itemAtIndex(row)
        if (!item) {
            list.positionViewAtIndex(row, ListView.Center)
            return
        }
        const lowest = list.originY - list.topMargin
        const highest = Math.max(lowest, list.originY + list.contentHeight + list.bottomMargin - list.height)
        follow.from = list.contentY
        follow.to = Math.min(highest, Math.max(lowest, item.y + item.height / 2 - list.height / 2))
        follow.start()
    }

    function showFirstMatch() {
        if (segments.firstMatch >= 0 && !root.player.isPlaying)
            root.centre(segments.firstMatch)
    }

    Component.onCompleted: Qt.callLater(root.showFirstMatch)

    TranscriptModel {
        id: segments
        detail: root.detail
        dark: Theme.dark
        playing: root.player.isPlaying
        position: root.player.current
        highlight: root.searchText
        markColor: Theme.warningBg
        nameFont: nameStyle.font
        rowWidth: list.width - list.leftMargin - list.rightMargin
        onActiveIndexChanged: root.centre(segments.activeIndex)
        onFirstMatchChanged: Qt.callLater(root.showFirstMatch)
    }

    // The names' font, as the rows draw them.
    Label {
        id: nameStyle
        visible: false
        font.weight: Font.DemiBold
    }

    Label {
        objectName: "noSpeech"
        x: 28
        y: 16
        visible: segments.count === 0
        text: qsTr("В записи не распознано речи.")
        textFormat: Text.PlainText
        color: Theme.secondary
    }

    ListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        leftMargin: 28
        rightMargin: 28
        topMargin: 16
        bottomMargin: 16
        spacing: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: segments
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }
        delegate: TranscriptRow {
            width: list.width - list.leftMargin - list.rightMargin
            nameWidth: segments.nameColumnWidth
            onSeekRequested: seconds => root.seek(seconds)
        }
    }

    NumberAnimation {
        id: follow
        target: list
        property: "contentY"
        duration: 250
    }
}
