// One letter of the mail sender (`TMailToSend`) with the fingerprints it records once sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meteocore/base/DateTime.h"

namespace qm {

class TMeteoDataRecords;

enum TMailSendTlsVariant : int32_t { mstvImplictTls = 0, mstvNone = 1 };
enum TMailSendCharsetVariant : int32_t { mscvUTF8 = 0, mscvWin1251 = 1, mscvKOI8R = 2 };

// The fingerprint of one product that a letter carries.
struct TMailSendSuccessHash {
    TMeteoDataRecords* mdr = nullptr;  // compared with the current flight only, never dereferenced otherwise
    std::string TelegrammFormatId;
    std::string TelegrammSubstreamId;
    std::string hash;
};

struct TMailToSend {
    std::vector<std::vector<uint8_t>> Streams;  // attachment contents, in attaching order
    std::vector<std::string> Exts;              // attachment file names, parallel to Streams
    std::string BodyText;
    std::string Subject = "QMeteo mail";
    std::string Recepients;  // comma-separated as entered
    TDateTime tlgtime = 0;
    TMailSendTlsVariant TLSVar = mstvImplictTls;
    TMailSendCharsetVariant CharsetVar = mscvUTF8;
    std::string MailerName;
    std::vector<TMailSendSuccessHash> SuccessHashes;

    void AttachStream(std::vector<uint8_t> stream, std::string FileExt) {
        Streams.push_back(std::move(stream));
        Exts.push_back(std::move(FileExt));
    }
    void AddSuccessHashes(TMeteoDataRecords* mdr, std::string FormatId, std::string SubstreamId,
                          std::string hash) {
        SuccessHashes.push_back({mdr, std::move(FormatId), std::move(SubstreamId), std::move(hash)});
    }
};

// The attribute id a product's fingerprint is kept under (without the "SSA$" the records add).
inline std::string SuccessHashId(const std::string& FormatId, const std::string& SubstreamId) {
    return FormatId + "###" + SubstreamId;
}

}  // namespace qm
