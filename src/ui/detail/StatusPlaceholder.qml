import QtQuick
import QtQuick.Controls.Basic
import Kalvoro.Core
import Kalvoro.Theme
import Kalvoro.Artwork
import Kalvoro.Controls
import Kalvoro.Detail

// Why there is no transcript to show yet, and what can be done about it.
Column {
    id: root
    objectName: "statusPlaceholder"

    required property RecordingDetail detail
    readonly property int status: detail.status
    readonly property bool busy: status === Status.Saving || status === Status.Uploading
                                 || status === Status.Queued || status === Status.Processing
                                 || status === Status.Done

    spacing: Theme.spacingM

    BusyIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.busy
        running: visible
        Accessible.name: qsTr("Подождите")
    }
    SymbolView {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 28
        height: 28
        visible: root.status === Status.LocalOnly || root.status === Status.Failed
        symbol: root.status === Status.Failed ? SymbolView.Warning : SymbolView.Laptop
        color: root.status === Status.Failed ? Theme.record : Theme.secondary
        Accessible.ignored: true
    }
    Label {
        objectName: "placeholderTitle"
        width: parent.width
        visible: text.length > 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: Theme.ink
        text: {
            switch (root.status) {
            case Status.Saving:
                return qsTr("Сохраняем запись…")
            case Status.LocalOnly:
                return qsTr("Запись только на этом компьютере")
            case Status.Uploading:
                return qsTr("Загружаем на сервер…")
            case Status.Queued:
            case Status.Processing:
                return qsTr("Транскрибируем…")
            case Status.Failed:
                return qsTr("Не удалось транскрибировать")
            default:
                return ""
            }
        }
    }
    Label {
        objectName: "placeholderText"
        width: parent.width
        visible: text.length > 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.secondary
        text: {
            switch (root.status) {
            case Status.LocalOnly:
                return qsTr("Отметьте её в списке слева, чтобы отправить на транскрибацию.")
            case Status.Uploading:
            case Status.Queued:
            case Status.Processing:
                return qsTr("Обычно это занимает меньше минуты на каждые 10 минут записи.")
            case Status.Failed:
                return root.detail.failureMessage
            default:
                return ""
            }
        }
    }
    OutlineButton {
        objectName: "transcribeOne"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.status === Status.LocalOnly && root.detail.isApproved
        enabled: root.detail.canTranscribe
        text: root.detail.transcribeText
        Accessible.name: text
        onClicked: root.detail.upload()
    }
    OutlineButton {
        objectName: "retryUpload"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.status === Status.Failed
        text: qsTr("Попробовать ещё раз")
        Accessible.name: text
        onClicked: root.detail.upload()
    }
}
