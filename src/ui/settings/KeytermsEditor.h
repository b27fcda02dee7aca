#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

namespace KeytermList {
// The terms typed in the field: split at commas, each trimmed of spaces and tabs, empty
// ones dropped; duplicates are kept.
QStringList split(const QString &draft);
// The list without any term equal to `term`.
QStringList without(const QStringList &terms, const QString &term);
} // namespace KeytermList

// The user's dictionary as the settings edit it: loaded from the service once per view
// while signed in, and saved whole on every change. The service's answer is the list
// shown; a refusal keeps the list and says why.
class KeytermsEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY appModelChanged)
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY draftChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY termsChanged)

public:
    explicit KeytermsEditor(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    bool signedIn() const;
    QStringList terms() const { return m_terms; }
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool canAdd() const;
    QString error() const { return m_error; }
    bool loaded() const { return m_loaded; }

    // Fetches the list unless it was fetched already (or nobody is signed in).
    Q_INVOKABLE void load();
    // Sends the list with the typed terms added and empties the field.
    Q_INVOKABLE void add();
    // Sends the list without every chip equal to `term`.
    Q_INVOKABLE void remove(const QString &term);

Q_SIGNALS:
    void appModelChanged();
    void termsChanged();
    void draftChanged();
    void errorChanged();
    // A save has ended, stored or refused.
    void saved();

private:
    QCoro::Task<void> fetch();
    QCoro::Task<void> save(QStringList terms);
    void setError(const QString &error);

    ModelBinding<KeytermsEditor> m_model{this};
    QStringList m_terms;
    QString m_draft;
    QString m_error;
    bool m_loaded = false;
    bool m_loading = false;
};

} // namespace kalvoro::ui
