// The web view's HTTP server (Boost.Beast over Asio): one thread of its own serves the page's files, the
// CSV download and the live stream to a bounded number of browsers, each peer (remote address) a share.
// Every request is read with bounded sizes and times, answered, and never reaches the module's threads;
// a page that stops reading loses updates (counted) and never holds anything up, its end included.
#pragma once

#include "tools/web/WebAddress.h"
#include "tools/web/WebContent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CWebServer {
public:
    enum : size_t { kMaxRequestBytes = kWebMaxRequestBytes };
    enum : unsigned {
        kPushIntervalMs = 100,
        kRequestTimeoutMs = kWebRequestTimeoutMs,
        kWriteTimeoutMs = kWebWriteTimeoutMs
    };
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
