// A queue of host events between the thread on which they happen and the one that looks at them, with
// bounded waits so that a test never hangs on an event that does not come.
#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

template <class T> class CEventQueue {
public:
    void Push(T item) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_changed.notify_all();
    }

    // True once at least nCount items are queued; false when the time ran out first.
    bool WaitFor(size_t nCount, DWORD dwTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs),
                                  [&] { return m_items.size() >= nCount; });
    }

    // True once bDone(items) holds for the items queued so far (oldest first); false when the time ran out.
    template <class Predicate> bool WaitUntil(Predicate bDone, DWORD dwTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs),
                                  [&] { return bDone(static_cast<const std::vector<T>&>(m_items)); });
    }

    // Everything queued so far, oldest first; the queue is empty afterwards.
    std::vector<T> Take() {
        std::vector<T> items;
        std::lock_guard<std::mutex> guard(m_mutex);
        items.swap(m_items);
        return items;
    }

    // A copy, leaving the queue as it is.
    std::vector<T> Peek() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items;
    }

    size_t Size() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.size();
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_items.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<T> m_items;
};
