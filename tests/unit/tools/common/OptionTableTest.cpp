// The strict number readers under every tool's options.
#include "tools/common/OptionTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Each reader must take or refuse the text as a whole. They differ on a leading minus: ReadSigned
// takes it, the unsigned and real readers refuse it, even in -0. A plus is refused by all three.
TEST(OptionTable, ReadsNumbersStrictly) {
    struct Row {
        const char* pszLegend;
        const char* pszText;
        bool bUnsigned; // ReadUnsigned up to UINT64_MAX
        bool bSigned;   // ReadSigned over the whole of int64
        bool bReal;
    };
    const Row rows[] = {
        {"plain digits", "42", true, true, true},
        {"leading zeros", "007", true, true, true},
        {"the largest unsigned", "18446744073709551615", true, false, true},
        {"one beyond it", "18446744073709551616", false, false, true},
        {"the smallest signed", "-9223372036854775808", false, true, false},
        {"one below it", "-9223372036854775809", false, false, false},
        {"minus zero", "-0", false, true, false},
        {"a plus sign", "+5", false, false, false},
        {"a space before", " 5", false, false, false},
        {"a space after", "5 ", false, false, false},
        {"hex", "0x10", false, false, false},
        {"empty", "", false, false, false},
        {"a lone minus", "-", false, false, false},
        {"a fraction", "2.5", false, false, true},
        {"no digit before the point", ".5", false, false, true},
        {"no digit after it", "5.", false, false, true},
        {"a point alone", ".", false, false, false},
        {"an exponent", "2e4", false, false, true},
        {"a signed exponent", "2.5E-3", false, false, true},
        {"a dangling exponent", "2e", false, false, false},
        {"an exponent alone", "e5", false, false, false},
        {"beyond a double", "1e400", false, false, false},
        {"infinity", "inf", false, false, false},
        {"not a number", "nan", false, false, false},
        {"a comma for a point", "2,5", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        uint64_t qwValue = 0;
        int64_t llValue = 0;
        double dValue = 0;
        // The limits span each type's full range, so a refusal comes from the syntax or from
        // overflow, not from a narrower limit.
        EXPECT_EQ(row.bUnsigned, ReadUnsigned(row.pszText, UINT64_MAX, qwValue));
        EXPECT_EQ(row.bSigned, ReadSigned(row.pszText, INT64_MIN, INT64_MAX, llValue));
        EXPECT_EQ(row.bReal, ReadReal(row.pszText, dValue));
    }
    // The rows check acceptance alone, so values are checked here. INT64_MIN is the awkward one:
    // its magnitude, 9223372036854775808, does not fit in int64_t, so parsing the digits as
    // positive and negating them would overflow.
    int64_t llValue = 0;
    ASSERT_TRUE(ReadSigned("-9223372036854775808", INT64_MIN, INT64_MAX, llValue));
    EXPECT_EQ(INT64_MIN, llValue);
    EXPECT_FALSE(ReadSigned("-1", 0, 10, llValue)) << "a negative number outside the range";
    EXPECT_FALSE(ReadSigned("11", 0, 10, llValue));
    double dValue = 0;
    ASSERT_TRUE(ReadReal("2.5E-3", dValue));
    // The exact comparison needs a reader that rounds to the same double as the compiler does for
    // the literal.
    EXPECT_EQ(0.0025, dValue);
}
