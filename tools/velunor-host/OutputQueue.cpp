/*
 * Gathers the bytes of many callers into blocks and passes them to the sink in the order they were
 * put. Run takes the front block and writes it without the lock, so that new pieces collect in the
 * blocks behind it meanwhile. Drain compares two running totals, bytes put and bytes written. When
 * there is no thread, m_bDirect makes Put call the sink itself.
 */
#include "tools/velunor-host/OutputQueue.h"

#include <system_error>
#include <utility>

namespace {

// Written blocks whose strings are kept for the next ones: no allocation per block in a steady flow.
const size_t kSpareBlocks = 4;

} // namespace

COutputQueue::COutputQueue(SinkFunction fnSink, size_t nMaxQueued)
    : m_fnSink(std::move(fnSink)), m_nMaxQueued(nMaxQueued) {}

COutputQueue::~COutputQueue() {
    Close();
}

// Started at the first piece: a writer that is given functions for its lines never needs the thread.
void COutputQueue::StartLocked() {
    // Set before the attempt, so a start that failed is not tried again at each put.
    m_bStarted = true;
    try {
        m_thread = std::thread(&COutputQueue::Run, this);
    } catch (const std::system_error&) {
        m_bDirect = true;
    }
}

void COutputQueue::Put(EStream eStream, const std::string* pPieces, size_t nPieces) {
    size_t nBytes = 0;
    for (size_t i = 0; i < nPieces; ++i) {
        nBytes += pPieces[i].size();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bStarted) {
        StartLocked();
    }
    // An empty queue takes a piece of any size; otherwise one larger than the bound would wait for
    // ever. With a bound of 100 and 70 bytes queued, a put of 40 waits until at most 60 are left.
    if (m_nQueued != 0 && m_nQueued + nBytes > m_nMaxQueued) {
        ++m_nWaiting;
        m_space.wait(lock, [&] { return m_nQueued == 0 || m_nQueued + nBytes <= m_nMaxQueued; });
        --m_nWaiting;
    }
    // Tested after the wait, because the thread may have ended during it.
    if (m_bDirect) {
        // Under the lock: one write at a time, in order.
        for (size_t i = 0; i < nPieces; ++i) {
            if (!pPieces[i].empty()) {
                m_fnSink(eStream, pPieces[i].data(), pPieces[i].size());
                ++m_qwWrites;
            }
        }
        return;
    }
    // The pieces of one put stay in one block, which may exceed kBlockBytes if they alone do. The
    // block being written has already left the deque, so the last one is free to grow.
    if (m_blocks.empty() || m_blocks.back().m_eStream != eStream ||
        m_blocks.back().m_strBytes.size() + nBytes > kBlockBytes) {
        m_blocks.push_back(CBlock{eStream, std::string()});
        if (!m_spare.empty()) {
            m_blocks.back().m_strBytes.swap(m_spare.back());
            m_spare.pop_back();
        }
    }
    std::string& strBlock = m_blocks.back().m_strBytes;
    for (size_t i = 0; i < nPieces; ++i) {
        strBlock += pPieces[i];
    }
    m_nQueued += nBytes;
    m_qwPut += nBytes;
    // Cleared here and not only in Run, so that further puts before the thread wakes do not notify
    // it again.
    if (m_bIdle) {
        m_bIdle = false;
        m_wake.notify_one();
    }
}

void COutputQueue::Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fixed at the call: bytes put later do not prolong the wait. Before the first put both totals
    // are 0 and it returns at once.
    const uint64_t qwTarget = m_qwPut;
    ++m_nWaiting;
    m_space.wait(lock, [&] { return m_bDirect || m_qwWritten >= qwTarget; });
    --m_nWaiting;
}

void COutputQueue::Close() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_bStarted || m_bDirect) {
            // Marks the queue as started so that a later Put writes directly and does not start a
            // thread.
            m_bStarted = true;
            m_bDirect = true;
            return;
        }
        m_bClosing = true;
        if (m_bIdle) {
            m_bIdle = false;
            m_wake.notify_one();
        }
    }
    // Joined without the lock, which Run needs to write the rest and finish.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

uint64_t COutputQueue::Writes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_qwWrites;
}

void COutputQueue::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_blocks.empty()) {
            // Looked at only when no block is left, so closing loses nothing.
            if (m_bClosing) {
                // Decided under the lock: a piece put from now on is written by its caller.
                m_bDirect = true;
                if (m_nWaiting != 0) {
                    m_space.notify_all();
                }
                return;
            }
            m_bIdle = true;
            // Needs no condition: the loop looks at the blocks again after any wakeup.
            m_wake.wait(lock);
            m_bIdle = false;
            continue;
        }
        CBlock block = std::move(m_blocks.front());
        m_blocks.pop_front();
        lock.unlock();
        m_fnSink(block.m_eStream, block.m_strBytes.data(), block.m_strBytes.size());
        lock.lock();
        // Subtracted only after the write, so the block in the sink's hands still counts towards
        // the bound.
        m_nQueued -= block.m_strBytes.size();
        m_qwWritten += block.m_strBytes.size();
        ++m_qwWrites;
        if (m_spare.size() < kSpareBlocks) {
            block.m_strBytes.clear();
            m_spare.push_back(std::move(block.m_strBytes));
        }
        if (m_nWaiting != 0) {
            m_space.notify_all();
        }
    }
}
