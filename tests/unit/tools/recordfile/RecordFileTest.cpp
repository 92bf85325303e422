// The record file: written by the saver that velunor-host --save uses, read back whole, after a crash up
// to the last whole entry, around damage, and appended to; its records checked and exported the module's way.
#include "tools/recordfile/RecordFile.h"
#include "link/ByteOrder.h"
#include "platform/afx/Failure.h"
#include "tests/helpers/Frames.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/recordfile/Crc32.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleModel.h"
#include "tools/velunor-records/RecordView.h"
#include "tools/velunor-records/RecordsReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Numbered simulator frames of one kind, sequence numbers from dwFirst on.
std::vector<Bytes> SimulatorFrames(DWORD dwKind, DWORD dwFirst, DWORD dwCount) {
    std::vector<Bytes> frames;
    vehicle::CVehicleModel model(7);
    for (DWORD i = 0; i < dwCount; ++i) {
        vehicle::FrameHeader header;
        header.dwSequence = dwFirst + i;
        header.dwKind = dwKind;
        header.dwTimeMs = (dwFirst + i) * 10;
        model.AdvanceTo((dwFirst + i) / 100.0);
        Bytes frame;
        if (dwKind == 1) {
            vehicle::BuildKind1Frame(frame, header, model.Values());
        } else {
            vehicle::BuildKind2Frame(frame, header, model.Values());
        }
        frames.push_back(frame);
    }
    return frames;
}

// Three records: kind-1 frames #0..#24, kind-2 frames #0..#4, kind-1 frames #25..#49.
std::vector<Bytes> ThreeRecords() {
    return {ExpectedRecord(SimulatorFrames(1, 0, 25), 1000, 0),
            ExpectedRecord(SimulatorFrames(2, 0, 5), 1050, 1),
            ExpectedRecord(SimulatorFrames(1, 25, 25), 1250, 0)};
}

CRunHeader RunOf(const char* pszAddress) {
    CRunHeader run;
    run.m_strToolVersion = "velunor-host 2.0.0";
    run.m_strAddress = pszAddress;
    run.m_dwPort = 3100;
    return run;
}

class RecordFileTest : public ::testing::Test {
public:
    void SetUp() override {
        m_path =
            fs::temp_directory_path() /
            ("velunor-records-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vrec");
        fs::remove(m_path);
    }
    void TearDown() override { fs::remove(m_path); }

    // Saves the records in one run; gives each entry's offset (the run's entry first).
    std::vector<uint64_t> Save(const std::vector<Bytes>& records, const char* pszAddress = "127.0.0.1") {
        {
            CRecordSaver saver(m_path.string(), RunOf(pszAddress));
            for (size_t i = 0; i < records.size(); ++i) {
                saver.Save(static_cast<int>(i % 2), 1000 + static_cast<uint32_t>(i), records[i].data(),
                           records[i].size());
            }
        }
        std::vector<uint64_t> offsets;
        CRecordFileReader reader(m_path.string());
        CFileItem item;
        while (reader.Next(item)) {
            offsets.push_back(item.m_qwOffset);
        }
        return offsets;
    }

    void Poke(uint64_t qwOffset, unsigned char byXor) {
        std::fstream file(m_path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(qwOffset));
        const int iByte = file.get();
        file.seekp(static_cast<std::streamoff>(qwOffset));
        file.put(static_cast<char>(iByte ^ byXor));
    }

    fs::path m_path;
};

TEST(RecordFileCrc, MatchesTheStandardCheckValue) {
    const unsigned char byText[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0xCBF43926u, Crc32(byText, sizeof(byText)));
    EXPECT_EQ(0xCBF43926u, Crc32(byText + 4, 5, Crc32(byText, 4))); // in pieces
}

TEST_F(RecordFileTest, ReadsBackWholeTornDamagedAndAppendedFiles) {
    const std::vector<Bytes> records = ThreeRecords();
    // Offsets: [0] the run's entry, [1..3] the records. Offsets of the file's end are taken at the time.
    struct Case {
        const char* pszLegend;
        std::function<void(RecordFileTest&, const std::vector<uint64_t>&)> fnDamage;
        bool bAppend;                 // a second run with the first record again after the damage
        std::vector<size_t> expected; // which records read back, in order (3: the appended one)
        std::vector<CFileItem::EKind> unreadable;
        uint64_t qwCutBytes; // what the append cut off
    };
    const std::vector<Case> cases = {
        {"whole", [](RecordFileTest&, const std::vector<uint64_t>&) {}, false, {0, 1, 2}, {}, 0},
        {"a crash inside the last record's bytes: read up to the record before",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { fs::resize_file(t.m_path, o[3] + 100); },
         false,
         {0, 1},
         {CFileItem::kTorn},
         0},
        {"a crash inside the last entry's head",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { fs::resize_file(t.m_path, o[3] + 5); },
         false,
         {0, 1},
         {CFileItem::kTorn},
         0},
        {"a flipped byte in the middle record: the records around it read",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { t.Poke(o[2] + 200, 0x40); },
         false,
         {0, 2},
         {CFileItem::kDamaged},
         0},
        {"a damaged length field that points past the end: not taken for a torn tail",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { t.Poke(o[2] + 10, 0x07); },
         false,
         {0, 2},
         {CFileItem::kDamaged},
         0},
        {"a damaged sync word",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { t.Poke(o[2], 0xFF); },
         false,
         {0, 2},
         {CFileItem::kDamaged},
         0},
        {"appended to after a crash: the torn tail is cut, every whole entry stays",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { fs::resize_file(t.m_path, o[3] + 100); },
         true,
         {0, 1, 3},
         {},
         100},
        {"appended to after damage in the middle: the damage stays, so does everything after it",
         [](RecordFileTest& t, const std::vector<uint64_t>& o) { t.Poke(o[2] + 200, 0x40); },
         true,
         {0, 2, 3},
         {CFileItem::kDamaged},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        fs::remove(m_path);
        const std::vector<uint64_t> offsets = Save(records);
        ASSERT_EQ(4u, offsets.size());
        c.fnDamage(*this, offsets);
        uint64_t qwCut = 0;
        if (c.bAppend) {
            CRecordSaver saver(m_path.string(), RunOf("10.0.0.2"));
            qwCut = saver.CutBytes();
            saver.Save(5, 77, records[0].data(), records[0].size());
        }
        EXPECT_EQ(c.qwCutBytes, qwCut);
        const CFileContents contents = ReadRecordFile(m_path.string());
        ASSERT_EQ(c.expected.size(), contents.m_records.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const CSavedRecord& record = contents.m_records[i].m_record;
            const size_t nWhich = c.expected[i];
            EXPECT_EQ(records[nWhich < 3 ? nWhich : 0], record.m_bytes) << "record " << i;
            EXPECT_EQ(nWhich < 3 ? static_cast<int>(nWhich % 2) : 5, record.m_iSensor);
            EXPECT_EQ(nWhich < 3 ? 1000 + nWhich : 77u, record.m_dwTick);
            EXPECT_EQ(nWhich < 3 ? nWhich : 0u, record.m_dwNumber);
            EXPECT_TRUE(contents.m_records[i].m_problems.empty());
            EXPECT_NE(0u, record.m_qwWallMicros);
        }
        ASSERT_EQ(c.unreadable.size(), contents.m_unreadable.size());
        // The unreadable part is the entry of the record that did not read back, and only that: a damaged
        // entry ends where the next whole one begins.
        size_t nLost = 0;
        while (std::find(c.expected.begin(), c.expected.end(), nLost) != c.expected.end()) {
            ++nLost;
        }
        for (size_t i = 0; i < c.unreadable.size(); ++i) {
            const CFileItem& item = contents.m_unreadable[i];
            EXPECT_EQ(c.unreadable[i], item.m_eKind);
            EXPECT_EQ(offsets[1 + nLost], item.m_qwOffset);
            if (item.m_eKind == CFileItem::kDamaged) {
                EXPECT_EQ(offsets[2 + nLost], item.m_qwOffset + item.m_qwLength);
            }
        }
        ASSERT_EQ(c.bAppend ? 2u : 1u, contents.m_runs.size());
        EXPECT_EQ("127.0.0.1", contents.m_runs[0].m_run.m_strAddress);
        EXPECT_EQ(3100u, contents.m_runs[0].m_run.m_dwPort);
        EXPECT_EQ("velunor-host 2.0.0", contents.m_runs[0].m_run.m_strToolVersion);
        if (c.bAppend) {
            EXPECT_EQ("10.0.0.2", contents.m_runs[1].m_run.m_strAddress);
            EXPECT_EQ(1u, contents.m_records.back().m_nRun);
        }
    }
}

// Sets the four bytes at nAt so that the CRC-32 of the bytes is dwWanted; false when no four bytes there
// can. A CRC over bytes of a fixed length is affine in their bits: the 32 bits are solved for over GF(2).
bool SteerCrc(std::vector<unsigned char>& bytes, size_t nAt, uint32_t dwWanted) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(nAt),
              bytes.begin() + static_cast<std::ptrdiff_t>(nAt + 4), 0);
    const uint32_t dwBase = Crc32(bytes.data(), bytes.size());
    uint32_t dwBasis[32] = {},
             dwMade[32] = {}; // by leading bit: a change of the CRC, and the bits that make it
    for (unsigned uBit = 0; uBit < 32; ++uBit) {
        bytes[nAt + uBit / 8] = static_cast<unsigned char>(1u << (uBit % 8));
        uint32_t dwChange = Crc32(bytes.data(), bytes.size()) ^ dwBase, dwBits = 1u << uBit;
        bytes[nAt + uBit / 8] = 0;
        for (int iLead = 31; iLead >= 0 && dwChange != 0; --iLead) {
            if ((dwChange >> iLead & 1u) == 0) {
                continue;
            }
            if (dwBasis[iLead] == 0) {
                dwBasis[iLead] = dwChange;
                dwMade[iLead] = dwBits;
                break;
            }
            dwChange ^= dwBasis[iLead];
            dwBits ^= dwMade[iLead];
        }
    }
    uint32_t dwRest = dwWanted ^ dwBase, dwPatch = 0;
    for (int iLead = 31; iLead >= 0; --iLead) {
        if ((dwRest >> iLead & 1u) != 0) {
            dwRest ^= dwBasis[iLead];
            dwPatch ^= dwMade[iLead];
        }
    }
    StoreLe32(bytes.data() + nAt, dwPatch);
    return dwRest == 0;
}

// Damage near the end of a file that begins an entry (of a type no reader knows) whose length runs exactly
// to the end of the record written next. With its CRC steered to the one that record ends with, the
// appended bytes would complete it: a reader would take it whole and skip the records inside it. The
// writer puts a byte before the record, which reads as one damaged byte; with the CRC left alone it has
// no reason to.
TEST_F(RecordFileTest, AppendsNoBytesThatWouldCompleteAnEntryBegunInDamage) {
    const std::vector<Bytes> records = ThreeRecords();
    CSavedRecord next;
    next.m_iSensor = 1;
    next.m_dwTick = 4242;
    next.m_dwNumber = 1;
    next.m_qwRunId = 9;
    next.m_bytes = records[1];
    const std::vector<unsigned char> appended = EncodeRecord(next);
    for (const bool bSteered : {true, false}) {
        SCOPED_TRACE(bSteered ? "the CRC steered" : "the CRC left alone");
        fs::remove(m_path);
        // The file header, a run, a damaged stretch, a whole record.
        std::vector<unsigned char> file = EncodeFileHeader();
        const std::vector<unsigned char> run = EncodeRun(RunOf("127.0.0.1"));
        file.insert(file.end(), run.begin(), run.end());
        const uint64_t qwDamage = file.size();
        const char szJunk[] = "damage..";
        file.insert(file.end(), szJunk, szJunk + 8);
        const size_t nOpen = file.size();
        file.insert(file.end(), RecordFile::kSync, RecordFile::kSync + 4);
        file.insert(file.end(), {9, 0, 0, 0, 0, 0, 0, 0}); // type 9, no flags, length below
        file.insert(file.end(), 4, 0);                     // the bytes that steer its CRC
        const uint64_t qwRecord = file.size();
        CSavedRecord last;
        last.m_bytes = records[0];
        const std::vector<unsigned char> whole = EncodeRecord(last);
        file.insert(file.end(), whole.begin(), whole.end());
        const uint64_t qwEnd = file.size();
        const uint32_t dwBody =
            static_cast<uint32_t>(qwEnd + appended.size() - nOpen - RecordFile::kEntryOverhead);
        StoreLe32(file.data() + nOpen + 8, dwBody);
        if (bSteered) {
            // What its CRC covers: its head from the type on, its body in the file, the record but its CRC.
            std::vector<unsigned char> covered(file.begin() + static_cast<std::ptrdiff_t>(nOpen + 4),
                                               file.end());
            covered.insert(covered.end(), appended.begin(), appended.end() - 4);
            ASSERT_TRUE(SteerCrc(covered, 8, LoadLe32(appended.data() + appended.size() - 4)));
            std::copy(covered.begin() + 8, covered.begin() + 12,
                      file.begin() + static_cast<std::ptrdiff_t>(nOpen + 12));
        }
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        {
            CRecordFileWriter writer(m_path.string());
            writer.WriteRecord(next);
        }
        const uint64_t qwFiller = bSteered ? 1 : 0;
        EXPECT_EQ(qwEnd + qwFiller + appended.size(), fs::file_size(m_path));
        struct Item {
            CFileItem::EKind eKind;
            uint64_t qwOffset;
            uint64_t qwLength;
        };
        std::vector<Item> expected = {{CFileItem::kRun, RecordFile::kFileHeaderSize, run.size()},
                                      {CFileItem::kDamaged, qwDamage, qwRecord - qwDamage},
                                      {CFileItem::kRecord, qwRecord, whole.size()}};
        if (bSteered) {
            expected.push_back({CFileItem::kDamaged, qwEnd, 1});
        }
        expected.push_back({CFileItem::kRecord, qwEnd + qwFiller, appended.size()});
        CRecordFileReader reader(m_path.string());
        CFileItem item;
        for (const Item& want : expected) {
            ASSERT_TRUE(reader.Next(item));
            EXPECT_EQ(want.eKind, item.m_eKind);
            EXPECT_EQ(want.qwOffset, item.m_qwOffset);
            EXPECT_EQ(want.qwLength, item.m_qwLength);
        }
        EXPECT_EQ(records[1], item.m_record.m_bytes);
        EXPECT_EQ(4242u, item.m_record.m_dwTick);
        EXPECT_FALSE(reader.Next(item));
    }
}

TEST_F(RecordFileTest, RefusesToAppendToAFileThatIsNoRecordFile) {
    std::ofstream(m_path) << "some notes that are no record file\n";
    EXPECT_THROW(CRecordSaver(m_path.string(), RunOf("127.0.0.1")), CFailure);
    std::ifstream file(m_path);
    std::string strLine;
    std::getline(file, strLine);
    EXPECT_EQ("some notes that are no record file", strLine); // untouched
}

TEST_F(RecordFileTest, AFileAnotherProgramChangesWhileSavingFailsTheNextSaveAndIsLeftAsItWas) {
    const std::vector<Bytes> records = ThreeRecords();
    const fs::path moved = fs::path(m_path).concat(".moved");
    const auto bytesOf = [](const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* pszLegend;
        // Changes the file behind the saver; false when the system refuses to (Windows moves no open file).
        std::function<bool(const fs::path& path, const fs::path& moved, uint64_t qwSecond)> fnChange;
        const char* pszError;
        const char* pszAtPath; // what the path holds after a move (the saved file is the moved one)
        size_t nIntact;        // the records of the first run that still read
    };
    const auto move = [](const fs::path& path, const fs::path& moved) {
        std::error_code error;
        fs::rename(path, moved, error);
        return !error;
    };
    const std::vector<Case> cases = {
        {"cut inside the second record",
         [](const fs::path& path, const fs::path&, uint64_t qwSecond) {
             fs::resize_file(path, qwSecond + 100);
             return true;
         },
         "was cut short by another program", nullptr, 1},
        {"cut to nothing",
         [](const fs::path& path, const fs::path&, uint64_t) {
             fs::resize_file(path, 0);
             return true;
         },
         "was cut short by another program", nullptr, 0},
        {"written to by another program",
         [](const fs::path& path, const fs::path&, uint64_t) {
             std::ofstream(path, std::ios::app | std::ios::binary) << "a note";
             return true;
         },
         "was written to by another program", nullptr, 2},
        {"moved away and another file put in its place",
         [move](const fs::path& path, const fs::path& moved, uint64_t) {
             if (!move(path, moved)) {
                 return false;
             }
             std::ofstream(path, std::ios::binary) << "another file";
             return true;
         },
         "is another file now", "another file", 2},
        {"moved away",
         [move](const fs::path& path, const fs::path& moved, uint64_t) { return move(path, moved); },
         "can no longer be found or examined", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        fs::remove(m_path);
        fs::remove(moved);
        std::string strAtChange;
        {
            CRecordSaver saver(m_path.string(), RunOf("127.0.0.1"));
            saver.Save(0, 1000, records[0].data(), records[0].size());
            const uint64_t qwSecond = fs::file_size(m_path);
            saver.Save(1, 1001, records[1].data(), records[1].size());
            if (!c.fnChange(m_path, moved, qwSecond)) {
                // Nothing changed, so nothing is said.
                saver.Save(0, 1002, records[2].data(), records[2].size());
                EXPECT_EQ(3u, saver.Saved());
                continue;
            }
            strAtChange = bytesOf(c.pszAtPath != nullptr ? moved : m_path);
            for (const char* pszError : {c.pszError, "is no longer written to"}) {
                try {
                    saver.Save(0, 1002, records[2].data(), records[2].size());
                    ADD_FAILURE() << "saved into a file that was changed behind the saver's back";
                } catch (const CFailure& failure) {
                    EXPECT_NE(nullptr, std::strstr(failure.Text(), pszError)) << failure.Text();
                }
            }
            EXPECT_EQ(2u, saver.Saved());
        }
        const fs::path saved = c.pszAtPath != nullptr ? moved : m_path;
        EXPECT_TRUE(strAtChange == bytesOf(saved)) << "the saved file changed after the change";
        if (c.pszAtPath != nullptr) {
            EXPECT_EQ(c.pszAtPath, bytesOf(m_path));
        }
        // As it was left, the file reads up to what is whole in it, and a later run appends to it.
        {
            CRecordSaver later(saved.string(), RunOf("10.0.0.2"));
            later.Save(5, 77, records[2].data(), records[2].size());
        }
        const CFileContents contents = ReadRecordFile(saved.string());
        EXPECT_FALSE(contents.m_bHeaderDamaged);
        EXPECT_TRUE(contents.m_unreadable.empty());
        ASSERT_EQ(c.nIntact + 1, contents.m_records.size());
        for (size_t i = 0; i < c.nIntact; ++i) {
            EXPECT_EQ(records[i], contents.m_records[i].m_record.m_bytes);
        }
        EXPECT_EQ(records[2], contents.m_records.back().m_record.m_bytes);
        EXPECT_EQ("10.0.0.2", contents.m_runs.back().m_run.m_strAddress);
    }
    fs::remove(moved);
}

TEST(RecordCheck, FindsEveryWayARecordDiffersFromTheModules) {
    const Bytes sound = ThreeRecords()[0];
    struct Case {
        const char* pszLegend;
        std::function<void(Bytes&)> fnChange;
        const char* pszProblem; // "" for a sound record
    };
    const std::vector<Case> cases = {
        {"as the module made it", [](Bytes&) {}, ""},
        {"a frame's payload changed", [](Bytes& r) { r[104 + 3 * 128 + 60] ^= 1; },
         "frame 3 (#3): checksum wrong"},
        {"the size field", [](Bytes& r) { PutU32(r, 8, 3309); }, "size field 3309, but Load gave 3308 bytes"},
        {"the end word", [](Bytes& r) { r[r.size() - 1] = 1; }, "the end word is not 0"},
        {"the frame count", [](Bytes& r) { PutU32(r, 76, 24); },
         "24 frames of 128 bytes do not make a record"},
        {"a kind-2 batcher kind over kind-1 frames", [](Bytes& r) { PutU32(r, 84, 1); },
         "frame 0 (#0): a kind-1 frame in a kind-2 batch"},
        {"cut short", [](Bytes& r) { r.resize(100); }, "shorter than a record's header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        Bytes record = sound;
        c.fnChange(record);
        const std::vector<std::string> problems = CheckRecord(record);
        if (*c.pszProblem == '\0') {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        bool bFound = false;
        for (const std::string& strProblem : problems) {
            bFound = bFound || strProblem.find(c.pszProblem) != std::string::npos;
        }
        EXPECT_TRUE(bFound) << (problems.empty() ? std::string("no problems") : problems.front());
    }
}

TEST_F(RecordFileTest, CsvHasOneRowPerFrameWithTheValuesTheModuleWouldHandTheHost) {
    const std::vector<Bytes> records = ThreeRecords();
    Save(records);
    const CFileContents contents = ReadRecordFile(m_path.string());
    const fs::path csvPath = m_path.string() + ".csv";
    std::FILE* pCsv = std::fopen(csvPath.string().c_str(), "w");
    ASSERT_NE(nullptr, pCsv);
    WriteCsv(contents, pCsv);
    std::fclose(pCsv);
    std::ifstream csv(csvPath);
    std::vector<std::vector<std::string>> rows;
    std::string strLine;
    while (std::getline(csv, strLine)) {
        std::vector<std::string> cells;
        std::stringstream line(strLine);
        std::string strCell;
        while (std::getline(line, strCell, ',')) {
            cells.push_back(strCell);
        }
        if (!strLine.empty() && strLine.back() == ',') {
            cells.push_back("");
        }
        rows.push_back(cells);
    }
    csv.close();
    fs::remove(csvPath);
    ASSERT_EQ(1u + 55u, rows.size());
    const std::vector<std::string> header = {"record",     "tick",     "sensor", "kind",  "sequence",
                                             "vehicle_ms", "checksum", "type0",  "type1", "type2",
                                             "type4",      "type6",    "type7",  "run",   "fetched"};
    EXPECT_EQ(header, rows[0]);
    // Row 4: record 0, kind-1 frame #3; its values read straight from the frame's bytes.
    const Bytes frame3 = SimulatorFrames(1, 0, 25)[3];
    const std::vector<std::string>& row = rows[4];
    ASSERT_EQ(15u, row.size());
    EXPECT_EQ("1", row[13]);
    // The fetch time: ISO 8601, UTC, to the microsecond.
    EXPECT_EQ(FormatWallClock(contents.m_records[0].m_record.m_qwWallMicros), row[14]);
    EXPECT_EQ(27u, row[14].size());
    EXPECT_EQ('Z', row[14].back());
    EXPECT_EQ((std::vector<std::string>{"0", "1000", "0", "1", "3", "30", "ok", ""}),
              std::vector<std::string>(row.begin(), row.begin() + 8));
    EXPECT_EQ(static_cast<double>(vehicle::GetSingle(frame3.data() + vehicle::kSpeedOffset)),
              std::stod(row[8]));
    EXPECT_EQ(vehicle::GetDouble(frame3.data() + vehicle::kOdometerOffset), std::stod(row[9]));
    EXPECT_EQ(static_cast<double>(vehicle::GetSingle(frame3.data() + vehicle::kEngineOffset)),
              std::stod(row[10]));
    // Row 26: record 1, the first kind-2 frame, sensor 1: the outside temperature only.
    const Bytes kind2 = SimulatorFrames(2, 0, 1)[0];
    EXPECT_EQ("1", rows[26][2]);
    EXPECT_EQ("2", rows[26][3]);
    EXPECT_EQ(static_cast<double>(vehicle::GetSingle(kind2.data() + vehicle::kOutsideOffset)),
              std::stod(rows[26][7]));
    EXPECT_EQ("", rows[26][8]);
}

TEST_F(RecordFileTest, TheReaderSaysWhereATruncatedFileEndsAndFailsOnOtherFiles) {
    const std::vector<uint64_t> offsets = Save(ThreeRecords());
    fs::resize_file(m_path, offsets[3] + 100);
    const std::string strProgram = CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                        CChildProcess::ProgramName("velunor-records"));
    struct Case {
        const char* pszLegend;
        std::string strArguments;
        int iStatus;
        const char* pszLine; // a line that must begin so
    };
    const std::vector<Case> cases = {
        {"a torn file reads up to its last whole record", CChildProcess::Quote(m_path.string()), 1,
         "torn       the file ends inside an entry: 100 byte(s) from byte"},
        {"its records are listed", CChildProcess::Quote(m_path.string()), 1,
         "record     #1 sensor 1: kind-2 batch, 5 frames, 748 bytes, tick 1001"},
        {"the summary", CChildProcess::Quote(m_path.string()), 1,
         "summary    1 run(s), 2 record(s) (2 sound), 30 frame(s), 0 missing by their numbers; 1 unreadable"},
        {"no record file", CChildProcess::Quote(strProgram.substr(1, strProgram.size() - 2)) + " 2>&1", 2,
         "velunor-records: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        CChildProcess child;
        ASSERT_TRUE(child.Start(strProgram + " " + c.strArguments));
        std::string strLine;
        bool bFound = false;
        while (child.ReadLine(strLine)) {
            bFound = bFound || strLine.rfind(c.pszLine, 0) == 0;
        }
        EXPECT_EQ(c.iStatus, child.Wait());
        EXPECT_TRUE(bFound);
    }
}

// A file asked for takes the listing's place: one line says what was written, after the file's problems
// (which still make the status 1); --quiet adds the summary.
TEST_F(RecordFileTest, TheCsvAndThePlotReplaceTheListing) {
    const std::vector<uint64_t> offsets = Save(ThreeRecords());
    const std::string strProgram = CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                        CChildProcess::ProgramName("velunor-records"));
    const std::string strFile = CChildProcess::Quote(m_path.string());
    const fs::path csvPath = m_path.string() + ".csv";
    const fs::path pngPath = m_path.string() + ".png";
    const std::string strCsv = " --csv " + CChildProcess::Quote(csvPath.string());
    const bool bGnuplot = CChildProcess::Run({"gnuplot", "--version"}) != CChildProcess::kNotFound;
    struct Case {
        const char* pszLegend;
        std::string strArguments;
        bool bTorn; // the file cut inside its last record first
        int iStatus;
        std::vector<std::string> lineStarts; // every line, in order
    };
    const std::vector<Case> cases = {
        {"the CSV alone", strCsv, false, 0, {"csv        wrote 55 row(s) to "}},
        {"with --quiet, the summary too", strCsv + " --quiet", false, 0, {"summary    1 run(s)", "csv "}},
        {"the plot", " --plot " + CChildProcess::Quote(pngPath.string()), false, 0, {"plot       wrote "}},
        {"the problems are still said",
         strCsv,
         true,
         1,
         {"torn       the file ends inside", "csv        wrote 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        if (c.strArguments.find("--plot") != std::string::npos && !bGnuplot) {
            continue; // gnuplot-nox is not installed here (scripts/deps.sh installs it)
        }
        if (c.bTorn) {
            fs::resize_file(m_path, offsets[3] + 100);
        }
        CChildProcess child;
        ASSERT_TRUE(child.Start(strProgram + " " + strFile + c.strArguments));
        std::vector<std::string> lines;
        for (std::string strLine; child.ReadLine(strLine);) {
            lines.push_back(strLine);
        }
        EXPECT_EQ(c.iStatus, child.Wait());
        ASSERT_EQ(c.lineStarts.size(), lines.size()) << (lines.empty() ? "" : lines.front());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(0u, lines[i].rfind(c.lineStarts[i], 0)) << lines[i];
        }
    }
    std::ifstream csv(csvPath);
    EXPECT_EQ(31, std::count(std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>(), '\n'))
        << "the header and the 30 frames that the cut file holds";
    csv.close();
    fs::remove(csvPath);
    fs::remove(pngPath);
}

TEST_F(RecordFileTest, PlotsWithGnuplot) {
    Save(ThreeRecords());
    const CFileContents contents = ReadRecordFile(m_path.string());
    const fs::path png = m_path.string() + ".png";
    std::string strError;
    if (CChildProcess::Run({"gnuplot", "--version"}) == CChildProcess::kNotFound) {
        GTEST_SKIP()
            << "gnuplot is not installed (scripts/deps.sh installs gnuplot-nox): the plot is not tested";
    }
    ASSERT_TRUE(DrawPlot(contents, {1, 0}, png.string(), strError)) << strError;
    std::ifstream file(png, std::ios::binary);
    char byMagic[8] = {};
    file.read(byMagic, 8);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), std::string(byMagic, 8));
    file.close();
    fs::remove(png);
}

} // namespace
