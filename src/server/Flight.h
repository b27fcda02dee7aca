#pragma once

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace kalvoro {

// The result of work in flight that any number of coroutines on the same thread may
// await; each gets a copy. Awaiting after the result is in returns at once.
template <class T>
class Flight
{
public:
    void finish(T value)
    {
        m_value = std::move(value);
        auto waiting = std::exchange(m_waiting, {});
        for (auto handle : waiting)
            handle.resume();
    }

    auto operator co_await() &
    {
        struct Awaiter
        {
            Flight *flight;
            bool await_ready() const noexcept { return flight->m_value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { flight->m_waiting.push_back(handle); }
            T await_resume() const { return *flight->m_value; }
        };
        return Awaiter{this};
    }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace kalvoro
