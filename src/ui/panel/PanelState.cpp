/*
 * Presents the app model's recording state to QML and samples the recorder's levels with a timer.
 * Model signals and changes of visibility both lead to follow(), which starts or stops the timer;
 * poll() then copies the levels. The other values are read from the model on each call, with empty
 * or zero results while no model is set.
 */
#include "PanelState.h"

#include "app/Format.h"

namespace kalvoro::ui {

PanelState::PanelState(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(levelIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PanelState::poll);
}

void PanelState::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &now) {
        m_model.connect(&AppModel::recordingStateChanged, &PanelState::follow);
        m_model.connect(&AppModel::tickChanged, &PanelState::elapsedChanged);
        m_model.connect(&AppModel::pendingTitleChanged, &PanelState::titleChanged);
        m_model.connect(&now.recorder(), &Recorder::lastErrorChanged, &PanelState::recorderChanged);
    });
    if (!changed)
        return;
    Q_EMIT appModelChanged();
    follow();
}

void PanelState::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged();
    follow();
}

void PanelState::follow()
{
    // Nobody sees the meters while the panel is hidden: no timer runs then.
    if (m_shown && isRecording()) {
        // This runs on every state change, so an active timer is left alone: starting it again
        // would put off the next sample. The first poll is immediate, so the meters do not wait a
        // whole interval.
        if (!m_timer.isActive()) {
            poll();
            m_timer.start();
        }
    } else {
        m_timer.stop();
        // Drops the last sample, so a stopped or hidden panel does not keep showing an old level.
        if (m_levels != Recorder::Levels{}) {
            m_levels = {};
            Q_EMIT levelsChanged();
        }
    }
    Q_EMIT recorderChanged();
    Q_EMIT elapsedChanged();
}

void PanelState::poll()
{
    if (!m_model)
        return;
    const Recorder::Levels levels = m_model->recorder().levels();
    if (levels == m_levels)
        return;
    m_levels = levels;
    Q_EMIT levelsChanged();
}

bool PanelState::isRecording() const
{
    return m_model && m_model->isRecording();
}

QString PanelState::elapsed() const
{
    return Format::clock(m_model ? m_model->recordingElapsed().value_or(0.0) : 0.0);
}

QString PanelState::warning() const
{
    return m_model ? m_model->recorder().lastErrorText() : QString();
}

QString PanelState::title() const
{
    return m_model ? m_model->pendingTitle() : QString();
}

void PanelState::setTitle(const QString &title)
{
    // No signal is emitted here: titleChanged is forwarded from the model's pendingTitleChanged.
    if (m_model)
        m_model->setPendingTitle(title);
}

void PanelState::record()
{
    if (m_model)
        m_model->toggleRecording();
}

void PanelState::stop()
{
    if (m_model)
        m_model->stopRecording();
}

} // namespace kalvoro::ui
