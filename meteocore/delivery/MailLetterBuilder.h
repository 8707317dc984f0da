// Turns a send queue and a flight into letters: the products the queue names, elements in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "meteocore/delivery/MailToSend.h"

namespace qm {

class TMailQueueList;
class TFormatController;
class TFilesMasksController;
class TMeteoDataRecords;

// What a letter of the queue starts from.
struct TMailQueueTexts {
    std::string Subject;     // "smtps.subjet" (+ suffix)
    std::string Body;        // "smtps.bodytext" (+ suffix)
    std::string Recepients;  // "smtps.recepients" (+ suffix)
};

struct TMailLetterSettings {
    TMailSendTlsVariant TLSVar = mstvImplictTls;
    TMailSendCharsetVariant CharsetVar = mscvUTF8;
    std::string MailerName;
    TDateTime tlgtime = 0;
};

struct TMailBuildEnv {
    TFormatController* Formats = nullptr;    // required
    TFilesMasksController* Masks = nullptr;  // null: file names from the format's identifier, no masks
    std::filesystem::path ScratchDir;        // where file-only products are made; empty: system temp
};

// Builds the letters of queue `partIndex` (0: only the parts below 100 hPa). A product is fingerprinted
// into the letter that carries it; an element marked to go only when changed is skipped when the flight
// already holds that fingerprint from an earlier, successful letter. Formats without a stream procedure
// are made into a file and read back. Letters without text and attachments are dropped.
std::vector<std::unique_ptr<TMailToSend>> BuildQueueLetters(TMailQueueList& queue, int32_t partIndex,
                                                            TMeteoDataRecords& MDR,
                                                            const TMailQueueTexts& texts,
                                                            const TMailLetterSettings& settings,
                                                            const TMailBuildEnv& env);

}  // namespace qm
