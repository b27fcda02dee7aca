#pragma once

// Shared pieces of the service client tests: running a task to its end, a loopback server
// with a connection to it whose tokens live in a temporary folder, canned JSON answers.

#include "server/ServerAPI.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace kalvoro::test {

// Catches what the task throws as E; fails the test when it ends otherwise.
template <class E, class T>
E failure(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "the task did not fail";
    throw std::runtime_error("no failure");
}

// The cause of a client error, rethrown as E.
template <class E>
E cause(const api::ClientError &error)
{
    try {
        std::rethrow_exception(error.underlyingError());
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected cause: " << e.what();
        throw;
    }
}

std::string text(const QString &s);
std::string text(const QByteArray &s);
QString qtext(const std::string &s);

// Canned bodies of the wire records.
std::string userJSON(const std::string &name = "Анна");
std::string transcriptJSON(const std::string &id = "t1");
std::string listItemJSON(const std::string &id);
std::string errorJSON(const std::string &message);
std::string tokenPairJSON(const std::string &access, const std::string &refresh);

// A loopback server under /v1, a connection to it, and a temporary token folder. Tokens
// live in the token file only: no Secret Service is asked.
class ServiceFixture : public ::testing::Test
{
protected:
    ServiceFixture();
    // Closes idle connections first, so the server need not wait for them to time out.
    ~ServiceFixture() override;

    QUrl baseURL() const;
    std::shared_ptr<ServerConnection> connect(api::TransportOptions options = {});
    ServerAPI api() { return ServerAPI(connection); }

    QString tokenFile() const;
    void writeTokens(const std::string &access, const std::string &refresh);
    std::optional<Tokens> storedTokens();

    std::vector<RecordedRequest> requestsTo(const std::string &path) const;

    QTemporaryDir home;
    QNetworkAccessManager network;
    LoopbackHttpServer server;
    std::shared_ptr<ServerConnection> connection;
};

} // namespace kalvoro::test
