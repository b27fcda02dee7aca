#pragma once

#include "server/Reachability.h"

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <iosfwd>
#include <string>

namespace kalvoro {

// Every way an update can fail, each with the text the update dialogs show.
class UpdateError : public std::exception
{
public:
    enum class Case {
        server,
        offline,
        badBundle,
        notWritable,
        failed,
        badManifest,
        corrupted,
        badSignature,
        translocated
    };

    // status is 0 when the answer was not HTTP.
    static UpdateError server(int status);
    // reason: the application's own words (a cancelled download).
    static UpdateError offline(const QString &reason);
    // A failed transfer, in the words the application uses for every network failure.
    static UpdateError offline(QNetworkReply::NetworkError code, Reachability reachability);
    static UpdateError badBundle(const QString &reason);
    // folder: the display name of the folder that holds the application.
    static UpdateError notWritable(const QString &folder);
    static UpdateError failed(const QString &reason);
    static UpdateError badManifest();
    static UpdateError corrupted();
    static UpdateError badSignature();
    static UpdateError translocated();

    Case kind() const { return m_case; }
    int status() const { return m_status; }
    QString detail() const { return m_detail; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const UpdateError &other) const
    {
        return m_case == other.m_case && m_status == other.m_status && m_detail == other.m_detail &&
               m_network == other.m_network;
    }

private:
    UpdateError(Case c, int status, QString detail, bool network = false);

    Case m_case;
    int m_status = 0;
    QString m_detail;
    // An offline failure whose detail is the network failure's own title.
    bool m_network = false;
    std::string m_what;
};

// Readable test failures.
void PrintTo(const UpdateError &error, std::ostream *out);

} // namespace kalvoro
