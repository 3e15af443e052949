// The program's entry: arguments, the host and the sound behind the console, and the one
// place where "Illegal function call" and the signals end the program.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "console/illegal_function_call.h"
#include "host/deferred_sound_engine.h"
#include "host/sdl_plugin.h"
#include "host/terminal_host.h"
#include "host/wav_writer.h"
#include "shell/game.h"

namespace {

constexpr const char* kUsage =
    "Usage: krv [--window] [--mute] [--wav FILE]\n"
    "       krv --help | --version\n"
    "\n"
    "Dozuza KRV, a text-mode arcade game for an 80x25 terminal.\n"
    "  --window     play in a window of its own instead of the terminal\n"
    "  --mute       play without sound (every timing stays the same)\n"
    "  --wav FILE   also write everything the game sounds to FILE (WAV, 48000 Hz)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

struct Options {
  bool mute = false;
  bool window = false;
  std::string wavPath;
  bool forceIllegal = false;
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("krv %s\n", KRV_VERSION);
      return 0;
    }
    if (arg == "--mute") {
      options.mute = true;
    } else if (arg == "--window") {
      options.window = true;
#ifdef KRV_TEST_HOOKS
    } else if (arg == "--test-illegal") {
      options.forceIllegal = true;
#endif
    } else if (arg == "--wav" && i + 1 < argc) {
      options.wavPath = argv[++i];
    } else {
      std::fprintf(stderr, "krv: unknown argument '%s'\n\n%s", argv[i], kUsage);
      return 2;
    }
  }

  std::string why;
  std::unique_ptr<krv::host::WavWriter> wav;
  if (!options.wavPath.empty()) {
    wav = krv::host::WavWriter::create(options.wavPath, &why);
    if (!wav) {
      std::fprintf(stderr, "krv: cannot write %s: %s\n", options.wavPath.c_str(), why.c_str());
      return 2;
    }
  }

  std::unique_ptr<krv::host::Host> host;
  if (options.window) {
    host = krv::host::sdl_plugin::openWindow(&why);
  } else {
    host = krv::host::TerminalHost::open(&why);
  }
  if (!host) {
    std::fprintf(stderr, "krv: %s\n", why.c_str());
    return 2;
  }

  // Without a device the game runs silent with every timing intact; it says so once, after
  // the game screen has gone. In the terminal the device opens while the first screen draws.
  std::string noSound = "--mute";
  std::unique_ptr<krv::console::SoundEngine> sound;
  krv::host::DeferredSoundEngine* deferred = nullptr;
  if (options.mute) {
    sound = std::make_unique<krv::console::ClockSoundEngine>(*host, wav.get());
  } else if (options.window) {
    // The window's video and the audio subsystem start on the same thread.
    sound = krv::host::sdl_plugin::openSound(*host, wav.get(), &noSound);
    if (!sound) sound = std::make_unique<krv::console::ClockSoundEngine>(*host, wav.get());
  } else {
    auto opener = [&host, &wav](std::string* why) -> std::unique_ptr<krv::console::SoundEngine> {
      return krv::host::sdl_plugin::openSound(*host, wav.get(), why);
    };
    auto engine = std::make_unique<krv::host::DeferredSoundEngine>(*host, wav.get(), opener);
    deferred = engine.get();
    sound = std::move(engine);
  }

  int status = 0;
  bool illegal = false;
  {
    krv::console::Console console(*host, *sound);
    krv::game::Game game{console, {}};
    try {
      status = options.forceIllegal ? runForcedIllegal(console) : krv::game::runGame(game);
    } catch (const krv::console::IllegalFunctionCall&) {
      illegal = true;
    } catch (const krv::host::ProgramExit& exit) {
      status = exit.status();
    }
    console.stopSound();
  }
  bool silent = options.mute || dynamic_cast<krv::console::ClockSoundEngine*>(sound.get());
  if (deferred != nullptr && deferred->silent()) {
    silent = true;
    noSound = deferred->whySilent();
  }
  const std::string lost = sound->lostWhy();
  sound.reset();
  host.reset();  // the terminal is restored here, before anything is reported
  if (silent) std::fprintf(stderr, "krv: sin sonido (%s)\n", noSound.c_str());
  if (!lost.empty()) {
    std::fprintf(stderr, "krv: the sound was lost (%s); the game went on silently\n", lost.c_str());
  }
  if (illegal) {
    std::fputs("Illegal function call\n", stderr);
    return 1;
  }
  return status;
}
