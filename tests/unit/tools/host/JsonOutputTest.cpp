// The host tool's JSON lines, written into a list of lines instead of the standard output.
#include "tools/host/HostOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Clearing the whole structure first gives the fields not set here a fixed value of zero.
tagCRITICALPARAMENTRY Entry(int iType, double dValue, DWORD dwTick) {
    tagCRITICALPARAMENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.nType = iType;
    entry.dValue = dValue;
    entry.dwTick = dwTick;
    return entry;
}

} // namespace

// Readers compare these lines as text: every byte is fixed, whatever builds them.
TEST(JsonOutput, ParametersLineHasItsExactBytes) {
    // Declared before the output, whose callback holds a reference to it, so that it is destroyed
    // after it.
    std::vector<std::string> lines;
    std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(
        true, [&lines](const std::string& strLine) { lines.push_back(strLine); }, [](const std::string&) {});
    // Each value tries one way of writing a number: a whole one without a fraction, a negative
    // zero that keeps its sign, fifteen digits without an exponent, and a large one with it.
    // Infinity has no form in JSON, so its value becomes null and the bits alone preserve it.
    const tagCRITICALPARAMENTRY entries[] = {
        Entry(1, 200.0, 4294967295u),
        Entry(-2, -0.0, 0),
        Entry(3, 1.5, 7),
        Entry(4, -123456789012345.0, 8),
        Entry(5, 1e300, 9),
        Entry(6, std::numeric_limits<double>::infinity(), 10),
    };
    CParameterEvent event;
    // The 6 is the length of the array above and has to change with it.
    ASSERT_TRUE(event.Assign(entries, 6, 1234));
    pOutput->Parameters(event);
    CParameterEvent empty;
    // An event of no entries is valid too, and must print an empty list rather than drop the line.
    ASSERT_TRUE(empty.Assign(entries, 0, 5));
    pOutput->Parameters(empty);

    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("{\"event\":\"parameters\",\"tick\":1234,\"entries\":["
              "{\"type\":1,\"tick\":4294967295,\"value\":200,\"bits\":\"4069000000000000\"},"
              "{\"type\":-2,\"tick\":0,\"value\":-0,\"bits\":\"8000000000000000\"},"
              "{\"type\":3,\"tick\":7,\"value\":1.5,\"bits\":\"3ff8000000000000\"},"
              "{\"type\":4,\"tick\":8,\"value\":-123456789012345,\"bits\":\"c2dc12218377de40\"},"
              "{\"type\":5,\"tick\":9,\"value\":1e+300,\"bits\":\"7e37e43c8800759c\"},"
              "{\"type\":6,\"tick\":10,\"value\":null,\"bits\":\"7ff0000000000000\"}]}",
              lines[0]);
    EXPECT_EQ("{\"event\":\"parameters\",\"tick\":5,\"entries\":[]}", lines[1]);
}
