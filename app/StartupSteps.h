// The workstation's long-lived objects: the order start-up makes them in and the order shutdown frees
// them in, each step named for what it makes or frees.
#pragma once

#include <array>
#include <string_view>

namespace qm {

enum class TStartupStep {
    OptionsStore,        // the options store and the built-in options
    ThreadRegistry,      // the watched-thread registry and its load sampler
    RecordingLog,        // the recording log, its writer and replay threads started at once
    Notifications,       // the notification manager
    WindTables,          // the wind limit tables and the forecast line
    SoundController,     // the sound controller and its audio output
    GeoidCorrector,      // the geoid corrector: the one failure that stops the process
    SmoothingLibrary,    // the smoothing spline's self-check
    DataCollector,       // the data collector, owner of the sounding in progress
    FormatController,    // the format registry, put in order and started
    FlightArchive,       // the flight archive and its catalogue thread
    HardwareController,  // the hardware layer with the source named by "hwcomplex.name"
    Decoder,             // the sonde decoder, the hardware layer's telemetry handler
    Watchdog,            // the watchdog: recovery files, a crashed flight taken over, the companion
    FileNameMasks,       // the file-name masks
};

struct TStartupStepName {
    TStartupStep Step;
    std::string_view Name;
};

// Start-up makes the objects in this order; a step uses only what the steps before it made.
inline constexpr std::array kStartupOrder = {
    TStartupStepName{TStartupStep::OptionsStore, "options store"},
    TStartupStepName{TStartupStep::ThreadRegistry, "thread registry"},
    TStartupStepName{TStartupStep::RecordingLog, "recording log"},
    TStartupStepName{TStartupStep::Notifications, "notifications"},
    TStartupStepName{TStartupStep::WindTables, "wind tables"},
    TStartupStepName{TStartupStep::SoundController, "sound controller"},
    TStartupStepName{TStartupStep::GeoidCorrector, "geoid corrector"},
    TStartupStepName{TStartupStep::SmoothingLibrary, "smoothing library"},
    TStartupStepName{TStartupStep::DataCollector, "data collector"},
    TStartupStepName{TStartupStep::FormatController, "format controller"},
    TStartupStepName{TStartupStep::FlightArchive, "flight archive"},
    TStartupStepName{TStartupStep::HardwareController, "hardware controller"},
    TStartupStepName{TStartupStep::Decoder, "sonde decoder"},
    TStartupStepName{TStartupStep::Watchdog, "watchdog"},
    TStartupStepName{TStartupStep::FileNameMasks, "file-name masks"},
};

enum class TShutdownStep {
    FormatController,    // stops the automatic export
    MainWindow,          // framed by "Free GUI ..." and "Free GUI ok!"
    SaveOptions,         // the options written back (not after a failed start)
    Watchdog,            // its thread and companion end, the recovery files go: a normal end
    Decoder,             // its thread was joined with the workers; before the collector it feeds
    HardwareController,  // its source was freed with the workers
    FlightArchive,       // "Exception CD#1: "
    DataCollector,       // "Exception CD#2: "
    GeoidCorrector,      // "Exception CD#7: "
    SoundController,     // "Exception CD#8: "
    Notifications,       // "Exception CD#A: "
    RecordingLog,        // "Exception CD#9: ", like the thread registry it hosts
    ThreadRegistry,      // "Exception CD#9: "
    FileNameMasks,       // not named by the order above: after every user of the masks
    WindTables,          // likewise, before the store its options are registered with
    OptionsStore,        // last: the built-in options, then the store
};

struct TShutdownStepName {
    TShutdownStep Step;
    std::string_view Name;
    std::string_view FailureText;  // written to the work log before the exception's message
};

// Every worker thread is stopped and joined before the first of these runs.
inline constexpr std::array kShutdownOrder = {
    TShutdownStepName{TShutdownStep::FormatController, "format controller", "Format controller exception: "},
    TShutdownStepName{TShutdownStep::MainWindow, "main window", "Free GUI exception: "},
    TShutdownStepName{TShutdownStep::SaveOptions, "options saved", "Options save exception: "},
    TShutdownStepName{TShutdownStep::Watchdog, "watchdog", "Watchdog exception: "},
    TShutdownStepName{TShutdownStep::Decoder, "sonde decoder", "Decoder exception: "},
    TShutdownStepName{TShutdownStep::HardwareController, "hardware controller",
                      "Hardware controller exception: "},
    TShutdownStepName{TShutdownStep::FlightArchive, "flight archive", "Exception CD#1: "},
    TShutdownStepName{TShutdownStep::DataCollector, "data collector", "Exception CD#2: "},
    TShutdownStepName{TShutdownStep::GeoidCorrector, "geoid corrector", "Exception CD#7: "},
    TShutdownStepName{TShutdownStep::SoundController, "sound controller", "Exception CD#8: "},
    TShutdownStepName{TShutdownStep::Notifications, "notifications", "Exception CD#A: "},
    TShutdownStepName{TShutdownStep::RecordingLog, "recording log", "Exception CD#9: "},
    TShutdownStepName{TShutdownStep::ThreadRegistry, "thread registry", "Exception CD#9: "},
    TShutdownStepName{TShutdownStep::FileNameMasks, "file-name masks", "File-name masks exception: "},
    TShutdownStepName{TShutdownStep::WindTables, "wind tables", "Wind tables exception: "},
    TShutdownStepName{TShutdownStep::OptionsStore, "options store", "Options exception: "},
};

}  // namespace qm
