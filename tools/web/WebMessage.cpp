/*
 * Turns the run's status, the view's counters and a set of values into one JSON object, put
 * together by hand as text. WebMessageJson writes the fields in a fixed order and leaves each
 * nested part to a helper that returns a complete JSON value; WebEvent then frames the text as one
 * server-sent event. What is not known is written as null, so that the page can tell it from zero
 * or false. The helpers keep no state, and text fields go through JsonString for quoting.
 */
#include "tools/web/WebMessage.h"
#include "tools/common/JsonLines.h"
#include "tools/common/ValueTypes.h"

#include <cstdio>
#include <cstring>

namespace {

std::string Number(uint64_t qwValue) {
    return std::to_string(qwValue);
}

std::string Seconds(double dSeconds) {
    char szText[32];
    // Rounds to milliseconds: 1.23456 becomes "1.235".
    std::snprintf(szText, sizeof(szText), "%.3f", dSeconds);
    return szText;
}

std::string ReadyJson(const CWebReady& ready) {
    // Null says that the state is not known yet, which is different from "listening" being false.
    if (!ready.m_bKnown) {
        return "null";
    }
    // The std::string around the choice is needed: two plain character pointers cannot be joined
    // with +.
    return "{\"listening\":" + std::string(ready.m_bListening ? "true" : "false") +
           ",\"port\":" + std::to_string(ready.m_uPort) + ",\"address\":" + JsonString(ready.m_strAddress) +
           ",\"settings\":" + JsonString(ready.m_strSettings) + "}";
}

std::string LossesJson(const CWebLosses& losses) {
    // "batch_rule" and "never_received" depend on the same flag, so they are null together;
    // "kernel_drops" has a flag of its own, and "missing" is always a number.
    return "{\"missing\":" + Number(losses.m_qwMissing) +
           ",\"batch_rule\":" + (losses.m_bBatchRuleKnown ? Number(losses.m_qwBatchRule) : "null") +
           ",\"never_received\":" + (losses.m_bBatchRuleKnown ? Number(losses.m_qwNeverReceived) : "null") +
           ",\"kernel_drops\":" + (losses.m_bKernelDropsKnown ? Number(losses.m_qwKernelDrops) : "null") +
           "}";
}

std::string SharersJson(const CWebStatus& status) {
    // Null means the sharers could not be told; an empty "others" list means that they are known
    // and there are none.
    if (!status.m_bSharersKnown) {
        return "null";
    }
    std::string strJson =
        "{\"own_socket\":" + std::string(status.m_bOwnSocket ? "true" : "false") + ",\"others\":[";
    for (size_t i = 0; i < status.m_sharers.size(); ++i) {
        // The comma goes before each entry but the first, so the list needs no trimming at its end
        // and an empty one comes out as "[]".
        strJson += (i == 0 ? "{\"pid\":" : ",{\"pid\":") + std::to_string(status.m_sharers[i].m_ulPid) +
                   ",\"name\":" + JsonString(status.m_sharers[i].m_strName) + "}";
    }
    return strJson + "]}";
}

std::string SensorsJson(const std::vector<CWebSensor>& sensors) {
    std::string strJson = "[";
    for (size_t i = 0; i < sensors.size(); ++i) {
        const CWebSensor& sensor = sensors[i];
        // Health has three states: true, false, or null while unknown. "since" is written in all
        // three, so it has meaning only when "healthy" is not null.
        strJson +=
            (i == 0 ? "{\"index\":" : ",{\"index\":") + std::to_string(sensor.m_iIndex) +
            ",\"healthy\":" + (sensor.m_bHealthKnown ? (sensor.m_bHealthy ? "true" : "false") : "null") +
            ",\"since\":" + Seconds(sensor.m_dHealthSince) + ",\"records\":" + Number(sensor.m_qwRecords) +
            ",\"frames\":" + Number(sensor.m_qwFrames) + ",\"missing\":" + Number(sensor.m_qwMissing) + "}";
    }
    return strJson + "]";
}

std::string EndJson(const CWebEnd& end) {
    if (!end.m_bEnded) {
        return "null";
    }
    // The status is a number even when no reason was given; an empty reason becomes null instead
    // of an empty string.
    return "{\"status\":" + std::to_string(end.m_iStatus) +
           ",\"reason\":" + (end.m_strReason.empty() ? "null" : JsonString(end.m_strReason)) + "}";
}

// What each value type is called and measured in: sent once, with the first update a page gets.
std::string TypesJson() {
    std::string strJson = "[";
    for (const CValueType& type : ValueTypes()) {
        // There is no index in this loop, so the length tells the first entry: a size of 1 means
        // that only the opening bracket is there.
        strJson += (strJson.size() > 1 ? ",{\"type\":" : "{\"type\":") + std::to_string(type.m_iType) +
                   ",\"name\":" + JsonString(type.pszName) + ",\"quantity\":" + JsonString(type.pszQuantity) +
                   ",\"unit\":" + JsonString(type.pszUnit) + "}";
    }
    return strJson + "]";
}

std::string SamplesJson(const std::vector<CWebSample>& samples) {
    std::string strJson;
    // An estimate per sample that spares most of the regrowth on a long backfill; longer rows
    // still fit, as the string grows when it must.
    strJson.reserve(2 + samples.size() * 36);
    strJson += "[";
    for (size_t i = 0; i < samples.size(); ++i) {
        // The bits travel as hex: the page reads the exact double from them, NaN payloads included.
        strJson += (i == 0 ? "[" : ",[") + std::to_string(samples[i].m_iType) + "," +
                   std::to_string(samples[i].m_dwTick) + ",\"" + BitsHex(samples[i].m_qwBits) + "\"]";
    }
    return strJson + "]";
}

// Per type and interval: type, first tick, count, the sum's bits.
std::string SumsJson(const std::vector<CWebSum>& sums) {
    std::string strJson = "[";
    for (size_t i = 0; i < sums.size(); ++i) {
        uint64_t qwBits = 0;
        // Copies the double's bytes unchanged, so the sum travels exactly, as the samples do: 1.0
        // gives the bits 0x3FF0000000000000. A decimal text could lose digits.
        std::memcpy(&qwBits, &sums[i].m_dSum, sizeof(qwBits));
        strJson += (i == 0 ? "[" : ",[") + std::to_string(sums[i].m_iType) + "," +
                   std::to_string(sums[i].m_dwFirstTick) + "," + std::to_string(sums[i].m_dwCount) + ",\"" +
                   BitsHex(qwBits) + "\"]";
    }
    return strJson + "]";
}

std::string TurnsJson(const std::vector<CWebHealthTurn>& turns) {
    std::string strJson = "[";
    for (size_t i = 0; i < turns.size(); ++i) {
        // Uses the same "index", "healthy" and "since" names as the sensors list, but a turn's
        // health is known, so there is no null here.
        strJson += (i == 0 ? "{\"index\":" : ",{\"index\":") + std::to_string(turns[i].m_iIndex) +
                   ",\"healthy\":" + (turns[i].m_bHealthy ? "true" : "false") +
                   ",\"since\":" + Seconds(turns[i].m_dSeconds) + "}";
    }
    return strJson + "]";
}

// What only the backfill carries.
std::string BackfillJson(const CWebValues& values) {
    // Starts with a comma because it continues an object that is already open, and leaves the
    // closing brace to WebMessageJson. A negative age stands for none and becomes null, while an
    // age of 0 is written as "0.000".
    return ",\"types\":" + TypesJson() + ",\"health_turns\":" + TurnsJson(values.m_turns) +
           ",\"newest_age\":" +
           (values.m_dNewestAge < 0 ? std::string("null") : Seconds(values.m_dNewestAge));
}

} // namespace

std::string WebMessageJson(const CWebStatus& status, const CWebViewCounts& counts, const CWebValues& values) {
    // "backfill" tells the page whether the extra fields at the end are there; in an ordinary
    // update they are absent, not null. The samples and sums are present in both kinds, as empty
    // lists when there are none.
    return "{\"seconds\":" + Seconds(status.m_dSeconds) + ",\"records\":" + Number(status.m_qwRecords) +
           ",\"frames\":" + Number(status.m_qwFrames) +
           ",\"valid_frames\":" + Number(status.m_qwValidFrames) +
           ",\"parameter_updates\":" + Number(status.m_qwParameterUpdates) +
           ",\"parameter_drops\":" + Number(status.m_qwParameterDrops) +
           ",\"view_drops\":" + Number(counts.m_qwDroppedUpdates) +
           ",\"forgotten\":" + Number(counts.m_qwForgotten) + ",\"refused\":" + Number(counts.m_qwRefused) +
           ",\"ready\":" + ReadyJson(status.m_ready) + ",\"losses\":" + LossesJson(status.m_losses) +
           ",\"sharers\":" + SharersJson(status) + ",\"sensors\":" + SensorsJson(status.m_sensors) +
           ",\"end\":" + EndJson(status.m_end) + ",\"backfill\":" + (values.m_bBackfill ? "true" : "false") +
           ",\"samples\":" + SamplesJson(values.m_samples) + ",\"sums\":" + SumsJson(values.m_sums) +
           (values.m_bBackfill ? BackfillJson(values) : "") + "}";
}

std::string WebEvent(const std::string& strJson) {
    // The blank line ends the event. strJson must hold no raw line break, since the text after one
    // would no longer belong to the "data:" line.
    return "data: " + strJson + "\n\n";
}
