// What the web view's server hands out and how much it takes on at once: shared by the server and its
// connections.
#pragma once

#include "tools/web/WebHistory.h"

#include <cstddef>
#include <string>

// What each connection is held to: the request line and headers (a request with a body is refused), the
// time to send them, and the time an answer may take to go out.
enum : size_t { kWebMaxRequestBytes = 8192 };
enum : unsigned { kWebRequestTimeoutMs = 10000, kWebWriteTimeoutMs = 10000 };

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
