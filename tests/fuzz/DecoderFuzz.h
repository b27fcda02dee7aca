#pragma once

#include <QByteArrayView>
#include <QString>

namespace kalvoro::fuzz {

// Feeds `bytes` to every decoder of stored and wire data, re-encodes whatever decoded and
// reads it back. Returns a description of the first value that did not come back equal,
// or an empty string. Decoding errors are expected; anything else thrown escapes.
QString checkDecoders(QByteArrayView bytes);

} // namespace kalvoro::fuzz
