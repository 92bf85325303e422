// The web view's HTTP server (Boost.Beast over Asio): one thread of its own serves the page's files, the
// CSV download and the live stream to a bounded number of browsers, each peer (remote address) a share.
// Every request is read with bounded sizes and times, answered, and never reaches the module's threads;
// a page that stops reading loses updates (counted) and never holds anything up, its end included.
#pragma once

#include "tools/web/WebAddress.h"
#include "tools/web/WebHistory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// What the server hands out; called on the server's thread only.
class IWebContent {
public:
    // Once per push interval: the next update for every open stream, or "" when bWanted is false (no
    // page is open; the history moves on all the same).
    virtual std::string NextUpdate(bool bWanted) = 0;
    // The first update of a stream that has just opened.
    virtual std::string FirstUpdate() = 0;
    // The CSV download's next piece, added to strPiece; false once there is no more (CWebHistory's).
    // Asked for only as the download's client takes the pieces before.
    virtual bool NextCsvPiece(CWebCsvCursor& cursor, std::string& strPiece) = 0;

protected:
    ~IWebContent() = default;
};

// How much the server takes on at once. A connection still sending its request gives its place up to a
// newcomer before one is refused; a peer at its share gives up one of its own or is refused.
struct CWebLimits {
    size_t m_nMaxConnections = 32;     // of every kind; more are answered 503 and closed
    size_t m_nMaxPeerConnections = 16; // of one remote address
    size_t m_nMaxStreams = 8;          // live pages; more are answered 503
    size_t m_nMaxPeerStreams = 4;      // of one remote address
    // Per page, about 5 s of updates: a page further behind is closed, and its browser reconnects.
    size_t m_nMaxQueuedUpdates = 50;
};

class CWebServer {
public:
    enum : size_t { kMaxRequestBytes = 8192 }; // request line and headers; a request with a body is refused
    enum : unsigned { kPushIntervalMs = 100, kRequestTimeoutMs = 10000, kWriteTimeoutMs = 10000 };
    // How long a stop waits for the connections' cancelled operations to end.
    enum : unsigned { kStopWaitMs = 2000 };

    explicit CWebServer(IWebContent& content, const CWebLimits& limits = CWebLimits());
    ~CWebServer(); // Stop
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Binds and listens, then serves on a thread of its own. False with the reason when the address is not
    // an address, the port cannot be bound, or the thread does not start.
    bool Start(const CWebAddress& address, std::string& strError);
    // Closes every connection and ends the thread, within about kStopWaitMs whatever the pages do.
    void Stop();

    // The port listened on (the one chosen, for port 0), and the page's address.
    unsigned short Port() const;
    std::string Url() const;
    // What to tell the person running the tool at the start: "" on a loopback address; else that other
    // machines reach the view, and where.
    std::string Notice() const;
    // Updates not sent to pages that did not keep up; streams closed for it.
    uint64_t DroppedUpdates() const;
    uint64_t ClosedStreams() const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
