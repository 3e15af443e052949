/*
 * Measures krv's window mode on a private X server and turns the results into table rows.
 * measureWindowProcess() first starts krv several times and reads the time of the first picture
 * from the trace in its error output. It then starts it once more, lets the menu settle, and takes
 * memory and threads before CPU and picture rate over an idle stretch. A step that fails fills its
 * own figure, and those that depend on it, with a reason, while figures already taken are kept.
 */
#include "window_process.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.h"
#include "statistics.h"
#include "support/harness/background.h"
#include "support/harness/proc_status.h"
#include "support/harness/x_server.h"

namespace krv::bench {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// The menu's stars, title, items and tune, with a margin.
constexpr std::int64_t kMenuComplete = 10 * kSecond;

// An unmeasured figure; the reason goes both into the cell's text and into its note.
Figure failed(const std::string& why) {
  return {false, 0, "n/a (" + why + ")", why};
}

// The monotonic times of the pictures the window host logged (KRV_WINDOW_TRACE).
std::vector<std::int64_t> pictureTimes(const std::string& tracePath) {
  // Reads the whole file anew on each call. A file that is not there yet simply gives no times.
  std::ifstream in(tracePath);
  std::vector<std::int64_t> times;
  std::string line;
  const std::string tag = "krv-window frame ";
  while (std::getline(in, line)) {
    // Lines with any other beginning are passed over. "krv-window frame 123456" yields 123456.
    if (line.rfind(tag, 0) == 0) times.push_back(std::stoll(line.substr(tag.size())));
  }
  return times;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

WindowProcessFigures measureWindowProcess(const std::string& workDir, const std::string& krvBinary,
                                          const std::vector<std::string>& soundEnvironment,
                                          bool quick) {
  // Lives for the whole function, so the launches and the menu run share one X server, and it
  // outlasts each krv declared after it.
  e2e::XServer server(workDir);
  if (!server.started()) {
    const Figure f = failed("Xvfb did not start");
    return {f, f, f, f};
  }
  std::vector<std::string> argv{krvBinary, "--window"};
  if (soundEnvironment.empty()) argv.emplace_back("--mute");
  const std::string how = soundEnvironment.empty()
                              ? "krv --window --mute"
                              : "krv --window, sound through a private PulseAudio";
  std::vector<std::string> env = soundEnvironment;
  env.push_back("DISPLAY=" + server.display());
  env.emplace_back("KRV_WINDOW_TRACE=1");

  WindowProcessFigures out;
  // Launches: from just before the start to the first picture the window host puts out.
  std::vector<double> launches;
  const int rounds = quick ? 5 : 20;
  for (int i = 0; i < rounds; ++i) {
    const std::string trace = workDir + "/window-launch.err";
    // Taken before the process is created, so the cost of spawning it counts as part of the
    // launch.
    const std::int64_t start = monotonicNanos();
    e2e::Background krv(argv, trace, env);
    if (!krv.started()) break;
    const std::int64_t end = start + 10 * kSecond;
    std::vector<std::int64_t> pictures;
    // Polling each millisecond adds no error to the result, as the launch time comes from the
    // logged stamp and not from the moment it was noticed. The loop also ends early when krv dies.
    while (pictures.empty() && monotonicNanos() < end && krv.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pictures = pictureTimes(trace);
    }
    // One failed round ends the series. The size check below then fails, so percentiles are never
    // computed from a partial set.
    if (pictures.empty()) break;
    // For example a first picture 52,300,000 ns after the start is stored as 52.3 ms.
    launches.push_back(static_cast<double>(pictures.front() - start) / kMs);
  }
  if (launches.size() == static_cast<std::size_t>(rounds)) {
    const double p50 = percentile(launches, 0.5);
    out.launch = {true, percentile(launches, 0.99),
                  format("p50 %.1f", p50) + format(" / p99 %.1f ms", percentile(launches, 0.99)),
                  how + ", " + std::to_string(rounds) +
                      " starts, each to the first picture it logs (KRV_WINDOW_TRACE)"};
  } else {
    out.launch = failed("no first picture logged within 10 s");
  }

  // The menu: memory and threads once it stands, then CPU and pictures while it idles.
  const std::string trace = workDir + "/window-menu.err";
  e2e::Background krv(argv, trace, env);
  if (!krv.started()) {
    const Figure f = failed("krv did not start");
    // The launch figure from the first part stays in `out`; only the three that need this process
    // are marked failed.
    out.resident = out.threads = out.idleCpu = f;
    return out;
  }
  std::this_thread::sleep_for(std::chrono::nanoseconds(kMenuComplete));
  const auto rss = e2e::statusField(krv.pid(), "VmRSS");
  const auto hwm = e2e::statusField(krv.pid(), "VmHWM");
  const auto threads = e2e::statusField(krv.pid(), "Threads");
  if (!rss || !hwm || !threads || !krv.running()) {
    const Figure f = failed("krv ended before its menu stood");
    out.resident = out.threads = out.idleCpu = f;
    return out;
  }
  // /proc gives the sizes in kB, so 20480 becomes 20.0 MB.
  out.resident = {true, static_cast<double>(*rss) / 1024.0,
                  format("%.1f MB", static_cast<double>(*rss) / 1024.0) +
                      format(" (VmHWM %.1f MB)", static_cast<double>(*hwm) / 1024.0),
                  how + ", VmRSS at the main menu"};
  out.threads = {true, static_cast<double>(*threads), std::to_string(*threads),
                 how + ", /proc status at the main menu"};

  const std::int64_t length = (quick ? 10 : 30) * kSecond;
  const auto before = sampleCpu(krv.pid());
  // The trace keeps growing while krv runs, so the difference of two counts is the number of
  // pictures drawn during the idle stretch.
  const std::size_t picturesBefore = pictureTimes(trace).size();
  std::this_thread::sleep_for(std::chrono::nanoseconds(length));
  const auto after = sampleCpu(krv.pid());
  const std::size_t picturesAfter = pictureTimes(trace).size();
  // A krv that ended in between would give a meaningless difference, so both samples must exist
  // and the process must still be there.
  if (!before || !after || !krv.running()) {
    out.idleCpu = failed("krv ended at its menu");
    return out;
  }
  const double cpu = cpuPercent(*before, *after);
  // For example 60 more pictures over 30 s make 2.00 pictures/s.
  const double perSecond =
      static_cast<double>(picturesAfter - picturesBefore) * kSecond / static_cast<double>(length);
  out.idleCpu = {true, cpu, format("%.3f %%", cpu) + format(", %.2f pictures/s", perSecond),
                 how + ", " + std::to_string(length / kSecond) +
                     " s at the menu, the title blinking, on a 1024x768 screen"};
  return out;
}

// Without a sound server krv's window runs with --mute, which the notes say.
Measurement windowRows() {
  // The groups come back in the order of these descriptions. The thread limit is 4.5 because the
  // count is whole: 4 lies below it and 5 above.
  return {"window",
          false,
          Pulse::whenThere,
          {{"resident memory of krv --window at the menu", "< 30 MB", 30},
           {"threads of krv --window at the menu", "<= 4", 4.5},
           {"CPU of krv --window idle at the menu, title blinking", "< 0.3 %", 0.3},
           {"launch of krv --window to its first picture", "< 75 ms p99", 75}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: krv's window at its menu (Xvfb)...\n");
            const WindowProcessFigures w =
                measureWindowProcess(c.setup.workDir, c.krv, soundEnvironment(c), c.setup.quick);
            return {{w.resident}, {w.threads}, {w.idleCpu}, {w.launch}};
          }};
}

}  // namespace krv::bench
