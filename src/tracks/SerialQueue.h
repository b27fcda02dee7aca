#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kalvoro {

// One worker thread running submitted tasks one at a time, in submission order.
class SerialQueue
{
public:
    // `label` names the thread (cut to the 15 characters Linux keeps).
    explicit SerialQueue(QString label);
    // Runs what is still queued, then ends the thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> task);
    // Returns once every task submitted before the call has finished.
    void sync();

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace kalvoro
