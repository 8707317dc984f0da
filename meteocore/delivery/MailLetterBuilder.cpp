// Letter building from a send queue.
#include "meteocore/delivery/MailLetterBuilder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Md5.h"
#include "meteocore/delivery/MailQueue.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// One product made for a build (`TMailMakeTelegrammParams`).
struct TMailMakeTelegrammParams {
    TMakeTelegrammParams TlgParams;
    bool tlgMakeResult = false;
    std::vector<uint8_t> TlgMainStream;
    std::string FileName;
};

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A format that only writes files is made into a private scratch folder and read back.
bool ExportThroughFile(TFormatController& formats, TMeteoDataRecords& MDR, const TFormatRegisterRecord& rec,
                       TMakeTelegrammParams& params, const std::filesystem::path& scratchRoot,
                       std::vector<uint8_t>& out) {
    std::error_code ec;
    const std::filesystem::path root =
        scratchRoot.empty() ? std::filesystem::temp_directory_path(ec) : scratchRoot;
    std::string tmpl = (root / "qmeteo-mailprod-XXXXXX").string();
    // mkdtemp replaces the six X's in tmpl with a unique name and creates the folder, so dir is a
    // folder no other build shares.
    if (mkdtemp(tmpl.data()) == nullptr) return false;
    const std::filesystem::path dir(tmpl);
    std::string written;
    // The format reports the path it really wrote in written, and that path, not the requested
    // one, is read back.
    const bool ok = formats.Format_ExportToFile(
        &MDR, rec.FormatID, (dir / ("product" + rec.FormatDefaultExtWithPoint)).string(), params, &written);
    if (ok) out = ReadWholeFile(written);
    // The scratch folder is removed on success and failure alike; removal errors go to ec and are
    // ignored.
    std::filesystem::remove_all(dir, ec);
    return ok;
}

std::string ProductFileName(TFilesMasksController* masks, const TFormatRegisterRecord& rec, TDateTime tlgtime,
                            const TMakeTelegrammParams& params, TMeteoDataRecords& MDR) {
    if (masks != nullptr) {
        try {
            return masks->GetFileName(rec.ArchMaskOptionName, tlgtime, params, &MDR);
        } catch (const UnsafeFileNameError&) {
            // A mask that would leave its folder gives way to the plain name below.
        }
    }
    // Example: FormatID "TEMP" with extension ".txt" gives "TEMP.txt".
    return rec.FormatID + rec.FormatDefaultExtWithPoint;
}

std::unique_ptr<TMailToSend> StartLetter(const TMailQueueTexts& texts, const TMailLetterSettings& s,
                                         bool withTexts) {
    // Recipients and letter settings are always copied; subject and body only when withTexts is
    // set.
    auto m = std::make_unique<TMailToSend>();
    m->Subject = withTexts ? texts.Subject : "";
    m->BodyText = withTexts ? texts.Body : "";
    m->Recepients = texts.Recepients;
    m->tlgtime = s.tlgtime;
    m->TLSVar = s.TLSVar;
    m->CharsetVar = s.CharsetVar;
    m->MailerName = s.MailerName;
    return m;
}

void FinishLetter(std::unique_ptr<TMailToSend>& m, std::vector<std::unique_ptr<TMailToSend>>& out) {
    if (!m) return;
    if (m->Subject.empty()) m->Subject = "QMeteo E-Mail";
    // A letter with neither body text nor attachments is dropped; m is reset either way so the
    // caller starts afresh.
    if (!m->BodyText.empty() || !m->Streams.empty()) out.push_back(std::move(m));
    m.reset();
}

}  // namespace

std::vector<std::unique_ptr<TMailToSend>> BuildQueueLetters(TMailQueueList& queue, int32_t partIndex,
                                                            TMeteoDataRecords& MDR,
                                                            const TMailQueueTexts& texts,
                                                            const TMailLetterSettings& settings,
                                                            const TMailBuildEnv& env) {
    if (env.Formats == nullptr) throw std::invalid_argument("BuildQueueLetters: no format registry");
    TFormatController& formats = *env.Formats;
    const int32_t nFormats = formats.FormatsCount();
    // made is indexed by format index, so an element's TelegrammFormatIndex finds its product
    // directly; skipped slots keep tlgMakeResult false.
    std::vector<TMailMakeTelegrammParams> made(static_cast<size_t>(std::max(nFormats, 0)));
    for (int32_t k = 0; k < nFormats; ++k) {
        const TFormatRegisterRecord* rec = formats.FormatRegGet(k);
        // Each product is made at most once per build, and only for formats marked for mail, able
        // to export, and used by some queue element.
        if (rec == nullptr || !rec->isPutToEmail) continue;
        if (!rec->Proc_ExportToStream && !rec->Proc_ExportToFile) continue;
        if (!queue.HaveFormatIdInExports(rec->FormatID)) continue;
        TMailMakeTelegrammParams& p = made[static_cast<size_t>(k)];
        p.TlgParams = formats.InitMakeTelegrammParams();
        // partIndex 0 asks the formats for the below-100 hPa telegrams only.
        p.TlgParams.isOnlyBelow100hpaTelegramms = partIndex == 0;
        p.TlgParams.isMakeSubstreams = true;
        // The file name is settled before the product is made, from the same parameters the format
        // then receives.
        p.FileName = ProductFileName(env.Masks, *rec, settings.tlgtime, p.TlgParams, MDR);
        try {
            if (rec->Proc_ExportToStream)
                p.tlgMakeResult =
                    formats.Format_ExportToStream(&MDR, rec->FormatID, p.TlgMainStream, p.TlgParams);
            else
                p.tlgMakeResult =
                    ExportThroughFile(formats, MDR, *rec, p.TlgParams, env.ScratchDir, p.TlgMainStream);
        } catch (const std::exception&) {
            p.tlgMakeResult = false;  // a failing product contributes nothing
        }
    }

    std::vector<std::unique_ptr<TMailToSend>> letters;
    std::unique_ptr<TMailToSend> letter = StartLetter(texts, settings, true);
    // Elements are walked in snapshot order; each appends to the current letter unless it starts a
    // new one.
    for (const std::shared_ptr<TMailQueueElement>& e : queue.Snapshot()) {
        if (!e || e->isTemporaryDisabled) continue;
        const int32_t k = e->TelegrammFormatIndex();
        if (k < 0 || k >= nFormats) continue;
        const TMailMakeTelegrammParams& p = made[static_cast<size_t>(k)];
        if (!p.tlgMakeResult) continue;
        const TFormatRegisterRecord* rec = formats.FormatRegGet(k);
        if (rec == nullptr) continue;
        const std::vector<uint8_t>* product = &p.TlgMainStream;
        // A named substream is used only when it is found and non-empty; otherwise the main
        // product goes out.
        if (!e->TelegrammSubstreamId.empty()) {
            for (const TMakeTelegrammSubstreamRecord& part : p.TlgParams.Substreams.Items)
                if (part.StreamName == e->TelegrammSubstreamId) {
                    if (!part.Stream.empty()) product = &part.Stream;
                    break;
                }
        }
        // The fingerprint covers exactly the bytes that will be sent, so a changed substream is
        // noticed even when the main stream is unchanged.
        const std::string hash = Md5HexUpper(*product);
        const std::string hashId = SuccessHashId(rec->FormatID, e->TelegrammSubstreamId);
        // Only a letter that went out records its fingerprint (the sender does), so a failed first
        // letter never makes the product be skipped.
        if (e->SendOnlyIfChanged && MDR.HasSuccessHash(hashId, hash)) continue;
        // The letter built so far is closed first; the new one takes the global subject and body
        // only when IncludeGlobalTextOnNewEmail is set.
        if (e->isMakeNewEMail) {
            FinishLetter(letter, letters);
            letter = StartLetter(texts, settings, e->IncludeGlobalTextOnNewEmail);
        }
        letter->AddSuccessHashes(&MDR, rec->FormatID, e->TelegrammSubstreamId, hash);
        // Appending example: global subject "Report" and element text " TEMP" give "Report TEMP";
        // a later full replace drops both.
        if (e->isSubjectFullReplace)
            letter->Subject = e->SubjectText;
        else
            letter->Subject += e->SubjectText;
        // A replacement list stays for the rest of this letter, later elements included.
        if (!e->RecepientsReplace.empty()) letter->Recepients = e->RecepientsReplace;
        const auto expand = [&](const std::string& mask) {
            // Without a mask controller, or for an empty mask, the text goes in unexpanded.
            if (mask.empty() || env.Masks == nullptr) return mask;
            return env.Masks->FormatMask(rec->ArchMaskOptionName, mask, p.TlgParams, &MDR);
        };
        letter->BodyText += expand(e->InTextPrefix);
        // A text telegram goes inline, decoded from CP1251, when TextTlgAsAttachment is set; every
        // other product is attached under p.FileName.
        if (e->TextTlgAsAttachment && rec->isTextTelegramm)
            letter->BodyText += Cp1251ToUtf8(
                std::string_view(reinterpret_cast<const char*>(product->data()), product->size()));
        else
            letter->AttachStream(*product, p.FileName);
        letter->BodyText += expand(e->InTextPostfix);
    }
    // The last letter is closed the same way, so an empty trailing letter adds nothing.
    FinishLetter(letter, letters);
    return letters;
}

}  // namespace qm
