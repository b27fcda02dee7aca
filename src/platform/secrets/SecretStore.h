#pragma once

// Named secrets: the desktop's Secret Service when one answers, a protected file otherwise.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kalvoro::secrets {

class SecretStore
{
public:
    enum class Status {
        found,
        notFound,
        unavailable, // the store did not answer; nothing is known about the secret
    };
    struct ReadResult
    {
        Status status = Status::unavailable;
        QByteArray secret;
    };

    virtual ~SecretStore() = default;

    virtual QCoro::Task<ReadResult> read(QString name) = 0;
    // True when the store took the secret.
    virtual QCoro::Task<bool> write(QString name, QByteArray secret) = 0;
    // True when the store answered (a secret that was not there counts as removed).
    virtual QCoro::Task<bool> remove(QString name) = 0;
};

// The Secret Service (org.freedesktop.secrets) through QtKeychain; every secret is filed
// under `service` with its name as the key. Jobs run on the calling thread's event loop.
class KeychainSecretStore final : public SecretStore
{
public:
    explicit KeychainSecretStore(QString service);

    QCoro::Task<ReadResult> read(QString name) override;
    QCoro::Task<bool> write(QString name, QByteArray secret) override;
    QCoro::Task<bool> remove(QString name) override;

private:
    QString m_service;
};

// One file per secret in `directory`. The folder is made with permissions 0700 (missing
// parents too) and each file is created empty with permissions 0600 before it is written
// in place, so the secret never sits in a file others can read.
class ProtectedFileStore final : public SecretStore
{
public:
    explicit ProtectedFileStore(QString directory);

    QString path(const QString &name) const;

    QCoro::Task<ReadResult> read(QString name) override;
    QCoro::Task<bool> write(QString name, QByteArray secret) override;
    QCoro::Task<bool> remove(QString name) override;

    // The same, without a coroutine frame.
    ReadResult readNow(const QString &name) const;
    bool writeNow(const QString &name, const QByteArray &secret) const;
    bool removeNow(const QString &name) const;

private:
    QString m_directory;
};

} // namespace kalvoro::secrets
