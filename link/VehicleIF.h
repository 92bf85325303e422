// The one connection to the vehicle, shared by every started sensor: the socket and its receive thread,
// both batchers, the output buffer, the parameter list, the last-datagram tick and the subscribers.
#pragma once

#include "link/ByteBuffer.h"
#include "link/DatagramSocket.h"
#include "link/FrameQueue.h"
#include "link/NetworkFrame.h"
#include "link/RecordSubscriber.h"
#include "support/Brennik.h"
#include <velunor/VelunorVC.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

struct SubscriberEntry {
    SubscriberEntry(int iSensorIndex, CRecordSubscriber* pSensor)
        : m_iSensorIndex(iSensorIndex), m_pSensor(pSensor) {}
    virtual ~SubscriberEntry() = default;

    int m_iSensorIndex;           // the sort key and the key for removal
    CRecordSubscriber* m_pSensor; // not owned
};

class CVehicleIF {
public:
    explicit CVehicleIF(const unsigned short& wPort);
    virtual ~CVehicleIF();
    CVehicleIF(const CVehicleIF&) = delete;
    CVehicleIF& operator=(const CVehicleIF&) = delete;

    // Reopens the socket, drops both batches and the output, and forgets the last datagram. False when the
    // receive thread does not stop in time: the socket is closed then, the batches and the output are left
    // to the thread, and the link reads unhealthy until a later reset succeeds. False too when the new
    // socket or its receive thread could not be had (see IsSetUp); a later reset tries again.
    bool Reset();
    // Closes the socket and stops the receive thread; false when the thread is still running after the
    // wait, and then nothing of this link may be freed.
    bool StopReceiving();
    // Adds the subscriber in ascending index order; an index already listed keeps its first entry.
    bool Subscribe(CRecordSubscriber* pParent);
    // Removes the subscriber's own entry, if it has one; an entry of another subscriber with the same index
    // stays. Once this returns, no hand-over to pSensor is under way or can begin.
    void Unsubscribe(const CRecordSubscriber* pSensor);
    // Whether the subscriber has an entry of its own, and so receives records.
    bool IsSubscribed(const CRecordSubscriber* pSensor);

    DWORD LastDatagramTick() const;
    DWORD HealthLimit() const;
    // Healthy when less than the health limit has passed since the last datagram, by the support library's
    // clock. A link that has heard nothing since it was created or reset is unhealthy, whatever the clock.
    bool IsHealthy() const;

    // The frame pipeline, on the receive thread. OnFrame, OnFrames and NotifySubscribers (and ReceiveFrame
    // and ReceiveFrames below) are
    // in link/FramePipeline.cpp, FormatKovraRecord in link/KovraRecord.cpp, ExtractParameters in
    // link/Parameters.cpp.
    bool OnFrame(const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick);
    // The datagrams of one receive, in order, each as OnFrame takes it (an empty one is skipped, as the
    // callback skips it): the checksums of several are compared together, which is most of their cost.
    void OnFrames(const SDatagramSlot* pDatagrams, const DWORD& dwCount, const DWORD& dwTick);
    bool NotifySubscribers(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD& dwTick);
    bool FormatKovraRecord(CFrameQueue* pFrameQueue);
    bool ExtractParameters(const CNetworkFrame* pFrame, const DWORD& dwLength, const DWORD& dwTick);

    // Whether construction, or the last reset, created every part and started the receive thread. Only a
    // socket that the socket layer refuses (a port that cannot be bound) leaves it true and the link deaf;
    // what is missing for want of memory or of a thread makes it false.
    bool IsSetUp() const;

    // For the module's diagnostics and the tests.
    std::vector<int> SubscriberIndices();
    bool IsReceiving() const;
    DWORD ReceiveThreadId() const;
    unsigned short Port() const;
    const CByteBuffer* OutputBuffer() const;
    const CFrameQueue& Kind1Batcher() const;
    const CFrameQueue& Kind2Batcher() const;
    const std::vector<tagCRITICALPARAMENTRY>& ParameterList() const;
    // The callback that the receive thread hands every datagram to, so that a test can hand it datagrams
    // the same way without a socket.
    CReceiveCallback* ReceiveCallback() const;

private:
    void OpenSocket();
    void CloseSocket();
    // Empties the output and, when given, the batch: a failed or finished batch is dropped whole.
    void DropBatch(CFrameQueue* pFrameQueue);
    // Every datagram refreshes the health time, valid or not.
    void RefreshHealth(const DWORD& dwTick);
    // OnFrame after the verdict.
    bool OnJudgedFrame(const CNetworkFrame& frame, const DWORD& dwLength, const DWORD& dwTick);

    DWORD m_dwOutputBufferSize;
    DWORD m_dwKind1Limit;
    DWORD m_dwKind2Limit;
    DWORD m_dwHealthLimit;
    unsigned short m_wPort;
    volatile LONG m_lLastDatagramTick; // written only by interlocked exchange
    volatile LONG m_lHeard;            // 1 once a datagram arrived since creation or reset; tick 0 is a tick
    std::list<SubscriberEntry> m_subscribers;
    CCritical m_subscriberGuard; // one walk of NotifySubscribers against each change of the list
    std::unique_ptr<CReceiveCallback> m_pCallback;
    std::unique_ptr<CDatagramSocket> m_pSocket;
    std::unique_ptr<CByteBuffer> m_pOutput;
    std::vector<tagCRITICALPARAMENTRY> m_parameters;
    CFrameQueue m_kind1;
    CFrameQueue m_kind2;
};

// The receive function that the link installs in its callback adapter. False only for a null user pointer
// or a failure that escapes OnFrame, which ends reception.
bool ReceiveFrame(void* pUser, const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick);
// The same for the datagrams of one receive.
bool ReceiveFrames(void* pUser, const SDatagramSlot* pDatagrams, const DWORD& dwCount, const DWORD& dwTick);

// The module-wide owning pointer of the one link. It has no destructor of its own: its end-of-module
// cleanup runs explicitly, after the module object and its sensors are gone, never by the accident of
// static destruction order.
class CVehicleIFPtr {
public:
    CVehicleIF* get() const { return m_pLink.load(); }
    CVehicleIF* operator->() const { return m_pLink.load(); }
    explicit operator bool() const { return m_pLink.load() != nullptr; }
    // Takes ownership; the link owned before is destroyed first. A link whose receive thread does not stop
    // in time is parked for good instead: the thread may still use any part of it.
    void reset(std::unique_ptr<CVehicleIF> pLink = nullptr);
    // Destroys a link that is still owned. Runs at most once per owned link.
    void EndOfModuleCleanup();
    // Serialises the creation and release of the link and the sensors' share count across host threads.
    // A std::recursive_mutex because it is constant-initialised and needs no destruction, so it is usable
    // at any point of load and unload.
    std::recursive_mutex& Lock() { return m_lock; }

private:
    std::atomic<CVehicleIF*> m_pLink{nullptr};
    std::recursive_mutex m_lock;
};

extern CVehicleIFPtr m_pVehicleIF;
