// The read-only view that judges one received datagram as a vehicle network frame.
#pragma once

#include "platform/Platform.h"
#include <velunor/VelunorVC.h>

class CNetworkFrame {
public:
    static const DWORD kHeaderLength = VELUNOR_FRAME_HEADER_SIZE;
    static const DWORD kChecksumOffset = VELUNOR_FRAME_OFF_CHECKSUM;
    static const DWORD kKindOffset = VELUNOR_FRAME_OFF_KIND;

    // Judges the bytes at once. The bytes must outlive the view.
    CNetworkFrame(const unsigned char* pbyData, const DWORD& dwLength);
    // The same view when MatchChecksums has already compared the datagram's checksum.
    CNetworkFrame(const unsigned char* pbyData, const DWORD& dwLength, bool bChecksumMatches);
    virtual ~CNetworkFrame();

    bool IsValid() const;
    // Bytes 8..11. Only for a valid frame.
    DWORD Kind() const;
    // Byte 32. Only for a valid frame.
    const unsigned char* Payload() const;
    // The first byte, or null when the bytes were null or too short.
    const unsigned char* Frame() const;

    // The payload checksum: the sum of the payload's bytes enciphered with the eexec key schedule.
    static DWORD Checksum(const unsigned char* pbyPayload, DWORD dwLength);
    // Whether each of dwCount datagrams carries its payload's checksum: the costly part of the verdict,
    // for several datagrams at once (their checksum chains side by side). False for a datagram shorter
    // than a header or without bytes.
    static void MatchChecksums(const unsigned char* const* ppbyData, const DWORD* pdwLengths, DWORD dwCount,
                               bool* pbMatches);

private:
    DWORD m_dwHeaderLength;
    bool m_bValid;
    const unsigned char* m_pbyFrame;
    const unsigned char* m_pbyHeader;
};
