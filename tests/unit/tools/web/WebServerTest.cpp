// The web view's server on 127.0.0.1: what it answers, the live stream with the values as the module wrote
// them, the limits it keeps, and a page that stops reading, which loses updates and holds up nothing.
#include "tools/web/WebView.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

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

// A browser stand-in: sends raw bytes and reads what comes back, each step bounded in time.
class CTestClient {
public:
    explicit CTestClient(unsigned short wPort, int iReceiveBuffer = 0) : m_socket(m_io) {
        // Opened by hand instead of by connect, because an option can be set only on an open
        // socket.
        m_socket.open(tcp::v4());
        if (iReceiveBuffer != 0) {
            // Set before connecting, since TCP settles the scaling of its receive window during
            // the handshake. 0 leaves the system's default.
            m_socket.set_option(asio::socket_base::receive_buffer_size(iReceiveBuffer));
        }
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), wPort));
    }

    void Send(const std::string& strBytes) { asio::write(m_socket, asio::buffer(strBytes)); }

    // What arrives until the peer closes or dwMs pass.
    std::string ReadFor(unsigned dwMs) {
        std::string strReceived;
        std::vector<char> buffer(65536);
        bool bDone = false;
        // Each completed read starts the next one through this function, so reading goes on until
        // an error. The handlers refer to locals of this method, so none may still be pending when
        // it returns.
        std::function<void()> fnRead = [&] {
            m_socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, size_t n) {
                strReceived.append(buffer.data(), n);
                if (ec == asio::error::operation_aborted) {
                    return; // the time is up, not the connection
                }
                // A normal end and a reset both count as closed by the peer.
                if (ec) {
                    bDone = true;
                    return;
                }
                fnRead();
            });
        };
        fnRead();
        // An io_context that ran out of work stays stopped, and run_for would then return at once.
        // Restarting lets ReadFor be called again on the same connection.
        m_io.restart();
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(dwMs);
        while (!bDone && Clock::now() < until) {
            // Short slices let the loop notice soon that the peer has closed, instead of sitting
            // out the whole of dwMs.
            m_io.run_for(std::chrono::milliseconds(10));
        }
        if (!bDone) {
            // A read is still pending and points into the local buffer. cancel() ends it with
            // operation_aborted, and the run afterwards delivers that to the handler before the
            // locals go away. The connection stays open for the next call.
            m_socket.cancel();
            m_io.restart();
            m_io.run_for(std::chrono::milliseconds(100));
        }
        // Speaks of the latest ReadFor: a page that was open then may have been closed since.
        m_bClosed = bDone;
        return strReceived;
    }

    bool Closed() const { return m_bClosed; }

private:
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context m_io;
    tcp::socket m_socket;
    bool m_bClosed = false;
};

// strMore takes whole header lines, each with its own \r\n, because the \r\n added last is the
// blank line that ends the header. A body is appended to the result, as the row with "hello" does.
std::string Get(const std::string& strTarget, unsigned short wPort, const std::string& strMore = "") {
    return "GET " + strTarget + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wPort) + "\r\n" + strMore +
           "\r\n";
}

// Hands the view whatever status the test set last. The lock covers the whole copy in both
// directions, so a view asking from another thread cannot get a half-written status.
class CFakeSource : public IWebStatusSource {
public:
    void FillStatus(CWebStatus& status) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        status = m_status;
    }
    void Set(const CWebStatus& status) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_status = status;
    }

private:
    std::mutex m_mutex;
    CWebStatus m_status;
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
    struct Row {
        std::string strRequest;
        const char* pszStatus;
        const char* pszContains; // in the response
    };
    // Already longer than the limit by itself, so the request is too large whatever its other
    // lines add.
    const std::string strHuge(CWebServer::kMaxRequestBytes + 100, 'a');
    const Row aRows[] = {
        {Get("/", wPort), "HTTP/1.1 200 OK", "<title>velunor-host live view</title>"},
        {Get("/chart.min.js", wPort), "HTTP/1.1 200 OK", "Chart.js v3.9.1"},
        {Get("/app.js", wPort), "HTTP/1.1 200 OK", "Content-Security-Policy: default-src 'self'"},
        {Get("/run.csv", wPort), "HTTP/1.1 200 OK", "type,tick,value,bits\n"},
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
        // A new connection for each row, because the server closes it after the answer.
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
    // The 4 skips the blank line's \r\n\r\n. What follows would be the body, which must be missing
    // even though Content-Length is given.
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
    // The quotation marks test the escaping: in the stream they have to arrive as \" inside the
    // JSON string.
    status.m_ready.m_strSettings = "settings file \"x.reg\": key found";
    status.m_losses.m_bKernelDropsKnown = true;
    status.m_losses.m_qwKernelDrops = 3;
    status.m_bSharersKnown = true;
    status.m_sharers.push_back({4242, "velunor-host"});
    CWebSensor sensor;
    sensor.m_bHealthKnown = true;
    sensor.m_bHealthy = false;
    status.m_sensors.push_back(sensor);
    started.m_source.Set(status);
    // Before the page opens: it gets these as the last minute.
    started.m_sampler.Add(3, 1000, 0x7FF0000000000001ull);
    // Gives the view time to take the value from the sampler, so that the page receives it as
    // backfill and not as a live sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    CTestClient page(started.m_wPort);
    page.Send(Get("/events", started.m_wPort));
    const std::string strFirst = page.ReadFor(150);
    EXPECT_EQ(StatusLine(strFirst), "HTTP/1.1 200 OK");
    EXPECT_NE(strFirst.find("Content-Type: text/event-stream"), std::string::npos);
    // The value travels as the hex digits of its bits. JSON has no NaN, and a number would lose
    // which NaN it was.
    EXPECT_NE(strFirst.find("\"backfill\":true,\"samples\":[[3,1000,\"7ff0000000000001\"]]"),
              std::string::npos)
        << strFirst;
    EXPECT_NE(strFirst.find("\"ready\":{\"listening\":true,\"port\":54321,\"address\":\"127.0.0.1\","
                            "\"settings\":\"settings file \\\"x.reg\\\": key found\"}"),
              std::string::npos)
        << strFirst;
    EXPECT_NE(strFirst.find("\"kernel_drops\":3"), std::string::npos);
    EXPECT_NE(strFirst.find("\"others\":[{\"pid\":4242,\"name\":\"velunor-host\"}]"), std::string::npos);
    EXPECT_NE(strFirst.find("\"healthy\":false"), std::string::npos);

    // Added while the page is open, so it must come in an update marked as not backfill.
    started.m_sampler.Add(1, 2000, 0xFFF0000000000000ull);
    const std::string strLater = page.ReadFor(1000);
    EXPECT_FALSE(page.Closed());
    // About ten a second; a busy machine may make fewer.
    EXPECT_GE(Count(strLater, "data: "), 4u) << strLater.size();
    EXPECT_NE(strLater.find("\"backfill\":false,\"samples\":[[1,2000,\"fff0000000000000\"]]"),
              std::string::npos);
    EXPECT_EQ(Count(strLater, "fff0000000000000"), 1u); // a value is sent once
}

// Updates as large as a long run's last minute, so that a page's socket fills within moments.
class CLargeContent : public IWebContent {
public:
    // An empty string stands for no update, which is the answer when none is wanted.
    std::string NextUpdate(bool bWanted) override { return bWanted ? Update() : std::string(); }
    std::string FirstUpdate() override { return Update(); }
    std::string Csv() override { return std::string(); }

private:
    // One complete event with its closing blank line: 6 + 262144 + 2 = 262152 bytes.
    static std::string Update() { return "data: " + std::string(256 * 1024, 'x') + "\n\n"; }
};

TEST(WebServer, KeepsItsLimitsAndClosesAPageThatStoppedReadingWithoutWaitingForIt) {
    // Small limits, so that a few connections and a few unread updates reach them.
    CWebLimits limits;
    limits.m_nMaxConnections = 4;
    limits.m_nMaxStreams = 2;
    limits.m_nMaxQueuedUpdates = 3;
    CLargeContent content;
    // Held by pointer so that the test can destroy the server at a chosen moment and time it.
    std::unique_ptr<CWebServer> pServer = std::make_unique<CWebServer>(content, limits);
    std::string strError;
    ASSERT_TRUE(pServer->Start(CWebAddress(), strError)) << strError;
    const unsigned short wPort = pServer->Port();

    // Connections of every kind: with four idle ones, a fifth at once is turned away.
    {
        std::vector<std::unique_ptr<CTestClient>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<CTestClient>(wPort));
        }
        // A connect succeeds as soon as the system has queued it, perhaps before the server
        // accepts it. The pause lets all four be counted before the fifth arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CTestClient fifth(wPort);
        EXPECT_EQ(StatusLine(fifth.ReadFor(3000)), "HTTP/1.1 503 Service Unavailable");
    }
    // Their ends reach the server when it reads next.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The stalled page: it asks and never reads again.
    CTestClient stalled(wPort, 4096);
    stalled.Send(Get("/events", wPort));
    CTestClient reader(wPort);
    reader.Send(Get("/events", wPort));
    // A third live page is one too many.
    CTestClient third(wPort);
    third.Send(Get("/events", wPort));
    // Three connections are below the limit of four, so it is the limit of two streams that
    // refuses this one.
    EXPECT_EQ(StatusLine(third.ReadFor(3000)), "HTTP/1.1 503 Service Unavailable");

    // The reader keeps up throughout, and the stalled page is closed once it is too far behind.
    size_t nRead = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    // The reader has to be drained in this loop, or it would fall behind as well and be closed
    // like the stalled page. The 20 s end the wait if no page is closed.
    while (pServer->ClosedStreams() == 0 && Clock::now() < until) {
        nRead += reader.ReadFor(50).size();
    }
    EXPECT_EQ(pServer->ClosedStreams(), 1u);
    EXPECT_GE(pServer->DroppedUpdates(), 3u);
    nRead += reader.ReadFor(500).size();
    EXPECT_FALSE(reader.Closed());
    // More than four updates' worth of bytes, 1048576, so the reader was served while the other
    // page was stuck.
    EXPECT_GT(nRead, 4u * 256 * 1024);

    // Stopping does not wait for any page.
    const Clock::time_point before = Clock::now();
    // Destroys the server while the reader's stream is still open.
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
