#pragma once

#include <QByteArrayView>
#include <QString>

namespace kalvoro::fuzz {

// Splits `bytes` (as UTF-8) into summary blocks and styles every line with speaker names
// taken from the input itself, then checks what comes out: no empty run, only known
// speakers, and rich text whose only tags are the ones the styling writes. Returns a
// description of the first violation, or an empty string.
QString checkMarkdown(QByteArrayView bytes);

} // namespace kalvoro::fuzz
