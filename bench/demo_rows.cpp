/*
 * Measures what demos cost: the CPU time to check one, the CPU time that recording adds, and the
 * file size per minute of play. Each demo file that can be read is replayed in this process by
 * running the whole game on a player host, and the process CPU clock is read before and after. The
 * longest demo supplies the check cost and the size, while the recording cost is summed over all
 * the demos. Repeated runs keep their lowest time, since other load on the machine can only add to
 * it. For comparison, the program itself is also run once as a child process.
 */
#include "demo_rows.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "demo/demo_file.h"
#include "demo/demo_host.h"
#include "shell/demo_ending.h"
#include "shell/game.h"

namespace krv::bench {

namespace {

namespace fs = std::filesystem;

// Takes one double per pattern and cuts the result at 63 characters, so longer notes are joined
// from several calls.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Counts the CPU time of all threads in this process, but none of its children's; time spent
// waiting adds nothing.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The replay's host, with the screens shown to the watch of how the game ended, as --check has.
class Watched : public console::Host {
 public:
  // Holds references only, so the inner host and the watch must outlive it and every copy of it.
  Watched(console::Host& inner, game::EndingWatch& watch) : inner_(inner), watch_(watch) {}
  void present(const console::Screen& s) override {
    inner_.present(s);
    watch_.look(s);
  }
  void pollInput(console::KeyBuffer& k) override { inner_.pollInput(k); }
  void waitUntil(console::Nanos d, console::KeyBuffer& k) override { inner_.waitUntil(d, k); }
  console::Nanos now() override { return inner_.now(); }
  console::TimeOfDay timeOfDay() override { return inner_.timeOfDay(); }
  void ringBell() override {}

 private:
  console::Host& inner_;
  game::EndingWatch& watch_;
};

// Any ending other than won or lost becomes none.
host::DemoOutcome outcomeOf(const game::GameState& s, game::ShownEnding shown) {
  host::DemoOutcome o;
  o.ending = shown == game::ShownEnding::won    ? host::DemoEnding::won
             : shown == game::ShownEnding::lost ? host::DemoEnding::lost
                                                : host::DemoEnding::none;
  o.level = static_cast<int>(s.level);
  o.lives = static_cast<int>(s.lives);
  o.score = static_cast<int>(s.score);
  return o;
}

// CPU seconds of the program's --check of `path`, start-up included.
double checkProcessCpu(const std::string& path) {
  // RUSAGE_CHILDREN accumulates over every child already waited for, so only the difference
  // belongs to this run. std::system waits for its shell, which puts the run into the second
  // reading.
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const std::string command =
      std::string("'") + KRV_BINARY + "' --replay '" + path + "' --check >/dev/null";
  if (std::system(command.c_str()) != 0) return -1;
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
         seconds(before.ru_stime);
}

struct Replayed {
  double cpu = 0;          // seconds
  double playMinutes = 0;  // of recorded play
  bool matched = false;
};

// Replays `demo` as --check does; with `recordTo`, through a recorder writing that file too.
Replayed replay(const host::Demo& demo, const std::string& recordTo) {
  Replayed r;
  const double start = cpuSeconds();
  auto player = std::make_unique<host::DemoPlayer>(demo, nullptr);
  host::DemoPlayer& p = *player;
  std::unique_ptr<host::DemoFileWriter> file;
  std::unique_ptr<host::DemoRecorder> recorder;
  game::EndingWatch watch;
  Watched watched(*player, watch);
  console::Host* host = &watched;
  if (!recordTo.empty()) {
    auto opened = host::DemoFileWriter::open(recordTo);
    if (!opened || !(*opened)->begin()) return r;
    file = std::move(opened).value();
    // The recorder owns a copy of the wrapper, but the copy refers to the same player and watch,
    // so input still comes from the demo and the ending is still seen.
    recorder = std::make_unique<host::DemoRecorder>(std::make_unique<Watched>(watched), *file,
                                                    host::DemoHeader{});
    host = recorder.get();
  }
  {
    // The sound engine and console end with this block, before the recorder is finished and the
    // CPU clock read, so their teardown is part of the cost.
    host::MirroredSoundEngine sound(*host, nullptr, nullptr);
    console::Console con(*host, sound);
    game::Game game{con, {}};
    try {
      const int status = game::runGame(game);
      // Reached only when the game returns; a ProgramExit skips it and leaves the player in
      // whatever state it had reached.
      p.finish(status, outcomeOf(game.state, watch.ending()));
    } catch (const console::ProgramExit&) {
    }
  }
  if (recorder) recorder->finish(0, {});
  r.cpu = cpuSeconds() - start;
  // Nanoseconds to minutes: 90e9 gives 1.5.
  r.playMinutes = static_cast<double>(p.elapsed()) / 60e9;
  r.matched = p.state() == host::ReplayState::matched;
  return r;
}

// The leading false marks the figure as not measured; the reason goes into its note.
Figure none(const std::string& why) {
  return {false, 0, "-", why};
}

}  // namespace

DemoFigures demoFigures(const std::string& workDir, bool quick) {
  const fs::path dir = fs::path(KRV_SOURCE_DIR) / "tests/demos";
  std::vector<std::pair<std::string, host::Demo>> demos;
  std::error_code error;
  // With the error code, a missing directory gives an empty loop instead of an exception, and the
  // empty list is answered below.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".krv") continue;
    auto demo = host::readDemo(entry.path());
    if (demo) demos.emplace_back(entry.path().filename().string(), std::move(demo).value());
  }
  if (demos.empty()) {
    const Figure missing = none("no demos in " + dir.string());
    return {missing, missing, missing};
  }
  const int reps = quick ? 3 : 10;

  // The longest demo: the cost of checking it, and its size.
  std::size_t longest = 0;
  // The length is known only after a replay, so each demo is played once here. On a tie the first
  // one found stays.
  double longestMinutes = 0;
  for (std::size_t i = 0; i < demos.size(); ++i) {
    const Replayed r = replay(demos[i].second, {});
    if (r.playMinutes > longestMinutes) {
      longestMinutes = r.playMinutes;
      longest = i;
    }
  }
  double best = 1e9;
  bool matched = true;
  for (int i = 0; i < reps; ++i) {
    const Replayed r = replay(demos[longest].second, {});
    best = std::min(best, r.cpu);
    // A single repetition that fails to match withholds the check cost.
    matched = matched && r.matched;
  }
  DemoFigures f;
  const std::string name = demos[longest].first;
  if (!matched) {
    f.checkCost = none(name + " does not replay to its end");
  } else {
    // Seconds to milliseconds per minute of play: 0.05 s for a 12.5 minute demo gives 4 ms.
    const double perMinute = best * 1000 / longestMinutes;
    f.checkCost = {true, perMinute, format("%.2f ms", perMinute),
                   name + ", " + format("%.2f", longestMinutes) +
                       " min of play: " + format("%.1f ms", best * 1000) +
                       " CPU for the whole check, in process (best of " + std::to_string(reps) +
                       "); the program's --check of it: " +
                       format("%.1f ms", checkProcessCpu((dir / name).string()) * 1000) +
                       " CPU, start-up included"};
  }
  const auto bytes = static_cast<double>(fs::file_size(dir / name, error));
  f.bytesPerMinute = {
      true, bytes / longestMinutes, format("%.0f B/min", bytes / longestMinutes),
      name + ": " + format("%.0f bytes", bytes) + " for " + format("%.2f min", longestMinutes)};

  // The recorder's cost: every demo replayed with and without recording it again, the best
  // of several runs each, against the minutes of play those runs stand for.
  double with = 0;
  double without = 0;
  double minutes = 0;
  const std::string file = (fs::path(workDir) / "overhead.krv").string();
  for (const auto& [demoName, demo] : demos) {
    double bestWith = 1e9;
    double bestWithout = 1e9;
    double played = 0;
    for (int i = 0; i < reps; ++i) {
      // The runs without and with the recorder alternate, so a slow change in the machine's speed
      // affects both alike.
      bestWithout = std::min(bestWithout, replay(demo, {}).cpu);
      const Replayed r = replay(demo, file);
      bestWith = std::min(bestWith, r.cpu);
      played = r.playMinutes;
    }
    with += bestWith;
    without += bestWithout;
    minutes += played;
  }
  fs::remove(file, error);
  // CPU seconds added per second of play, in percent: 0.03 s more over 10 minutes is 0.03 / 600 *
  // 100 = 0.005 %. Noise can make it negative.
  const double share = (with - without) / (minutes * 60) * 100;
  f.recordOverhead = {true, share, format("%.5f %%", share),
                      format("%.1f ms", (with - without) * 1000) +
                          " more CPU with a recorder over " + format("%.1f min", minutes) +
                          " of play in " + std::to_string(demos.size()) + " demos (" +
                          format("%.1f", without * 1000) + " ms without, " +
                          format("%.1f", with * 1000) + " ms with)"};
  return f;
}

Measurement demoRows() {
  return {"demo",
          false,
          Pulse::unused,
          {{"--check of the longest demo, per minute of play", "< 5 ms CPU", 5},
           {"CPU that --record adds while playing", "< 0.01 %", 0.01},
           {"demo size per minute of play", "< 4096 B/min", 4096}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: demos...\n");
            const DemoFigures d = demoFigures(c.setup.workDir, c.setup.quick);
            // The order must follow the three row titles above.
            return {{d.checkCost}, {d.recordOverhead}, {d.bytesPerMinute}};
          }};
}

}  // namespace krv::bench
