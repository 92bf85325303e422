// The output thread: what several threads hand it comes out whole, in each thread's order, in far fewer
// writes than pieces when the output is slow, and nothing is left behind by a drain or the end.
#include "tools/velunor-host/OutputQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What reached each stream, and in how many writes.
struct CCollected {
    std::mutex m_mutex;
    std::string m_strOut;
    std::string m_strErr;
    std::string m_strBoth; // both streams in the order written
    size_t m_nWrites = 0;
};

COutputQueue::SinkFunction SlowSink(CCollected& collected) {
    return [&collected](COutputQueue::EStream eStream, const char* pbyBytes, size_t nBytes) {
        // A slow reader: the lines that come meanwhile must wait in the queue and go in one write.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> guard(collected.m_mutex);
        (eStream == COutputQueue::kOut ? collected.m_strOut : collected.m_strErr).append(pbyBytes, nBytes);
        collected.m_strBoth.append(pbyBytes, nBytes);
        ++collected.m_nWrites;
    };
}

// Each thread's lines, "T<thread> <n>", in the order they were written.
std::map<std::string, std::vector<int>> LinesByThread(const std::string& strText) {
    std::map<std::string, std::vector<int>> byThread;
    std::istringstream lines(strText);
    std::string strThread;
    int iNumber = 0;
    while (lines >> strThread >> iNumber) {
        byThread[strThread].push_back(iNumber);
    }
    return byThread;
}

} // namespace

// Four threads put numbered lines; each thread's lines must come out whole and in its order.
void PutNumberedLines(COutputQueue& queue, int iThreads, int iLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < iThreads; ++t) {
        threads.emplace_back([&queue, t, iLines] {
            for (int i = 0; i < iLines; ++i) {
                const std::string pieces[] = {"T" + std::to_string(t), " " + std::to_string(i) + "\n"};
                queue.Put(COutputQueue::kOut, pieces, 2);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void ExpectNumberedLines(const std::string& strText, int iThreads, int iLines) {
    const auto byThread = LinesByThread(strText);
    ASSERT_EQ(static_cast<size_t>(iThreads), byThread.size());
    for (const auto& thread : byThread) {
        ASSERT_EQ(static_cast<size_t>(iLines), thread.second.size()) << thread.first;
        for (int i = 0; i < iLines; ++i) {
            ASSERT_EQ(i, thread.second[i]) << thread.first;
        }
    }
}

TEST(OutputQueue, KeepsEveryLineWholeAndInEachThreadsOrderWhileTheThreadsWaitForRoom) {
    CCollected collected;
    {
        // A small bound and a slow output: the threads wait for room again and again.
        COutputQueue queue(SlowSink(collected), 4 * 1024);
        PutNumberedLines(queue, 4, 5000);
        // Left to the end: the queue's close writes what still waits.
    }
    ExpectNumberedLines(collected.m_strOut, 4, 5000);
}

TEST(OutputQueue, WritesWhatCameWhileTheOutputWasBusyInFewWrites) {
    CCollected collected;
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    {
        // The first write waits until every line has been put: the rest waits in the queue meanwhile.
        COutputQueue queue([&](COutputQueue::EStream eStream, const char* pbyBytes, size_t nBytes) {
            std::lock_guard<std::mutex> pass(gate);
            SlowSink(collected)(eStream, pbyBytes, nBytes);
        });
        PutNumberedLines(queue, 4, 5000);
        closed.unlock();
    }
    ExpectNumberedLines(collected.m_strOut, 4, 5000);
    // 20,000 lines, some 200 KB: the first write and then blocks of 64 KiB.
    EXPECT_LE(collected.m_nWrites, 6u);
}

TEST(OutputQueue, KeepsTheOrderAcrossTheStreamsAndDrainsWhatCameBefore) {
    CCollected collected;
    COutputQueue queue(SlowSink(collected));
    std::string strExpected;
    for (int i = 0; i < 200; ++i) {
        const std::string strLine = "line " + std::to_string(i) + "\n";
        const bool bErr = i % 7 == 3;
        queue.Put(bErr ? COutputQueue::kErr : COutputQueue::kOut, strLine);
        strExpected += strLine;
    }
    queue.Drain();
    {
        std::lock_guard<std::mutex> guard(collected.m_mutex);
        EXPECT_EQ(strExpected, collected.m_strBoth);
        EXPECT_NE(std::string::npos, collected.m_strErr.find("line 3\n"));
    }
    // Once closed, a late line is written by its caller, after the rest.
    queue.Close();
    queue.Put(COutputQueue::kOut, std::string("late\n"));
    std::lock_guard<std::mutex> guard(collected.m_mutex);
    EXPECT_EQ(strExpected + "late\n", collected.m_strBoth);
}

TEST(OutputQueue, TakesAPieceLargerThanItsBoundWhole) {
    CCollected collected;
    const std::string strBig(3 * 1024, 'x');
    {
        COutputQueue queue(SlowSink(collected), 1024);
        queue.Put(COutputQueue::kOut, std::string("a\n"));
        queue.Put(COutputQueue::kOut, strBig);
        queue.Put(COutputQueue::kOut, std::string("b\n"));
    }
    EXPECT_EQ("a\n" + strBig + "b\n", collected.m_strOut);
}
