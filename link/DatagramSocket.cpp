#include "link/DatagramSocket.h"
#include "platform/afx/Failure.h"

#include <cstring>
#include <new>

namespace {

const DWORD kStopMilliseconds = 1000;

// Stops the receive thread and deletes it. A thread that is still running after the wait keeps its object
// and buffer for good: a bounded leak beats freeing memory that a live thread may still write into.
void DestroyReceiveThread(std::unique_ptr<CSocketThread>& pThread) {
    if (pThread == nullptr) {
        return;
    }
    if (pThread->Stop(kStopMilliseconds)) {
        pThread.reset();
    } else {
        static_cast<void>(pThread.release());
    }
}

} // namespace

// ---- CReceiveCallback ---------------------------------------------------------------------------------

CReceiveCallback::CReceiveCallback(ReceiveFunction pfnCallback, void* pUser, ReceiveBatchFunction pfnBatch)
    : m_pfnCallback(pfnCallback), m_pfnBatch(pfnBatch), m_pUser(pUser) {}

CReceiveCallback::~CReceiveCallback() {}

bool CReceiveCallback::Invoke(unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    if (dwLength == 0) {
        return true; // an empty datagram is nothing to do, and no reason to stop
    }
    try {
        if (m_pfnCallback == nullptr) {
            throw CFailure("m_pfnCallback is NULL");
        }
        if (pbyData == nullptr) {
            throw CFailure("pbyData is NULL");
        }
    } catch (const CFailure&) {
        return false;
    }
    return m_pfnCallback(m_pUser, pbyData, dwLength, dwTick);
}

bool CReceiveCallback::InvokeBatch(const SDatagramSlot* pDatagrams, const DWORD& dwCount,
                                   const DWORD& dwTick) {
    if (dwCount == 0) {
        return true;
    }
    if (pDatagrams == nullptr) {
        return false;
    }
    if (m_pfnBatch != nullptr) {
        return m_pfnBatch(m_pUser, pDatagrams, dwCount, dwTick);
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        if (!Invoke(pDatagrams[i].pbyData, pDatagrams[i].dwLength, dwTick)) {
            return false;
        }
    }
    return true;
}

// ---- CSocketThread ------------------------------------------------------------------------------------

CSocketThread::CSocketThread(CDatagramSocket* pOwner, const DWORD& dwBufferSize)
    : CBaseThread(), m_pOwner(pOwner), m_dwBufferSize(dwBufferSize), m_bRunning(false), m_bStopped(false) {
    try {
        // Left uninitialised: the kernel touches only the pages that datagrams fill.
        m_pbySocketData.reset(new (std::nothrow) unsigned char[(m_dwBufferSize + CDatagramSocket::kSlotGap) *
                                                               CDatagramSocket::kBatchSlots]);
        if (m_pbySocketData == nullptr) {
            throw CFailure("m_pbySocketData is NULL");
        }
        for (DWORD i = 0; i < CDatagramSocket::kBatchSlots; ++i) {
            m_slots[i] = SDatagramSlot{
                m_pbySocketData.get() + i * (m_dwBufferSize + CDatagramSocket::kSlotGap), m_dwBufferSize, 0};
        }
        if (!IsInitialized()) {
            throw CFailure("Can't initialize base threaded class");
        }
        // The support library reports a failed resume with the value of the base's first data field.
        if (ResumeThread() == m_dwResumeFailure) {
            throw CFailure("Can't resume base classes thread");
        }
        m_bRunning = true;
    } catch (...) {
        // The object stays, without a running body; its owner still counts it as its thread.
    }
}

CSocketThread::~CSocketThread() {
    try {
        Stop(kStopMilliseconds);
    } catch (...) {
    }
    if (!m_bStopped) {
        static_cast<void>(m_pbySocketData.release()); // a body that may still run may still write into it
    }
}

bool CSocketThread::IsRunning() const {
    return m_bRunning;
}

bool CSocketThread::IsStopped() const {
    return m_bStopped;
}

bool CSocketThread::Stop(DWORD dwMilliseconds) {
    if (!m_bStopped && TerminateThread(dwMilliseconds) != 0) {
        m_bStopped = true;
    }
    return m_bStopped;
}

void CSocketThread::Run() {
    try {
        CReceiveCallback* pCallback = m_pOwner->Callback();
        for (;;) {
            if (!IsActive()) {
                return;
            }
            PumpMessages();
            if (!IsActive()) {
                return;
            }
            DWORD dwCount = 0;
            if (!m_pOwner->ReceiveBatch(m_slots, CDatagramSocket::kBatchSlots, dwCount)) {
                break;
            }
            // One tick for the batch: its datagrams were waiting together when the receive returned.
            const DWORD dwTick = CSystemTime::GetTickCount();
            if (pCallback == nullptr || !pCallback->InvokeBatch(m_slots, dwCount, dwTick)) {
                break;
            }
        }
        SetActive(0);
    } catch (...) {
        // Ends the body at once, without marking the thread inactive.
    }
}

// ---- CDatagramSocket ----------------------------------------------------------------------------------

// Their definitions: callers bind them to const references.
const int CDatagramSocket::kReceiveMode;
const DWORD CDatagramSocket::kBufferSize;
const DWORD CDatagramSocket::kBatchSlots;
const DWORD CDatagramSocket::kSlotGap;

CDatagramSocket::CDatagramSocket(const int& iMode, const unsigned short& wPort, CReceiveCallback* pCallback)
    : m_dwBufferSize(kBufferSize), m_pCallback(pCallback), m_iMode(iMode), m_hSocket(INVALID_SOCKET),
      m_wPort(wPort), m_bStartFailed(false) {
    try {
        m_hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (m_hSocket == INVALID_SOCKET) {
            throw CFailure("socket() failed");
        }
        if (!Mode(m_iMode, m_wPort)) {
            throw CFailure("Mode() failed");
        }
    } catch (...) {
        // Unusable from here on: no socket, no thread. The owner sees it only by receiving nothing.
        try {
            CloseSocket();
            DestroyReceiveThread(m_pReceiveThread);
        } catch (...) {
        }
    }
}

CDatagramSocket::~CDatagramSocket() {
    try {
        // Close first: that wakes a receive blocked on the thread, so stopping it never waits for a datagram.
        CloseSocket();
        DestroyReceiveThread(m_pReceiveThread);
        m_pCallback = nullptr;
        m_wPort = 0;
        m_iMode = 0;
    } catch (...) {
    }
}

bool CDatagramSocket::Mode(const int& iMode, const unsigned short& wPort) {
    bool bResult = false;
    try {
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(wPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_iMode = iMode;
        if (iMode == kReceiveMode) {
            const SOCKET hSocket = m_hSocket;
            const DWORD dwReuse = 1;
            if (setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&dwReuse),
                           sizeof(dwReuse)) == SOCKET_ERROR) {
                throw CFailure(WSAGetLastError());
            }
            const DWORD dwReceiveBuffer = m_dwBufferSize;
            if (setsockopt(hSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&dwReceiveBuffer),
                           sizeof(dwReceiveBuffer)) == SOCKET_ERROR) {
                throw CFailure(WSAGetLastError());
            }
            if (bind(hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR) {
                throw CFailure(WSAGetLastError());
            }
            if (!Listen()) {
                throw CFailure("Listen() failed\n");
            }
            bResult = true;
        }
    } catch (const CFailure&) {
        bResult = false;
    }
    if (!bResult) {
        CloseSocket();
        DestroyReceiveThread(m_pReceiveThread);
    }
    return bResult;
}

bool CDatagramSocket::Listen() {
    if (m_pReceiveThread != nullptr) {
        return true;
    }
    try {
        m_pReceiveThread.reset(new (std::nothrow) CSocketThread(this, m_dwBufferSize));
    } catch (...) {
        m_pReceiveThread.reset();
    }
    // A thread object whose body could not start still counts as the socket's thread.
    m_bStartFailed = m_pReceiveThread == nullptr || !m_pReceiveThread->IsRunning();
    return m_pReceiveThread != nullptr;
}

bool CDatagramSocket::Receive(unsigned char* pbyData, DWORD& dwReceived, const DWORD& dwCapacity) {
    dwReceived = 0;
    try {
        if (pbyData == nullptr) {
            throw CFailure("pbyData is NULL");
        }
        // One read of the handle, and no member touched after the wait: the owner may close the socket, and
        // even be on its way out, while this thread is blocked below.
        const SOCKET hSocket = m_hSocket;
        sockaddr_in sender;
        std::memset(&sender, 0, sizeof(sender));
        int iSenderLength = sizeof(sender);
        const int iResult = recvfrom(hSocket, reinterpret_cast<char*>(pbyData), static_cast<int>(dwCapacity),
                                     0, reinterpret_cast<sockaddr*>(&sender), &iSenderLength);
        if (iResult == SOCKET_ERROR) {
            throw CFailure(WSAGetLastError());
        }
        // An empty datagram (0) reports success with nothing received: anyone could send one, and it must
        // not end reception. A closed socket fails above instead.
        if (iResult > 0) {
            dwReceived = static_cast<DWORD>(iResult);
        }
        return true;
    } catch (const CFailure&) {
        return false;
    }
}

bool CDatagramSocket::ReceiveBatch(SDatagramSlot* pSlots, const DWORD& dwSlots, DWORD& dwCount) {
    dwCount = 0;
    try {
        if (pSlots == nullptr) {
            throw CFailure("pSlots is NULL");
        }
        // As in Receive: one read of the handle, and no member touched after the wait.
        const SOCKET hSocket = m_hSocket;
        const int iResult = ReceiveDatagrams(hSocket, pSlots, dwSlots);
        if (iResult == SOCKET_ERROR) {
            throw CFailure(WSAGetLastError());
        }
        for (int i = 0; i < iResult; ++i) {
            if (pSlots[i].dwLength > pSlots[i].dwCapacity) {
                throw CFailure(WSAEMSGSIZE); // as recvfrom reports a datagram cut by its buffer
            }
        }
        dwCount = static_cast<DWORD>(iResult);
        return true;
    } catch (const CFailure&) {
        return false;
    }
}

bool CDatagramSocket::Close() {
    CloseSocket();
    return m_pReceiveThread == nullptr || m_pReceiveThread->Stop(kStopMilliseconds);
}

bool CDatagramSocket::IsOpen() const {
    return m_hSocket != INVALID_SOCKET;
}

bool CDatagramSocket::StartFailed() const {
    return m_bStartFailed;
}

bool CDatagramSocket::HasThread() const {
    return m_pReceiveThread != nullptr;
}

CReceiveCallback* CDatagramSocket::Callback() const {
    return m_pCallback;
}

DWORD CDatagramSocket::ReceiveThreadId() const {
    return m_pReceiveThread != nullptr ? m_pReceiveThread->ThreadId() : 0;
}

void CDatagramSocket::CloseSocket() {
    const SOCKET hSocket = m_hSocket.exchange(INVALID_SOCKET);
    if (hSocket != INVALID_SOCKET) {
        closesocket(hSocket);
    }
}
