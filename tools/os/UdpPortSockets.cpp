#include "tools/os/UdpPortSockets.h"
#include "platform/Platform.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <iphlpapi.h>
#else
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

void AddSharer(std::vector<CPortSharer>& sharers, uint32_t dwPid, const std::string& strName) {
    for (const CPortSharer& sharer : sharers) {
        if (sharer.m_dwPid == dwPid) {
            return;
        }
    }
    CPortSharer sharer;
    sharer.m_dwPid = dwPid;
    sharer.m_strName = strName;
    sharers.push_back(sharer);
}

} // namespace

#if !defined(_WIN32)

namespace {

struct CProcSocket {
    uint64_t m_qwInode = 0;
    uint64_t m_qwDrops = 0;
};

// Lines such as "  12: 00000000:0C1C 00000000:0000 07 00000000:00000000 00:00000000 00000000 1000 0 4711
// 2 0000000000000000 0": the local address and port, ..., the inode (10th column), ..., the drop count
// (the last column).
bool ReadProcSockets(const char* pszFile, unsigned short wPort, std::vector<CProcSocket>& sockets) {
    std::ifstream in(pszFile);
    if (!in) {
        return false;
    }
    std::string strLine;
    std::getline(in, strLine); // the heading
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::vector<std::string> columns;
        for (std::string strField; fields >> strField;) {
            columns.push_back(strField);
        }
        if (columns.size() < 11) {
            continue;
        }
        const std::string& strLocal = columns[1];
        const size_t nColon = strLocal.rfind(':');
        if (nColon == std::string::npos) {
            continue;
        }
        char* pszEnd = nullptr;
        const unsigned long ulPort = std::strtoul(strLocal.c_str() + nColon + 1, &pszEnd, 16);
        if (*pszEnd != '\0' || ulPort != wPort) {
            continue;
        }
        CProcSocket socket;
        socket.m_qwInode = std::strtoull(columns[9].c_str(), nullptr, 10);
        socket.m_qwDrops = std::strtoull(columns.back().c_str(), nullptr, 10);
        sockets.push_back(socket);
    }
    return true;
}

// The inode of a descriptor that is a socket ("socket:[4711]"), or 0.
uint64_t SocketInode(const std::string& strLink) {
    if (strLink.compare(0, 8, "socket:[") != 0) {
        return 0;
    }
    return std::strtoull(strLink.c_str() + 8, nullptr, 10);
}

std::string ReadLink(const std::string& strPath) {
    char szLink[128];
    const ssize_t nLength = readlink(strPath.c_str(), szLink, sizeof(szLink) - 1);
    return nLength > 0 ? std::string(szLink, static_cast<size_t>(nLength)) : std::string();
}

// Finds the owners of the wanted inodes among the processes' open files; those not found stay 0.
void FindOwners(std::map<uint64_t, uint32_t>& owners) {
    DIR* pProc = opendir("/proc");
    if (pProc == nullptr) {
        return;
    }
    size_t nOpen = 0;
    for (const auto& owner : owners) {
        nOpen += owner.second == 0 ? 1 : 0;
    }
    while (dirent* pEntry = readdir(pProc)) {
        if (nOpen == 0) {
            break;
        }
        char* pszEnd = nullptr;
        const unsigned long ulPid = std::strtoul(pEntry->d_name, &pszEnd, 10);
        if (*pszEnd != '\0' || ulPid == 0) {
            continue;
        }
        const std::string strFds = std::string("/proc/") + pEntry->d_name + "/fd";
        DIR* pFds = opendir(strFds.c_str()); // another user's: not readable, and the owner stays unknown
        if (pFds == nullptr) {
            continue;
        }
        while (dirent* pFd = readdir(pFds)) {
            if (pFd->d_name[0] == '.') {
                continue;
            }
            const auto it = owners.find(SocketInode(ReadLink(strFds + "/" + pFd->d_name)));
            if (it != owners.end() && it->second == 0) {
                it->second = static_cast<uint32_t>(ulPid);
                --nOpen;
            }
        }
        closedir(pFds);
    }
    closedir(pProc);
}

std::string ProgramName(uint32_t dwPid) {
    std::ifstream in("/proc/" + std::to_string(dwPid) + "/comm");
    std::string strName;
    std::getline(in, strName);
    return strName;
}

} // namespace

void CUdpPortWatch::CountBefore() {
    m_bCounted = true; // the owners of this process's sockets are always seen here
}

CPortSockets CUdpPortWatch::Look() {
    CPortSockets result;
    std::vector<CProcSocket> sockets;
    const bool bFour = ReadProcSockets("/proc/net/udp", m_wPort, sockets);
    const bool bSix = ReadProcSockets("/proc/net/udp6", m_wPort, sockets);
    if (!bFour && !bSix) {
        return result;
    }
    result.m_bKnown = true;
    // Sockets searched for before keep their owner (0: searched, not found), so that a look a second stays
    // cheap on a busy machine; only new ones are searched for.
    std::map<uint64_t, uint32_t> owners;
    bool bNew = false;
    for (const CProcSocket& socket : sockets) {
        const auto it = m_owners.find(socket.m_qwInode);
        bNew = bNew || it == m_owners.end();
        owners[socket.m_qwInode] = it != m_owners.end() ? it->second : 0;
    }
    if (bNew) {
        FindOwners(owners);
    }
    m_owners = owners;
    const uint32_t dwSelf = static_cast<uint32_t>(getpid());
    for (const auto& owner : owners) {
        if (owner.second == 0) {
            ++result.m_dwUnknownOwners;
        } else if (owner.second == dwSelf) {
            result.m_bOwnSocket = true;
        } else {
            AddSharer(result.m_sharers, owner.second, ProgramName(owner.second));
        }
    }
    // The drops of this process's sockets: what another program's queue lost is not the module's loss.
    for (const CProcSocket& socket : sockets) {
        if (owners[socket.m_qwInode] == dwSelf) {
            result.m_bDropsKnown = true;
            result.m_qwDrops += socket.m_qwDrops;
        }
    }
    return result;
}

#else

namespace {

std::string ProgramName(DWORD dwPid) {
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == nullptr) {
        return std::string();
    }
    char szPath[MAX_PATH] = {};
    DWORD dwSize = sizeof(szPath);
    const BOOL bOk = QueryFullProcessImageNameA(hProcess, 0, szPath, &dwSize);
    CloseHandle(hProcess);
    if (!bOk) {
        return std::string();
    }
    const std::string strPath(szPath, dwSize);
    const size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

} // namespace

namespace {

// The rows of the IPv4 UDP table with their owners; false when the system does not give it.
bool ReadUdpTable(std::vector<unsigned char>& table) {
    DWORD dwSize = 0;
    DWORD dwStatus = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls: try again with the size it asks for.
    for (int iTry = 0; iTry < 4 && dwStatus == ERROR_INSUFFICIENT_BUFFER; ++iTry) {
        table.resize(dwSize + 1024);
        dwSize = static_cast<DWORD>(table.size());
        dwStatus = GetExtendedUdpTable(table.data(), &dwSize, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    }
    return dwStatus == NO_ERROR;
}

bool OnPort(const MIB_UDPROW_OWNER_PID& row, unsigned short wPort) {
    return ntohs(static_cast<u_short>(row.dwLocalPort)) == wPort;
}

} // namespace

void CUdpPortWatch::CountBefore() {
    std::vector<unsigned char> table;
    if (!ReadUdpTable(table)) {
        return;
    }
    const MIB_UDPTABLE_OWNER_PID* pTable = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
    m_dwBefore = 0;
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        m_dwBefore += OnPort(pTable->table[i], m_wPort) ? 1 : 0;
    }
    m_bCounted = true;
}

CPortSockets CUdpPortWatch::Look() {
    CPortSockets result;
    std::vector<unsigned char> table;
    if (!ReadUdpTable(table)) {
        return result;
    }
    result.m_bKnown = true;
    const MIB_UDPTABLE_OWNER_PID* pTable = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
    const DWORD dwSelf = GetCurrentProcessId();
    uint32_t dwRows = 0;
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        const MIB_UDPROW_OWNER_PID& row = pTable->table[i];
        if (!OnPort(row, m_wPort)) {
            continue;
        }
        ++dwRows;
        if (row.dwOwningPid == 0) {
            ++result.m_dwUnknownOwners; // Wine: a program of the host system's, or a socket it gives no owner
        } else if (row.dwOwningPid == dwSelf) {
            result.m_bOwnSocket = true;
        } else {
            AddSharer(result.m_sharers, row.dwOwningPid, ProgramName(row.dwOwningPid));
        }
    }
    // One of the sockets without an owner may be this process's, unless the port has no more sockets
    // than before this process opened its own.
    if (!result.m_bOwnSocket && result.m_dwUnknownOwners != 0 && !(m_bCounted && dwRows <= m_dwBefore)) {
        result.m_bOwnMaybeUnseen = true;
        --result.m_dwUnknownOwners;
    }
    return result;
}

#endif
