#pragma once

// What the loopback service answers in the window tests that sign in: an approved account,
// and a list made of the transcripts the test serves.

#include "support/LoopbackHttpServer.h"
#include "json/JsonSchema.h"

#include <QByteArray>
#include <QList>

#include <string>

namespace kalvoro::test {

inline std::string str(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// "/v1/me": an approved user with ten hours a month.
inline ScriptedResponse approvedUser()
{
    User me;
    me.id = QStringLiteral("u1");
    me.status = UserStatus::approved;
    me.quota.limitSeconds = 36000;
    me.quota.periodStart = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
    return ScriptedResponse::json(str(json::encode(me)));
}

// "/v1/transcripts": one page listing `served`.
inline ScriptedResponse transcriptList(const QList<Transcript> &served)
{
    TranscriptList list;
    for (const Transcript &t : served)
        list.items.append({t.id, t.title, t.status, t.startedAt, t.durationSeconds, t.createdAt, t.clientRecordingId,
                           t.summary.status});
    return ScriptedResponse::json(str(json::encode(list)));
}

} // namespace kalvoro::test
