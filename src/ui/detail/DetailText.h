#pragma once

#include <QString>

#include <optional>

namespace kalvoro::ui {

// "Транскрибировать · 5 мин" for one recording of this length.
QString transcribeOneText(double durationSeconds);

// The detail's meta line: date, length and, when known, the language, joined by " · ".
QString detailMetaLine(const QString &day, const QString &duration, const std::optional<QString> &language);

// The player's position as a screen reader reads it: "01:23 из 45:00".
QString positionSpoken(const QString &position, const QString &length);

// The text the detail pane reloads on: a change of recording, of its length after saving,
// or the end of saving.
QString detailLoadKey(const QString &id, double duration, bool saving);

// What a committed title edit renames the recording to; absent when nothing should happen
// (not editing, or only the surrounding white space differs).
std::optional<QString> titleToCommit(bool editing, const QString &draft, const QString &currentTitle);

} // namespace kalvoro::ui
