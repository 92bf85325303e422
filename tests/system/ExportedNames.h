// The names that a library file exports, read from the file itself: an ELF shared object's dynamic symbols
// that it defines, or a 32-bit Windows DLL's export names. Only what the module's two builds produce.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace exported_names {

typedef std::vector<unsigned char> FileBytes;

// Little-endian fields, 0 past the end of the file: a damaged file gives no names, never a crash.
inline uint64_t Field(const FileBytes& file, uint64_t qwOffset, unsigned nWidth) {
    if (qwOffset > file.size() || file.size() - qwOffset < nWidth) {
        return 0;
    }
    uint64_t qwValue = 0;
    for (unsigned i = 0; i < nWidth; ++i) {
        qwValue |= static_cast<uint64_t>(file[qwOffset + i]) << (8 * i);
    }
    return qwValue;
}

inline std::string Text(const FileBytes& file, uint64_t qwOffset) {
    std::string strText;
    for (uint64_t i = qwOffset; i < file.size() && file[i] != 0; ++i) {
        strText += static_cast<char>(file[i]);
    }
    return strText;
}

// ELF64: the dynamic symbol table's defined global and weak symbols of default or protected visibility.
inline std::set<std::string> ElfNames(const FileBytes& file) {
    std::set<std::string> names;
    const uint64_t qwSections = Field(file, 0x28, 8);
    const uint64_t qwEntrySize = Field(file, 0x3A, 2), qwCount = Field(file, 0x3C, 2);
    for (uint64_t i = 0; i < qwCount; ++i) {
        const uint64_t qwHeader = qwSections + i * qwEntrySize;
        if (Field(file, qwHeader + 4, 4) != 11) { // SHT_DYNSYM
            continue;
        }
        const uint64_t qwStrings =
            Field(file, qwSections + Field(file, qwHeader + 40, 4) * qwEntrySize + 24, 8);
        const uint64_t qwTable = Field(file, qwHeader + 24, 8), qwSize = Field(file, qwHeader + 32, 8);
        const uint64_t qwSymbolSize = Field(file, qwHeader + 56, 8);
        for (uint64_t qwAt = qwTable; qwSymbolSize != 0 && qwAt + qwSymbolSize <= qwTable + qwSize;
             qwAt += qwSymbolSize) {
            const unsigned nBinding = static_cast<unsigned>(Field(file, qwAt + 4, 1) >> 4);
            const unsigned nVisibility = static_cast<unsigned>(Field(file, qwAt + 5, 1) & 3);
            const bool bDefined = Field(file, qwAt + 6, 2) != 0;
            if (bDefined && (nBinding == 1 || nBinding == 2) && (nVisibility == 0 || nVisibility == 3)) {
                names.insert(Text(file, qwStrings + Field(file, qwAt, 4)));
            }
        }
    }
    return names;
}

// PE32: the export directory's name table.
inline std::set<std::string> PeNames(const FileBytes& file) {
    std::set<std::string> names;
    const uint64_t qwPe = Field(file, 0x3C, 4);
    const uint64_t qwSections = Field(file, qwPe + 6, 2);
    const uint64_t qwOptional = qwPe + 24;
    const uint64_t qwSectionTable = qwOptional + Field(file, qwPe + 20, 2);
    // A relative virtual address to its place in the file, through the section that holds it.
    const auto FileOffset = [&](uint64_t qwRva) -> uint64_t {
        for (uint64_t i = 0; i < qwSections; ++i) {
            const uint64_t qwSection = qwSectionTable + i * 40;
            const uint64_t qwStart = Field(file, qwSection + 12, 4),
                           qwLength = Field(file, qwSection + 16, 4);
            if (qwRva >= qwStart && qwRva < qwStart + qwLength) {
                return qwRva - qwStart + Field(file, qwSection + 20, 4);
            }
        }
        return file.size();
    };
    const uint64_t qwExports = Field(file, qwOptional + 96, 4); // data directory 0 of a PE32 image
    if (qwExports == 0) {
        return names;
    }
    const uint64_t qwDirectory = FileOffset(qwExports);
    const uint64_t qwNames = Field(file, qwDirectory + 24, 4);
    const uint64_t qwNameTable = FileOffset(Field(file, qwDirectory + 32, 4));
    for (uint64_t i = 0; i < qwNames; ++i) {
        names.insert(Text(file, FileOffset(Field(file, qwNameTable + 4 * i, 4))));
    }
    return names;
}

} // namespace exported_names

// The exported names, or an empty set when the file cannot be read or is neither an ELF64 shared object
// nor a PE32 DLL.
inline std::set<std::string> ExportedNames(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    const exported_names::FileBytes file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (file.size() > 4 &&
        std::memcmp(file.data(),
                    "\x7F"
                    "ELF",
                    4) == 0 &&
        file[4] == 2) {
        return exported_names::ElfNames(file);
    }
    if (file.size() > 2 && file[0] == 'M' && file[1] == 'Z' &&
        exported_names::Field(file, exported_names::Field(file, 0x3C, 4), 4) == 0x4550 &&
        exported_names::Field(file, exported_names::Field(file, 0x3C, 4) + 24, 2) == 0x10B) {
        return exported_names::PeNames(file);
    }
    return {};
}
