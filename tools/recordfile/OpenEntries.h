// The entries begun in a record file's damaged stretches that bytes appended to the file could complete:
// those whose length, within their type's bound, reaches past the file's end. A reader takes a whole entry
// wherever it begins, so one completed by appended bytes would swallow the whole entries inside it, the
// appended ones among them; the writer asks here before each write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class COpenEntries {
public:
    typedef std::pair<uint64_t, uint64_t> Stretch; // offset and length

    // How far before the file's end an entry can begin and still reach past it.
    static uint64_t Reach();
    // The open entries that begin in the stretches, from the file's last bytes: tail holds the file from
    // qwTailStart to its end, qwTailStart at most Reach() before the end.
    void Find(std::vector<unsigned char> tail, uint64_t qwTailStart, const std::vector<Stretch>& stretches);
    // Whether these bytes, written at the end, would complete an open entry.
    bool WouldComplete(const unsigned char* pbyData, size_t nCount) const;
    // The bytes were written at the end: the entries they closed are no longer open.
    void Appended(const unsigned char* pbyData, size_t nCount);

private:
    struct CEntry {
        uint64_t m_qwOffset;
        uint64_t m_qwEnd;
    };
    std::vector<CEntry> m_entries;
    std::vector<unsigned char> m_tail; // the file from m_qwTailStart to its end, while an entry is open
    uint64_t m_qwTailStart = 0;
};
