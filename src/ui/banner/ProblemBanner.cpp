/*
 * Presents the model's current problem as banner texts and asks the model to dismiss it after a
 * wait. A new model or a changed problem leads to problemReplaced(), which copies the texts and,
 * for an unfamiliar id, restarts the timer. The problem itself stays in the model, so dismissing
 * goes through there.
 */
#include "ProblemBanner.h"

namespace kalvoro {

ProblemBanner::ProblemBanner(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(8000);
    connect(&m_timer, &QTimer::timeout, this, &ProblemBanner::expire);
}

void ProblemBanner::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(
        model, [this](AppModel &) { m_model.connect(&AppModel::problemChanged, &ProblemBanner::problemReplaced); });
    if (!changed)
        return;
    Q_EMIT appModelChanged();
    problemReplaced();
}

bool ProblemBanner::shown() const
{
    return m_model && m_model->problem().has_value();
}

void ProblemBanner::setShowDetails(bool show)
{
    if (m_showDetails == show)
        return;
    m_showDetails = show;
    Q_EMIT showDetailsChanged();
}

void ProblemBanner::setDismissAfterMs(int ms)
{
    if (m_timer.interval() == ms)
        return;
    m_timer.setInterval(ms);
    Q_EMIT dismissAfterMsChanged();
}

void ProblemBanner::dismiss()
{
    if (m_model)
        m_model->dismissProblem();
}

void ProblemBanner::copyDetails()
{
    if (m_model && shown())
        m_model->copyText(details());
}

void ProblemBanner::problemReplaced()
{
    // With no problem left the last texts are kept, so they do not go blank at the moment shown()
    // turns false.
    if (shown()) {
        const UserFacingError &problem = *m_model->problem();
        m_title = problem.title;
        m_hint = problem.hint.value_or(QString());
        m_details = problem.details;
    }
    const QUuid id = shown() ? m_model->problem()->id : QUuid();
    // The same id arriving again leaves the running wait and the open details alone.
    if (id != m_shownID) {
        // A different error: its own wait, details closed.
        m_shownID = id;
        setShowDetails(false);
        if (id.isNull())
            m_timer.stop();
        else
            m_timer.start();
    }
    Q_EMIT problemChanged();
}

void ProblemBanner::expire()
{
    // Open details hold the problem past its wait.
    if (shown() && m_model->problem()->id == m_shownID && !m_showDetails)
        m_model->dismissProblem();
}

} // namespace kalvoro
