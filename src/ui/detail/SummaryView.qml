import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// The summary tab: the summary in whatever state it is, beside the participants. The lines
// scroll on their own; the participants stay in view and scroll on their own when many.
Item {
    id: root
    objectName: "summaryArea"

    required property RecordingDetail detail
    readonly property alias summary: summaryModel

    readonly property int sideWidth: 260
    // The text column: the pane's margins, the participants and the gap before them.
    readonly property int textRightMargin: 28 + sideWidth + 2 * Theme.spacingL

    SummaryModel {
        id: summaryModel
        detail: root.detail
        dark: Theme.dark
    }

    Column {
        id: column
        objectName: "summaryColumn"
        visible: summaryModel.state !== SummaryModel.Done
        x: 28
        y: 20
        width: root.width - x - root.textRightMargin
        spacing: 20

        // Not asked for yet.
        Label {
            visible: summaryModel.state === SummaryModel.None
            text: qsTr("Саммари ещё нет")
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Label {
            visible: summaryModel.state === SummaryModel.None
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Кратко, решения и задачи с ответственными — по транскрипту этой встречи.")
            color: Theme.secondary
        }
        FilledButton {
            objectName: "makeSummary"
            visible: summaryModel.state === SummaryModel.None
            leftPadding: Theme.spacingL
            rightPadding: Theme.spacingL
            text: qsTr("Сделать саммари")
            color: Theme.ink
            onClicked: root.detail.requestSummary()
        }

        // Being written.
        Row {
            objectName: "summaryProgress"
            visible: summaryModel.state === SummaryModel.Queued || summaryModel.state === SummaryModel.Processing
            spacing: 10
            BusyIndicator {
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                running: parent.visible
                Accessible.name: qsTr("Пишем саммари")
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Пишем саммари…")
                color: Theme.secondary
            }
        }

        // Failed.
        Label {
            objectName: "summaryFailure"
            visible: summaryModel.state === SummaryModel.Failed
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: summaryModel.failureText
            color: Theme.record
        }
        Button {
            objectName: "retrySummary"
            visible: summaryModel.state === SummaryModel.Failed
            text: qsTr("Попробовать ещё раз")
            Accessible.name: text
            onClicked: root.detail.requestSummary()
        }
    }

    // Done.
    MarkdownBlocksView {
        anchors.fill: parent
        leftMargin: 28
        rightMargin: root.textRightMargin
        topMargin: 20
        bottomMargin: 20
        visible: summaryModel.state === SummaryModel.Done
        blocks: summaryModel.blocks
        onLinkOpened: link => root.detail.openLink(link)
    }

    Flickable {
        id: side
        objectName: "participantsArea"
        x: root.width - 28 - width
        y: 20
        width: root.sideWidth
        height: Math.min(contentHeight, root.height - 2 * 20)
        contentHeight: participants.implicitHeight
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: side.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Participants {
            id: participants
            width: root.sideWidth
            summary: summaryModel
        }
    }
}
