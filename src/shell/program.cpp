// The program around the game: arguments, the host and the sound behind the console, and
// the one place where "Illegal function call" and the signals end the program.
#include "shell/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/deferred_sound_engine.h"
#include "audio/device_sound_engine.h"
#include "audio/wav_writer.h"
#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "console/illegal_function_call.h"
#include "console/result.h"
#include "shell/command_line.h"
#include "shell/demo_run.h"
#include "shell/game.h"
#include "terminal/terminal_host.h"
#include "window/window_host.h"

namespace {

using krv::console::SoundEngine;

using krv::game::Options;

// Descriptors 0 to 2 that the program was started without are opened on /dev/null: a file
// opened later would otherwise take one of their numbers, and a message meant for standard
// error would land in the middle of a recording.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

// --help and --version go to standard output; a write that fails there (a full disk, a
// closed pipe) is the program's failure, not a success with nothing shown.
int writeOut(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
    std::fprintf(stderr, "krv: write error: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// What the game plays on, taken before its first screen.
struct Machine {
  std::unique_ptr<krv::host::WavWriter> wav;
  std::unique_ptr<krv::console::Host> host;
  krv::host::TerminalHost* terminal = nullptr;  // the host, when it is the terminal
  krv::host::WindowHost* window = nullptr;      // the host, when it is the window
  std::unique_ptr<krv::console::SoundEngine> sound;
  // The recording or the replay, when there is one.
  std::unique_ptr<krv::game::DemoRun> demo;
};

krv::console::Result<void> openHost(const Options& options, Machine& m) {
  if (options.window) {
    using krv::host::PictureMode;
    using krv::host::WindowHost;
    KRV_TRY_ASSIGN(
        std::unique_ptr<WindowHost> window,
        WindowHost::open(krv::host::kConsoleFontPaths, WindowHost::Drivers::seenOnly,
                         options.squarePixels ? PictureMode::squarePixels : PictureMode::vga));
    m.window = window.get();
    m.host = std::move(window);
    return {};
  }
  KRV_TRY_ASSIGN(std::unique_ptr<krv::host::TerminalHost> terminal,
                 krv::host::TerminalHost::open());
  m.terminal = terminal.get();
  m.host = std::move(terminal);
  return {};
}

// Without a device the game runs silent with every timing intact; it says so once, after
// the game screen has gone. In the terminal the device opens once the first screen is out:
// its thread and the libraries it loads would only hold that screen up.
std::unique_ptr<krv::console::SoundEngine> openSound(const Options& options, Machine& m,
                                                     krv::console::SoundRecorder* recorder) {
  using krv::console::ClockSoundEngine;
  if (options.mute) {
    return std::make_unique<ClockSoundEngine>(*m.host, recorder, krv::console::BellOutput::silent);
  }
  using krv::host::DeviceSoundEngine;
  if (options.window) {
    // PulseAudio opens on a thread of its own from the start, with the deadline; SDL's output
    // only where that failed, on the thread that started the window's video.
    auto deferred = std::make_unique<krv::host::DeferredSoundEngine>(
        *m.host, recorder,
        [&host = *m.host](krv::console::SoundRecorder* recorder)
            -> krv::console::Result<std::unique_ptr<SoundEngine>> {
          return DeviceSoundEngine::open(host, recorder, krv::host::DriverThreads::anyThread);
        });
    deferred->fallBackTo([&host = *m.host](krv::console::SoundRecorder* recorder)
                             -> krv::console::Result<std::unique_ptr<SoundEngine>> {
      return DeviceSoundEngine::open(host, recorder, krv::host::DriverThreads::ownThread);
    });
    deferred->begin();
    return deferred;
  }
  auto opener = [&host = *m.host](krv::console::SoundRecorder* recorder)
      -> krv::console::Result<std::unique_ptr<SoundEngine>> {
    return krv::host::DeviceSoundEngine::open(host, recorder);
  };
  // An ending signal that comes while the first note waits for the device ends the wait.
  auto deferred = std::make_unique<krv::host::DeferredSoundEngine>(
      *m.host, recorder, opener, [] { krv::host::TerminalHost::checkSignals(); });
  m.terminal->afterFirstScreen([engine = deferred.get()] { engine->begin(); });
  return deferred;
}

// The recording file is taken (and locked against a second krv) before the game starts, and
// emptied only once the game has a screen: a start that fails leaves it as it was. A
// failure leaves the terminal as it was found.
krv::console::Result<Machine> start(const Options& options,
                                    const krv::game::DemoOptions& demoOptions) {
  Machine m;
  const std::string recordingWav = "cannot record to " + options.wavPath;
  if (demoOptions.any()) {
    KRV_TRY_ASSIGN(m.demo, krv::game::DemoRun::open(demoOptions, options.window));
  }
  if (!options.wavPath.empty()) {
    KRV_TRY_ASSIGN(m.wav, krv::host::WavWriter::open(options.wavPath).withContext(recordingWav));
  }
  if (!m.demo || m.demo->needsRealHost()) KRV_TRY(openHost(options, m));
  if (m.demo) {
    m.host = m.demo->wrapHost(std::move(m.host));
    KRV_TRY(m.demo->begin());
  }
  if (m.wav) KRV_TRY(m.wav->begin().withContext(recordingWav));
  if (m.demo) {
    // The device only plays what the demo's sound decides; the WAV is written from that.
    std::unique_ptr<SoundEngine> output;
    if (m.demo->needsRealHost() && !options.mute) output = openSound(options, m, nullptr);
    m.sound = m.demo->wrapSound(*m.host, m.wav.get(), std::move(output));
    return m;
  }
  m.sound = openSound(options, m, m.wav.get());
  return m;
}

}  // namespace

int krv::game::runProgram(int argc, char** argv, int (*play)(Game& game)) {
  ensureStandardDescriptors();
  Options options;
  using Action = krv::game::ParsedCommandLine::Action;
  // A program may be started with no words at all, not even its name.
  const std::span<const char* const> words =
      argc > 0 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  const krv::game::ParsedCommandLine parsed = krv::game::parseCommandLine(words, options);
  switch (parsed.action) {
    case Action::help:
      return writeOut(krv::game::helpText());
    case Action::version:
      return writeOut(krv::game::versionText(KRV_VERSION));
    case Action::error:
      std::fprintf(stderr, "krv: %s\n%.*s\n", parsed.error.c_str(),
                   static_cast<int>(krv::game::kTryHelp.size()), krv::game::kTryHelp.data());
      return 2;
    case Action::play:
      break;
  }

  auto started = start(options, options.demo);
  if (!started) {
    std::fprintf(stderr, "krv: %s\n", started.why().c_str());
    return 2;
  }
  Machine& m = *started;

  int status = 0;
  bool illegal = false;
  {
    krv::console::Console console(*m.host, *m.sound);
    krv::game::Game game{console, {}};
    bool exited = false;
    try {
      status = play(game);
    } catch (const krv::console::IllegalFunctionCall&) {
      illegal = true;
      exited = true;
    } catch (const krv::console::ProgramExit& exit) {
      status = exit.status();
      exited = true;
    }
    if (m.demo) m.demo->end(illegal ? 1 : status, exited, game.state);
    console.stopSound();
  }
  const krv::console::Result<void> audible = m.sound->audible();
  const krv::console::Result<void> outputLasted = m.sound->outputLasted();
  const std::vector<std::string> pictureNotes =
      m.window != nullptr ? m.window->pictureNotes() : std::vector<std::string>{};
  m.sound.reset();
  // The last bell rings out into the recording before the recording's end is told.
  if (m.wav) m.wav->finish();
  m.host.reset();  // the terminal is restored here, before anything is reported
  for (const std::string& note : pictureNotes) std::fprintf(stderr, "%s\n", note.c_str());
  // Asked for silence, the player needs no word about it.
  if (!audible && !options.mute) {
    std::fprintf(stderr, "krv: no sound (%s)\n", audible.why().c_str());
  }
  if (m.wav && !m.wav->written()) {
    // The game played on; what reached the file is a valid recording up to here.
    const std::int64_t ms = m.wav->samplesWritten() * 1000 / krv::host::kSampleRate;
    std::fprintf(stderr, "krv: the recording in %s stopped after %lld.%03lld s of sound: %s\n",
                 options.wavPath.c_str(), static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), m.wav->written().why().c_str());
    if (status == 0 && !illegal) status = 1;
  }
  if (!outputLasted) {
    std::fprintf(stderr, "krv: the sound was lost (%s); the game went on silently\n",
                 outputLasted.why().c_str());
  }
  if (illegal) {
    std::fputs("Illegal function call\n", stderr);
    return 1;
  }
  if (m.demo) status = m.demo->report(status);
  return status;
}
