// The program's entry: arguments, the host and the sound behind the console, and the one
// place where "Illegal function call" and the signals end the program.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_sdl.h"
#include "audio/deferred_sound_engine.h"
#include "audio/wav_writer.h"
#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "console/illegal_function_call.h"
#include "console/result.h"
#include "shell/game.h"
#include "terminal/terminal_host.h"
#include "window/window_host.h"

namespace {

constexpr const char* kUsage =
    "Usage: krv [--window [--square-pixels]] [--mute] [--wav FILE]\n"
    "       krv --help | --version\n"
    "\n"
    "Dozuza KRV, a text-mode arcade game for an 80x25 terminal.\n"
    "  --window     play in a window of its own instead of the terminal, drawn as a VGA\n"
    "               monitor showed it: nine dots a character, at the shape 4:3\n"
    "  --square-pixels\n"
    "               in the window, the font's eight dots a character with square pixels,\n"
    "               enlarged by whole factors only\n"
    "  --mute       play without sound (every timing stays the same)\n"
    "  --wav FILE   also write everything the game sounds to FILE (WAV, 48000 Hz)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

using krv::console::SoundEngine;

struct Options {
  bool mute = false;
  bool window = false;
  bool squarePixels = false;
  std::string wavPath;
  bool forceIllegal = false;
  bool linePicture = false;
};

// The test builds can force an "Illegal function call" after the first screen is drawn, so
// the tests see the terminal restored on that way out too.
int runForcedIllegal(krv::console::Console& con) {
  con.clearScreen();
  con.setColor(14);
  con.printText("KRV");
  con.sleepSeconds(1);
  con.setCursor(0, 0);
  return 0;
}

// The test builds can show, instead of the game, lines and letters side by side: the game's
// own texts hold no line-drawing codes, whose cells the window draws differently.
int runLinePicture(krv::console::Console& con) {
  con.clearScreen();
  con.setColor(15);
  con.setCursor(2, 1);
  con.printText("\xC4\xC4\xC4\xC4____\xCD\xCD\xCD\xCD\xDB\xDB\xDB\xDB====\xB3\xB3\xB3\xB3");
  con.setCursor(4, 1);
  con.printText("\xC0\xC1\xC2\xC3\xC5\xDA\xBF\xD9");
  while (con.awaitKey() != "s") {
  }
  // The key's release still goes to the window.
  con.sleepSeconds(1);
  return 0;
}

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

enum class Parsed { play, done, error };

Parsed parseOptions(int argc, char** argv, Options& options, int* status) {
  enum : int {
    kHelp = 'h',
    kVersion = 'V',
    kMute = 'm',
    kWindow = 'w',
    kWav = 'f',
    kSquarePixels = 'q',
    kIllegal = 'I',
    kLinePicture = 'L'
  };
  const option longOptions[] = {
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"mute", no_argument, nullptr, kMute},
      {"window", no_argument, nullptr, kWindow},
      {"square-pixels", no_argument, nullptr, kSquarePixels},
      {"wav", required_argument, nullptr, kWav},
#ifdef KRV_TEST_HOOKS
      {"test-illegal", no_argument, nullptr, kIllegal},
      {"test-line-picture", no_argument, nullptr, kLinePicture},
#endif
      {nullptr, 0, nullptr, 0},
  };
  auto fail = [status](const std::string& message) {
    std::fprintf(stderr, "krv: %s\n\n%s", message.c_str(), kUsage);
    *status = 2;
    return Parsed::error;
  };
  opterr = 0;  // the messages are ours
  for (;;) {
    const int previous = optind;
    const int c = getopt_long(argc, argv, ":", longOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case kHelp:
        std::fputs(kUsage, stdout);
        *status = 0;
        return Parsed::done;
      case kVersion:
        std::printf("krv %s\n", KRV_VERSION);
        *status = 0;
        return Parsed::done;
      case kMute:
        options.mute = true;
        break;
      case kWindow:
        options.window = true;
        break;
      case kSquarePixels:
        options.squarePixels = true;
        break;
      case kWav:
        if (*optarg == '\0') return fail("--wav needs a file name, and it is empty");
        options.wavPath = optarg;
        break;
      case kIllegal:
        options.forceIllegal = true;
        break;
      case kLinePicture:
        options.linePicture = true;
        break;
      case ':':
        return fail("--wav needs a file name: --wav FILE or --wav=FILE");
      default:
        return fail(std::string("unknown argument '") + argv[previous] + "'");
    }
  }
  if (optind < argc) return fail(std::string("unknown argument '") + argv[optind] + "'");
  if (options.squarePixels && !options.window) {
    return fail("--square-pixels shapes the window's picture: it needs --window");
  }
  return Parsed::play;
}

// What the game plays on, taken before its first screen.
struct Machine {
  std::unique_ptr<krv::host::WavWriter> wav;
  std::unique_ptr<krv::console::Host> host;
  krv::host::TerminalHost* terminal = nullptr;  // the host, when it is the terminal
  std::unique_ptr<krv::console::SoundEngine> sound;
};

krv::console::Result<void> openHost(const Options& options, Machine& m) {
  if (options.window) {
    using krv::host::PictureMode;
    using krv::host::WindowHost;
    auto window =
        WindowHost::open(krv::host::kConsoleFontPaths, WindowHost::Drivers::seenOnly,
                         options.squarePixels ? PictureMode::squarePixels : PictureMode::vga);
    if (!window) return window.failure();
    m.host = std::move(window).value();
    return {};
  }
  auto terminal = krv::host::TerminalHost::open();
  if (!terminal) return terminal.failure();
  m.terminal = terminal->get();
  m.host = std::move(terminal).value();
  return {};
}

// Without a device the game runs silent with every timing intact; it says so once, after
// the game screen has gone. In the terminal the device opens once the first screen is out:
// its thread and the libraries it loads would only hold that screen up.
std::unique_ptr<krv::console::SoundEngine> openSound(const Options& options, Machine& m) {
  using krv::console::ClockSoundEngine;
  if (options.mute) {
    return std::make_unique<ClockSoundEngine>(*m.host, m.wav.get(),
                                              krv::console::BellOutput::silent);
  }
  if (options.window) {
    // The window's video and the audio subsystem start on the same thread.
    auto device = krv::host::DeviceSoundEngine::open(*m.host, m.wav.get());
    if (device) return std::move(device).value();
    return std::make_unique<ClockSoundEngine>(*m.host, m.wav.get(),
                                              krv::console::BellOutput::console, device.why());
  }
  auto opener = [&host = *m.host,
                 wav = m.wav.get()]() -> krv::console::Result<std::unique_ptr<SoundEngine>> {
    return krv::host::DeviceSoundEngine::open(host, wav);
  };
  auto deferred = std::make_unique<krv::host::DeferredSoundEngine>(*m.host, m.wav.get(), opener);
  m.terminal->afterFirstScreen([engine = deferred.get()] { engine->begin(); });
  return deferred;
}

// The recording file is taken (and locked against a second krv) before the game starts, and
// emptied only once the game has a screen: a start that fails leaves it as it was. A
// failure leaves the terminal as it was found.
krv::console::Result<Machine> start(const Options& options) {
  using krv::console::Failure;
  Machine m;
  if (!options.wavPath.empty()) {
    auto wav = krv::host::WavWriter::open(options.wavPath);
    if (!wav) return Failure{"cannot record to " + options.wavPath + ": " + wav.why()};
    m.wav = std::move(wav).value();
  }
  if (auto opened = openHost(options, m); !opened) return opened.failure();
  if (m.wav) {
    if (auto begun = m.wav->begin(); !begun) {
      return Failure{"cannot record to " + options.wavPath + ": " + begun.why()};
    }
  }
  m.sound = openSound(options, m);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  Options options;
  int parsedStatus = 0;
  if (parseOptions(argc, argv, options, &parsedStatus) != Parsed::play) return parsedStatus;

  auto started = start(options);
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
    try {
      if (options.forceIllegal) {
        status = runForcedIllegal(console);
      } else if (options.linePicture) {
        status = runLinePicture(console);
      } else {
        status = krv::game::runGame(game);
      }
    } catch (const krv::console::IllegalFunctionCall&) {
      illegal = true;
    } catch (const krv::console::ProgramExit& exit) {
      status = exit.status();
    }
    console.stopSound();
  }
  const std::optional<std::string> silentBecause = m.sound->silentBecause();
  const std::string lost = m.sound->lostWhy();
  m.sound.reset();
  m.host.reset();  // the terminal is restored here, before anything is reported
  // Asked for silence, the player needs no word about it.
  if (silentBecause && !options.mute) {
    std::fprintf(stderr, "krv: no sound (%s)\n", silentBecause->c_str());
  }
  if (m.wav && !m.wav->error().empty()) {
    // The game played on; what reached the file is a valid recording up to here.
    const std::int64_t ms = m.wav->samplesWritten() * 1000 / krv::host::kSampleRate;
    std::fprintf(stderr, "krv: the recording in %s stopped after %lld.%03lld s of sound: %s\n",
                 options.wavPath.c_str(), static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), m.wav->error().c_str());
    if (status == 0 && !illegal) status = 1;
  }
  if (!lost.empty()) {
    std::fprintf(stderr, "krv: the sound was lost (%s); the game went on silently\n", lost.c_str());
  }
  if (illegal) {
    std::fputs("Illegal function call\n", stderr);
    return 1;
  }
  return status;
}
