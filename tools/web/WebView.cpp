/*
 * Feeds the server from the sampler and the history. NextUpdate alone empties the sampler, so each
 * kept value enters the history once; FirstUpdate only reads what is already there.
 */
#include "tools/web/WebView.h"
#include "tools/web/WebMessage.h"

CWebView::CWebView(IWebStatusSource& source, CWebSampler& sampler, const CWebLimits& limits)
    : m_source(source), m_sampler(sampler), m_server(*this, limits) {}

CWebView::~CWebView() {
    Stop();
}

CWebViewCounts CWebView::Counts() const {
    CWebViewCounts counts;
    counts.m_qwDroppedUpdates = m_server.DroppedUpdates();
    counts.m_qwForgotten = m_history.Forgotten();
    counts.m_qwRefused = m_sampler.Refused();
    return counts;
}

std::string CWebView::NextUpdate(bool bWanted) {
    m_new.m_samples.clear();
    m_new.m_sums.clear();
    // Taken even when no page wants it: otherwise the whole gap would be thinned as one interval,
    // to at most six samples per type.
    m_sampler.Take(m_new.m_samples, m_new.m_sums);
    m_history.Append(m_new.m_samples, m_new.m_sums);
    if (!m_new.m_samples.empty()) {
        m_bTaken = true;
        m_newestTaken = std::chrono::steady_clock::now();
    }
    if (!bWanted) {
        return std::string();
    }
    CWebStatus status;
    m_source.FillStatus(status);
    return WebEvent(WebMessageJson(status, Counts(), m_new));
}

std::string CWebView::FirstUpdate() {
    CWebStatus status;
    m_source.FillStatus(status);
    CWebValues backfill;
    backfill.m_bBackfill = true;
    backfill.m_samples = m_history.Recent(kBackfillMs);
    backfill.m_sums = m_history.RecentSums(kBackfillMs);
    m_source.FillHealthTurns(backfill.m_turns);
    // Before any sample the age stays at -1; one taken 250 ms ago gives 0.25.
    if (m_bTaken) {
        backfill.m_dNewestAge =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_newestTaken).count();
    }
    return WebEvent(WebMessageJson(status, Counts(), backfill));
}
