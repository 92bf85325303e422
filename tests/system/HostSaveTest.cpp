// velunor-host --save, run as a user runs it: every record it fetches lands in the record file, a second
// run appends to it, and a file that a crash cut short is cut back to its last whole entry first.
#include "tests/system/HostFixture.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/recordfile/RecordFile.h"
#include "tools/velunor-records/RecordView.h"
#include "tools/velunor-records/RecordsContents.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class HostSave : public CModuleTest {
protected:
    void SetUp() override {
        CModuleTest::SetUp();
        ASSERT_TRUE(WriteModuleSettings(Settings()));
        m_file = fs::temp_directory_path() / ("velunor-host-save-" + std::to_string(m_wPort) + ".vrec");
        fs::remove(m_file);
    }
    void TearDown() override {
        fs::remove(m_file);
        CModuleTest::TearDown();
    }

    // Runs the tool to its end with the simulated vehicle; its lines, standard error included.
    std::vector<std::string> Run(int iCount) {
        CChildProcess child;
        EXPECT_TRUE(child.Start(CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                     CChildProcess::ProgramName("velunor-host")) +
                                " --simulate --rate 500 --jsonl --count " + std::to_string(iCount) +
                                " --save " + CChildProcess::Quote(m_file.string()) + " 2>&1"));
        std::vector<std::string> lines;
        std::string strLine;
        while (child.ReadLine(strLine)) {
            lines.push_back(strLine);
        }
        EXPECT_EQ(0, child.Wait());
        return lines;
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& strPart) {
        for (const std::string& strLine : lines) {
            if (strLine.find(strPart) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fs::path m_file;
};

TEST_F(HostSave, EveryFetchedRecordIsSavedAndALaterRunAppends) {
    const std::vector<std::string> first = Run(6);
    ASSERT_TRUE(Has(first, "\"event\":\"exit\",\"records\":6")) << (first.empty() ? "" : first.back());
    // A crash in the middle of the last entry.
    fs::resize_file(m_file, fs::file_size(m_file) - 50);
    const std::vector<std::string> second = Run(4);
    EXPECT_TRUE(Has(second, "velunor-host: " + m_file.string() + " ended inside an entry"));
    EXPECT_TRUE(Has(second, "\"event\":\"exit\",\"records\":4"));

    const CFileContents contents = ReadRecordFile(m_file.string());
    EXPECT_TRUE(contents.m_unreadable.empty());
    ASSERT_EQ(2u, contents.m_runs.size());
    for (const CLoadedRun& loaded : contents.m_runs) {
        const CRunHeader& run = loaded.m_run;
        EXPECT_TRUE(loaded.m_bEntryRead);
        EXPECT_NE(0u, run.m_qwRunId);
        EXPECT_EQ(m_wPort, run.m_dwPort);
        EXPECT_EQ("127.0.0.1", run.m_strAddress);
        EXPECT_EQ(0u, run.m_strToolVersion.find("velunor-host "));
    }
    ASSERT_EQ(5u + 4u, contents.m_records.size());
    uint64_t qwLastFetch = 0;
    for (size_t i = 0; i < contents.m_records.size(); ++i) {
        const CLoadedRecord& loaded = contents.m_records[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(i < 5 ? 0u : 1u, loaded.m_nRun);
        EXPECT_EQ(i < 5 ? i : i - 5, loaded.m_record.m_dwNumber);
        EXPECT_EQ(0, loaded.m_record.m_iSensor);
        EXPECT_TRUE(loaded.m_problems.empty()) << loaded.m_problems.front();
        const CRecordInfo info =
            ReadRecordInfo(loaded.m_record.m_bytes.data(), loaded.m_record.m_bytes.size());
        EXPECT_EQ(info.m_dwTick, loaded.m_record.m_dwTick); // Load's tick is the first frame's
        EXPECT_GE(loaded.m_record.m_qwWallMicros, qwLastFetch);
        qwLastFetch = loaded.m_record.m_qwWallMicros;
    }
}

TEST_F(HostSave, ASecondWriterOnAFileInUseIsRefused) {
    // The first writer: as another velunor-host --save would hold it.
    CRecordFileWriter first(m_file.string());
    CChildProcess child;
    ASSERT_TRUE(child.Start(CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                 CChildProcess::ProgramName("velunor-host")) +
                            " --simulate --rate 500 --jsonl --count 2 --save " +
                            CChildProcess::Quote(m_file.string()) + " 2>&1"));
    std::vector<std::string> lines;
    std::string strLine;
    while (child.ReadLine(strLine)) {
        lines.push_back(strLine);
    }
    EXPECT_NE(0, child.Wait());
    EXPECT_TRUE(Has(lines, "is in use: another writer (a velunor-host --save) is appending to it"))
        << (lines.empty() ? "" : lines.front());
    EXPECT_EQ(16u, fs::file_size(m_file)); // the first writer's header alone
}

} // namespace
