// Sound file playback: the audio output interface, its ALSA and silent (recording) backends, and the
// libsndfile reader that decodes WAV, FLAC, OGG and MP3 files into 16-bit samples.
#include "meteocore/services/AudioOutput.h"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "meteocore/runtime/Log.h"

namespace qm {
namespace {

// Frames per read from the decoder, used by both decoding and playback; the buffer holds this many
// frames times the channel count, so stereo needs 4096 samples (8 KiB).
constexpr size_t kChunkFrames = 2048;
// Requested device buffering in microseconds: 200000 µs is 0.2 s of sound queued ahead of the
// speaker.
constexpr unsigned kAlsaLatencyUs = 200000;

// The header keeps the handle as void* and does not include sndfile.h, so every use casts it back
// here.
SNDFILE* Handle(void* p) {
    return static_cast<SNDFILE*>(p);
}

// ALSA prints its complaints to stderr by default; they belong in the work log with the rest.
__attribute__((format(printf, 5, 6))) void AlsaErrorToWorkLog(const char* file, int line,
                                                              const char* function, int err,
                                                              const char* format, ...) {
    // vsnprintf truncates a longer message to 511 characters plus the terminator instead of
    // writing past the buffer.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A null file or function prints as "?", and the ALSA error text is appended only when err is
    // nonzero.
    WorkLog(fmt::format("ALSA {}:{} {}: {}{}", file != nullptr ? file : "?", line,
                        function != nullptr ? function : "?", text,
                        err != 0 ? fmt::format(" ({})", snd_strerror(err)) : std::string()));
}

// Installs the handler once per process, however many threads reach Probe or PlayFile; concurrent
// first callers wait for that single install.
void RouteAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaErrorToWorkLog); });
}

}  // namespace

// ---- TSoundFileReader ----

TSoundFileReader::TSoundFileReader(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    // There is no handle yet, so sf_strerror(nullptr) reports the error of the failed open.
    if (sf == nullptr)
        throw TSoundPlayError(
            fmt::format("cannot read sound file \"{}\": {}", file.string(), sf_strerror(nullptr)));
    // Checked before any buffer is sized from these values: a header claiming 0 channels, 9
    // channels or 1000000 Hz is rejected.
    if (info.channels < 1 || info.channels > kSoundMaxChannels || info.samplerate < 1 ||
        info.samplerate > kSoundMaxSampleRate) {
        // The destructor does not run when the constructor throws, so the handle must be closed
        // here.
        sf_close(sf);
        throw TSoundPlayError(fmt::format("sound file \"{}\": unsupported layout ({} channels, {} Hz)",
                                          file.string(), info.channels, info.samplerate));
    }
    // file_ is set only after the checks pass, so a constructed reader always holds an open
    // handle.
    file_ = sf;
    rate_ = info.samplerate;
    channels_ = info.channels;
    format_ = info.format;
}

TSoundFileReader::~TSoundFileReader() {
    if (file_ != nullptr) sf_close(Handle(file_));
}

std::string TSoundFileReader::FormatName() const {
    SF_FORMAT_INFO info{};
    // Keeps only the container bits and masks off the encoding subtype, so the name is that of the
    // major format.
    info.format = format_ & SF_FORMAT_TYPEMASK;
    // An empty string when libsndfile does not know the format or gives no name.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return {};
    return info.name;
}

size_t TSoundFileReader::ReadFrames(int16_t* out, size_t frames) {
    // sf_readf_short converts any sample encoding to int16 and counts in frames, writing got ×
    // Channels() samples to out.
    const sf_count_t got = sf_readf_short(Handle(file_), out, static_cast<sf_count_t>(frames));
    // A negative or zero count becomes 0, which every caller treats as the end of the data.
    return got > 0 ? static_cast<size_t>(got) : 0;
}

TDecodedSound DecodeSoundFile(const std::filesystem::path& file, size_t maxFrames) {
    TSoundFileReader reader(file);
    TDecodedSound sound;
    sound.SampleRate = reader.SampleRate();
    sound.Channels = reader.Channels();
    const auto channels = static_cast<size_t>(reader.Channels());
    std::vector<int16_t> chunk(kChunkFrames * channels);
    size_t total = 0;
    while (const size_t got = reader.ReadFrames(chunk.data(), kChunkFrames)) {
        total += got;
        // Checked before appending, so Samples never holds more than maxFrames frames; with the
        // default 2^26 frames a stereo sound stays within 256 MiB.
        if (total > maxFrames)
            throw TSoundPlayError(
                fmt::format("sound file \"{}\" is longer than {} frames", file.string(), maxFrames));
        // Only the got × channels samples just read are copied; a short last chunk leaves older
        // samples behind it in the buffer.
        sound.Samples.insert(sound.Samples.end(), chunk.begin(),
                             chunk.begin() + static_cast<std::ptrdiff_t>(got * channels));
    }
    return sound;
}

// ---- TSilentAudioOutput ----

void TSilentAudioOutput::PlayFile(const std::filesystem::path& file, const std::atomic<bool>& keepPlaying) {
    // The hook is copied under the lock and called outside it, so a hook that holds the player
    // does not block Played or SetOnPlay.
    TPlayHook hook;
    {
        std::lock_guard lock(m_);
        played_.push_back(file);
        hook = onPlay_;
    }
    if (hook) hook(file, keepPlaying);
}

std::vector<std::filesystem::path> TSilentAudioOutput::Played() const {
    std::lock_guard lock(m_);
    // Returns a copy, so the caller reads it without the lock.
    return played_;
}

void TSilentAudioOutput::SetOnPlay(TPlayHook hook) {
    std::lock_guard lock(m_);
    onPlay_ = std::move(hook);
}

// ---- TAlsaAudioOutput ----

bool TAlsaAudioOutput::Probe(const std::string& device, std::string& reason) {
    RouteAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    // SND_PCM_NONBLOCK makes the open fail at once, for example on a busy device, instead of
    // waiting.
    const int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        reason = snd_strerror(err);
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}

void TAlsaAudioOutput::PlayFile(const std::filesystem::path& file, const std::atomic<bool>& keepPlaying) {
    RouteAlsaErrors();
    // The reader is opened first, so an unreadable file throws before the device is touched.
    TSoundFileReader reader(file);
    snd_pcm_t* pcm = nullptr;
    // Opened in blocking mode, unlike Probe, so snd_pcm_writei waits for room in the buffer.
    int err = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) throw TSoundPlayError(fmt::format("{}: cannot open: {}", Name(), snd_strerror(err)));
    // Closes the device on every exit path, including each throw below.
    struct Closer {
        snd_pcm_t* pcm;
        ~Closer() { snd_pcm_close(pcm); }
    } closer{pcm};

    // Soft resampling lets a device that lacks the file's rate still play it.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                             static_cast<unsigned>(reader.Channels()),
                             static_cast<unsigned>(reader.SampleRate()), 1, kAlsaLatencyUs);
    if (err < 0)
        throw TSoundPlayError(fmt::format("{}: cannot play {} channels at {} Hz: {}", Name(),
                                          reader.Channels(), reader.SampleRate(), snd_strerror(err)));

    const auto channels = static_cast<size_t>(reader.Channels());
    std::vector<int16_t> chunk(kChunkFrames * channels);
    // The flag is checked between chunks and between partial writes, so a stop takes effect after
    // at most one write of 2048 frames, about 43 ms at 48 kHz.
    while (keepPlaying.load()) {
        size_t frames = reader.ReadFrames(chunk.data(), kChunkFrames);
        if (frames == 0) break;
        const int16_t* p = chunk.data();
        while (frames > 0 && keepPlaying.load()) {
            // The device may take fewer frames than offered; the inner loop sends the rest.
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, p, frames);
            if (written < 0) {
                // An underrun or a suspended device is recovered once; anything else ends the sound.
                err = snd_pcm_recover(pcm, static_cast<int>(written), 1);
                if (err < 0)
                    throw TSoundPlayError(fmt::format("{}: write failed: {}", Name(), snd_strerror(err)));
                // After a recovery the same frames are offered again from the same position.
                continue;
            }
            // Advances by the frames taken, in samples: 1500 of 2048 stereo frames move p by 3000
            // samples and leave 548 frames.
            p += static_cast<size_t>(written) * channels;
            frames -= static_cast<size_t>(written);
        }
    }
    // A natural end drains the queued sound so it is heard; a stop drops it at once.
    if (keepPlaying.load())
        snd_pcm_drain(pcm);
    else
        snd_pcm_drop(pcm);
}

std::unique_ptr<IAudioOutput> CreateAudioOutput(const std::string& device) {
    std::string reason;
    // The device is probed only here; if it fails later, PlayFile throws and the backend stays
    // ALSA.
    if (TAlsaAudioOutput::Probe(device, reason)) {
        auto out = std::make_unique<TAlsaAudioOutput>(device);
        WorkLog("Sound output: " + out->Name());
        return out;
    }
    WorkLog(fmt::format("Sound output: silent, no ALSA playback device \"{}\" ({})", device, reason));
    return std::make_unique<TSilentAudioOutput>();
}

}  // namespace qm
