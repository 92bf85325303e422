// The one thread that writes velunor-host's output. The threads that make lines only append their bytes
// here and return, so none of them waits for another's write; the output thread writes what has come in a
// few large writes, in the order it came, and each write reaches the stream at once: a line is seen as soon
// as the thread is free to write it. The queue holds at most a bound of bytes: beyond it a caller waits, as
// it would for a slow write, until the output has taken enough.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class COutputQueue {
public:
    enum EStream { kOut, kErr };
    // Writes the bytes to the stream and flushes them; on the output thread (or the caller's, when no
    // thread could be started).
    typedef std::function<void(EStream, const char*, size_t)> SinkFunction;

    enum : size_t {
        kBlockBytes = 64 * 1024,        // one write, but for a single longer piece
        kDefaultMaxQueued = 1024 * 1024 // about 5,000 parameters lines, or 80 records of 6,600 bytes
    };

    explicit COutputQueue(SinkFunction fnSink, size_t nMaxQueued = kDefaultMaxQueued);
    ~COutputQueue(); // Close
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Appends the pieces as one: nothing from another caller comes between them.
    void Put(EStream eStream, const std::string* pPieces, size_t nPieces);
    void Put(EStream eStream, const std::string& strBytes) { Put(eStream, &strBytes, 1); }
    // Returns once everything put before the call has been written.
    void Drain();
    // Writes what waits, then ends the thread; later pieces are written by the caller.
    void Close();

    // Writes made so far: for the tests.
    uint64_t Writes() const;

private:
    struct CBlock {
        EStream m_eStream;
        std::string m_strBytes;
    };

    void StartLocked();
    void Run();

    const SinkFunction m_fnSink;
    const size_t m_nMaxQueued;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // the output thread: something to write, or close
    std::condition_variable m_space; // callers: bytes were written
    std::deque<CBlock> m_blocks;
    std::vector<std::string> m_spare; // written blocks' strings, kept for their capacity
    size_t m_nQueued = 0;
    uint64_t m_qwPut = 0;     // bytes taken in
    uint64_t m_qwWritten = 0; // bytes written (or handed to the sink)
    uint64_t m_qwWrites = 0;
    size_t m_nWaiting = 0; // callers waiting for room or for the drain
    bool m_bIdle = false;  // the thread waits on m_wake
    bool m_bStarted = false;
    bool m_bDirect = false; // no thread: the caller writes
    bool m_bClosing = false;
    std::thread m_thread;
};
