// A temporary file name that no other test process running at the same time uses: several builds' test
// runs share one temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

inline std::string UniqueTempPath(const std::string& strStem, const std::string& strSuffix) {
    static const std::string strRun = std::to_string(std::random_device{}()) + "-";
    static unsigned uCount = 0;
    return ::testing::TempDir() + strStem + "-" + strRun + std::to_string(uCount++) + strSuffix;
}
