#pragma once

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kalvoro::test {

// Runs the task to its end on a nested event loop and returns its value or rethrows its
// error (QCoro's own waitFor never returns from a task that throws). A task still running
// after `limit` (a guard against a hang, not a speed limit) throws std::runtime_error.
template <class T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            T result = co_await task;
            value.emplace(std::move(result));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = body();
    if (!done) {
        QTimer::singleShot(limit, &loop, [&] { loop.quit(); });
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("the task did not finish");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void run(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    run(
        [](QCoro::Task<void> t) -> QCoro::Task<bool> {
            co_await t;
            co_return true;
        }(std::move(task)),
        limit);
}

} // namespace kalvoro::test
