// Tests of sound file decoding (WAV fixtures made by Python's wave module, and files of the other formats
// written by libsndfile) and of the audio backends, without opening a sound device.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ServicesTestSupport.h"
#include "meteocore/services/AudioOutput.h"

namespace qm {
namespace {

const std::filesystem::path kSounds = std::filesystem::path(QM_TEST_DATA_DIR) / "sounds";

TEST(SoundDecode, WavFixturesDecodeToTheGeneratorsSamples) {
    // tone_s16_stereo_8k.wav: frame i holds left = ((37 i) mod 2001 - 1000) * 16 and right = -left.
    const TDecodedSound tone = DecodeSoundFile(kSounds / "tone_s16_stereo_8k.wav");
    EXPECT_EQ(tone.SampleRate, 8000);
    EXPECT_EQ(tone.Channels, 2);
    ASSERT_EQ(tone.Frames(), 200u);
    for (size_t i = 0; i < tone.Frames(); ++i) {
        const auto left = static_cast<int16_t>(((37 * static_cast<int>(i)) % 2001 - 1000) * 16);
        ASSERT_EQ(tone.Samples[2 * i], left) << "frame " << i;
        ASSERT_EQ(tone.Samples[2 * i + 1], -left) << "frame " << i;
    }

    // ramp_u8_mono_11k.wav: 8-bit WAV samples are unsigned around 128; as 16-bit they are (b - 128) * 256.
    const TDecodedSound ramp = DecodeSoundFile(kSounds / "ramp_u8_mono_11k.wav");
    EXPECT_EQ(ramp.SampleRate, 11025);
    EXPECT_EQ(ramp.Channels, 1);
    ASSERT_EQ(ramp.Frames(), 100u);
    for (size_t i = 0; i < ramp.Frames(); ++i) {
        const int byte = (5 * static_cast<int>(i)) % 256;
        ASSERT_EQ(ramp.Samples[i], (byte - 128) * 256) << "frame " << i;
    }

    TSoundFileReader reader(kSounds / "tone_s16_stereo_8k.wav");
    EXPECT_NE(reader.FormatName().find("WAV"), std::string::npos) << reader.FormatName();
}

TEST(SoundDecode, FilesWeCannotPlayAreNamedInTheError) {
    for (const char* name : {"not_a_sound.wav", "nine_channels.wav", "no_such_file.wav"}) {
        SCOPED_TRACE(name);
        try {
            DecodeSoundFile(kSounds / name);
            ADD_FAILURE() << "decoded";
        } catch (const TSoundPlayError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // A file longer than the caller allows is refused rather than held in memory.
    EXPECT_THROW(DecodeSoundFile(kSounds / "tone_s16_stereo_8k.wav", 199), TSoundPlayError);
    EXPECT_EQ(DecodeSoundFile(kSounds / "tone_s16_stereo_8k.wav", 200).Frames(), 200u);
}

// Writes `samples` (mono) in the given major format through libsndfile.
bool WriteWithLibsndfile(const std::filesystem::path& file, int format, int rate,
                         const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    if (sf_format_check(&info) == 0) return false;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return false;
    sf_writef_short(sf, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sf);
    return true;
}

double Rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (const int16_t v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(SoundDecode, FlacOggAndMp3FilesDecode) {
    test::TempDir dir;
    constexpr int kRate = 44100;
    std::vector<int16_t> sine(kRate / 5);  // 200 ms of 440 Hz at half scale
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / kRate));

    enum Kind { kExact, kWithinOne, kSameLoudness };
    struct Case {
        const char* file;
        int format;
        Kind kind;
    };
    for (const Case c : {Case{"s.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kExact},
                         {"f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kWithinOne},
                         {"s.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, kSameLoudness},
                         {"s.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, kSameLoudness}}) {
        SCOPED_TRACE(c.file);
        const auto path = dir.path() / c.file;
        ASSERT_TRUE(WriteWithLibsndfile(path, c.format, kRate, sine)) << "the installed libsndfile lacks it";
        const TDecodedSound got = DecodeSoundFile(path);
        EXPECT_EQ(got.SampleRate, kRate);
        EXPECT_EQ(got.Channels, 1);
        switch (c.kind) {
            case kExact:
                EXPECT_EQ(got.Samples, sine);
                break;
            case kWithinOne:
                // Floating-point samples come back at full scale, not as fractions of one.
                ASSERT_EQ(got.Samples.size(), sine.size());
                for (size_t i = 0; i < sine.size(); ++i)
                    ASSERT_NEAR(got.Samples[i], sine[i], 1) << "sample " << i;
                break;
            case kSameLoudness:
                // Lossy codecs add padding and change samples, but keep the length and the loudness.
                EXPECT_NEAR(static_cast<double>(got.Frames()), static_cast<double>(sine.size()), 2500.0);
                EXPECT_NEAR(Rms(got.Samples), Rms(sine), Rms(sine) * 0.2);
                break;
        }
    }
}

TEST(SilentOutput, RecordsWhatItWasAskedToPlay) {
    TSilentAudioOutput out;
    const std::atomic<bool> keep{true};
    std::vector<bool> flagsSeen;
    out.SetOnPlay(
        [&](const std::filesystem::path&, const std::atomic<bool>& k) { flagsSeen.push_back(k.load()); });
    out.PlayFile("/a.wav", keep);
    out.PlayFile("/b.mp3", keep);
    EXPECT_EQ(out.Played(), (std::vector<std::filesystem::path>{"/a.wav", "/b.mp3"}));
    EXPECT_EQ(flagsSeen, (std::vector<bool>{true, true}));
    EXPECT_EQ(out.Name(), "silent");
}

// ALSA's "null" PCM takes samples and discards them: the whole playing path runs with no sound device.
TEST(AlsaOutput, PlaysIntoTheNullPcm) {
    std::string reason;
    if (!TAlsaAudioOutput::Probe("null", reason)) GTEST_SKIP() << "no ALSA null PCM here: " << reason;
    TAlsaAudioOutput out("null");
    EXPECT_EQ(out.Name(), "alsa:null");
    const std::atomic<bool> keep{true};
    EXPECT_NO_THROW(out.PlayFile(kSounds / "tone_s16_stereo_8k.wav", keep));
    EXPECT_NO_THROW(out.PlayFile(kSounds / "ramp_u8_mono_11k.wav", keep));
    const std::atomic<bool> stop{false};
    EXPECT_NO_THROW(out.PlayFile(kSounds / "tone_s16_stereo_8k.wav", stop));
    EXPECT_THROW(out.PlayFile(kSounds / "not_a_sound.wav", keep), TSoundPlayError);
}

TEST(AlsaOutput, AMissingDeviceFallsBackToSilenceWithOneLogLine) {
    const std::string device = "qm_test_no_such_pcm";
    std::string reason;
    EXPECT_FALSE(TAlsaAudioOutput::Probe(device, reason));
    EXPECT_FALSE(reason.empty());
    const auto out = CreateAudioOutput(device);
    EXPECT_EQ(out->Name(), "silent");
    const std::string log = test::WorkLogText();
    EXPECT_NE(log.find("Sound output: silent, no ALSA playback device \"qm_test_no_such_pcm\""),
              std::string::npos);
    // Playing on a device that cannot open is an error the controller logs, not a crash.
    TAlsaAudioOutput absent(device);
    const std::atomic<bool> keep{true};
    EXPECT_THROW(absent.PlayFile(kSounds / "tone_s16_stereo_8k.wav", keep), TSoundPlayError);
}

}  // namespace
}  // namespace qm
