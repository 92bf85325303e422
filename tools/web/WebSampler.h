// Thins the module's parameter values to what a live chart can draw without losing what matters: per
// parameter type and per interval between two pushes it keeps the last value, the smallest and the
// largest, and the first NaN, +infinity and -infinity, each with its exact bits; and the sum and count
// of its finite values, from which the page takes a mean over its window. A person sees every spike and
// every non-finite value; the complete stream is the host tool's own output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct CWebSample {
    int m_iType = 0;
    uint32_t m_dwTick = 0; // the entry's own tick
    uint64_t m_qwBits = 0; // the double's 64-bit pattern as the module wrote it
};

// One type's finite values over one interval: their sum and count, placed by the first one's tick.
struct CWebSum {
    int m_iType = 0;
    uint32_t m_dwFirstTick = 0;
    uint32_t m_dwCount = 0;
    double m_dSum = 0; // added in the order the values came
};

class CWebSampler {
public:
    // Types beyond this many are counted, not kept: the module has six.
    enum : size_t { kMaxTypes = 64 };

    CWebSampler();

    // From one producer thread at a time; takes a short lock, never allocates.
    void Add(int iType, uint32_t dwTick, uint64_t qwBits);
    // What was kept since the last call, in the order the values came, each value once; and per type
    // with a finite value, in order of first appearance, their sum.
    void Take(std::vector<CWebSample>& samples, std::vector<CWebSum>& sums);
    // Values of types beyond kMaxTypes.
    uint64_t Refused() const;

private:
    // One kept value and when it came, to put the interval's values back in their order.
    struct CKept {
        bool m_bSet = false;
        uint64_t m_qwOrder = 0;
        CWebSample m_sample;
    };
    enum EKept { kLast, kMin, kMax, kNaN, kPlusInfinity, kMinusInfinity, kKeptCount };
    struct CInterval {
        int m_iType = 0;
        double m_dMin = 0;
        double m_dMax = 0;
        CKept m_aKept[kKeptCount];
        CWebSum m_sum;
    };

    static void Keep(CKept& kept, uint64_t qwOrder, const CWebSample& sample);

    mutable std::mutex m_mutex;
    std::vector<CInterval> m_intervals; // the open interval, by type in order of first appearance
    std::vector<CInterval> m_taken;     // Take's, kept to reuse its room
    std::vector<CKept> m_order;         // Take's, likewise
    uint64_t m_qwOrder = 0;
    uint64_t m_qwRefused = 0;
};
