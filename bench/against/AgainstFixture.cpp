// Writes the benchmark's fixture for velunor-records --against: a pcap of N simulator frames to one port
// (kind-1 with a kind-2 frame after every fifth, a wrong-length frame now and then, 1 ms apart), and the
// record file a module fed them would have saved, its batches made by the module's own batcher and record
// code (one record in fifty left out, as a full store would).
//   velunor-against-fixture N CAPTURE RECORDS
#include "link/ByteBuffer.h"
#include "link/FrameQueue.h"
#include "link/KovraRecord.h"
#include "platform/afx/Failure.h"
#include "tools/capture/CaptureError.h"
#include "tools/capture/CaptureWriter.h"
#include "tools/recordfile/RecordFile.h"
#include "tools/simulator/VehicleFrames.h"

#include <velunor/VelunorVC.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velunor-against-fixture N CAPTURE RECORDS\n");
        return 2;
    }
    const unsigned long long ullCount = std::strtoull(argv[1], nullptr, 10);
    try {
        capture::CCaptureWriter capture;
        capture.Open(argv[2]);
        std::remove(argv[3]);
        CRecordFileWriter records(argv[3]);
        CRunHeader run;
        run.m_strToolVersion = "velunor-host bench";
        run.m_strAddress = "127.0.0.1";
        run.m_dwPort = 3100;
        run.m_qwWallMicros = 1766000000000000ull;
        run.m_qwRunId = 1;
        records.WriteRun(run);

        CFrameQueue batches[2];
        batches[0].SetUp(VELUNOR_KIND1_BATCH, 128, 0);
        batches[1].SetUp(VELUNOR_KIND2_BATCH, 128, 1);
        CByteBuffer output(VELUNOR_MAX_RECORD_SIZE);
        uint32_t dwNumbers[2] = {0, 0};
        uint32_t dwSaved = 0, dwClosed = 0;
        vehicle::VehicleValues values;
        std::vector<unsigned char> frame;
        for (unsigned long long i = 0; i < ullCount; ++i) {
            const int iKind = i % 6 == 5 ? 2 : 1;
            vehicle::FrameHeader header;
            header.dwKind = static_cast<DWORD>(iKind);
            header.dwSequence = dwNumbers[iKind - 1]++;
            header.dwTimeMs = static_cast<DWORD>(i);
            values.fSpeedKmh = static_cast<float>(i % 130);
            const bool bWrongLength = i % 997 == 500;
            header.byFault = bWrongLength ? vehicle::kFaultWrongLength : vehicle::kFaultNone;
            if (iKind == 1) {
                vehicle::BuildKind1Frame(frame, header, values);
            } else {
                vehicle::BuildKind2Frame(frame, header, values);
            }
            if (bWrongLength) {
                frame.resize(96);
            }
            vehicle::SealFrame(frame);
            const DWORD dwTick = static_cast<DWORD>(i);
            capture::CCapturedDatagram datagram;
            datagram.llTimeNs =
                static_cast<int64_t>(run.m_qwWallMicros) * 1000 + 1000000 + static_cast<int64_t>(i) * 1000000;
            datagram.dwSource = datagram.dwDestination = 0x7F000001;
            datagram.wSourcePort = 40000;
            datagram.wDestinationPort = 3100;
            datagram.pbyPayload = frame.data();
            datagram.dwLength = static_cast<uint32_t>(frame.size());
            capture.Write(datagram);
            CFrameQueue& batch = batches[iKind - 1];
            if (!batch.AddFrame(frame.data(), static_cast<DWORD>(frame.size()), dwTick)) {
                batch.Reset(); // a wrong length drops the batch, as the frame pipeline does
                continue;
            }
            if (batch.IsClosed()) {
                output.Clear();
                AppendKovraRecord(output, batch);
                if (++dwClosed % 50 != 0) {
                    CSavedRecord record;
                    record.m_dwTick = batch.FirstTick();
                    record.m_dwNumber = dwSaved++;
                    record.m_qwRunId = 1;
                    record.m_bytes.assign(output.Data(), output.Data() + output.Length());
                    records.WriteRecord(record);
                }
                batch.Reset();
            }
        }
        capture.Close();
        std::printf("%llu packets, %u records closed, %u saved\n", ullCount, dwClosed, dwSaved);
    } catch (const capture::CCaptureError& error) {
        std::fprintf(stderr, "velunor-against-fixture: %s\n", error.what());
        return 1;
    } catch (const CFailure& failure) {
        std::fprintf(stderr, "velunor-against-fixture: %s %s\n", argv[3], failure.Text());
        return 1;
    }
    return 0;
}
