#pragma once

#include "finalize/Finalizer.h"
#include "support/EventLoop.h"

#include <chrono>

namespace kalvoro::test {

// Finishes the recording `id` as the app does (a Finalizer's pool, its report on this
// thread's event loop) and waits for it. False when it did not end in time.
inline bool finalizeNow(LibraryStore &store, const QString &id, bool cancelEcho = false)
{
    Finalizer finalizer(store, [cancelEcho] { return cancelEcho; });
    bool done = false;
    finalizer.finalize(id, [&done] { done = true; });
    return waitUntil([&done] { return done; }, std::chrono::minutes(10));
}

} // namespace kalvoro::test
