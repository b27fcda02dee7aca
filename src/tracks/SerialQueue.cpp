/*
 * Passes tasks from callers to one worker through a locked deque, with a condition variable to
 * wake it.
 */
#include "SerialQueue.h"

#include <future>

#include <pthread.h>

namespace kalvoro {

// m_thread is declared last, so run() finds the mutex, deque and flag already built.
SerialQueue::SerialQueue(QString label) : m_label(std::move(label)), m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::sync()
{
    // On the worker itself waiting would deadlock: the marker task could never start.
    if (std::this_thread::get_id() == m_thread.get_id())
        return;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    async([&done] { done.set_value(); });
    finished.wait();
}

void SerialQueue::run()
{
    pthread_setname_np(pthread_self(), m_label.left(15).toUtf8().constData());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_tasks.empty(); });
            // Empty after the wait means ending, so queued tasks run first.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs unlocked, so a task may call async().
        task();
    }
}

} // namespace kalvoro
