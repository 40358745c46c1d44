#include "core/SerialQueue.h"

#include <QtGlobal>

#include <exception>

SerialQueue::SerialQueue() : m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialQueue::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

void SerialQueue::waitForIdle() {
    if (onQueue())
        return;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

void SerialQueue::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty())
            break; // stopping, and everything queued has run
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        // An exception would end the thread, and std::thread ends the
        // program with it: the task's failure is told and the queue goes on
        // with the next, so that nobody waiting for idle waits forever.
        try {
            task();
        } catch (const std::exception& error) {
            qCritical("quillet: a background task failed: %s", error.what());
        } catch (...) {
            qCritical("quillet: a background task failed");
        }
        lock.lock();
        m_busy = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}
