// The network end of the vehicle link: one UDP socket bound to a local port, with a receive thread that
// hands every datagram and its arrival tick to a callback.
#pragma once

#include "platform/DatagramBatch.h"
#include "support/Brennik.h"

#include <atomic>
#include <memory>

class CDatagramSocket;

// Leads each received datagram into a plain function, with a user pointer; the datagrams of one receive
// into a function of their own when there is one.
class CReceiveCallback {
public:
    typedef bool (*ReceiveFunction)(void* pUser, const unsigned char* pbyData, const DWORD& dwLength,
                                    const DWORD& dwTick);
    typedef bool (*ReceiveBatchFunction)(void* pUser, const SDatagramSlot* pDatagrams, const DWORD& dwCount,
                                         const DWORD& dwTick);

    CReceiveCallback(ReceiveFunction pfnCallback, void* pUser, ReceiveBatchFunction pfnBatch = nullptr);
    virtual ~CReceiveCallback();
    // True without calling for a length of 0; false when there is no function or no bytes.
    virtual bool Invoke(unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick);
    // The datagrams of one receive, with one tick: one call of the batch function when there is one,
    // else Invoke for each in order, stopping at the first false.
    virtual bool InvokeBatch(const SDatagramSlot* pDatagrams, const DWORD& dwCount, const DWORD& dwTick);

private:
    ReceiveFunction m_pfnCallback;
    ReceiveBatchFunction m_pfnBatch;
    void* m_pUser;
};

// The receive thread: waits for datagrams on its owner's socket and hands them on.
class CSocketThread : public CBaseThread {
public:
    CSocketThread(CDatagramSocket* pOwner, const DWORD& dwBufferSize);
    ~CSocketThread() override;
    // Whether the body was let run: false when the buffer, the thread or its resume failed.
    bool IsRunning() const;
    // Whether the thread's body has ended and will touch nothing any more (set by a successful stop).
    bool IsStopped() const;
    // Stops the body, waiting up to dwMilliseconds; true when it has ended.
    bool Stop(DWORD dwMilliseconds);

protected:
    void Run() override;

private:
    CDatagramSocket* m_pOwner;
    DWORD m_dwBufferSize;
    std::unique_ptr<unsigned char[]> m_pbySocketData; // one buffer of m_dwBufferSize per slot, staggered
    SDatagramSlot m_slots[kReceiveBatchMax];
    bool m_bRunning;
    bool m_bStopped;
};

class CDatagramSocket {
public:
    static const int kReceiveMode = 1;
    static const DWORD kBufferSize = 65536;
    // The datagrams one receive may take: each gets a buffer of kBufferSize, kSlotGap bytes after the one
    // before. Buffers exactly 64 KiB apart would put every datagram's first bytes into the same few sets
    // of the processor's caches, where a batch of them would evict each other.
    static const DWORD kBatchSlots = kReceiveBatchMax;
    static const DWORD kSlotGap = 256;

    // Creates, configures and binds the socket and, in receive mode, starts the receive thread. Never
    // reports failure: an object that could not be opened stays without a socket and receives nothing.
    CDatagramSocket(const int& iMode, const unsigned short& wPort, CReceiveCallback* pCallback);
    virtual ~CDatagramSocket();
    CDatagramSocket(const CDatagramSocket&) = delete;
    CDatagramSocket& operator=(const CDatagramSocket&) = delete;

    // Applies the options of the mode and binds; in receive mode, then Listen. Called by the constructor.
    bool Mode(const int& iMode, const unsigned short& wPort);
    // Creates the receive thread if there is none.
    bool Listen();
    // Waits for one datagram; called by the receive thread only.
    bool Receive(unsigned char* pbyData, DWORD& dwReceived, const DWORD& dwCapacity);
    // Waits for one datagram or more, up to dwSlots, as the system allows; called by the receive thread
    // only. False, as for Receive, on a failed call and on a datagram longer than its slot.
    bool ReceiveBatch(SDatagramSlot* pSlots, const DWORD& dwSlots, DWORD& dwCount);
    // Closes the socket and stops the receive thread. False when the thread is still running after the
    // wait: then whatever it uses must not be freed.
    bool Close();

    bool IsOpen() const;
    bool HasThread() const;
    // Whether the receive thread could not be had or run (no memory, no thread). Unlike a port that cannot
    // be bound, which the owner never hears of, this is a failure to start that the owner reports.
    bool StartFailed() const;
    CReceiveCallback* Callback() const;
    // The receive thread's id for tests and diagnostics; 0 when there is none.
    DWORD ReceiveThreadId() const;

private:
    void CloseSocket();

    DWORD m_dwBufferSize;
    CReceiveCallback* m_pCallback;
    int m_iMode;
    std::atomic<SOCKET> m_hSocket; // read by the receive thread while the owner may close it
    unsigned short m_wPort;
    bool m_bStartFailed;
    std::unique_ptr<CSocketThread> m_pReceiveThread;
};
