// The page's entry: the web host and its sound behind the console, and the game, over and
// over: after the farewell the page says that the game has ended and waits for the player to
// start it again, since a page has nowhere to exit to.
// Every run is recorded as a demo the page can offer for download, and the page can hand over
// a demo to play back instead (krv_demo_* below).
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/illegal_function_call.h"
#include "demo/demo_file.h"
#include "demo/demo_host.h"
#include "shell/demo_ending.h"
#include "shell/game.h"
#include "web_font.h"
#include "web_host.h"
#include "web_sound_engine.h"

// clang-format off
EM_JS(void, krvPushSamples, (const std::int16_t* samples, int count, double start), {
  Module.krv.pushSamples(samples, count, start);
});
EM_JS(void, krvTraceSegment, (int frequency, double ticks, double start, int startsEntry,
                              int idle), {
  Module.krv.traceSegment(frequency, ticks, start, startsEntry !== 0, idle !== 0);
});
// 1 for the 640x400 picture in whole factors (?square), 0 for the VGA's.
EM_JS(int, krvSquarePixels, (), {
  return Module.krv.squarePixels() ? 1 : 0;
});
// The game has ended: the page says so and returns once the player starts it again.
EM_ASYNC_JS(void, krvGameEnded, (), {
  await Module.krv.gameEnded();
});
// clang-format on

namespace {

using krv::console::Host;
using krv::console::Nanos;

// The run being recorded, a demo the page asked to play, and what the page last fetched.
struct PageDemos {
  krv::host::DemoBuffer recording;
  std::optional<krv::host::Demo> pending;
  // Set when the page hands over a demo: the run under way ends at its next wait.
  bool endRun = false;
  std::string why;
  std::vector<std::uint8_t> snapshot;
  const krv::game::Game* game = nullptr;
  krv::game::EndingWatch watch;
};
PageDemos demos;

// The page's own host, shared by every run, behind the demo's host; it ends a run when the
// page asks for a replay, and shows the screens to the ending watch.
class PageFront : public Host {
 public:
  explicit PageFront(Host& inner) : inner_(inner) {}
  void present(const krv::console::Screen& s) override {
    inner_.present(s);
    demos.watch.look(s);
  }
  void pollInput(krv::console::KeyBuffer& k) override {
    endIfAsked();
    inner_.pollInput(k);
  }
  void waitUntil(Nanos d, krv::console::KeyBuffer& k) override {
    endIfAsked();
    inner_.waitUntil(d, k);
    endIfAsked();
  }
  Nanos now() override { return inner_.now(); }
  krv::console::TimeOfDay timeOfDay() override { return inner_.timeOfDay(); }
  void ringBell() override { inner_.ringBell(); }
  void wake() override { inner_.wake(); }

 private:
  static void endIfAsked() {
    if (demos.endRun) throw krv::console::ProgramExit(0);
  }
  Host& inner_;
};

// The page's sound engine, shared by every run, as the device a demo's sound plays on.
class SoundFront : public krv::console::SoundEngine {
 public:
  explicit SoundFront(krv::console::SoundEngine& inner) : inner_(inner) {}
  void withPlayer(const std::function<void(krv::console::Player&)>& fn) override {
    inner_.withPlayer(fn);
  }
  Nanos deadlineAfterTicks(std::int64_t ticks) override { return inner_.deadlineAfterTicks(ticks); }
  void bell() override { inner_.bell(); }
  void shutdown() override {
    inner_.withPlayer([](krv::console::Player& p) { p.stop(); });
  }

 private:
  krv::console::SoundEngine& inner_;
};

krv::host::DemoOutcome outcomeNow() {
  krv::host::DemoOutcome o;
  if (demos.game == nullptr) return o;
  const krv::game::GameState& s = demos.game->state;
  switch (demos.watch.ending()) {
    case krv::game::ShownEnding::won:
      o.ending = krv::host::DemoEnding::won;
      break;
    case krv::game::ShownEnding::lost:
      o.ending = krv::host::DemoEnding::lost;
      break;
    case krv::game::ShownEnding::none:
      break;
  }
  o.level = static_cast<int>(s.level);
  o.lives = static_cast<int>(s.lives);
  o.score = static_cast<int>(s.score);
  return o;
}

}  // namespace

extern "C" {

// Plays the demo in `bytes` instead of the run under way, once the game next waits. Returns 1,
// or 0 when the bytes are no demo; krv_demo_error() then says why.
EMSCRIPTEN_KEEPALIVE int krv_demo_replay(const std::uint8_t* bytes, int size) {
  auto demo = krv::host::parseDemo(std::span(bytes, static_cast<std::size_t>(size)));
  if (!demo) {
    demos.why = demo.why();
    return 0;
  }
  demos.pending = std::move(demo).value();
  demos.endRun = true;
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* krv_demo_error() {
  return demos.why.c_str();
}

// The run so far as a demo that replays to this moment (it ends as a run ended from outside
// would); returns its size, and krv_demo_bytes() where it lies until the next call.
EMSCRIPTEN_KEEPALIVE int krv_demo_snapshot() {
  demos.snapshot = demos.recording.bytes();
  if (demos.snapshot.empty()) return 0;
  krv::host::DemoEvent end;
  end.kind = krv::host::DemoEvent::Kind::end;
  end.status = 0;
  end.outcome = outcomeNow();
  // The frames and the digest are the recorder's; a replay that reaches a run ended from
  // outside does not compare them.
  krv::host::encodeEvent(end, demos.snapshot);
  return static_cast<int>(demos.snapshot.size());
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* krv_demo_bytes() {
  return demos.snapshot.data();
}

}  // extern "C"

int main() {
  krv::web::WebHost host(krv::web::webFont(), krvSquarePixels() != 0
                                                  ? krv::host::PictureMode::squarePixels
                                                  : krv::host::PictureMode::vga);
  krv::host::WebSoundEngine sound(
      host,
      [](std::span<const std::int16_t> samples, std::int64_t first) {
        krvPushSamples(samples.data(), static_cast<int>(samples.size()),
                       static_cast<double>(first));
      },
      [](const krv::console::Player::Segment& s, std::int64_t start) {
        krvTraceSegment(s.frequency, static_cast<double>(s.ticks), static_cast<double>(start),
                        s.startsEntry ? 1 : 0, s.idle ? 1 : 0);
      });
  host.setSoundPump([&sound] {
    sound.pump();
    return sound.pumping();
  });

  for (;;) {
    demos.endRun = false;
    demos.watch = {};
    std::optional<krv::host::Demo> replay = std::move(demos.pending);
    demos.pending.reset();
    std::unique_ptr<Host> front = std::make_unique<PageFront>(host);
    std::unique_ptr<Host> runHost;
    if (replay) {
      runHost = std::make_unique<krv::host::DemoPlayer>(*replay, std::move(front));
    } else {
      demos.recording.clear();
      krv::host::DemoHeader header;
      header.programVersion = KRV_VERSION;
      header.host = krv::host::DemoHostKind::page;
      runHost =
          std::make_unique<krv::host::DemoRecorder>(std::move(front), demos.recording, header);
    }
    krv::host::MirroredSoundEngine demoSound(*runHost, nullptr,
                                             std::make_unique<SoundFront>(sound));
    krv::console::Console console(*runHost, demoSound);
    krv::game::Game game{console, {}};
    demos.game = &game;
    try {
      krv::game::runGame(game);
      krvGameEnded();
    } catch (const krv::console::IllegalFunctionCall& e) {
      console.stopSound();
      console.clearScreen();
      console.setColor(7, 0);
      console.printText(e.what());
      console.awaitKey();
    } catch (const krv::console::ProgramExit&) {
      // A replay that ended, or a run the page ended to play a demo.
    }
    console.stopSound();
    demos.game = nullptr;
  }
}
