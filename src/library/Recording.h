/*
 * Pairs a plain value type with the table that ties its members to JSON keys, naming MetaDateCodec
 * as the codec for dates.
 */
#pragma once

#include "json/JsonSchema.h"
#include "json/MetaDateCodec.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kalvoro {

// One local recording, as stored in its folder's "meta.json".
struct Recording
{
    // On reading, LibraryStore::readFolder replaces the stored value with the folder's name.
    QString id;
    QString title;
    QDateTime startedAt;
    double duration = 0; // seconds
    bool hasMic = false;
    bool hasSystem = false;
    std::optional<QString> transcriptID;
    std::optional<QDateTime> exportedAt;

    // Dates are stored in whole seconds, so a record whose startedAt has milliseconds differs from
    // its reloaded copy.
    bool operator==(const Recording &) const = default;
};

} // namespace kalvoro

template <>
struct kalvoro::json::Schema<kalvoro::Recording>
{
    using Dates = kalvoro::MetaDateCodec;
    using R = kalvoro::Recording;
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("title", &R::title),
        field("startedAt", &R::startedAt),
        field("duration", &R::duration),
        field("hasMic", &R::hasMic),
        field("hasSystem", &R::hasSystem),
        field("transcriptID", &R::transcriptID),
        field("exportedAt", &R::exportedAt),
    };
};
