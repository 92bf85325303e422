#include "tools/web/WebServer.h"
#include "tools/os/ListenPort.h"
#include "tools/web/WebConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Content-Length counts the 41 characters of the text and its final CRLF, 43 together, and has to
// change with the text.
const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 43\r\n"
                     "Connection: close\r\n\r\ntoo many connections to this view at once\r\n";

// Said without waiting: a peer that does not read gets nothing more.
void Refuse(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy, sizeof(kBusy) - 1), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace

class CWebServer::CImpl {
public:
    CImpl(IWebContent& content, const CWebLimits& limits)
        : m_shared(content, limits), m_pLoop(std::make_unique<CLoop>()) {}
    ~CImpl();

    bool Start(const CWebAddress& address, std::string& strError);
    void Stop();

    CWebShared m_shared;
    unsigned short m_wPort = 0;
    std::string m_strHost;     // as in the page's address: an IPv6 address in brackets
    std::string m_strHostName; // this machine's, "" when unknown

private:
    // The I/O context and what lives on it.
    struct CLoop {
        asio::io_context m_io;
        tcp::acceptor m_acceptor{m_io};
        asio::steady_timer m_timer{m_io};
    };

    bool Listen(const CWebAddress& address, std::string& strError);
    void Run();
    void Accept();
    void Admit(tcp::socket socket);
    void Push();
    void CloseAll();

    // The server thread's only.
    bool m_bStopping = false;
    std::vector<std::weak_ptr<CWebConnection>> m_connections;
    std::chrono::steady_clock::time_point m_nextPush;
    // Destroyed before the members above, which the handlers it still holds may touch as they go.
    std::unique_ptr<CLoop> m_pLoop;
    bool m_bLoopAbandoned = false;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_bEnded = false; // the thread has left the loop
    std::thread m_thread;
};

CWebServer::CImpl::~CImpl() {
    Stop();
    if (m_bLoopAbandoned) {
        // Operations the system never ended: destroying the context would wait for them for ever, and the
        // process is about to end anyway. Nothing runs its handlers any more.
        static_cast<void>(m_pLoop.release());
    }
}

bool CWebServer::CImpl::Start(const CWebAddress& address, std::string& strError) {
    if (!Listen(address, strError)) {
        return false;
    }
    boost::system::error_code ec;
    m_strHostName = asio::ip::host_name(ec);
    if (ec) {
        m_strHostName.clear();
    }
    m_shared.m_access = CWebAccess(address.m_strHost, m_wPort, m_strHostName);
    Accept();
    m_nextPush = std::chrono::steady_clock::now();
    Push();
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        strError = std::string("--web: cannot start the view's thread: ") + error.what();
        CloseAll();
        return false;
    }
    return true;
}

bool CWebServer::CImpl::Listen(const CWebAddress& address, std::string& strError) {
    boost::system::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address.m_strHost, ec);
    if (ec) {
        strError = "--web: " + address.m_strHost + " is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(ip, address.m_wPort);
    m_strHost = ip.is_v6() ? "[" + address.m_strHost + "]" : address.m_strHost;
    tcp::acceptor& acceptor = m_pLoop->m_acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        HoldListenPort(static_cast<uintptr_t>(acceptor.native_handle()));
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        strError = "--web: cannot listen on " + m_strHost + ":" + std::to_string(address.m_wPort) + ": " +
                   ec.message();
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    m_wPort = acceptor.local_endpoint(ec).port();
    return true;
}

void CWebServer::CImpl::Run() {
    for (;;) {
        try {
            m_pLoop->m_io.run();
            break;
        } catch (const std::exception&) {
            // One answer that failed (out of memory, say) ends that answer, not the view.
        }
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bEnded = true;
    m_ended.notify_all();
}

void CWebServer::CImpl::Accept() {
    m_pLoop->m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (m_bStopping || ec == asio::error::operation_aborted) {
            return;
        }
        if (!ec) {
            Admit(std::move(socket));
        }
        Accept();
    });
}

void CWebServer::CImpl::Admit(tcp::socket socket) {
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    const std::string strPeer = ec ? std::string() : WebAddressText(peer.address());
    const CWebAdmission::CVerdict verdict = m_shared.m_connections.Arrive(strPeer, true);
    if (!verdict.m_bAdmitted) {
        Refuse(socket);
        return;
    }
    for (const auto& pWeak : m_connections) {
        const auto pConnection = pWeak.lock();
        if (pConnection != nullptr && verdict.m_qwEvicted != 0 &&
            pConnection->Place() == verdict.m_qwEvicted) {
            pConnection->Close(); // it made room
        }
    }
    m_connections.erase(
        std::remove_if(m_connections.begin(), m_connections.end(),
                       [](const std::weak_ptr<CWebConnection>& pWeak) { return pWeak.expired(); }),
        m_connections.end());
    auto pConnection =
        std::make_shared<CWebConnection>(m_shared, std::move(socket), verdict.m_qwPlace, strPeer);
    m_connections.push_back(pConnection);
    pConnection->Start();
}

void CWebServer::CImpl::Push() {
    m_nextPush += std::chrono::milliseconds(kPushIntervalMs);
    m_pLoop->m_timer.expires_at(m_nextPush);
    m_pLoop->m_timer.async_wait([this](boost::system::error_code ec) {
        if (ec || m_bStopping) {
            return;
        }
        // The view's history moves on also while no page is open.
        const bool bWanted = m_shared.m_streams.Count() != 0;
        const std::string strUpdate = m_shared.m_content.NextUpdate(bWanted);
        if (bWanted) {
            const auto pUpdate = std::make_shared<const std::string>(strUpdate);
            for (const auto& pWeak : m_connections) {
                if (const auto pConnection = pWeak.lock()) {
                    pConnection->Enqueue(pUpdate);
                }
            }
        }
        // After a stall, the next push comes at once and the schedule starts again from now.
        const auto now = std::chrono::steady_clock::now();
        if (m_nextPush + std::chrono::milliseconds(kPushIntervalMs) < now) {
            m_nextPush = now;
        }
        Push();
    });
}

void CWebServer::CImpl::CloseAll() {
    m_bStopping = true;
    boost::system::error_code ignored;
    m_pLoop->m_acceptor.cancel(ignored);
    m_pLoop->m_acceptor.close(ignored);
    m_pLoop->m_timer.cancel();
    for (const auto& pWeak : m_connections) {
        if (const auto pConnection = pWeak.lock()) {
            pConnection->Close();
        }
    }
}

// Every operation is cancelled, and the loop ends by itself once their handlers have run. A system that
// does not end one (as Wine did not with writes on closed sockets) holds up the stop no longer than
// kStopWaitMs.
void CWebServer::CImpl::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    asio::post(m_pLoop->m_io, [this] { CloseAll(); });
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return m_bEnded; })) {
            m_bLoopAbandoned = true;
            m_pLoop->m_io.stop();
        }
    }
    m_thread.join();
}

CWebServer::CWebServer(IWebContent& content, const CWebLimits& limits)
    : m_pImpl(std::make_unique<CImpl>(content, limits)) {}

CWebServer::~CWebServer() {
    Stop();
}

bool CWebServer::Start(const CWebAddress& address, std::string& strError) {
    return m_pImpl->Start(address, strError);
}

void CWebServer::Stop() {
    m_pImpl->Stop();
}

// 0 before Start; after a successful Start the real port, also when 0 was asked for.
unsigned short CWebServer::Port() const {
    return m_pImpl->m_wPort;
}

// An IPv6 host already has its brackets from Start, so the port can follow directly.
std::string CWebServer::Url() const {
    return "http://" + m_pImpl->m_strHost + ":" + std::to_string(m_pImpl->m_wPort) + "/";
}

std::string CWebServer::Notice() const {
    if (m_pImpl->m_shared.m_access.Loopback()) {
        return std::string();
    }
    return WebReachNotice(m_pImpl->m_strHost, m_pImpl->m_wPort, m_pImpl->m_strHostName);
}

uint64_t CWebServer::DroppedUpdates() const {
    return m_pImpl->m_shared.m_qwDropped.load();
}

uint64_t CWebServer::ClosedStreams() const {
    return m_pImpl->m_shared.m_qwClosedStreams.load();
}
