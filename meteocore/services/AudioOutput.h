// Sound file playback: the audio output interface, its ALSA and silent (recording) backends, and the
// libsndfile reader that decodes WAV, FLAC, OGG and MP3 files into 16-bit samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// A sound file that cannot be opened or decoded, or a sound device that refused it.
class TSoundPlayError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Limits on what a sound file may ask for, so a damaged header never drives a huge allocation.
inline constexpr int kSoundMaxChannels = 8;
inline constexpr int kSoundMaxSampleRate = 384000;

// Reads a sound file as interleaved signed 16-bit frames, whatever its format.
class TSoundFileReader {
  public:
    // Throws TSoundPlayError when the file cannot be opened, is no sound file libsndfile knows, or has
    // a channel count or rate outside the limits.
    explicit TSoundFileReader(const std::filesystem::path& file);
    ~TSoundFileReader();
    TSoundFileReader(const TSoundFileReader&) = delete;
    TSoundFileReader& operator=(const TSoundFileReader&) = delete;

    int SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    // The file's major format as libsndfile names it ("WAV (Microsoft)", "FLAC (Free Lossless Audio Codec)").
    std::string FormatName() const;
    // Reads up to `frames` frames into `out` (frames × Channels() samples); 0 at the end.
    size_t ReadFrames(int16_t* out, size_t frames);

  private:
    void* file_ = nullptr;  // SNDFILE*
    int rate_ = 0;
    int channels_ = 0;
    int format_ = 0;
};

// A whole sound decoded into memory.
struct TDecodedSound {
    int SampleRate = 0;
    int Channels = 0;
    std::vector<int16_t> Samples;  // interleaved

    size_t Frames() const { return Channels > 0 ? Samples.size() / static_cast<size_t>(Channels) : 0; }
};

// Decodes a whole file; throws TSoundPlayError as the reader does, and when it holds more than maxFrames.
TDecodedSound DecodeSoundFile(const std::filesystem::path& file, size_t maxFrames = size_t{1} << 26);

// Where the sound controller sends a sound file.
class IAudioOutput {
  public:
    virtual ~IAudioOutput() = default;
    // Plays the file to its end, or until `keepPlaying` is cleared; throws TSoundPlayError.
    virtual void PlayFile(const std::filesystem::path& file, const std::atomic<bool>& keepPlaying) = 0;
    // "alsa:<device>" or "silent", for the work log.
    virtual std::string Name() const = 0;
};

// Plays nothing and remembers what it was asked to play: the backend of tests and of machines
// without a sound device. An optional hook runs on the playing thread for each file with the
// keep-playing flag (tests hold the player there to see what queues up meanwhile).
class TSilentAudioOutput final : public IAudioOutput {
  public:
    void PlayFile(const std::filesystem::path& file, const std::atomic<bool>& keepPlaying) override;
    std::string Name() const override { return "silent"; }

    std::vector<std::filesystem::path> Played() const;
    using TPlayHook = std::function<void(const std::filesystem::path&, const std::atomic<bool>& keepPlaying)>;
    void SetOnPlay(TPlayHook hook);

  private:
    mutable std::mutex m_;
    std::vector<std::filesystem::path> played_;
    TPlayHook onPlay_;
};

// Plays through an ALSA PCM device, opened for each file and closed after it.
class TAlsaAudioOutput final : public IAudioOutput {
  public:
    explicit TAlsaAudioOutput(std::string device = "default") : device_(std::move(device)) {}
    void PlayFile(const std::filesystem::path& file, const std::atomic<bool>& keepPlaying) override;
    std::string Name() const override { return "alsa:" + device_; }

    // True when the device opens for playback now (opened without blocking and closed at once); the
    // reason otherwise.
    static bool Probe(const std::string& device, std::string& reason);

  private:
    std::string device_;
};

// ALSA on `device` when it opens, otherwise the silent backend with one work log line saying why.
std::unique_ptr<IAudioOutput> CreateAudioOutput(const std::string& device = "default");

}  // namespace qm
