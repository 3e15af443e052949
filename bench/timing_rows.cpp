// The timing rows: krv's pauses, counted waits and play loop measured inside a pane on the
// real terminal host, by krv_bench_child's inner modes, which write their figures to a file.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "figures.h"
#include "krv_in_pane.h"
#include "process_stats.h"
#include "statistics.h"
#include "support/harness/tmux.h"
#include "table.h"

namespace krv::bench {

namespace {

namespace fs = std::filesystem;

// About 0.0549 s. Dividing a pause's length in seconds by it gives the length in ticks, the unit
// of the 17 to 18 limit in measureTiming().
constexpr double kPauseTick = 65536.0 / 1193182.0;

// Runs the inner mode `mode` in a pane until it writes "done" (or `timeoutNanos` pass):
// the numbers of each name it wrote. `whenMeasured` is called once it writes "measured".
std::map<std::string, std::vector<double>> runInnerPane(
    const TmuxServer& server, const Setup& setup, const std::string& mode, int count,
    std::int64_t timeoutNanos, const std::function<void(TimedPane&)>& whenMeasured = {}) {
  // One file per mode. It is removed before the pane starts, since a "done" left by an earlier run
  // would otherwise end the loop on its first read with old figures.
  const std::string out = setup.workDir + "/inner-" + mode + ".txt";
  fs::remove(out);
  TimedPane pane(server, "inner-" + mode,
                 {setup.child, "--inner", mode, out, std::to_string(count)}, setup.child,
                 setup.workDir);
  pane.go();
  const std::int64_t until = monotonicNanos() + timeoutNanos;
  bool signalled = false;
  std::map<std::string, std::vector<double>> values;
  // The file is read again from its beginning every 200 ms and parsed just once, at the end, so a
  // half-written line seen on the way does no harm.
  for (;;) {
    sleepMs(200);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Tested before "done", so the callback still runs when both words turn up in the same read;
    // `signalled` keeps it from running twice.
    if (!signalled && whenMeasured && text.find("measured\n") != std::string::npos) {
      whenMeasured(pane);
      signalled = true;
    }
    // A timeout takes the same way out as "done" and returns whatever was written so far, so
    // callers must check the number of values before using them.
    if (text.find("done\n") != std::string::npos || monotonicNanos() > until) {
      std::istringstream lines(text);
      std::string name;
      // A line is a name followed by its numbers: "pause 960000000 40000" appends two values under
      // "pause". A line without numbers, such as "done", adds no entry.
      while (lines >> name) {
        std::string rest;
        std::getline(lines, rest);
        std::istringstream numbers(rest);
        double v;
        while (numbers >> v) values[name].push_back(v);
        // The text after "error" may hold no number, so a 0 is stored to make count("error") true
        // for the caller.
        if (name == "error") values["error"].push_back(0);
      }
      return values;
    }
  }
}

struct TimingFigures {
  Figure pauses, waits, playLoopCpu;
};

TimingFigures measureTiming(const TmuxServer& server, const Setup& setup) {
  TimingFigures f;
  const int count = setup.quick ? 20 : 200;
  // The timeout allows 1.3 s for each pause and wait pair plus a minute: 20 give 26 + 60 = 86 s,
  // 200 give 320 s.
  auto v = runInnerPane(server, setup, "pauses", count, (count * 13 / 10 + 60) * kSecond);
  const auto& pause = v["pause"];
  // Each pause writes two values in nanoseconds, its length and how late it ended, so a full run
  // has 2 * count of them. An absent name gives an empty vector and fails here too.
  if (pause.size() == 2 * static_cast<std::size_t>(count)) {
    std::vector<double> ticks, lateMs;
    for (std::size_t i = 0; i < pause.size(); i += 2) {
      // For example 960,000,000 ns is 0.96 s, and 0.96 / 0.0549 is about 17.48 ticks.
      ticks.push_back(pause[i] / 1e9 / kPauseTick);
      lateMs.push_back(pause[i + 1] / 1e6);
    }
    const double shortest = percentile(ticks, 0.0);
    // The upper limit below leaves 1 ms of room above 18 ticks, 0.001 / 0.0549 or about 0.018
    // tick, because a pause that ends late is also measured longer.
    const double longest = percentile(ticks, 1.0);
    const double lateP99 = percentile(lateMs, 0.99);
    const double earliest = percentile(lateMs, 0.0);
    // Within 17 to 18 ticks, none ending before its tick, and late by under 1 ms at p99.
    const bool ok =
        shortest >= 17.0 && longest <= 18.0 + 1e-3 / kPauseTick && earliest >= 0 && lateP99 < 1.0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%.3f-%.3f ticks; late p50 %.3f / p99 %.3f / max %.3f ms (n=%d)", shortest,
                  longest, percentile(lateMs, 0.5), lateP99, percentile(lateMs, 1.0), count);
    std::string note = earliest < 0 ? "a pause ended before its tick; " : "";
    // The median lateness in ms of one of the comparison sleeps, or "n/a" when the pane wrote none
    // under that name.
    auto reference = [&](const char* name) {
      std::vector<double> late;
      for (double ns : v[name]) late.push_back(ns / 1e6);
      return late.empty() ? std::string("n/a") : format("%.3f ms", percentile(late, 0.5));
    };
    note +=
        "late at p50 for the same length without the console: one ppoll with the whole "
        "length as timeout " +
        reference("ppoll") + ", clock_nanosleep to the absolute deadline " + reference("sleep");
    // The value is a verdict, not a measurement: 0 or 1, on either side of the 0.5 that
    // timingRows() gives for this row.
    f.pauses = {true, ok ? 0.0 : 1.0, text, note};
  } else {
    f.pauses = none(v.count("error") ? "terminal host did not open" : "pauses did not finish");
  }
  const auto& wait = v["wait"];
  if (wait.size() == static_cast<std::size_t>(count)) {
    std::vector<double> errors;
    // 2e8 ns is the expected 0.2 s. A wait of 203,000,000 ns gives a ratio of 1.015, an error of
    // 1.5 %; the absolute value makes early and late waits count alike.
    for (double ns : wait) errors.push_back(std::abs(ns / 2e8 - 1.0) * 100.0);
    char text[120];
    std::snprintf(text, sizeof text, "error p50 %.3f %% / p99 %.3f %% (n=%d)",
                  percentile(errors, 0.5), percentile(errors, 0.99), count);
    f.waits = {true, percentile(errors, 0.99), text, ""};
  } else {
    f.waits = none("counted waits did not finish");
  }

  // The play loop is left with Escape once its figures are taken. The count of 0 is only passed
  // along to the inner mode.
  auto p = runInnerPane(server, setup, "play", 0, 40 * kSecond,
                        [](TimedPane& pane) { pane.press("Escape"); });
  if (!p["game_thread_cpu_percent"].empty()) {
    const double game = p["game_thread_cpu_percent"].front();
    // The game thread's share is the judged value. The whole process goes into the note, with -1
    // standing for a figure that was not written.
    f.playLoopCpu = numberFigure(
        game, "%.4f %%",
        format("game thread; whole process %.4f %%",
               p["process_cpu_percent"].empty() ? -1.0 : p["process_cpu_percent"].front()));
  } else {
    f.playLoopCpu = none("play loop not measured");
  }
  return f;
}

}  // namespace

// The figures are returned in the order of the row descriptions, one single-figure group per row,
// so the two lists must be changed together.
Measurement timingRows() {
  return {"timing",
          true,
          Pulse::unused,
          {{"pause accuracy, sleepSeconds(1)", "17-18 ticks, late < 1 ms p99", 0.5},
           {"counted wait, waitUnits(20000) vs 0.2 s", "< 2 % p99", 2},
           {"CPU of the play loop at level 1", "< 2 %", 2}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: pauses and counted waits (%s)...\n",
                         c.setup.quick ? "quick" : "200 of each, about four minutes");
            const TimingFigures t = measureTiming(*c.tmux, c.setup);
            return {{t.pauses}, {t.waits}, {t.playLoopCpu}};
          }};
}

}  // namespace krv::bench
