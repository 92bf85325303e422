// The hand-over of parameter updates from the module's receive thread to the writer: exact bits, drops
// counted when the writer falls behind, and --parameters changes.
#include "tools/velunor-host/ParameterRing.h"
#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/ParameterWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// An entry whose value bytes are the pattern, written as bytes: a double load could quiet a signalling
// NaN before the code under test sees it.
tagCRITICALPARAMENTRY EntryWithBits(int iType, uint64_t qwBits, DWORD dwTick = 7) {
    tagCRITICALPARAMENTRY entry;
    // Zeroed first, so that padding and whatever is not set below are the same in all entries.
    std::memset(&entry, 0, sizeof(entry));
    entry.nType = iType;
    entry.dwTick = dwTick;
    std::memcpy(&entry.dValue, &qwBits, sizeof(qwBits));
    return entry;
}

// Sixteen lower-case digits with leading zeros, the form both outputs show the bits in: 1 gives
// "0000000000000001". The cast is there because uint64_t need not be the unsigned long long that
// %llx takes.
std::string Hex(uint64_t qwBits) {
    char szHex[24];
    std::snprintf(szHex, sizeof(szHex), "%016llx", static_cast<unsigned long long>(qwBits));
    return szHex;
}

} // namespace

TEST(ParameterRing, KeepsEveryBitOfTheValuesAndShowsThem) {
    struct Row {
        const char* pszLegend;
        uint64_t qwBits;
        const char* pszJsonValue;
        const char* pszText; // in the readable output
    };
    // The NaN rows differ in the top fraction bit: clear in 7ff0deadbeef0001 (signalling), set in
    // 7ff8000000000123 (quiet). JSON has no NaN or infinity, so their value is null and only the
    // bits field tells them apart. Finite values are shortest round-trip digits in JSON but seven
    // significant digits in the text, hence 5e-324 against 4.940656e-324.
    const Row rows[] = {
        {"signalling NaN", 0x7ff0deadbeef0001ull, "null", "nan (bits 7ff0deadbeef0001)"},
        {"signalling NaN, negative", 0xfff0deadbeef0001ull, "null", "nan (bits fff0deadbeef0001)"},
        {"quiet NaN with a payload", 0x7ff8000000000123ull, "null", "nan (bits 7ff8000000000123)"},
        {"quiet NaN, negative", 0xfff8000000000000ull, "null", "nan (bits fff8000000000000)"},
        {"infinity", 0x7ff0000000000000ull, "null", "inf"},
        {"minus infinity", 0xfff0000000000000ull, "null", "-inf"},
        {"minus zero", 0x8000000000000000ull, "-0", "-0"},
        {"the smallest subnormal", 0x0000000000000001ull, "5e-324", "4.940656e-324"},
        {"the largest subnormal, negative", 0x800fffffffffffffull, "-2.225073858507201e-308",
         "-2.225074e-308"},
        {"one", 0x3ff0000000000000ull, "1", "1"},
    };
    // One ring of 4 serves all ten rows, each pushed and popped in turn, so slots that were
    // already read must take new updates without traces of the old.
    CParameterRing ring(4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        const tagCRITICALPARAMENTRY entry = EntryWithBits(2, row.qwBits);
        // The update's tick is 9 and the entry's own is 7, so mixing up the two would show below.
        ring.Push(&entry, 1, 9);
        CParameterEvent event;
        ASSERT_TRUE(ring.Pop(event));
        ASSERT_EQ(1u, event.Count());
        EXPECT_EQ(9u, event.Tick());
        EXPECT_EQ(2, event.Entry(0).m_iType);
        EXPECT_EQ(7u, event.Entry(0).m_dwTick);
        // Compared as integers: as doubles a NaN would not equal itself, and -0 would pass for 0.
        EXPECT_EQ(row.qwBits, event.Entry(0).m_qwBits);

        std::vector<std::string> json;
        std::unique_ptr<CHostOutput> pJson =
            CHostOutput::Create(true, [&json](const std::string& strLine) { json.push_back(strLine); });
        pJson->Parameters(event);
        // The JSON line is looked for only after a flush, whereas the readable line below must be
        // there as soon as Parameters returns.
        pJson->FlushParameters();
        ASSERT_EQ(1u, json.size());
        // The search runs on into the bits field, so the value must match to its end: 1 would not
        // pass for 1.5.
        EXPECT_NE(std::string::npos, json[0].find(std::string("\"value\":") + row.pszJsonValue +
                                                  ",\"bits\":\"" + Hex(row.qwBits) + "\""))
            << json[0];

        std::vector<std::string> text;
        std::unique_ptr<CHostOutput> pText =
            CHostOutput::Create(false, [&text](const std::string& strLine) { text.push_back(strLine); });
        pText->Parameters(event);
        ASSERT_EQ(1u, text.size());
        EXPECT_NE(std::string::npos, text[0].find(std::string("type 2 = ") + row.pszText)) << text[0];
    }
}

TEST(ParameterRing, DropsAndCountsWhatDoesNotFit) {
    CParameterRing ring(3);
    const tagCRITICALPARAMENTRY entry = EntryWithBits(1, 0x4000000000000000ull);
    for (DWORD i = 0; i < 5; ++i) {
        ring.Push(&entry, 1, i);
    }
    // Of ticks 0 to 4, the first three fill the ring and 3 and 4 find no room. Seen counts those
    // two as well, so what was kept is Seen less Dropped: 5 - 2 = 3.
    EXPECT_EQ(5u, ring.Seen());
    EXPECT_EQ(2u, ring.Dropped());
    CParameterEvent event;
    for (DWORD i = 0; i < 3; ++i) {
        ASSERT_TRUE(ring.Pop(event));
        EXPECT_EQ(i, event.Tick()) << "the oldest first; the latest ones were dropped";
    }
    EXPECT_FALSE(ring.Pop(event));
    ring.Push(&entry, 1, 99);
    ASSERT_TRUE(ring.Pop(event)) << "room again once read";

    // More entries than a slot holds: cut, and counted.
    const std::vector<tagCRITICALPARAMENTRY> many(CParameterEvent::kMaxEntries + 1, entry);
    ring.Push(many.data(), static_cast<DWORD>(many.size()), 100);
    ASSERT_TRUE(ring.Pop(event));
    EXPECT_EQ(static_cast<DWORD>(CParameterEvent::kMaxEntries), event.Count());
    EXPECT_EQ(1u, ring.Cut());
}

TEST(ParameterWriter, ShowsEveryUpdateOnlyTheChangesOrNone) {
    struct Row {
        const char* pszLegend;
        EParameterReport eReport;
        std::vector<std::string> expected; // the entries' bits of each event written, types 1 and 2
    };
    // Three updates: type 1 stays, type 2 changes in the second and stays in the third.
    const Row rows[] = {
        {"every",
         EParameterReport::kEvery,
         {"3ff0000000000000 4000000000000000", "3ff0000000000000 7ff0deadbeef0001",
          "3ff0000000000000 7ff0deadbeef0001"}},
        {"changes", EParameterReport::kChanges, {"3ff0000000000000 4000000000000000", "7ff0deadbeef0001"}},
        {"none", EParameterReport::kNone, {}},
    };
    // The second and third values are the same NaN. Under kChanges the third update must give no
    // line, which holds only if values are compared by their bits: as doubles, a NaN differs from
    // itself and would be reported again.
    const uint64_t aqwType2[] = {0x4000000000000000ull, 0x7ff0deadbeef0001ull, 0x7ff0deadbeef0001ull};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        std::vector<std::string> lines;
        std::unique_ptr<CHostOutput> pJson =
            CHostOutput::Create(true, [&lines](const std::string& strLine) { lines.push_back(strLine); });
        // Declared after the output it refers to, and so destroyed before it.
        CParameterWriter writer(*pJson, row.eReport);
        ASSERT_TRUE(writer.Start());
        for (const uint64_t qwType2 : aqwType2) {
            const tagCRITICALPARAMENTRY entries[] = {EntryWithBits(1, 0x3ff0000000000000ull),
                                                     EntryWithBits(2, qwType2)};
            writer.Observe(entries, 2, 5);
        }
        // Stop comes before the lines are read: they are written on the writer's thread, and by
        // its return all three updates must have been handled, with no flush by the caller.
        writer.Stop();
        // Updates count as seen even under kNone, where no line is written.
        EXPECT_EQ(3u, writer.Seen());
        EXPECT_EQ(0u, writer.Dropped());
        // An assertion, not an expectation, as the loop below indexes row.expected by the line's
        // number.
        ASSERT_EQ(row.expected.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string strBits;
            for (size_t nAt = lines[i].find("\"bits\":\""); nAt != std::string::npos;
                 nAt = lines[i].find("\"bits\":\"", nAt + 1)) {
                // The searched text "bits":" is 8 characters long and 16 digits follow it. A line
                // with two entries gives two groups joined by a space, one with only the changed
                // entry a single group.
                strBits += (strBits.empty() ? "" : " ") + lines[i].substr(nAt + 8, 16);
            }
            EXPECT_EQ(row.expected[i], strBits) << lines[i];
        }
    }
}

// Readers compare the JSON parameters lines as text: every byte is fixed, whatever builds them.
TEST(ParameterWriter, JsonParametersLineHasItsExactBytes) {
    std::vector<std::string> lines;
    std::unique_ptr<CHostOutput> pJson =
        CHostOutput::Create(true, [&lines](const std::string& strLine) { lines.push_back(strLine); });
    // The ends of the formatting: the largest DWORD as a tick, which must stay unsigned, a
    // negative type, a 15-digit whole number written without an exponent, and 1e300, which comes
    // out as 1e+300.
    const tagCRITICALPARAMENTRY entries[] = {
        EntryWithBits(1, 0x4069000000000000ull, 4294967295u), // 200
        EntryWithBits(-2, 0x8000000000000000ull, 0),          // -0
        EntryWithBits(3, 0x3ff8000000000000ull, 7),           // 1.5
        EntryWithBits(4, 0xc2dc12218377de40ull, 8),           // -123456789012345
        EntryWithBits(5, 0x7e37e43c8800759cull, 9),           // 1e300
        EntryWithBits(6, 0x7ff0000000000001ull, 10),          // a signalling NaN
    };
    CParameterEvent event;
    ASSERT_TRUE(event.Assign(entries, 6, 1234));
    pJson->Parameters(event);
    // The same event is filled again before the flush, so Parameters must have finished with its
    // contents on return. With a count of 0, none of the six earlier entries may remain.
    ASSERT_TRUE(event.Assign(entries, 0, 5));
    pJson->Parameters(event);
    pJson->FlushParameters();

    ASSERT_EQ(2u, lines.size());
    // Each line ends with the wall clock, ,"time":"2026-12-25T18:45:27.123456Z"}: compared apart.
    for (std::string& strLine : lines) {
        const size_t nTime = strLine.rfind(",\"time\":\"");
        ASSERT_NE(std::string::npos, nTime) << strLine;
        // The 38 characters are 9 for ,"time":" then 27 for the time with six decimals and its Z,
        // and 2 for the closing quote and brace.
        EXPECT_EQ(nTime + 38, strLine.size()) << strLine;
        EXPECT_EQ("Z\"}", strLine.substr(strLine.size() - 3)) << strLine;
        // The cut takes the line's closing brace along with the time, so it is put back.
        strLine = strLine.substr(0, nTime) + "}";
    }
    EXPECT_EQ("{\"event\":\"parameters\",\"tick\":1234,\"entries\":["
              "{\"type\":1,\"tick\":4294967295,\"value\":200,\"bits\":\"4069000000000000\"},"
              "{\"type\":-2,\"tick\":0,\"value\":-0,\"bits\":\"8000000000000000\"},"
              "{\"type\":3,\"tick\":7,\"value\":1.5,\"bits\":\"3ff8000000000000\"},"
              "{\"type\":4,\"tick\":8,\"value\":-123456789012345,\"bits\":\"c2dc12218377de40\"},"
              "{\"type\":5,\"tick\":9,\"value\":1e+300,\"bits\":\"7e37e43c8800759c\"},"
              "{\"type\":6,\"tick\":10,\"value\":null,\"bits\":\"7ff0000000000001\"}]}",
              lines[0]);
    // An update without entries still gives a line, with an empty list.
    EXPECT_EQ("{\"event\":\"parameters\",\"tick\":5,\"entries\":[]}", lines[1]);
}
