/*
 * Turns a seed and a set of rates into a repeatable run of datagrams. Next sets the model's clock
 * from the number made so far, draws a fault or none, then builds a frame from the model's values
 * or fills in raw bytes. Faults, odd lengths and garbage share one generator, so adding, dropping
 * or reordering a draw changes everything that follows for the same seed.
 */
#include "tools/simulator/VehicleSimulator.h"
#include "link/ByteOrder.h"
#include "tools/simulator/SeededDraws.h"

#include <utility>

namespace vehicle {

namespace {

// Indexes m_dwSequence, so each kind of datagram numbers its own stream.
int StreamOf(DatagramKind kind) {
    return static_cast<int>(kind);
}

} // namespace

// The model receives the seed, not the generator, so fault draws do not disturb the vehicle's
// motion.
CVehicleSimulator::CVehicleSimulator(const SimulatorOptions& options)
    : m_options(options), m_random(static_cast<std::mt19937::result_type>(options.dwSeed)),
      m_model(options.dwSeed), m_qwProduced(0), m_dwKind1InRow(0), m_dwSequence{} {}

double CVehicleSimulator::Uniform() {
    return Unit(m_random);
}

// Scales a 32-bit draw to 0..dwBound-1 by keeping the high half of the product: a draw of
// 0x80000000 with bound 256 gives 128. Bound 0 gives 0.
DWORD CVehicleSimulator::Below(DWORD dwBound) {
    return static_cast<DWORD>((static_cast<uint64_t>(static_cast<DWORD>(m_random())) * dwBound) >> 32);
}

// One draw is held against the running sum of the rates. With 0.1 for a bad checksum and 0.2 for a
// wrong length, 0.25 is past 0.1 but below 0.3, so the length is wrong.
DatagramKind CVehicleSimulator::DrawFault() {
    const FaultRates& rates = m_options.faults;
    const double dDraw = Uniform();
    double dBound = 0;
    const std::pair<double, DatagramKind> faults[] = {{rates.dBadChecksum, DatagramKind::BadChecksum},
                                                      {rates.dWrongLength, DatagramKind::WrongLength},
                                                      {rates.dUnknownKind, DatagramKind::UnknownKind},
                                                      {rates.dGarbage, DatagramKind::Garbage},
                                                      {rates.dEmpty, DatagramKind::Empty}};
    for (const auto& fault : faults) {
        dBound += fault.first;
        if (dDraw < dBound) {
            return fault.second;
        }
    }
    return DatagramKind::Kind1; // no fault: the kind pattern decides between 1 and 2
}

FrameHeader CVehicleSimulator::Header(DWORD dwKind, unsigned char byFault, DWORD& dwSequence) const {
    FrameHeader header;
    header.dwSequence = dwSequence++;
    header.dwKind = dwKind;
    // Taken from the count, so rounding does not pile up: datagram 3 at rate 100 is stamped 30 ms.
    // Going through 64 bits lets a long run wrap at 2^32 ms, where a direct cast from double would
    // be undefined.
    header.dwTimeMs = static_cast<DWORD>(
        static_cast<uint64_t>(static_cast<double>(m_qwProduced) * 1000.0 / m_options.dRate));
    header.dwDatagram = static_cast<DWORD>(m_qwProduced);
    header.byFault = byFault;
    return header;
}

DatagramKind CVehicleSimulator::Next(std::vector<unsigned char>& datagram) {
    m_model.AdvanceTo(static_cast<double>(m_qwProduced) / m_options.dRate);
    const VehicleValues& values = m_model.Values();
    const bool bKind2Due = m_options.dwKind2Every != 0 && m_dwKind1InRow >= m_options.dwKind2Every;
    DatagramKind kind = DrawFault();
    switch (kind) {
    case DatagramKind::Kind1:
    case DatagramKind::Kind2:
        if (bKind2Due) {
            kind = DatagramKind::Kind2;
            // kind must already be Kind2 here, since it picks the sequence counter.
            BuildKind2Frame(datagram, Header(2, kFaultNone, m_dwSequence[StreamOf(kind)]), values);
            m_dwKind1InRow = 0;
        } else {
            BuildKind1Frame(datagram, Header(1, kFaultNone, m_dwSequence[StreamOf(kind)]), values);
            ++m_dwKind1InRow;
        }
        break;
    case DatagramKind::BadChecksum: {
        // The damaged frame has the kind that was due but its own sequence counter; the pattern
        // stays put, so that kind is still due next time.
        const FrameHeader header = Header(bKind2Due ? 2 : 1, kFaultBadChecksum, m_dwSequence[StreamOf(kind)]);
        if (bKind2Due) {
            BuildKind2Frame(datagram, header, values);
        } else {
            BuildKind1Frame(datagram, header, values);
        }
        // Any change but zero: the sum is off by 1 .. 2^32-1.
        const DWORD dwOff = 1 + Below(0xFFFFFFFFu);
        StoreLe32(datagram.data() + kChecksumOffset, LoadLe32(datagram.data() + kChecksumOffset) + dwOff);
        break;
    }
    case DatagramKind::WrongLength: {
        BuildKind1Frame(datagram, Header(1, kFaultWrongLength, m_dwSequence[StreamOf(kind)]), values);
        const bool bTruncate = Below(2) == 0;
        // Either kHeaderLength..kFrameLength-1 or kFrameLength+1..kMaxDatagram, so the header
        // stays whole and the right length never comes up.
        const size_t nLength = bTruncate ? kHeaderLength + Below(kFrameLength - kHeaderLength)
                                         : kFrameLength + 1 + Below(kMaxDatagram - kFrameLength);
        const size_t nOld = datagram.size();
        datagram.resize(nLength);
        for (size_t i = nOld; i < nLength; ++i) {
            datagram[i] = static_cast<unsigned char>(Below(256));
        }
        // Sealed after the resize, so that the length is the frame's only fault.
        SealFrame(datagram);
        break;
    }
    case DatagramKind::UnknownKind:
        BuildKind1Frame(datagram, Header(3, kFaultUnknownKind, m_dwSequence[StreamOf(kind)]), values);
        break;
    case DatagramKind::Garbage: {
        datagram.resize(1 + Below(kMaxGarbage));
        for (unsigned char& byValue : datagram) {
            byValue = static_cast<unsigned char>(Below(256));
        }
        // Garbage promises an invalid datagram; a chance match of the checksum is broken.
        if (IsValidFrame(datagram.data(), datagram.size())) {
            datagram[kChecksumOffset] ^= 0x01;
        }
        break;
    }
    case DatagramKind::Empty:
        datagram.clear();
        break;
    }
    // Faults and empty datagrams count too, so each takes up its slot of 1/rate seconds.
    ++m_qwProduced;
    return kind;
}

} // namespace vehicle
