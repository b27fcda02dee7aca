/*
 * Saves bytes through QSaveFile, whose temporary file takes the target's place only on commit.
 */
#include "AtomicFile.h"

#include <QSaveFile>

namespace kalvoro {

std::optional<QString> writeAtomically(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    // A short write returns before commit, leaving the target alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace kalvoro
