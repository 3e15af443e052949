// Every sound of a whole game heard whole through the other ways the game reaches a sound
// server: SDL's audio output with its own PulseAudio driver (KRV_AUDIO=sdl), and the
// window, which opens its sound on threads of its own, through either output; and recorded
// and replayed games, whose --wav is written from the demo's own sound, which the device
// follows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/heard_whole.h"
#include "support/harness/background.h"
#include "support/harness/every_core_busy.h"
#include "support/harness/pulse_server.h"
#include "support/harness/scripted_game.h"
#include "support/harness/tmux.h"
#include "support/harness/x_server.h"

namespace krv::e2e {
namespace {

const std::string kKrv = KRV_BINARY;
// What libpulse keeps until the process ends is not ours to free; the sanitizer is told so.
const std::string kLeakOptions =
    "LSAN_OPTIONS=print_suppressions=0:suppressions=" KRV_SOURCE_DIR "/tests/e2e/lsan.supp";
// The name the game's own PulseAudio stream carries; SDL names its streams otherwise.
const std::string kOwnStream = "Dozuza KRV";

// The names of the streams playing into the server, gathered every 200 ms while this lives.
class StreamNames {
 public:
  explicit StreamNames(const PulseServer& server)
      : environment_(server.clientEnvironment().front()), thread_([this] { watch(); }) {}
  ~StreamNames() {
    stop_ = true;
    thread_.join();
  }
  StreamNames(const StreamNames&) = delete;
  StreamNames& operator=(const StreamNames&) = delete;

  [[nodiscard]] std::set<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void watch() {
    while (!stop_) {
      const RunResult r = run({"env", environment_, "pactl", "list", "sink-inputs"});
      std::istringstream lines(r.out);
      std::string line;
      const std::string key = "media.name = \"";
      while (std::getline(lines, line)) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const std::string name = line.substr(at + key.size(), line.rfind('"') - at - key.size());
        const std::lock_guard lock(mutex_);
        seen_.insert(name);
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  std::string environment_;
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += "\"" + n + "\" ";
  return text;
}

// Sends `key` to the game's window.
bool pressInWindow(const std::string& display, const std::string& key) {
  return run({"env", "DISPLAY=" + display, "xdotool", "search", "--name", "Dozuza KRV",
              "windowfocus", "--sync", "key", key})
             .status == 0;
}

// A game in the window with its keys sent blind (nothing here reads the window's picture):
// the first menu heard out, a new game with the intro skipped, 40 s of play at level 1 with
// the player moving left and firing (each shot rings the bell) under the enemy's shots,
// back to the menu and out. Only keys that mean nothing at the menu are sent in play, so a
// game lost early still ends at the menu. False when the window never showed.
bool playBlind(const std::string& display) {
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    shown =
        run({"env", "DISPLAY=" + display, "xdotool", "search", "--name", "Dozuza KRV"}).status == 0;
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  if (!shown) return false;
  std::this_thread::sleep_for(10s);  // six pauses to the maker line, then the menu's tune
  pressInWindow(display, "j");
  std::this_thread::sleep_for(1s);
  pressInWindow(display, "s");
  std::this_thread::sleep_for(2s);
  // "d" is no key of play or of the main menu: it only spaces the moves left and the shots,
  // so that the ship fires from the left edge once it gets there.
  const char* const steps[] = {"k", "a", "a", "k", "d", "d", "k", "d"};
  for (int i = 0; i < 180; ++i) {
    pressInWindow(display, steps[i % 8]);
    std::this_thread::sleep_for(220ms);
  }
  pressInWindow(display, "Escape");
  std::this_thread::sleep_for(10s);
  pressInWindow(display, "s");
  return true;
}

enum class Demo { none, record, replay };

struct Route {
  const char* name;
  bool window;
  bool sdl;  // KRV_AUDIO=sdl: SDL's output with SDL_AUDIODRIVER=pulseaudio
  Demo demo = Demo::none;
  bool loaded = false;  // played with every core kept busy by processes of the test's own
};

// A row's name in the test's name, rather than the bytes of its pointer.
void PrintTo(const Route& route, std::ostream* out) {
  *out << route.name;
}

// A lost game of 1 min 48 s: the menus, play with the shots' bells, explosions, the tunes.
const std::string kReplayed = KRV_SOURCE_DIR "/tests/demos/lost.krv";
constexpr auto kReplayLasts = 150s;

// The options that make the route's demo, before --wav.
std::vector<std::string> demoWords(const Route& route, const std::filesystem::path& dir) {
  switch (route.demo) {
    case Demo::none:
      break;
    case Demo::record:
      return {"--record", (dir / "game.krv").string()};
    case Demo::replay:
      return {"--replay", kReplayed};
  }
  return {};
}

// Plays a game through `route` with --wav and finds every sound of the record whole in what
// the null sink played (kept busy, so that its monitor runs as a sound card would).
void expectEverySoundWhole(const Route& route) {
  SCOPED_TRACE(route.name);
  PulseServer server;
  PulseServer::Busy busy(server);
  const std::filesystem::path wav = server.dir() / "game.wav";
  std::vector<std::int16_t> heard;
  std::set<std::string> streams;
  std::string err;
  {
    PulseServer::Recording recording(server, server.dir() / "heard.raw");
    StreamNames names(server);
    std::vector<std::string> environment = server.clientEnvironment();
    if (route.sdl) environment.emplace_back("KRV_AUDIO=sdl");
    const std::vector<std::string> demo = demoWords(route, server.dir());
    if (!route.window) {
      std::string words = "env";
      for (const std::string& e : environment) words += " " + shellQuote(e);
      words += " " + shellQuote(kLeakOptions) + " " + shellQuote(kKrv);
      for (const std::string& w : demo) words += " " + shellQuote(w);
      TmuxSession session([&](const std::filesystem::path& dir) {
        return "cd " + shellQuote(dir.string()) + " && " + words + " --wav " +
               shellQuote(wav.string()) + " 2> err; echo $? > status; exec sleep 600";
      });
      if (route.demo == Demo::replay) {
        EXPECT_EQ(session.waitForFile("status", kReplayLasts), "0");
      } else {
        const console::Result<void> played = playScriptedGame(session);
        EXPECT_TRUE(played) << "the scripted game stopped waiting for " << played.why() << ":\n"
                            << session.capture().picture();
        EXPECT_EQ(session.waitForFile("status", 1s), "0");
      }
      err = session.readFile("err");
    } else {
      XServer x(server.dir().string());
      ASSERT_TRUE(x.started());
      environment.push_back("DISPLAY=" + x.display());
      environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
      const std::string errPath = (server.dir() / "err").string();
      std::vector<std::string> argv = {kKrv, "--window"};
      argv.insert(argv.end(), demo.begin(), demo.end());
      argv.insert(argv.end(), {"--wav", wav.string()});
      Background krv(argv, errPath, environment);
      ASSERT_TRUE(krv.started());
      if (route.demo == Demo::replay) {
        EXPECT_EQ(krv.waitForExit(kReplayLasts), 0);
      } else {
        EXPECT_TRUE(playBlind(x.display())) << "the window never showed";
        EXPECT_EQ(krv.waitForExit(15s), 0);
      }
      std::ifstream in(errPath);
      err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::this_thread::sleep_for(300ms);  // the monitor hands over what it still holds
    streams = names.seen();
    heard = recording.stop();
  }
  EXPECT_EQ(err.find("sound"), std::string::npos) << "no sound lost, no device missing:\n" << err;
  // The route asked for is the one taken: SDL's stream does not bear the game's own name.
  if (route.sdl) {
    EXPECT_EQ(streams.count(kOwnStream), 0U) << listed(streams);
    EXPECT_GE(streams.size(), 2U) << "the busy stream and SDL's: " << listed(streams);
  } else {
    EXPECT_EQ(streams.count(kOwnStream), 1U) << listed(streams);
  }
  const HeardWhole compared = compareWithRecord(wav, server.dir() / "heard.raw", heard,
                                                std::string(route.window ? "window" : "terminal") +
                                                    (route.sdl ? "-sdl" : "-pulse") +
                                                    (route.demo == Demo::record   ? "-record"
                                                     : route.demo == Demo::replay ? "-replay"
                                                                                  : "") +
                                                    (route.loaded ? "-loaded" : ""));
  ASSERT_TRUE(compared.recordRead);
  std::printf("%s: %zu sounds (%zu bells alone), %d not heard whole\n", route.name, compared.sounds,
              compared.bells, compared.damaged);
  // The menus' notes and tunes, the shots' bells and whatever explosions came.
  EXPECT_GT(compared.sounds, 30U);
  // The terminal's scripted game rings few bells alone: they come beside other sounds.
  if (route.window || route.demo == Demo::replay) {
    EXPECT_GE(compared.bells, 3U) << "play never rang the bell";
  }
  EXPECT_EQ(compared.damaged, 0) << compared.damaged << " of " << compared.sounds
                                 << " sounds not heard whole:\n"
                                 << compared.report;
}

// Plays the routes at the same time, each with a server, a pane or a display and a folder of
// its own, and under one load when they are loaded: the games add a few per cent of one core
// to it, and the whole takes the time of the longest.
void expectEachHeardWhole(const std::vector<Route>& routes) {
  const bool loaded =
      std::any_of(routes.begin(), routes.end(), [](const Route& r) { return r.loaded; });
  std::unique_ptr<EveryCoreBusy> load;
  if (loaded) load = std::make_unique<EveryCoreBusy>();
  std::vector<std::thread> games;
  games.reserve(routes.size());
  for (const Route& route : routes) {
    games.emplace_back([&route] {
      try {
        expectEverySoundWhole(route);
      } catch (const std::exception& e) {
        ADD_FAILURE() << route.name << ": " << e.what();
      }
    });
  }
  for (std::thread& game : games) game.join();
}

TEST(SoundThroughEveryOutput, TheWindowHearsEverySoundWhole) {
  expectEverySoundWhole({"the window through PulseAudio's own API", true, false});
}

// The device follows the demo's sound, which the --wav is written from: a game recorded as it
// is played, and a demo replayed, in either host. Each row is a test of its own (a replay
// lasts its 1 min 48 s).
class DemoSound : public ::testing::TestWithParam<Route> {};

TEST_P(DemoSound, EverySoundIsHeardWhole) {
  expectEverySoundWhole(GetParam());
}

const Route kDemoRoutes[] = {
    {"a game recorded in the terminal", false, false, Demo::record},
    {"a demo replayed in the terminal", false, false, Demo::replay},
    {"a demo replayed in the window", true, false, Demo::replay},
};

std::string rowName(const ::testing::TestParamInfo<Route>& info) {
  std::string name = std::string(info.param.demo == Demo::record ? "Recorded" : "Replayed") +
                     (info.param.window ? "InTheWindow" : "InTheTerminal");
  return name;
}

INSTANTIATE_TEST_SUITE_P(SoundThroughEveryOutput, DemoSound, ::testing::ValuesIn(kDemoRoutes),
                         rowName);

TEST(SoundThroughEveryOutput, SdlsPulseAudioDriverHearsEverySoundWhole) {
  expectEachHeardWhole({
      {"the terminal through SDL's PulseAudio driver", false, true},
      {"the window through SDL's PulseAudio driver", true, true},
  });
}

// The sound's claims are on its own sample clock, which holds with every core busy: a whole
// game played in the terminal, through PulseAudio's own API and through SDL's driver (whose
// thread and the server's must each have their turn within the block's time), one recorded as
// it is played, and a demo replayed, all at once under one load.
TEST(WithEveryCoreBusy, EverySoundOfEachGameIsHeardWhole) {
  expectEachHeardWhole({
      {"a whole game in the terminal, every core busy", false, false, Demo::none, true},
      {"the terminal through SDL's PulseAudio driver, every core busy", false, true, Demo::none,
       true},
      {"a game recorded in the terminal, every core busy", false, false, Demo::record, true},
      {"a demo replayed in the terminal, every core busy", false, false, Demo::replay, true},
  });
}

}  // namespace
}  // namespace krv::e2e
