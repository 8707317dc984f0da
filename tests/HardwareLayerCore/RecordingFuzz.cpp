// Fuzz target: outside bytes read as a recording, indexed, decompressed and replayed into the controller.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/HardwareController.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/runtime/WorkLogRecords.h"

// Builds one controller on the first call, hooked to a static registry, and keeps it for every
// later input, so state a replay leaves behind carries into the next input. Its four callbacks
// only read what they are given, so replayed data reaches each handler. Each input is indexed as
// an in-memory recording. Every indexed record is then read, inflated to the header's unzipLen and
// dispatched by its wlType, and system-info and flight-start records are also decoded. A
// FormatError at any of these steps drops only that record, and the function returns 0 for every
// input that does not throw another exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    static THardwareSourceRegistry registry;
    static THardwareController* hal = [] {
        THardwareControllerEnv env;
        env.Registry = &registry;
        auto* h = new THardwareController(std::move(env), "");
        size_t sink = 0;
        h->SetOnTelemetryReceived(
            [sink](const uint8_t* b, size_t n) mutable { sink += n > 0 ? b[n - 1] : 0; });
        h->SetFFTCallBack([](const THWFFTDataRecord& f) { (void)f.FFTData.size(); });
        h->SetPSULineCllBack([](const THWVOLT_CTRL_LINE_RECORD& l) { (void)l.Name.size(); });
        h->SetOnRsPortDataReceive(
            [](int32_t, const std::string& fn, const uint8_t*, size_t) { (void)fn.size(); });
        return h;
    }();
    TMemoryRecordingSource source(std::span(data, size));
    const TWorkLogIndex index = IndexRecording(source);
    for (const TWorkLogIndexEntry& e : index.Records) {
        try {
            const std::vector<uint8_t> body = ReadRecordBody(source, e);
            const std::vector<uint8_t> record = DecompressRecordData(body, e.Header.unzipLen);
            const uint8_t type = e.Header.wlType;
            if (type == wlSysInfo) (void)DecodeSysInfo(record);
            if (type == wlStartData) (void)DecodeFlightStart(record);
            DispatchReplayedRecord(type, record, *hal);
        } catch (const FormatError&) {
            // A damaged record is skipped, as the replay does.
        }
    }
    return 0;
}
