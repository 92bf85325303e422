// The web view's server on 127.0.0.1: what it answers, the live stream with the values as the module wrote
// them, the limits it keeps, and a page that stops reading, which loses updates and holds up nothing.
#include "tools/web/WebView.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// A steady clock, so that a change of the system time neither cuts a wait short nor stretches it.
typedef std::chrono::steady_clock Clock;

// A browser stand-in: sends raw bytes and reads what comes back, each step bounded in time. Once a read
// has begun it stays under way into the next ReadFor, into a buffer of the client's own: a read given up
// at the deadline could still be written into by the system (Wine completes a cancel late), and a buffer
// that had gone by then would be memory that is no longer the read's.
class CTestClient {
public:
    explicit CTestClient(unsigned short wPort, int iReceiveBuffer = 0) : m_socket(m_io), m_buffer(65536) {
        m_socket.open(tcp::v4());
        if (iReceiveBuffer != 0) {
            m_socket.set_option(asio::socket_base::receive_buffer_size(iReceiveBuffer));
        }
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), wPort));
    }
    ~CTestClient() {
        boost::system::error_code ignored;
        m_socket.cancel(ignored);
        m_socket.close(ignored);
    }
    CTestClient(const CTestClient&) = delete;
    CTestClient& operator=(const CTestClient&) = delete;

    void Send(const std::string& strBytes) { asio::write(m_socket, asio::buffer(strBytes)); }

    // What arrives until the peer closes or dwMs pass.
    std::string ReadFor(unsigned dwMs) {
        if (!m_bReading && !m_bClosed) {
            ReadSome();
        }
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(dwMs);
        while (!m_bClosed && Clock::now() < until) {
            m_io.restart();
            m_io.run_for(std::chrono::milliseconds(10));
        }
        std::string strReceived;
        strReceived.swap(m_strReceived);
        return strReceived;
    }

    bool Closed() const { return m_bClosed; }

private:
    void ReadSome() {
        m_bReading = true;
        m_socket.async_read_some(asio::buffer(m_buffer), [this](boost::system::error_code ec, size_t n) {
            m_bReading = false;
            m_strReceived.append(m_buffer.data(), n);
            if (ec) {
                m_bClosed = true;
                return;
            }
            ReadSome();
        });
    }

    asio::io_context m_io;
    tcp::socket m_socket;
    std::vector<char> m_buffer;
    std::string m_strReceived;
    bool m_bReading = false;
    bool m_bClosed = false;
};

// strMore takes whole header lines, each with its own \r\n, because the \r\n added last is the
// blank line that ends the header. A body is appended to the result, as the row with "hello" does.
std::string Get(const std::string& strTarget, unsigned short wPort, const std::string& strMore = "") {
    return "GET " + strTarget + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wPort) + "\r\n" + strMore +
           "\r\n";
}

class CFakeSource : public IWebStatusSource {
public:
    void FillStatus(CWebStatus& status) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        status = m_status;
    }
    void FillHealthTurns(std::vector<CWebHealthTurn>& turns) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        turns = m_turns;
    }
    void Set(const CWebStatus& status, const std::vector<CWebHealthTurn>& turns = {}) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_status = status;
        m_turns = turns;
    }

private:
    std::mutex m_mutex;
    CWebStatus m_status;
    std::vector<CWebHealthTurn> m_turns;
};

struct CStartedView {
    explicit CStartedView(const CWebLimits& limits = CWebLimits()) : m_view(m_source, m_sampler, limits) {
        CWebAddress address;
        std::string strError;
        EXPECT_TRUE(m_view.Start(address, strError)) << strError;
        const std::string strUrl = m_view.Url();
        m_wPort = static_cast<unsigned short>(std::stoi(strUrl.substr(strUrl.rfind(':') + 1)));
    }
    // The order matters: the view is given the source and the sampler, so both are declared before
    // it and outlive it.
    CFakeSource m_source;
    CWebSampler m_sampler;
    CWebView m_view;
    unsigned short m_wPort = 0;
};

// Without a line end in the response, find gives npos and the whole text comes back, which then
// shows in the failed comparison.
std::string StatusLine(const std::string& strResponse) {
    return strResponse.substr(0, strResponse.find("\r\n"));
}

// The body of a chunked answer; "(not whole)" when its last chunk is missing or a chunk is cut short.
std::string Unchunked(const std::string& strResponse) {
    std::string strBody;
    size_t n = strResponse.find("\r\n\r\n");
    for (n = n == std::string::npos ? n : n + 4; n < strResponse.size();) {
        const size_t nLineEnd = strResponse.find("\r\n", n);
        if (nLineEnd == std::string::npos || nLineEnd == n) {
            break;
        }
        const size_t nSize = std::stoul(strResponse.substr(n, nLineEnd - n), nullptr, 16);
        if (nSize == 0) {
            return strBody;
        }
        if (nLineEnd + 2 + nSize + 2 > strResponse.size()) {
            break;
        }
        strBody += strResponse.substr(nLineEnd + 2, nSize);
        n = nLineEnd + 2 + nSize + 2;
    }
    return "(not whole)";
}

size_t Count(const std::string& strText, const std::string& strWhat) {
    size_t nCount = 0;
    for (size_t n = strText.find(strWhat); n != std::string::npos; n = strText.find(strWhat, n + 1)) {
        ++nCount;
    }
    return nCount;
}

} // namespace

TEST(WebServer, AnswersItsOwnPathsAndRefusesTheRest) {
    CStartedView started;
    const unsigned short wPort = started.m_wPort;
    EXPECT_EQ(started.m_view.Url(), "http://127.0.0.1:" + std::to_string(wPort) + "/");
    EXPECT_EQ(started.m_view.Notice(), ""); // nothing to warn of on loopback
    struct Row {
        std::string strRequest;
        const char* pszStatus;
        const char* pszContains; // in the response
    };
    const std::string strHuge(CWebServer::kMaxRequestBytes + 100, 'a');
    const Row aRows[] = {
        {Get("/", wPort), "HTTP/1.1 200 OK", "<title>velunor-host live view</title>"},
        {Get("/chart.min.js", wPort), "HTTP/1.1 200 OK", "Chart.js v3.9.1"},
        {Get("/app.js", wPort), "HTTP/1.1 200 OK", "Content-Security-Policy: default-src 'self'"},
        {Get("/run.csv", wPort), "HTTP/1.1 200 OK", "type,tick,value,bits\n"},
        {"GET /run.csv HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(wPort) + "\r\n\r\n", "HTTP/1.1 200 OK",
         "Transfer-Encoding: chunked"},
        // An absolute target, as HTTP/1.1 servers take it, under the view's own name only.
        {"GET http://127.0.0.1:" + std::to_string(wPort) +
             "/run.csv HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wPort) + "\r\n\r\n",
         "HTTP/1.1 200 OK", "type,tick,value,bits\n"},
        {"GET http://rebound.example:" + std::to_string(wPort) +
             "/run.csv HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wPort) + "\r\n\r\n",
         "HTTP/1.1 403 Forbidden", "answers to 127.0.0.1"},
        {Get("/missing", wPort), "HTTP/1.1 404 Not Found", "not found"},
        {Get("/../../etc/passwd", wPort), "HTTP/1.1 404 Not Found", "not found"},
        {"POST /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wPort) +
             "\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
        {"GET / HTTP/1.1\r\nHost: rebound.example:" + std::to_string(wPort) + "\r\n\r\n",
         "HTTP/1.1 403 Forbidden", "answers to 127.0.0.1"},
        {Get("/", wPort, "X-Filler: " + strHuge + "\r\n"), "HTTP/1.1 431 Request Header Fields Too Large",
         ""},
        {Get("/", wPort, "Content-Length: 5\r\n") + "hello", "HTTP/1.1 400 Bad Request", ""},
        {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
    };
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.strRequest.substr(0, 60));
        CTestClient client(wPort);
        client.Send(row.strRequest);
        const std::string strResponse = client.ReadFor(3000);
        EXPECT_TRUE(client.Closed()); // every answer but the stream ends its connection
        EXPECT_EQ(StatusLine(strResponse), row.pszStatus);
        EXPECT_NE(strResponse.find(row.pszContains), std::string::npos) << strResponse.substr(0, 300);
    }
    // HEAD: the same header, no body.
    CTestClient head(wPort);
    head.Send("HEAD /style.css HTTP/1.1\r\nHost: localhost:" + std::to_string(wPort) + "\r\n\r\n");
    const std::string strHead = head.ReadFor(3000);
    EXPECT_EQ(StatusLine(strHead), "HTTP/1.1 200 OK");
    EXPECT_NE(strHead.find("Content-Length: "), std::string::npos);
    EXPECT_EQ(strHead.substr(strHead.find("\r\n\r\n") + 4), "");
}

TEST(WebServer, StreamsTheStatusAndTheValuesWithTheirExactBits) {
    CStartedView started;
    CWebStatus status;
    status.m_dSeconds = 2.5;
    status.m_qwRecords = 40;
    status.m_ready.m_bKnown = true;
    status.m_ready.m_bListening = true;
    status.m_ready.m_uPort = 54321;
    status.m_ready.m_strAddress = "127.0.0.1";
    status.m_ready.m_strSettings = "settings file \"x.reg\": key found";
    status.m_losses.m_bKernelDropsKnown = true;
    status.m_losses.m_qwKernelDrops = 3;
    status.m_bSharersKnown = true;
    status.m_sharers.push_back({4242, "velunor-host"});
    CWebSensor sensor;
    sensor.m_bHealthKnown = true;
    sensor.m_bHealthy = false;
    status.m_sensors.push_back(sensor);
    started.m_source.Set(status, {{0, true, 0.5}, {0, false, 1.25}});
    // Before the page opens: it gets these as the last minute, with the health turns behind them.
    started.m_sampler.Add(2, 990, 0x3FF8000000000000ull);
    started.m_sampler.Add(2, 995, 0x4000000000000000ull);
    started.m_sampler.Add(3, 1000, 0x7FF0000000000001ull);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    CTestClient page(started.m_wPort);
    page.Send(Get("/events", started.m_wPort));
    const std::string strFirst = page.ReadFor(150);
    EXPECT_EQ(StatusLine(strFirst), "HTTP/1.1 200 OK");
    EXPECT_NE(strFirst.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(strFirst.find("\"backfill\":true,\"samples\":[[2,990,\"3ff8000000000000\"],[2,995,"
                            "\"4000000000000000\"],[3,1000,\"7ff0000000000001\"]],"
                            "\"sums\":[[2,990,2,\"400c000000000000\"]]"),
              std::string::npos)
        << strFirst;
    EXPECT_NE(strFirst.find("\"health_turns\":[{\"index\":0,\"healthy\":true,\"since\":0.500},"
                            "{\"index\":0,\"healthy\":false,\"since\":1.250}],\"newest_age\":"),
              std::string::npos)
        << strFirst;
    EXPECT_EQ(strFirst.find("\"newest_age\":null"), std::string::npos); // samples were taken
    EXPECT_NE(strFirst.find("\"ready\":{\"listening\":true,\"port\":54321,\"address\":\"127.0.0.1\","
                            "\"settings\":\"settings file \\\"x.reg\\\": key found\"}"),
              std::string::npos)
        << strFirst;
    EXPECT_NE(strFirst.find("\"kernel_drops\":3"), std::string::npos);
    EXPECT_NE(strFirst.find("\"others\":[{\"pid\":4242,\"name\":\"velunor-host\"}]"), std::string::npos);
    EXPECT_NE(strFirst.find("\"healthy\":false"), std::string::npos);

    started.m_sampler.Add(1, 2000, 0xFFF0000000000000ull);
    const std::string strLater = page.ReadFor(1000);
    EXPECT_FALSE(page.Closed());
    // About ten a second; a busy machine may make fewer.
    EXPECT_GE(Count(strLater, "data: "), 4u) << strLater.size();
    EXPECT_NE(strLater.find("\"backfill\":false,\"samples\":[[1,2000,\"fff0000000000000\"]]"),
              std::string::npos);
    EXPECT_EQ(Count(strLater, "fff0000000000000"), 1u); // a value is sent once
    EXPECT_EQ(Count(strLater, "health_turns"), 0u);

    // The run so far as CSV, in chunks.
    CTestClient csv(started.m_wPort);
    csv.Send(Get("/run.csv", started.m_wPort));
    const std::string strCsv = csv.ReadFor(3000);
    EXPECT_TRUE(csv.Closed());
    EXPECT_NE(strCsv.find("Content-Disposition: attachment; filename=\"velunor-run.csv\""),
              std::string::npos);
    EXPECT_EQ(Unchunked(strCsv),
              "type,tick,value,bits\n2,990,1.5,3ff8000000000000\n2,995,2,4000000000000000\n"
              "3,1000,nan,7ff0000000000001\n1,2000,-inf,fff0000000000000\n");
}

// Updates as large as a long run's last minute, so that a page's socket fills within moments. The first
// update of a page that the test marks is larger than the system's socket buffers, so that a page which
// does not read has a write under way at once; the others are small enough to keep up with on a busy
// machine. Its CSV is far larger than what a download that is not read may cost.
class CLargeContent : public IWebContent {
public:
    enum : uint64_t { kCsvBytes = 1ull << 30, kPieceBytes = 65536 };

    std::string NextUpdate(bool bWanted) override { return bWanted ? Update(256 * 1024) : std::string(); }
    std::string FirstUpdate() override {
        ++m_nFirstUpdates;
        return Update(m_bLargeFirst.exchange(false) ? 12 * 1024 * 1024 : 256 * 1024);
    }
    bool NextCsvPiece(CWebCsvCursor& cursor, std::string& strPiece) override {
        if (cursor.m_qwNext >= kCsvBytes) {
            return false;
        }
        strPiece.append(kPieceBytes, 'c');
        cursor.m_qwNext += kPieceBytes;
        m_qwCsvBytes += kPieceBytes;
        return true;
    }
    // What every download took of the CSV so far.
    uint64_t CsvBytes() const { return m_qwCsvBytes.load(); }
    // The next page to open gets the large first update.
    void LargeFirstUpdate() { m_bLargeFirst = true; }
    // Waits (bounded) until nCount pages have opened.
    bool PagesOpened(int nCount) const {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
        while (m_nFirstUpdates.load() < nCount && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_nFirstUpdates.load() >= nCount;
    }

private:
    static std::string Update(size_t nBytes) { return "data: " + std::string(nBytes, 'x') + "\n\n"; }
    std::atomic<uint64_t> m_qwCsvBytes{0};
    std::atomic<bool> m_bLargeFirst{false};
    std::atomic<int> m_nFirstUpdates{0};
};

// A view of four places, all to one peer (every client here is 127.0.0.1).
CWebLimits FourPlaces() {
    CWebLimits limits;
    limits.m_nMaxConnections = 4;
    limits.m_nMaxPeerConnections = 4;
    return limits;
}

TEST(WebServer, ConnectionsThatSendSlowlyGiveTheirPlacesToARequestThatCompletes) {
    CLargeContent content;
    CWebServer server(content, FourPlaces());
    std::string strError;
    ASSERT_TRUE(server.Start(CWebAddress(), strError)) << strError;
    const unsigned short wPort = server.Port();
    // Three times as many as there are places, each a request begun and never ended.
    std::vector<std::unique_ptr<CTestClient>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<CTestClient>(wPort));
        slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:");
    }
    CTestClient request(wPort);
    request.Send(Get("/", wPort));
    EXPECT_EQ(StatusLine(request.ReadFor(3000)), "HTTP/1.1 200 OK");
    // The oldest gave way, unanswered.
    EXPECT_EQ(slow.front()->ReadFor(1000), "");
    EXPECT_TRUE(slow.front()->Closed());

    // Downloads that do not read keep their places, each holding a little of the CSV at a time; with every
    // place kept, a newcomer is told why it is turned away.
    std::vector<std::unique_ptr<CTestClient>> downloads;
    for (int i = 0; i < 4; ++i) {
        downloads.push_back(std::make_unique<CTestClient>(wPort, 4096));
        downloads.back()->Send(Get("/run.csv", wPort));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    CTestClient refused(wPort);
    EXPECT_EQ(StatusLine(refused.ReadFor(3000)), "HTTP/1.1 503 Service Unavailable");
    // What the system's socket buffers hold, and a piece more, but nowhere near the whole CSV.
    EXPECT_LT(content.CsvBytes(), 4u * 16 * 1024 * 1024);
    EXPECT_GT(content.CsvBytes(), 0u);
}

TEST(WebServer, KeepsItsLimitsAndClosesAPageThatStoppedReadingWithoutWaitingForIt) {
    CWebLimits limits = FourPlaces();
    limits.m_nMaxStreams = 2;
    limits.m_nMaxPeerStreams = 2;
    // A second of updates: the reader may lag that much on a busy machine, and the stalled page is given up
    // soon.
    limits.m_nMaxQueuedUpdates = 10;
    CLargeContent content;
    std::unique_ptr<CWebServer> pServer = std::make_unique<CWebServer>(content, limits);
    std::string strError;
    ASSERT_TRUE(pServer->Start(CWebAddress(), strError)) << strError;
    const unsigned short wPort = pServer->Port();

    // The stalled page: it asks and never reads again.
    content.LargeFirstUpdate();
    CTestClient stalled(wPort, 4096);
    stalled.Send(Get("/events", wPort));
    ASSERT_TRUE(content.PagesOpened(1));
    CTestClient reader(wPort);
    reader.Send(Get("/events", wPort));
    // A third live page is one too many.
    CTestClient third(wPort);
    third.Send(Get("/events", wPort));
    EXPECT_EQ(StatusLine(third.ReadFor(3000)), "HTTP/1.1 503 Service Unavailable");

    // The reader keeps up throughout, and the stalled page is closed once it is too far behind.
    size_t nRead = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (pServer->ClosedStreams() == 0 && Clock::now() < until) {
        nRead += reader.ReadFor(50).size();
    }
    EXPECT_EQ(pServer->ClosedStreams(), 1u);
    EXPECT_GE(pServer->DroppedUpdates(), 10u);
    nRead += reader.ReadFor(500).size();
    EXPECT_FALSE(reader.Closed());
    EXPECT_GT(nRead, 4u * 256 * 1024);

    // Stopping does not wait for any page, also not for one whose first update is still on its way.
    content.LargeFirstUpdate();
    CTestClient stalledAtStop(wPort, 4096);
    stalledAtStop.Send(Get("/events", wPort));
    ASSERT_TRUE(content.PagesOpened(3));
    const Clock::time_point before = Clock::now();
    pServer.reset();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
}

TEST(WebServer, SaysWhyItCannotListen) {
    CFakeSource source;
    CWebSampler sampler;
    CWebView first(source, sampler);
    std::string strError;
    ASSERT_TRUE(first.Start(CWebAddress(), strError)) << strError;
    const std::string strUrl = first.Url();
    // The port that the first view holds. That view stays alive to the end of the test, so the
    // port remains taken.
    CWebAddress taken;
    taken.m_wPort = static_cast<unsigned short>(std::stoi(strUrl.substr(strUrl.rfind(':') + 1)));
    CWebView second(source, sampler);
    EXPECT_FALSE(second.Start(taken, strError));
    // Checked up to the colon and space; the reason that follows comes from the system and differs
    // between platforms.
    EXPECT_NE(strError.find("cannot listen on 127.0.0.1:" + std::to_string(taken.m_wPort) + ": "),
              std::string::npos)
        << strError;
    CWebAddress notAnAddress;
    notAnAddress.m_strHost = "localhost";
    // The same view is started again after its failure. A name is refused here even though
    // "localhost" is accepted in a Host header: the address to listen on must be numeric.
    EXPECT_FALSE(second.Start(notAnAddress, strError));
    EXPECT_EQ(strError, "--web: localhost is not an IP address");
}
