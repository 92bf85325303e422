#include "tools/web/WebServer.h"
#include "tools/os/ListenPort.h"
#include "tools/web/WebRoute.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const char kEventStreamHeader[] = "HTTP/1.1 200 OK\r\n"
                                  "Content-Type: text/event-stream\r\n"
                                  "Cache-Control: no-store\r\n"
                                  "X-Content-Type-Options: nosniff\r\n"
                                  "Connection: close\r\n\r\n"
                                  // A page that lost its stream asks again after a second.
                                  "retry: 1000\n\n";

const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 43\r\n"
                     "Connection: close\r\n\r\ntoo many connections to this view at once\r\n";

template <class Body> void SetCommonFields(http::response<Body>& response, const char* pszContentType) {
    response.set(http::field::server, "velunor-host");
    response.set(http::field::content_type, pszContentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // Nothing from elsewhere: the page, its scripts and the chart library all come from here.
    response.set("Content-Security-Policy", "default-src 'self'; img-src 'self' data:");
    response.keep_alive(false);
}

} // namespace

class CWebServer::CImpl {
public:
    class CConnection;

    CImpl(IWebContent& content, const CWebLimits& limits)
        : m_content(content), m_limits(limits), m_acceptor(m_io), m_timer(m_io) {}

    bool Start(const CWebAddress& address, std::string& strError);
    void Stop();

    IWebContent& m_content;
    const CWebLimits m_limits;
    bool m_bLoopback = true;
    unsigned short m_wPort = 0;
    std::string m_strHost;
    std::atomic<uint64_t> m_qwDropped{0};
    std::atomic<uint64_t> m_qwClosedStreams{0};
    // The server thread's only.
    size_t m_nConnections = 0;
    size_t m_nStreams = 0;
    std::vector<std::weak_ptr<CConnection>> m_connections;
    // Destroyed before the members above, which the handlers it still holds may touch as they go.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_timer;
    std::chrono::steady_clock::time_point m_nextPush;
    std::thread m_thread;

private:
    void Accept();
    void Push();
    void CloseAll();
};

class CWebServer::CImpl::CConnection : public std::enable_shared_from_this<CConnection> {
public:
    CConnection(CImpl& server, tcp::socket socket)
        : m_server(server), m_stream(std::move(socket)), m_writeDeadline(m_stream.get_executor()),
          m_buffer(kMaxRequestBytes) {
        ++m_server.m_nConnections;
    }
    ~CConnection() {
        --m_server.m_nConnections;
        if (m_bStream) {
            --m_server.m_nStreams;
        }
    }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    void Start() {
        m_parser.header_limit(kMaxRequestBytes);
        m_stream.expires_after(std::chrono::milliseconds(kRequestTimeoutMs));
        http::async_read(m_stream, m_buffer, m_parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
    }

    // A live page: queues the update, or closes the page's stream when it is too far behind.
    void Enqueue(const std::shared_ptr<const std::string>& pUpdate) {
        if (!m_bStream || !m_bOpen) {
            return;
        }
        m_queue.push_back(pUpdate);
        if (m_queue.size() > m_server.m_limits.m_nMaxQueuedUpdates) {
            Abandon();
            return;
        }
        WriteNext();
    }

    // A page too far behind: closed, and what it did not get is counted. Its browser reconnects by
    // itself and starts afresh with the last minute.
    void Abandon() {
        if (!m_bOpen) {
            return;
        }
        m_server.m_qwDropped += m_queue.size() - (m_bWriting ? 1 : 0);
        ++m_server.m_qwClosedStreams;
        Close();
    }

    void Close() {
        if (!m_bOpen) {
            return;
        }
        m_bOpen = false;
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }

private:
    void OnRequest(beast::error_code ec) {
        if (ec) {
            // A request that breaks the rules is answered; a peer that went away or took too long is not.
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
                Reply(http::status::request_header_fields_too_large, "the request is too large\n");
            } else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                       ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
                       ec != asio::error::eof) {
                Reply(http::status::bad_request, "the request cannot be read\n");
            } else {
                Close();
            }
            return;
        }
        const http::request<http::empty_body>& request = m_parser.get();
        const auto host = request.find(http::field::host);
        const CWebRouting routing =
            RouteWebRequest(std::string(request.method_string()), std::string(request.target()),
                            host != request.end() ? std::string(host->value()) : std::string(),
                            m_server.m_bLoopback, m_server.m_wPort);
        m_bHead = request.method() == http::verb::head;
        switch (routing.m_eRoute) {
        case EWebRoute::kFile:
            ReplyFile(*routing.m_pFile, routing.m_pszContentType);
            break;
        case EWebRoute::kCsv: {
            auto pResponse = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
            SetCommonFields(*pResponse, "text/csv; charset=utf-8");
            pResponse->set(http::field::content_disposition, "attachment; filename=\"velunor-run.csv\"");
            pResponse->body() = m_server.m_content.Csv();
            pResponse->prepare_payload();
            Send(pResponse);
            break;
        }
        case EWebRoute::kEvents:
            OpenStream();
            break;
        case EWebRoute::kWrongMethod:
            Reply(http::status::method_not_allowed, "this view is read-only: GET and HEAD only\n");
            break;
        case EWebRoute::kWrongHost:
            Reply(http::status::forbidden, "this view answers to 127.0.0.1, localhost and [::1] only\n");
            break;
        case EWebRoute::kNotFound:
            Reply(http::status::not_found, "not found\n");
            break;
        }
    }

    void ReplyFile(const CEmbeddedFile& file, const char* pszContentType) {
        typedef http::span_body<const char> Body;
        auto pResponse = std::make_shared<http::response<Body>>(http::status::ok, 11);
        SetCommonFields(*pResponse, pszContentType);
        pResponse->body() = Body::value_type(reinterpret_cast<const char*>(file.m_pbyData), file.m_nSize);
        pResponse->prepare_payload();
        Send(pResponse);
    }

    void Reply(http::status eStatus, const char* pszText) {
        auto pResponse = std::make_shared<http::response<http::string_body>>(eStatus, 11);
        SetCommonFields(*pResponse, "text/plain; charset=utf-8");
        if (eStatus == http::status::method_not_allowed) {
            pResponse->set(http::field::allow, "GET, HEAD");
        }
        pResponse->body() = pszText;
        pResponse->prepare_payload();
        Send(pResponse);
    }

    template <class Response> void Send(const std::shared_ptr<Response>& pResponse) {
        m_stream.expires_after(std::chrono::milliseconds(kWriteTimeoutMs));
        auto fnDone = [self = shared_from_this(), pResponse](beast::error_code, size_t) { self->Close(); };
        if (m_bHead) {
            // The header as for GET, without the body.
            auto pSerializer =
                std::make_shared<http::response_serializer<typename Response::body_type>>(*pResponse);
            http::async_write_header(
                m_stream, *pSerializer,
                [fnDone, pSerializer](beast::error_code ec, size_t n) { fnDone(ec, n); });
            return;
        }
        http::async_write(m_stream, *pResponse, fnDone);
    }

    void OpenStream() {
        if (m_server.m_nStreams >= m_server.m_limits.m_nMaxStreams) {
            Reply(http::status::service_unavailable, "too many live pages on this view at once\n");
            return;
        }
        m_bStream = true;
        ++m_server.m_nStreams;
        // From here on the stream's own watch: its writes have a deadline each, its read none.
        m_stream.expires_never();
        m_queue.push_back(std::make_shared<const std::string>(kEventStreamHeader));
        if (!m_bHead) {
            m_queue.push_back(std::make_shared<const std::string>(m_server.m_content.FirstUpdate()));
        }
        WriteNext();
        if (m_bHead) {
            m_bStream = false;
            --m_server.m_nStreams;
            return;
        }
        WatchForClose();
    }

    // A page sends nothing more on its stream: a read that ends tells that it went away, and keeps the
    // stream alive in between.
    void WatchForClose() {
        m_stream.socket().async_read_some(asio::buffer(m_abyIgnored),
                                          [self = shared_from_this()](beast::error_code ec, size_t) {
                                              if (ec) {
                                                  self->Close();
                                                  return;
                                              }
                                              self->WatchForClose();
                                          });
    }

    void WriteNext() {
        if (m_bWriting || m_queue.empty() || !m_bOpen) {
            return;
        }
        m_bWriting = true;
        if (!m_bStream) {
            m_stream.expires_after(std::chrono::milliseconds(kWriteTimeoutMs));
            asio::async_write(
                m_stream, asio::buffer(*m_queue.front()),
                [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
            return;
        }
        // A page that takes no bytes for this long is given up.
        m_writeDeadline.expires_after(std::chrono::milliseconds(kWriteTimeoutMs));
        m_writeDeadline.async_wait([weak = weak_from_this()](beast::error_code ec) {
            const auto self = weak.lock();
            if (!ec && self != nullptr) {
                self->Abandon();
            }
        });
        asio::async_write(m_stream.socket(), asio::buffer(*m_queue.front()),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->m_writeDeadline.cancel();
                              self->OnWritten(ec);
                          });
    }

    void OnWritten(beast::error_code ec) {
        m_bWriting = false;
        if (!m_queue.empty()) {
            m_queue.pop_front();
        }
        if (ec || !m_bStream) {
            Close();
            return;
        }
        WriteNext();
    }

    CImpl& m_server;
    beast::tcp_stream m_stream;
    asio::steady_timer m_writeDeadline; // a live page's
    beast::flat_buffer m_buffer;
    http::request_parser<http::empty_body> m_parser;
    bool m_bOpen = true;
    bool m_bHead = false;
    bool m_bStream = false;
    bool m_bWriting = false;
    char m_abyIgnored[256];
    std::deque<std::shared_ptr<const std::string>> m_queue;
};

bool CWebServer::CImpl::Start(const CWebAddress& address, std::string& strError) {
    beast::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address.m_strHost, ec);
    if (ec) {
        strError = "--web: " + address.m_strHost + " is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(ip, address.m_wPort);
    const std::string strWhere = (ip.is_v6() ? "[" + address.m_strHost + "]" : address.m_strHost) + ":" +
                                 std::to_string(address.m_wPort);
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        HoldListenPort(static_cast<uintptr_t>(m_acceptor.native_handle()));
        m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        strError = "--web: cannot listen on " + strWhere + ": " + ec.message();
        beast::error_code ignored;
        m_acceptor.close(ignored);
        return false;
    }
    m_bLoopback = ip.is_loopback();
    m_wPort = m_acceptor.local_endpoint(ec).port();
    m_strHost = ip.is_v6() ? "[" + address.m_strHost + "]" : address.m_strHost;
    Accept();
    m_nextPush = std::chrono::steady_clock::now();
    Push();
    try {
        m_thread = std::thread([this] {
            for (;;) {
                try {
                    m_io.run();
                    return;
                } catch (const std::exception&) {
                    // One answer that failed (out of memory, say) ends that answer, not the view.
                }
            }
        });
    } catch (const std::system_error& error) {
        strError = std::string("--web: cannot start the view's thread: ") + error.what();
        beast::error_code ignored;
        m_acceptor.close(ignored);
        return false;
    }
    return true;
}

void CWebServer::CImpl::Accept() {
    m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) {
            return;
        }
        if (!ec) {
            if (m_nConnections >= m_limits.m_nMaxConnections) {
                // Said without waiting: a peer that does not read gets nothing more.
                beast::error_code ignored;
                socket.non_blocking(true, ignored);
                socket.write_some(asio::buffer(kBusy, sizeof(kBusy) - 1), ignored);
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
            } else {
                auto pConnection = std::make_shared<CConnection>(*this, std::move(socket));
                m_connections.erase(
                    std::remove_if(m_connections.begin(), m_connections.end(),
                                   [](const std::weak_ptr<CConnection>& p) { return p.expired(); }),
                    m_connections.end());
                m_connections.push_back(pConnection);
                pConnection->Start();
            }
        }
        Accept();
    });
}

void CWebServer::CImpl::Push() {
    m_nextPush += std::chrono::milliseconds(kPushIntervalMs);
    m_timer.expires_at(m_nextPush);
    m_timer.async_wait([this](beast::error_code ec) {
        if (ec) {
            return;
        }
        // The view's history moves on also while no page is open.
        const std::string strUpdate = m_content.NextUpdate(m_nStreams != 0);
        if (m_nStreams != 0) {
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
    beast::error_code ignored;
    m_acceptor.close(ignored);
    m_timer.cancel();
    for (const auto& pWeak : m_connections) {
        if (const auto pConnection = pWeak.lock()) {
            pConnection->Close();
        }
    }
}

void CWebServer::CImpl::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    asio::post(m_io, [this] {
        CloseAll();
        m_io.stop();
    });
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

unsigned short CWebServer::Port() const {
    return m_pImpl->m_wPort;
}

std::string CWebServer::Url() const {
    return "http://" + m_pImpl->m_strHost + ":" + std::to_string(m_pImpl->m_wPort) + "/";
}

uint64_t CWebServer::DroppedUpdates() const {
    return m_pImpl->m_qwDropped.load();
}

uint64_t CWebServer::ClosedStreams() const {
    return m_pImpl->m_qwClosedStreams.load();
}
