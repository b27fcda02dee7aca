#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// The model's `problem` as the banner shows it. A newly shown error closes the details and
// is dismissed after `dismissAfterMs` unless its details are open or another error has
// replaced it. Once the problem is gone the texts stay those of the last one, so the banner
// keeps its words while it slides away.
class ProblemBanner : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY problemChanged)
    Q_PROPERTY(QString title READ title NOTIFY problemChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY problemChanged)
    Q_PROPERTY(QString details READ details NOTIFY problemChanged)
    Q_PROPERTY(bool showDetails READ showDetails WRITE setShowDetails NOTIFY showDetailsChanged)
    Q_PROPERTY(int dismissAfterMs READ dismissAfterMs WRITE setDismissAfterMs NOTIFY dismissAfterMsChanged)

public:
    explicit ProblemBanner(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    bool shown() const;
    QString title() const { return m_title; }
    QString hint() const { return m_hint; }
    QString details() const { return m_details; }
    bool showDetails() const { return m_showDetails; }
    void setShowDetails(bool show);
    int dismissAfterMs() const { return m_timer.interval(); }
    void setDismissAfterMs(int ms);

    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void copyDetails();

Q_SIGNALS:
    void appModelChanged();
    void problemChanged();
    void showDetailsChanged();
    void dismissAfterMsChanged();

private:
    void problemReplaced();
    void expire();

    ui::ModelBinding<ProblemBanner> m_model{this};
    QUuid m_shownID;
    QString m_title;
    QString m_hint;
    QString m_details;
    bool m_showDetails = false;
    QTimer m_timer;
};

} // namespace kalvoro
