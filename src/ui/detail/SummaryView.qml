import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Theme
import Kalvoro.Controls
import Kalvoro.Detail

// The summary tab: the summary in whatever state it is, beside the participants.
ScrollView {
    id: root
    objectName: "summaryArea"

    required property RecordingDetail detail
    readonly property alias summary: summaryModel

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

    SummaryModel {
        id: summaryModel
        detail: root.detail
        dark: Theme.dark
    }

    Item {
        width: root.availableWidth
        implicitHeight: Math.max(column.implicitHeight, participants.implicitHeight) + 40

        Column {
            id: column
            objectName: "summaryColumn"
            x: 28
            y: 20
            width: parent.width - 56 - participants.width - 32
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

            // Done.
            MarkdownBlocksView {
                visible: summaryModel.state === SummaryModel.Done
                width: parent.width
                blocks: summaryModel.blocks
                onLinkOpened: link => root.detail.openLink(link)
            }
        }

        Participants {
            id: participants
            x: parent.width - 28 - width
            y: 20
            width: 260
            summary: summaryModel
        }
    }
}
