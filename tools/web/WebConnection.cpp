/*
 * Serves one request per connection and then closes it. Start reads the request, OnRequest turns a
 * failed read into an error answer or a close, and Answer picks the kind of answer, which goes
 * into m_queue as pieces. WriteNext and OnWritten then take turns until the queue is empty: a
 * whole answer closes there, a CSV pulls its next piece, and a live stream waits for Enqueue. Each
 * pending read or write holds a shared pointer to the connection, so the object, and with it its
 * places, goes only after the last of them has completed.
 */
#include "tools/web/WebConnection.h"
#include "tools/web/WebRoute.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>
#include <cstdio>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The header of an answer: the fields that every answer carries, then strFields ("Name: value\r\n" each).
std::string AnswerHead(http::status eStatus, const char* pszContentType, const std::string& strFields) {
    return "HTTP/1.1 " + std::to_string(static_cast<unsigned>(eStatus)) + " " +
           std::string(http::obsolete_reason(eStatus)) +
           "\r\nServer: velunor-host\r\nContent-Type: " + pszContentType +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           // Nothing from elsewhere: the page, its scripts and the chart library all come from here.
           "Content-Security-Policy: default-src 'self'; img-src 'self' data:\r\n"
           "Connection: close\r\n" +
           strFields + "\r\n";
}

// The size line is in hex: 26 bytes are announced as "1a". Empty data would give "0" and a blank
// line, which ends the whole body, so callers must not pass it.
std::string ChunkOf(const std::string& strData) {
    char szSize[20];
    std::snprintf(szSize, sizeof(szSize), "%zx\r\n", strData.size());
    return szSize + strData + "\r\n";
}

} // namespace

std::string WebAddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// m_socket is declared before m_deadline, so it already holds the moved socket when the timer
// takes its executor. The local address is read here for the routing of the request; if that
// fails, m_strReachedAt stays empty.
CWebConnection::CWebConnection(CWebShared& shared, tcp::socket socket, uint64_t qwPlace,
                               const std::string& strPeer)
    : m_shared(shared), m_socket(std::move(socket)), m_deadline(m_socket.get_executor()),
      m_buffer(kWebMaxRequestBytes), m_qwPlace(qwPlace), m_strPeer(strPeer) {
    boost::system::error_code ec;
    const tcp::endpoint local = m_socket.local_endpoint(ec);
    if (!ec) {
        m_strReachedAt = WebAddressText(local.address());
    }
}

CWebConnection::~CWebConnection() {
    Close();
    // Does nothing if the place was evicted, since Arrive has erased it by then.
    m_shared.m_connections.Leave(m_qwPlace);
    if (m_qwStreamPlace != 0) {
        m_shared.m_streams.Leave(m_qwStreamPlace);
    }
}

// The connection must already be owned by a shared_ptr, or shared_from_this throws.
void CWebConnection::Start() {
    m_parser.header_limit(kWebMaxRequestBytes);
    Arm(kWebRequestTimeoutMs);
    http::async_read(m_socket, m_buffer, m_parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
}

void CWebConnection::Enqueue(const std::shared_ptr<const std::string>& pUpdate) {
    if (m_eAnswer != EAnswer::kStream || !m_bOpen) {
        return;
    }
    // The piece shares the update's text with the other pages' queues instead of copying it.
    m_queue.push_back(CPiece{pUpdate, pUpdate->data(), pUpdate->size()});
    // The piece being written counts as well: with a limit of 50, the update that makes the queue
    // 51 long closes the page.
    if (m_queue.size() > m_shared.m_limits.m_nMaxQueuedUpdates) {
        Abandon();
        return;
    }
    WriteNext();
}

void CWebConnection::Close() {
    if (!m_bOpen) {
        return;
    }
    // Set first, so that a second Close returns at once and handlers still to come start no new
    // write. The cancelled operations complete later with an error, and their handlers find the
    // connection closed.
    m_bOpen = false;
    boost::system::error_code ignored;
    m_deadline.cancel();
    m_socket.cancel(ignored);
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

void CWebConnection::OnRequest(beast::error_code ec) {
    // The request's time is over whether the read succeeded or failed; an error answer gets its
    // own deadline in WriteNext.
    Disarm();
    if (ec) {
        // A request that breaks the rules is answered; a peer that went away, took too long or had to make
        // room is not.
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            Reply(http::status::request_header_fields_too_large, "the request is too large\n");
        } else if (m_bOpen && ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
                   ec != asio::error::connection_reset && ec != asio::error::eof) {
            Reply(http::status::bad_request, "the request cannot be read\n");
        } else {
            Close();
        }
        return;
    }
    // Its request is in: from now on it keeps its place.
    m_shared.m_connections.Settle(m_qwPlace);
    Answer();
}

void CWebConnection::Answer() {
    const http::request<http::empty_body>& request = m_parser.get();
    const auto host = request.find(http::field::host);
    const CWebRouting routing =
        RouteWebRequest(std::string(request.method_string()), std::string(request.target()),
                        host != request.end() ? std::string(host->value()) : std::string(), m_shared.m_access,
                        m_strReachedAt);
    // Set before the switch because every kind of answer looks at it to leave out the body.
    m_bHead = request.method() == http::verb::head;
    switch (routing.m_eRoute) {
    case EWebRoute::kFile:
        ReplyFile(*routing.m_pFile, routing.m_pszContentType);
        break;
    case EWebRoute::kCsv:
        ReplyCsv();
        break;
    case EWebRoute::kEvents:
        OpenStream();
        break;
    case EWebRoute::kWrongMethod:
        Reply(http::status::method_not_allowed, "this view is read-only: GET and HEAD only\n");
        break;
    case EWebRoute::kWrongHost:
        Reply(http::status::forbidden, m_shared.m_access.Loopback()
                                           ? "this view answers to 127.0.0.1, localhost and [::1] only\n"
                                           : "this view answers only to this machine's name and the "
                                             "addresses it listens on\n");
        break;
    case EWebRoute::kNotFound:
        Reply(http::status::not_found, "not found\n");
        break;
    }
}

void CWebConnection::ReplyFile(const CEmbeddedFile& file, const char* pszContentType) {
    m_eAnswer = EAnswer::kWhole;
    // A HEAD request is told the file's full size too, though no body follows.
    Queue(AnswerHead(http::status::ok, pszContentType,
                     "Content-Length: " + std::to_string(file.m_nSize) + "\r\n"));
    if (!m_bHead) {
        // No owner is needed: the bytes are built into the program and outlive the connection.
        m_queue.push_back(CPiece{nullptr, file.m_pbyData, file.m_nSize});
    }
    WriteNext();
}

void CWebConnection::Reply(http::status eStatus, const char* pszText) {
    m_eAnswer = EAnswer::kWhole;
    const std::string strText = pszText;
    std::string strFields = "Content-Length: " + std::to_string(strText.size()) + "\r\n";
    if (eStatus == http::status::method_not_allowed) {
        strFields += "Allow: GET, HEAD\r\n";
    }
    Queue(AnswerHead(eStatus, "text/plain; charset=utf-8", strFields) + (m_bHead ? std::string() : strText));
    WriteNext();
}

// In chunks as the history gives them, so that a client that reads slowly, or not at all, holds one
// piece of the run and not all of it.
void CWebConnection::ReplyCsv() {
    // For HEAD the answer counts as whole, so WriteNext closes after the header instead of pulling
    // rows.
    m_eAnswer = m_bHead ? EAnswer::kWhole : EAnswer::kCsv;
    Queue(AnswerHead(http::status::ok, "text/csv; charset=utf-8",
                     "Content-Disposition: attachment; filename=\"velunor-run.csv\"\r\n"
                     "Transfer-Encoding: chunked\r\n"));
    WriteNext();
}

void CWebConnection::OpenStream() {
    if (m_bHead) {
        m_eAnswer = EAnswer::kWhole;
        Queue(AnswerHead(http::status::ok, "text/event-stream", ""));
        WriteNext();
        return;
    }
    // Arrives as not yielding, so a later page cannot take this one's place. When it is refused,
    // m_qwStreamPlace stays 0 and the destructor has no stream place to leave.
    const CWebAdmission::CVerdict verdict = m_shared.m_streams.Arrive(m_strPeer, false);
    if (!verdict.m_bAdmitted) {
        Reply(http::status::service_unavailable, "too many live pages on this view at once\n");
        return;
    }
    m_qwStreamPlace = verdict.m_qwPlace;
    m_eAnswer = EAnswer::kStream;
    // A page that lost its stream asks again after a second.
    Queue(AnswerHead(http::status::ok, "text/event-stream", "") + "retry: 1000\n\n");
    // Queued straight after the header, so a page has its starting state before any update that
    // Enqueue adds behind it.
    Queue(m_shared.m_content.FirstUpdate());
    WriteNext();
    WatchForClose();
}

// A page sends nothing more on its stream: a read that ends tells that it went away.
void CWebConnection::WatchForClose() {
    // Whatever arrives is thrown away and the read starts again. The pending read also keeps the
    // connection alive while the stream is idle; Close cancels it, which ends the loop.
    m_socket.async_read_some(asio::buffer(m_abyIgnored),
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                                 if (ec) {
                                     self->Close();
                                     return;
                                 }
                                 self->WatchForClose();
                             });
}

void CWebConnection::Queue(std::string strText) {
    // The text lives on the heap behind the shared pointer, so m_pData stays valid when the piece
    // is moved into the queue.
    const auto pText = std::make_shared<const std::string>(std::move(strText));
    m_queue.push_back(CPiece{pText, pText->data(), pText->size()});
}

// Called after anything is queued and after each finished write. Only one write may be under way,
// since two at once on a socket could mix their bytes; a call during a write returns and OnWritten
// carries on.
void CWebConnection::WriteNext() {
    if (m_bWriting || !m_bOpen) {
        return;
    }
    // The next rows are fetched only once everything before them has been written, which holds
    // memory to about one piece per download.
    if (m_queue.empty() && m_eAnswer == EAnswer::kCsv) {
        PullCsv();
    }
    if (m_queue.empty()) {
        // An idle stream stays open with no deadline running, as OnWritten has disarmed it.
        if (m_eAnswer != EAnswer::kStream) {
            Close(); // the answer is complete
        }
        return;
    }
    m_bWriting = true;
    // A client that takes no piece for this long is given up.
    Arm(kWebWriteTimeoutMs);
    asio::async_write(m_socket, asio::buffer(m_queue.front().m_pData, m_queue.front().m_nSize),
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
}

void CWebConnection::OnWritten(beast::error_code ec) {
    m_bWriting = false;
    Disarm();
    // The piece had to stay at the front until now because the write was reading its bytes.
    m_queue.pop_front();
    if (ec) {
        Close();
        return;
    }
    WriteNext();
}

void CWebConnection::PullCsv() {
    // Queues one chunk and returns; empty pieces are skipped, since an empty chunk would end the
    // body early. At the end the closing chunk is queued once, and the next call adds nothing, so
    // WriteNext finds the queue empty and closes.
    while (!m_bCsvEnded) {
        std::string strPiece;
        if (!m_shared.m_content.NextCsvPiece(m_csv, strPiece)) {
            m_bCsvEnded = true;
            Queue("0\r\n\r\n");
        } else if (!strPiece.empty()) {
            Queue(ChunkOf(strPiece));
            return;
        }
    }
}

// A page too far behind: closed, and what it did not get is counted. Its browser reconnects by itself and
// starts afresh with the last minute.
void CWebConnection::Abandon() {
    if (!m_bOpen) {
        return;
    }
    // The piece being written is left out, as it may have partly gone: 51 queued with one under
    // way adds 50.
    m_shared.m_qwDropped += m_queue.size() - (m_bWriting ? 1 : 0);
    ++m_shared.m_qwClosedStreams;
    Close();
}

void CWebConnection::Arm(unsigned uMs) {
    m_deadline.expires_after(std::chrono::milliseconds(uMs));
    // Holds only a weak pointer, so a waiting timer does not keep a finished connection alive.
    // Moving the deadline cancels the earlier wait, but a handler already due to run still arrives
    // without an error; the check of the expiry against the clock catches that one.
    m_deadline.async_wait([weak = weak_from_this()](beast::error_code ec) {
        const auto self = weak.lock();
        // A wait that ended as the deadline moved belongs to the deadline before.
        if (ec || self == nullptr || self->m_deadline.expiry() > std::chrono::steady_clock::now()) {
            return;
        }
        if (self->m_eAnswer == EAnswer::kStream) {
            self->Abandon();
        } else {
            self->Close();
        }
    });
}

void CWebConnection::Disarm() {
    // Moved to the far future rather than just cancelled: a handler already due to run then sees
    // an expiry that has not come and does nothing.
    m_deadline.expires_at(std::chrono::steady_clock::time_point::max());
}
