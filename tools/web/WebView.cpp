/*
 * Each push moves the sampler's new values into the history and sends them with the run's status;
 * an opening stream starts from the history instead.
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
    m_new.clear();
    m_sampler.Take(m_new);
    m_history.Append(m_new);
    // Returns only after the append, so the CSV and later backfills include values sampled while
    // no page was open.
    if (!bWanted) {
        return std::string();
    }
    CWebStatus status;
    m_source.FillStatus(status);
    return WebEvent(WebMessageJson(status, Counts(), m_new, false));
}

// Leaves the sampler alone: values still waiting there come with the next push.
std::string CWebView::FirstUpdate() {
    CWebStatus status;
    m_source.FillStatus(status);
    return WebEvent(WebMessageJson(status, Counts(), m_history.Recent(kBackfillMs), true));
}
