/*
 * Times how long shots stay visible in a tmux pane, one difficulty after another. Each run starts
 * its own muted krv, wraps the pane as a ShotScreen, lets enterPlay steer it into play and hands
 * it to timeShots, which calls back for pictures and key presses. A run that never reaches play
 * yields the reason instead of a time.
 */
#include "shot_visibility.h"

#include <cstdio>
#include <string>
#include <vector>

#include "process_stats.h"
#include "shot_watch.h"
#include "support/harness/tmux.h"

namespace krv::bench {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kCapturePeriod = 2 * kMs;

// The pane as tmux holds it, one capture-pane at a time.
class PaneScreen : public ShotScreen {
 public:
  explicit PaneScreen(TimedPane& pane) : pane_(pane) {}

  // Replaces the stored picture, which whiteDot and shows then answer from until the next call.
  std::int64_t capture() override {
    const std::int64_t before = monotonicNanos();
    std::string text;
    for (const auto& line : pane_.screenWithColours()) text += line + "\n";
    // With the command sent at 10 ms and the reply in at 14 ms, the picture is dated 12 ms.
    const std::int64_t after = monotonicNanos();
    screen_ = e2e::parseCapture(text, 80, 25);
    // tmux took its picture somewhere between sending the command and its reply.
    return (before + after) / 2;
  }
  [[nodiscard]] bool whiteDot(int row, int column) const override {
    // The colour counts too: an erased column keeps its dots, in black.
    return screen_.cell(row, column).glyph == "." && screen_.pcForeground(row, column) == 15;
  }
  [[nodiscard]] bool shows(const std::string& text) override { return screen_.contains(text); }
  void press(const std::string& key) override { pane_.press(key); }

 private:
  TimedPane& pane_;
  e2e::Pane screen_{80, 25};
};

Figure measurePreset(const TmuxServer& server, const std::string& self, const std::string& workDir,
                     const std::string& krvBinary, const std::string& key, std::int64_t length) {
  TimedPane pane(server, "shots-" + key, {krvBinary, "--mute"}, self, workDir);
  pane.go();
  PaneScreen screen(pane);
  if (const auto played = enterPlay(screen, key); !played) {
    return {false, 0, "n/a (" + played.why() + ")", played.why()};
  }
  return timeShots(screen, length, kCapturePeriod, "capture-pane");
}

}  // namespace

ShotVisibility measureShotVisibility(const TmuxServer& server, const std::string& self,
                                     const std::string& workDir, const std::string& krvBinary,
                                     bool quick) {
  const std::int64_t length = (quick ? 10 : 30) * kSecond;
  ShotVisibility v;
  v.easy = measurePreset(server, self, workDir, krvBinary, "f", length);
  v.normal = measurePreset(server, self, workDir, krvBinary, "n", length);
  v.hard = measurePreset(server, self, workDir, krvBinary, "d", length);
  return v;
}

Measurement terminalShotRows() {
  // The limit of 0.5 splits the two values timeShots gives, 0 and 1. Asking for tmux here lets the
  // lambda dereference c.tmux, since runMeasurement skips it when there is none.
  return {"shots",
          true,
          Pulse::unused,
          {{"shot column on the terminal, Facil", "every shot >= 33 ms", 0.5},
           {"shot column on the terminal, Normal", "every shot >= 33 ms", 0.5},
           {"shot column on the terminal, Dificil", "every shot >= 33 ms", 0.5}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: how long shots stay on the screen...\n");
            const ShotVisibility v = measureShotVisibility(*c.tmux, c.setup.child, c.setup.workDir,
                                                           c.krv, c.setup.quick);
            // One list per row, in the order declared above, since runMeasurement pairs them by
            // index.
            return {{v.easy}, {v.normal}, {v.hard}};
          }};
}

}  // namespace krv::bench
