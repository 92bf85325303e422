// The writers' lock on a file: one holder at a time, readers never locked out, and nothing left open.
#include "tools/os/FileLock.h"
#include "tests/helpers/OpenHandles.h"
#include "tests/helpers/TempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Contents(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FileLock, OneHolderAtATimeWhileReadersReadAndTheLockGoesWithItsHolder) {
    const std::string strPath = UniqueTempPath("file-lock", ".dat");
    const std::string strOther = UniqueTempPath("file-lock-other", ".dat");
    std::ofstream(strPath, std::ios::binary) << "kept bytes";
    std::string strError;
    {
        CFileLock first;
        ASSERT_EQ(CFileLock::kLocked, first.TryLock(strPath, strError)) << strError;
        EXPECT_EQ("kept bytes", Contents(strPath)) << "a reader was locked out";
        CFileLock second;
        EXPECT_EQ(CFileLock::kInUse, second.TryLock(strPath, strError));
        // Taking another file gives the first one up.
        ASSERT_EQ(CFileLock::kLocked, first.TryLock(strOther, strError)) << strError;
        EXPECT_EQ(CFileLock::kLocked, second.TryLock(strPath, strError)) << strError;
        EXPECT_EQ(CFileLock::kInUse, CFileLock().TryLock(strOther, strError));
    }
    EXPECT_EQ(CFileLock::kLocked, CFileLock().TryLock(strOther, strError)) << "the lock outlived its holder";
    EXPECT_EQ("kept bytes", Contents(strPath)) << "the lock changed the file";
    std::remove(strPath.c_str());
    std::remove(strOther.c_str());
}

TEST(FileLock, AFileThatCannotBeOpenedFailsWithTheSystemsReason) {
    const std::string strPath = UniqueTempPath("file-lock-no-such-folder", "") + "/file.dat";
    std::string strError;
    CFileLock lock;
    EXPECT_EQ(CFileLock::kFailed, lock.TryLock(strPath, strError));
    EXPECT_FALSE(strError.empty());
}

// Every way out of TryLock (locked, in use, failed, a lock taken again by its holder, the holder gone)
// gives back the file it opened.
TEST(FileLock, LockCyclesLeaveNoHandleOpen) {
    const std::string strPath = UniqueTempPath("file-lock-cycles", ".dat");
    const std::string strMissing = UniqueTempPath("file-lock-no-such-folder", "") + "/file.dat";
    std::string strError;
    std::size_t nBefore = 0;
    ASSERT_TRUE(CountOpenHandles(nBefore)) << "the system does not count a process's handles";
    for (int i = 0; i < 50; ++i) {
        CFileLock holder;
        ASSERT_EQ(CFileLock::kLocked, holder.TryLock(strPath, strError)) << strError;
        ASSERT_EQ(CFileLock::kLocked, holder.TryLock(strPath, strError)) << strError;
        CFileLock other;
        ASSERT_EQ(CFileLock::kInUse, other.TryLock(strPath, strError));
        ASSERT_EQ(CFileLock::kFailed, other.TryLock(strMissing, strError));
    }
    std::size_t nAfter = 0;
    ASSERT_TRUE(CountOpenHandles(nAfter));
    EXPECT_EQ(nBefore, nAfter);
    std::remove(strPath.c_str());
}
