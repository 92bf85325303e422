// The live view in the browser: the values that the host tool puts into the sampler, kept for the run, the
// run's status from the host tool's snapshot, and the server that pushes both to the pages several times
// a second. The sampler and the source are the caller's and outlive the view.
#pragma once

#include "tools/web/WebHistory.h"
#include "tools/web/WebMessage.h"
#include "tools/web/WebSampler.h"
#include "tools/web/WebServer.h"
#include "tools/web/WebStatus.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CWebView final : private IWebContent {
public:
    // What a page that opens is shown of the past.
    enum : uint32_t { kBackfillMs = 60000 };

    CWebView(IWebStatusSource& source, CWebSampler& sampler, const CWebLimits& limits = CWebLimits());
    ~CWebView(); // Stop
    CWebView(const CWebView&) = delete;
    CWebView& operator=(const CWebView&) = delete;

    bool Start(const CWebAddress& address, std::string& strError) {
        return m_server.Start(address, strError);
    }
    void Stop() { m_server.Stop(); }

    std::string Url() const { return m_server.Url(); }
    // "" on a loopback address; else that other machines reach the view, to be said at the start.
    std::string Notice() const { return m_server.Notice(); }
    // Updates that pages which did not keep up did not get.
    uint64_t DroppedUpdates() const { return m_server.DroppedUpdates(); }

private:
    std::string NextUpdate(bool bWanted) override;
    std::string FirstUpdate() override;
    bool NextCsvPiece(CWebCsvCursor& cursor, std::string& strPiece) override {
        return m_history.NextCsvPiece(cursor, strPiece);
    }
    CWebViewCounts Counts() const;

    IWebStatusSource& m_source;
    CWebSampler& m_sampler;
    // The server thread's only.
    CWebHistory m_history;
    CWebValues m_new;
    bool m_bTaken = false; // a sample was taken, at m_newestTaken
    std::chrono::steady_clock::time_point m_newestTaken;
    // Last: it stops, and so stops calling the members above, before they go.
    CWebServer m_server;
};
