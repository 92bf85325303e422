// Arbitrary bytes as a record file: read, then appended to. Besides memory faults it stops when the reader
// breaks its promises: the items it hands out must cover the file from the first entry on, in order and
// without overlap; its work must stay within the bound per candidate; appending must keep every whole entry
// that read before and add the new ones after them, and a file it refuses must stay as it was.
#include "platform/afx/Failure.h"
#include "tools/recordfile/RecordFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "RecordFileFuzz: %s\n", pszWhat);
        std::abort();
    }
}

// In memory where the machine has a tmpfs: the file system, not the reader, would otherwise take most of
// each input's time. Removed when the fuzzer ends.
class CScratchFile {
public:
    CScratchFile() {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", error)
                                                 ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path();
        m_strPath =
            (folder / ("velunor-record-fuzz-" + std::to_string(std::random_device{}()) + ".vrec")).string();
    }
    ~CScratchFile() {
        std::error_code error;
        std::filesystem::remove(m_strPath, error);
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

const std::string& Path() {
    static const CScratchFile file;
    return file.Path();
}

struct CRead {
    bool m_bRead = false;
    bool m_bHeaderDamaged = false;
    std::vector<CFileItem> m_whole; // runs, records and unknown entries
    std::vector<CFileItem> m_all;
};

CRead ReadAll(uint64_t qwSize) {
    CRead read;
    try {
        CRecordFileReader reader(Path());
        read.m_bRead = true;
        read.m_bHeaderDamaged = reader.HeaderDamaged();
        CFileItem item;
        uint64_t qwCandidates = 0;
        while (reader.Next(item)) {
            Require(item.m_qwLength > 0, "an item of no bytes");
            Require(read.m_all.empty() ||
                        item.m_qwOffset == read.m_all.back().m_qwOffset + read.m_all.back().m_qwLength,
                    "items do not follow one another");
            Require(item.m_qwOffset + item.m_qwLength <= qwSize, "an item past the end");
            if (item.m_eKind == CFileItem::kDamaged || item.m_eKind == CFileItem::kTorn) {
                qwCandidates += item.m_qwLength;
            } else {
                read.m_whole.push_back(item);
            }
            read.m_all.push_back(item);
        }
        Require(read.m_all.empty() || read.m_all.back().m_qwOffset + read.m_all.back().m_qwLength == qwSize,
                "the items stop short of the end");
        // Each candidate checksums at most one entry of the largest type; whole entries once each.
        const uint64_t qwPerCandidate = RecordFile::kEntryHeadSize + RecordFile::kMaxOtherBody;
        Require(reader.BytesChecksummed() <= (qwCandidates + read.m_all.size() + 1) * qwPerCandidate,
                "more checksummed than the bound");
        Require(reader.BytesRead() <=
                    3 * qwSize + (qwCandidates + read.m_all.size() + 1) * (qwPerCandidate + 16),
                "more read than the bound");
    } catch (const CFailure&) {
        Require(!read.m_bRead, "a failure after the header was accepted");
    }
    return read;
}

bool SameEntry(const CFileItem& a, const CFileItem& b) {
    return a.m_eKind == b.m_eKind && a.m_wType == b.m_wType && a.m_qwOffset == b.m_qwOffset &&
           a.m_qwLength == b.m_qwLength && a.m_record.m_bytes == b.m_record.m_bytes &&
           a.m_run.m_strAddress == b.m_run.m_strAddress;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    {
        std::ofstream file(Path(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(pbyInput), static_cast<std::streamsize>(nSize));
    }
    const CRead before = ReadAll(nSize);

    bool bAppended = false;
    try {
        CRecordFileWriter writer(Path());
        bAppended = true;
        Require(nSize == 0 || (before.m_bRead && !before.m_bHeaderDamaged),
                "appended to a file it should refuse");
        CRunHeader run;
        run.m_strToolVersion = "fuzz";
        run.m_strAddress = "127.0.0.1";
        run.m_qwRunId = 5;
        writer.WriteRun(run);
        CSavedRecord record;
        record.m_qwRunId = 5;
        record.m_bytes.assign(pbyInput, pbyInput + (nSize < 300 ? nSize : 300));
        writer.WriteRecord(record);
    } catch (const CFailure&) {
        Require(!bAppended, "a write failed");
    }
    const uint64_t qwSize = std::filesystem::file_size(Path());
    if (!bAppended) {
        Require(qwSize == nSize, "a refused file was changed");
        return 0;
    }
    const CRead after = ReadAll(qwSize);
    Require(after.m_bRead, "the appended file does not read");
    Require(after.m_whole.size() == before.m_whole.size() + 2, "appending lost or gained whole entries");
    for (size_t i = 0; i < before.m_whole.size(); ++i) {
        Require(SameEntry(before.m_whole[i], after.m_whole[i]), "appending changed a whole entry");
    }
    Require(after.m_whole.back().m_eKind == CFileItem::kRecord &&
                after.m_whole.back().m_record.m_qwRunId ==
                    (after.m_whole[after.m_whole.size() - 2].m_run.m_qwRunId),
            "the new record does not follow its run");
    for (const CFileItem& item : after.m_all) {
        Require(item.m_eKind != CFileItem::kTorn, "a torn tail after appending");
    }
    return 0;
}
