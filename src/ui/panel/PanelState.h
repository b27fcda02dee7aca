#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The recorder card's view of the model: idle or recording, the running time, the two
// levels and the recorder's warning; the title typed for the meeting. The levels are
// polled every 0.1 s, and only while the panel is shown and a recording runs.
class PanelState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recorderChanged)
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY levelsChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY levelsChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY recorderChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    static constexpr int levelIntervalMs = 100;

    explicit PanelState(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    bool shown() const { return m_shown; }
    void setShown(bool shown);

    bool isRecording() const;
    QString elapsed() const;
    float micLevel() const { return m_levels.mic; }
    float systemLevel() const { return m_levels.system; }
    QString warning() const;
    QString title() const;
    void setTitle(const QString &title);
    bool isPolling() const { return m_timer.isActive(); }

    Q_INVOKABLE void record();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void appModelChanged();
    void shownChanged();
    void recorderChanged();
    void elapsedChanged();
    void levelsChanged();
    void titleChanged();

private:
    void follow();
    void poll();

    ModelBinding<PanelState> m_model{this};
    bool m_shown = false;
    QTimer m_timer;
    Recorder::Levels m_levels;
};

} // namespace kalvoro::ui
