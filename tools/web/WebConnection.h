// One browser's connection to the web view, on the server's thread: its request read with bounded size
// and time, then one answer written piece by piece with a deadline per piece (a file, the CSV as the
// history gives it, the live stream). Closing cancels what is under way before the socket goes: Wine
// never completes a write that waits on a peer which does not read once its socket has been closed, and
// the server's I/O context, which waits for every operation when it ends, would then never end.
#pragma once

#include "tools/web/WebAccess.h"
#include "tools/web/WebAdmission.h"
#include "tools/web/WebContent.h"
#include "tools/web/WebFiles.h"
#include "tools/web/WebHistory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

// What the server and its connections share: the server thread's only, but for the counters.
struct CWebShared {
    CWebShared(IWebContent& content, const CWebLimits& limits)
        : m_content(content), m_limits(limits),
          m_connections(limits.m_nMaxConnections, limits.m_nMaxPeerConnections),
          m_streams(limits.m_nMaxStreams, limits.m_nMaxPeerStreams) {}

    IWebContent& m_content;
    const CWebLimits m_limits;
    CWebAccess m_access;
    CWebAdmission m_connections; // every connection: a place each
    CWebAdmission m_streams;     // the live pages
    std::atomic<uint64_t> m_qwDropped{0};
    std::atomic<uint64_t> m_qwClosedStreams{0};
};

class CWebConnection : public std::enable_shared_from_this<CWebConnection> {
public:
    // qwPlace: its place among m_connections; strPeer: the remote address.
    CWebConnection(CWebShared& shared, boost::asio::ip::tcp::socket socket, uint64_t qwPlace,
                   const std::string& strPeer);
    ~CWebConnection(); // closes, and leaves its places
    CWebConnection(const CWebConnection&) = delete;
    CWebConnection& operator=(const CWebConnection&) = delete;

    void Start();
    // A live page: queues the update, or closes the page's stream when it is too far behind.
    void Enqueue(const std::shared_ptr<const std::string>& pUpdate);
    void Close();
    uint64_t Place() const { return m_qwPlace; }

private:
    enum class EAnswer { kNone, kWhole, kCsv, kStream };
    // A piece of the answer: bytes of its own, or of a file built into the program.
    struct CPiece {
        std::shared_ptr<const std::string> m_pText;
        const void* m_pData;
        size_t m_nSize;
    };

    void OnRequest(boost::system::error_code ec);
    void Answer();
    void ReplyFile(const CEmbeddedFile& file, const char* pszContentType);
    void Reply(boost::beast::http::status eStatus, const char* pszText);
    void ReplyCsv();
    void OpenStream();
    void WatchForClose();
    void Queue(std::string strText);
    void WriteNext();
    void OnWritten(boost::system::error_code ec);
    void PullCsv();
    void Abandon();
    void Arm(unsigned uMs);
    void Disarm();

    CWebShared& m_shared;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_deadline; // of the request, then of each piece written
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::request_parser<boost::beast::http::empty_body> m_parser;
    const uint64_t m_qwPlace;
    uint64_t m_qwStreamPlace = 0; // among m_streams, once a live page
    const std::string m_strPeer;
    std::string m_strReachedAt;
    EAnswer m_eAnswer = EAnswer::kNone;
    bool m_bOpen = true;
    bool m_bHead = false;
    bool m_bWriting = false;
    bool m_bCsvEnded = false;
    CWebCsvCursor m_csv;
    char m_abyIgnored[256];
    std::deque<CPiece> m_queue;
};

// The remote or local address of a socket as text, an IPv4 client of an IPv6 socket as IPv4; "" when
// it cannot be read.
std::string WebAddressText(const boost::asio::ip::address& address);
