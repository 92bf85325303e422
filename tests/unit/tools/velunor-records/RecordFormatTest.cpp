// The record file's format at its edges: both versions, a damaged header, another version, entries of
// unknown types, records of interleaved runs, one writer at a time, and work bounded by the file's size.
#include "link/ByteOrder.h"
#include "platform/afx/Failure.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/TempPath.h"
#include "tools/recordfile/Crc32.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/velunor-records/RecordsReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

typedef std::vector<unsigned char> Blob;

Blob Cat(std::initializer_list<Blob> parts) {
    Blob all;
    for (const Blob& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

CRunHeader RunEntry(uint64_t qwId, const std::string& strTool = "velunor-host 2.0.0") {
    CRunHeader run;
    run.m_strToolVersion = strTool;
    run.m_strAddress = "127.0.0.1";
    run.m_dwPort = 3100;
    run.m_qwWallMicros = 1766000000000000ull + qwId;
    run.m_qwRunId = qwId;
    return run;
}

CSavedRecord Record(uint64_t qwRunId, uint32_t dwNumber) {
    CSavedRecord record;
    record.m_qwRunId = qwRunId;
    record.m_dwNumber = dwNumber;
    record.m_dwTick = 100 + dwNumber;
    record.m_qwWallMicros = 1766000000000000ull + dwNumber;
    std::vector<Bytes> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(MakeKind2Frame(0x01, static_cast<float>(dwNumber * 5 + i)));
    }
    record.m_bytes = ExpectedRecord(frames, record.m_dwTick, 1);
    return record;
}

// A whole entry of a type this reader does not know.
Blob Unknown(uint16_t wType, size_t nLength) {
    Blob entry = {'V',
                  'L',
                  'N',
                  'E',
                  static_cast<unsigned char>(wType),
                  static_cast<unsigned char>(wType >> 8),
                  0,
                  0,
                  static_cast<unsigned char>(nLength),
                  static_cast<unsigned char>(nLength >> 8),
                  0,
                  0};
    entry.resize(entry.size() + nLength, 0x5A);
    const uint32_t dwCrc = Crc32(entry.data() + 4, entry.size() - 4);
    for (int i = 0; i < 4; ++i) {
        entry.push_back(static_cast<unsigned char>(dwCrc >> (8 * i)));
    }
    return entry;
}

class RecordFormat : public ::testing::Test {
protected:
    void SetUp() override { m_strPath = UniqueTempPath("velunor-format", ".vrec"); }
    void TearDown() override { fs::remove(m_strPath); }
    void Write(const Blob& bytes) {
        std::ofstream file(m_strPath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Listing(const CFileContents& contents) {
        const std::string strOut = m_strPath + ".txt";
        std::FILE* pOut = std::fopen(strOut.c_str(), "w");
        PrintListing(contents, false, EListing::kFull, pOut);
        std::fclose(pOut);
        std::string strText;
        {
            std::ifstream file(strOut); // closed before the file goes: Windows refuses to remove an open file
            strText.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }
        fs::remove(strOut);
        return strText;
    }
    std::string m_strPath;
};

TEST_F(RecordFormat, ReadsBothVersionsDamagedHeadersUnknownTypesAndInterleavedRuns) {
    Blob damagedHeader = EncodeFileHeader();
    damagedHeader[13] ^= 0x01; // one bit of its CRC
    Blob otherVersion = EncodeFileHeader(1);
    otherVersion[8] = 9; // a changed version byte: the CRC no longer holds either
    Blob longHeader = EncodeFileHeader();
    longHeader[10] = 0x37; // a header size of 2,359 bytes, its CRC made to hold
    longHeader[11] = 0x09;
    StoreLe32(longHeader.data() + 12, Crc32(longHeader.data(), 12));
    struct Case {
        const char* pszLegend;
        Blob bytes;
        std::vector<size_t> runOfRecord;   // each record's run, in file order
        std::vector<size_t> recordsPerRun; // per run
        size_t nUnknown;
        bool bHeaderDamaged;
        const char* pszListed; // a text the listing holds
    };
    const std::vector<Case> cases = {
        {"today's version 1 file: records belong to the run before them",
         Cat({EncodeFileHeader(1), EncodeRun(RunEntry(0), 1), EncodeRecord(Record(0, 0), 1),
              EncodeRun(RunEntry(0), 1), EncodeRecord(Record(0, 0), 1), EncodeRecord(Record(0, 1), 1)}),
         {0, 1, 1},
         {1, 2},
         0,
         false,
         "run        2: velunor-host 2.0.0, address 127.0.0.1, port 3100, started "
         "2025-12-17T19:33:20.000000Z, "
         "2 record(s)"},
        {"two writers' entries interleaved: each record goes to the run it names; a run without records is "
         "listed",
         Cat({EncodeFileHeader(), EncodeRun(RunEntry(11)), EncodeRun(RunEntry(22)),
              EncodeRecord(Record(11, 0)), EncodeRecord(Record(22, 0)), EncodeRecord(Record(11, 1)),
              EncodeRun(RunEntry(33))}),
         {0, 1, 0},
         {2, 1, 0},
         0,
         false,
         "record     #1 (run 1) sensor 0"},
        {"a record whose run entry was lost: a stand-in run",
         Cat({EncodeFileHeader(), EncodeRecord(Record(44, 0)), EncodeRun(RunEntry(11)),
              EncodeRecord(Record(44, 1))}),
         {0, 0},
         {2, 0},
         0,
         false,
         "run        1: (its run entry is unreadable), 2 record(s)"},
        {"one flipped bit in the header's CRC: said, and every entry read",
         Cat({damagedHeader, EncodeRun(RunEntry(11)), EncodeRecord(Record(11, 0)),
              EncodeRecord(Record(11, 1))}),
         {0, 0},
         {2},
         0,
         true,
         "damaged    the file header (bytes 0..15) is damaged"},
        {"a changed version byte",
         Cat({otherVersion, EncodeRun(RunEntry(0), 1), EncodeRecord(Record(0, 0), 1)}),
         {0},
         {1},
         0,
         true,
         "damaged    the file header"},
        {"a sound CRC over a header longer than the file: damaged, not a file whose entries are hidden",
         Cat({longHeader, EncodeRun(RunEntry(11)), EncodeRecord(Record(11, 0))}),
         {0},
         {1},
         0,
         true,
         "damaged    the file header"},
        {"an entry of a later type, whole, is kept, listed and skipped, at the end too",
         Cat({EncodeFileHeader(), EncodeRun(RunEntry(11)), Unknown(9, 40), EncodeRecord(Record(11, 0)),
              Unknown(7, 3)}),
         {0},
         {1},
         2,
         false,
         "unknown    bytes "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        Write(c.bytes);
        const CFileContents contents = ReadRecordFile(m_strPath);
        EXPECT_TRUE(contents.m_unreadable.empty());
        EXPECT_EQ(c.nUnknown, contents.m_unknown.size());
        EXPECT_EQ(c.bHeaderDamaged, contents.m_bHeaderDamaged);
        ASSERT_EQ(c.runOfRecord.size(), contents.m_records.size());
        for (size_t i = 0; i < c.runOfRecord.size(); ++i) {
            EXPECT_EQ(c.runOfRecord[i], contents.m_records[i].m_nRun) << "record " << i;
            EXPECT_TRUE(contents.m_records[i].m_problems.empty());
        }
        ASSERT_EQ(c.recordsPerRun.size(), contents.m_runs.size());
        for (size_t i = 0; i < c.recordsPerRun.size(); ++i) {
            EXPECT_EQ(c.recordsPerRun[i], contents.m_runs[i].m_nRecords) << "run " << i;
        }
        const std::string strListing = Listing(contents);
        EXPECT_NE(std::string::npos, strListing.find(c.pszListed)) << strListing;
        for (size_t i = 0; i < c.recordsPerRun.size(); ++i) {
            EXPECT_NE(std::string::npos, strListing.find("run        " + std::to_string(i + 1) + ": "))
                << strListing;
        }
    }
}

TEST_F(RecordFormat, RefusesWhatItCannotReadAndNamesTheVersion) {
    Blob later = EncodeFileHeader(7);
    struct Case {
        const char* pszLegend;
        Blob bytes;
        const char* pszText;
    };
    const std::vector<Case> cases = {
        {"a later version, sound header", Cat({later, EncodeRun(RunEntry(1))}),
         "is a record file of format version 7; this reader reads 1 to 2"},
        {"text", Blob{'n', 'o', 't', 'e', 's', '\n'},
         "is not a record file (no record file header, and no whole entry)"},
        {"a header alone, damaged", Blob(16, 0),
         "is not a record file (no record file header, and no whole entry)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        Write(c.bytes);
        try {
            CRecordFileReader reader(m_strPath);
            ADD_FAILURE() << "read";
        } catch (const CFailure& failure) {
            EXPECT_STREQ(c.pszText, failure.Text());
        }
    }
}

TEST_F(RecordFormat, AppendingCutsOnlyATornTailKeepsTheVersionAndAllowsOneWriter) {
    // A version 1 file ending in an entry of an unknown type: nothing of it is cut, and the new run is
    // written the way the file's version has it.
    const Blob unknown = Unknown(5, 20);
    Write(Cat({EncodeFileHeader(1), EncodeRun(RunEntry(0), 1), EncodeRecord(Record(0, 0), 1), unknown}));
    const uint64_t qwBefore = fs::file_size(m_strPath);
    {
        CRecordSaver saver(m_strPath, RunEntry(0));
        EXPECT_EQ(0u, saver.CutBytes());
        const CSavedRecord record = Record(0, 1);
        saver.Save(0, 7, record.m_bytes.data(), record.m_bytes.size());
        // A second writer while the first holds the file.
        try {
            CRecordFileWriter second(m_strPath);
            ADD_FAILURE() << "a second writer was let in";
        } catch (const CFailure& failure) {
            EXPECT_EQ(0, std::strncmp("is in use: another writer", failure.Text(), 25)) << failure.Text();
        }
    }
    EXPECT_GT(fs::file_size(m_strPath), qwBefore);
    CFileContents contents = ReadRecordFile(m_strPath);
    EXPECT_EQ(1u, contents.m_wFormatVersion);
    EXPECT_EQ(1u, contents.m_unknown.size());
    ASSERT_EQ(2u, contents.m_runs.size());
    ASSERT_EQ(2u, contents.m_records.size());
    EXPECT_EQ(1u, contents.m_records[1].m_nRun);
    EXPECT_EQ(0u, contents.m_records[1].m_record.m_qwRunId);

    // The lock went with the writer; a torn tail is cut, and only that.
    std::ofstream(m_strPath, std::ios::binary | std::ios::app) << "VLNE\x02";
    CRecordFileWriter third(m_strPath);
    EXPECT_EQ(5u, third.CutBytes());
    contents = ReadRecordFile(m_strPath);
    EXPECT_EQ(1u, contents.m_unknown.size());
    EXPECT_TRUE(contents.m_unreadable.empty());
}

TEST_F(RecordFormat, TheWorkIsBoundedByTheFilesSize) {
    // Candidates everywhere: a sync word with a record's type and a length far too long (the crafted
    // file that hung the reader), and one with a length that fits but a CRC that never holds.
    auto candidate = [](uint32_t dwLength, size_t nSpacing) {
        Blob entry = {'V', 'L', 'N', 'E', 2, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            entry.push_back(static_cast<unsigned char>(dwLength >> (8 * i)));
        }
        entry.resize(nSpacing, 0);
        return entry;
    };
    struct Case {
        const char* pszLegend;
        Blob pattern;
        size_t nRepeat;
        uint64_t qwChecksummedPerCandidate; // at most
    };
    const std::vector<Case> cases = {
        {"lengths of 0xFFFF0: none is read", candidate(0xFFFF0, 16), 20000, 0},
        {"lengths that fit: each candidate checksummed once", candidate(2000, 16), 4000, 8 + 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        Blob bytes = EncodeFileHeader();
        for (size_t i = 0; i < c.nRepeat; ++i) {
            bytes.insert(bytes.end(), c.pattern.begin(), c.pattern.end());
        }
        const Blob run = EncodeRun(RunEntry(1));
        bytes.insert(bytes.end(), run.begin(), run.end());
        Write(bytes);
        CRecordFileReader reader(m_strPath);
        CFileItem item;
        std::vector<CFileItem::EKind> kinds;
        while (reader.Next(item)) {
            kinds.push_back(item.m_eKind);
        }
        EXPECT_EQ((std::vector<CFileItem::EKind>{CFileItem::kDamaged, CFileItem::kRun}), kinds);
        const uint64_t qwSize = bytes.size();
        EXPECT_LE(reader.BytesChecksummed(), c.nRepeat * c.qwChecksummedPerCandidate + run.size());
        // Each candidate's head once, the body of each that fits once, and the file once for sync words.
        EXPECT_LE(reader.BytesRead(), 2 * qwSize + c.nRepeat * (12 + c.qwChecksummedPerCandidate));
    }
}

TEST_F(RecordFormat, TextFromTheFileReachesTheListingEscaped) {
    CRunHeader run = RunEntry(5, "velunor-host \x1b]0;owned\x07");
    run.m_strAddress = "1.2.3.4\r\nrecord     #0 forged";
    Write(Cat({EncodeFileHeader(), EncodeRun(run)}));
    const std::string strListing = Listing(ReadRecordFile(m_strPath));
    EXPECT_NE(std::string::npos,
              strListing.find("velunor-host \\x1b]0;owned\\x07, address 1.2.3.4\\x0d\\x0arecord"))
        << strListing;
    for (const char c : strListing) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    }
}

} // namespace
