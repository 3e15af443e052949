// krv_bench: the benchmarks of the game, printed as one table (and written as Markdown beside
// the binary). Each group of rows is declared beside the measurement that fills it; `main`
// runs the groups asked for (--only GROUP, every one without it) and prints their rows. The
// terminal rows run krv and two peer games, ninvaders and moon-buggy, in the same 80x25 tmux
// harness; the other rows measure krv's own parts. --quick (or KRV_BENCH_QUICK=1) takes fewer
// samples (20 pauses instead of 200, 2 key presses instead of 5). What runs inside the panes
// (the launcher that stamps a program's start, the measurements on the real terminal host) is
// krv_bench_child.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio_rows.h"
#include "demo_rows.h"
#include "process_stats.h"
#include "shot_visibility.h"
#include "statistics.h"
#include "support/harness/pulse_server.h"
#include "support/harness/scripted_game.h"
#include "support/harness/sound_match.h"
#include "terminal_bytes.h"
#include "window_process.h"

namespace fs = std::filesystem;
using namespace krv::bench;
using krv::e2e::screenHas;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr double kPauseTick = 65536.0 / 1193182.0;

// The programs' panes share one server, kept up between them, with tmux's own TERM.
const krv::e2e::ServerOptions kBenchServer{.name = "krv-bench", .term = "", .keepAlive = true};

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

Figure none(const std::string& why) {
  return {false, 0, "n/a (" + why + ")", why};
}

Figure numberFigure(double value, const char* pattern, std::string note = {}) {
  return {true, value, format(pattern, value), std::move(note)};
}

// Median and p99 of a few timings, in ms; the figure compared with the goal is the p99.
Figure timings(const std::vector<double>& ms, std::string note) {
  if (ms.empty()) return none(note.empty() ? "no sample" : note);
  const double p50 = percentile(ms, 0.5);
  const double p99 = percentile(ms, 0.99);
  return {
      true, p99,
      format("%.2f", p50) + format(" / %.2f ms", p99) + " (n=" + std::to_string(ms.size()) + ")",
      std::move(note)};
}

struct Setup {
  std::string child;  // krv_bench_child: the launcher of the panes and the inner modes
  std::string workDir;
  bool quick = false;
  int reps = 5;
};

struct PeerProgram {
  std::string name;
  std::vector<std::string> argv;
  std::string startKey;    // starts a game from the title
  std::string titleText;   // shown at the title, gone once the game starts
  std::string resumeText;  // shown when play waits to be resumed; "" for none
};

struct TerminalFigures {
  Figure launch, idleCpu, playCpu, playBytes, menuKey, escape;
};

// --- measurements on a pane ---

struct Usage {
  double cpuPercent = 0;
  double tickCpuPercent = 0;
  double bytesPerSecond = 0;
};

std::optional<Usage> measureUsage(TimedPane& pane, int seconds,
                                  const std::function<void()>& keepGoing = {}) {
  const auto from = sampleCpu(pane.pid());
  const std::size_t bytesFrom = pane.output().size();
  for (int i = 0; i < seconds * 4; ++i) {
    sleepMs(250);
    if (keepGoing) keepGoing();
  }
  const auto to = sampleCpu(pane.pid());
  const std::size_t bytesTo = pane.output().size();
  if (!from || !to) return std::nullopt;
  Usage u;
  u.cpuPercent = cpuPercent(*from, *to);
  u.tickCpuPercent = cpuPercentFromTicks(*from, *to);
  u.bytesPerSecond = static_cast<double>(bytesTo - bytesFrom) * 1e9 /
                     static_cast<double>(to->wallNanos - from->wallNanos);
  return u;
}

Figure idleFigure(const Usage& u) {
  return numberFigure(u.cpuPercent, "%.4f %%",
                      format("utime+stime: %.2f %%", u.tickCpuPercent) +
                          format(", %.0f B/s written", u.bytesPerSecond));
}

// Sends `key` and times the reaction: until the first bytes after it when the program had
// been quiet (nothing written in the half second before), else until the screen shows it.
struct Reaction {
  double ms = -1;
  bool byBytes = false;
};

Reaction react(TimedPane& pane, const std::string& key,
               const std::function<bool(const std::vector<std::string>&)>& shown) {
  const auto before = pane.output().chunks();
  const bool quiet = before.empty() || before.back().at < monotonicNanos() - 500 * kMs;
  const std::int64_t sent = pane.press(key);
  const std::int64_t seen = pane.waitFor(shown, 5 * kSecond, 100'000);
  Reaction r;
  if (seen < 0) return r;
  if (quiet) {
    for (const auto& chunk : pane.output().chunks()) {
      if (chunk.at >= sent) {
        r.ms = static_cast<double>(chunk.at - sent) / kMs;
        r.byBytes = true;
        return r;
      }
    }
  }
  r.ms = static_cast<double>(seen - sent) / kMs;
  return r;
}

std::string reactionNote(const std::vector<Reaction>& rs) {
  bool bytes = false;
  bool screen = false;
  for (const auto& r : rs) (r.byBytes ? bytes : screen) = true;
  if (bytes && !screen) return "until the first bytes after the key";
  if (screen && !bytes) return "until the screen shows the reaction (program draws all the time)";
  return "first bytes or screen change";
}

// Starts `argv` afresh: the time from the launcher's exec to the first byte that draws, in ms.
std::optional<double> launchOnce(const TmuxServer& server, const Setup& setup,
                                 const std::string& name, const std::vector<std::string>& argv) {
  TimedPane pane(server, name + "-launch", argv, setup.child, setup.workDir);
  const std::int64_t stamp = pane.go();
  for (int wait = 0; wait < 300; ++wait) {
    const std::string bytes = pane.output().bytes();
    const std::size_t end = firstDrawingByte(bytes);
    if (end != std::string::npos) {
      for (const auto& chunk : pane.output().chunks()) {
        if (chunk.end >= end) return static_cast<double>(chunk.at - stamp) / kMs;
      }
    }
    sleepMs(1);
  }
  return std::nullopt;
}

struct Launchee {
  std::string name;
  std::vector<std::string> argv;
};

// Starts every program once per round, in turn, for `rounds` rounds, so that krv and its
// peers share whatever else the machine does: the launch times in ms, by program (none for a
// program that is not installed).
std::vector<std::vector<double>> measureLaunches(const TmuxServer& server, const Setup& setup,
                                                 const std::vector<Launchee>& programs,
                                                 int rounds) {
  std::vector<std::vector<double>> ms(programs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (access(programs[i].argv[0].c_str(), X_OK) != 0) continue;
      if (const auto t = launchOnce(server, setup, programs[i].name, programs[i].argv)) {
        ms[i].push_back(*t);
      }
    }
  }
  return ms;
}

// The launch row: krv, krv --mute and both peers started in turn in the same rounds. The note
// carries the ratio of krv's median to moon-buggy's, the quickest peer.
// `earlier`, when given, is another build of krv (an earlier one, or the Debian package's),
// started with --mute in the same rounds.
struct LaunchFigures {
  Figure krv, mute, ninvaders, moonBuggy, earlier;
};

LaunchFigures measureLaunchRow(const TmuxServer& server, const Setup& setup,
                               const std::string& binary, const std::string& earlier = "") {
  const int rounds = setup.quick ? 10 : 60;
  std::vector<Launchee> programs = {{"krv", {binary}},
                                    {"krv-mute", {binary, "--mute"}},
                                    {"ninvaders", {"/usr/games/ninvaders"}},
                                    {"moon-buggy", {"/usr/games/moon-buggy"}}};
  if (!earlier.empty()) programs.push_back({"krv-earlier", {earlier, "--mute"}});
  const auto ms = measureLaunches(server, setup, programs, rounds);
  std::vector<Figure> f;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    f.push_back(access(programs[i].argv[0].c_str(), X_OK) != 0
                    ? none(programs[i].argv[0] + " not installed")
                    : timings(ms[i], "exec to the first byte that draws"));
  }
  LaunchFigures row{f[0], f[1], f[2], f[3], earlier.empty() ? Figure{} : f[4]};
  row.krv.note += "; with --mute: " + row.mute.text;
  if (!ms[0].empty() && !ms[1].empty() && !ms[3].empty()) {
    const double peer = percentile(ms[3], 0.5);
    row.krv.note += format("; median krv/moon-buggy %.2f", percentile(ms[0], 0.5) / peer) +
                    format(", with --mute %.2f", percentile(ms[1], 0.5) / peer);
    if (!earlier.empty() && !ms[4].empty()) {
      row.krv.note += format(", the other build with --mute %.2f", percentile(ms[4], 0.5) / peer);
    }
  }
  row.krv.note += "; " + std::to_string(rounds) + " rounds, each starting every program in turn";
  return row;
}

// --- krv ---

bool playShown(const std::vector<std::string>& s) {
  return screenHas(s, "Nvl") || screenHas(s, "vida") || screenHas(s, "Puntos");
}

// The menu is finished when its maker line stands and its tune is down to its last note.
bool waitForMenu(TimedPane& pane) {
  if (pane.waitForText("ZEM SOFTWARE 2006", 30 * kSecond, 20 * kMs) < 0) return false;
  sleepMs(2500);
  return true;
}

bool startPlay(TimedPane& pane) {
  pane.press("j");
  if (pane.waitForText("Saltar intro", 10 * kSecond, 5 * kMs) < 0) return false;
  pane.press("s");
  return pane.waitFor(playShown, 10 * kSecond, 5 * kMs) >= 0;
}

struct KrvFigures {
  TerminalFigures terminal;
  Figure introCpu;
  Figure peakMemory;
};

KrvFigures measureKrv(const TmuxServer& server, const Setup& setup, const std::string& binary) {
  KrvFigures f;
  const std::vector<std::string> argv = {binary};
  TimedPane pane(server, "krv", argv, setup.child, setup.workDir);
  pane.go();
  auto failAll = [&](const std::string& why) {
    for (Figure* x : {&f.terminal.idleCpu, &f.terminal.playCpu, &f.terminal.playBytes,
                      &f.terminal.menuKey, &f.terminal.escape, &f.introCpu}) {
      if (!x->measured) *x = none(why);
    }
    if (const auto kb = peakResidentKb(pane.pid())) {
      f.peakMemory = numberFigure(static_cast<double>(*kb) / 1024.0, "%.1f MB", "VmHWM");
    } else {
      f.peakMemory = none(why);
    }
    return f;
  };
  if (!waitForMenu(pane)) return failAll("main menu never finished");

  if (const auto u = measureUsage(pane, 10)) {
    f.terminal.idleCpu = idleFigure(*u);
  }

  // "i" in the finished menu, then a bare Escape on the instructions, which any key ends at
  // once: the Escape is timed where nothing but the terminal's reading of it can delay it.
  // (In play a key waits for the next 0.2 s frame, which says nothing about Escape.)
  auto instructionsShown = [](const auto& s) { return screenHas(s, "Teclas"); };
  auto instructionsGone = [](const auto& s) { return !screenHas(s, "Teclas"); };
  std::vector<Reaction> keys;
  std::vector<Reaction> escapes;
  for (int i = 0; i < setup.reps; ++i) {
    const Reaction r = react(pane, "i", instructionsShown);
    if (r.ms >= 0) keys.push_back(r);
    if (pane.waitFor(instructionsShown, 5 * kSecond, 5 * kMs) < 0) {
      return failAll("the instructions never showed");
    }
    sleepMs(700);  // the screen is drawn and the program quiet
    const Reaction e = react(pane, "Escape", instructionsGone);
    if (e.ms >= 0) escapes.push_back(e);
    if (!waitForMenu(pane)) return failAll("main menu not redrawn after the instructions");
  }
  std::vector<double> keyMs;
  for (const auto& r : keys) keyMs.push_back(r.ms);
  f.terminal.menuKey = timings(keyMs, "\"i\" in the main menu, " + reactionNote(keys));
  std::vector<double> escapeMs;
  for (const auto& r : escapes) escapeMs.push_back(r.ms);
  f.terminal.escape = timings(escapeMs,
                              "krv: a bare Escape on the instructions screen (any key "
                              "ends it at once), " +
                                  reactionNote(escapes) + " (the menu's redraw)");

  if (!startPlay(pane)) return failAll("play never began");
  sleepMs(1000);
  if (const auto u = measureUsage(pane, 10)) {
    f.terminal.playCpu =
        numberFigure(u->cpuPercent, "%.4f %%", format("utime+stime: %.2f %%", u->tickCpuPercent));
    f.terminal.playBytes = numberFigure(u->bytesPerSecond, "%.0f B/s");
  }
  pane.press("Escape");
  if (!waitForMenu(pane)) return failAll("Escape did not lead to the main menu");

  pane.press("j");
  if (pane.waitForText("Saltar intro", 10 * kSecond, 5 * kMs) >= 0) {
    pane.press("n");
    if (pane.waitForText("Mucha Suerte", 10 * kSecond, 5 * kMs) >= 0) {
      sleepMs(500);
      if (const auto u = measureUsage(pane, 10)) {
        f.introCpu =
            numberFigure(u->cpuPercent, "%.4f %%",
                         format("10 s of the tune; utime+stime: %.2f %%", u->tickCpuPercent));
      }
    }
  }
  if (!f.introCpu.measured) f.introCpu = none("intro tune never began");
  return failAll("not measured");
}

// --- krv with sound through a real sound server, beside --mute ---

struct ServerFigures {
  Figure menu, instructions, play, intro, playWithBells;
};

// CPU in play while no shot sounds. The process's CPU is sampled every 50 ms while the sink's
// monitor is recorded; a stretch counts when nothing was heard in it nor in the 250 ms before
// it (a shot's bell lasts 150 ms; the output's winding down after it is left out with it).
// The whole run's figure goes in the note beside it.
Figure quietPlayCpu(TimedPane& pane, const krv::e2e::PulseServer& pulse, const std::string& name,
                    int seconds, Figure* whole) {
  constexpr std::int64_t kStep = 50 * kMs;
  constexpr std::int64_t kBefore = 250 * kMs;
  constexpr std::int64_t kAfter = 50 * kMs;
  // The monitor hands over its samples this much after they were played, at most.
  constexpr std::int64_t kMonitorLag = 20 * kMs;
  constexpr int kHeard = 64;
  krv::e2e::PulseServer::Recording recording(pulse, pulse.dir() / (name + "-play.raw"));
  std::vector<PlaySample> played;
  std::vector<CpuSample> cpu;
  for (std::int64_t end = monotonicNanos() + seconds * kSecond; monotonicNanos() < end;) {
    if (const auto p = samplePlay(pane.pid())) {
      played.push_back(*p);
      cpu.push_back(p->cpu);
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(kStep));
  }
  const std::int64_t stopped = monotonicNanos();
  const std::vector<std::int16_t> heard = recording.stop();
  if (cpu.size() < 2 || heard.empty()) return none("no CPU samples or no recording");
  // The wall time of each recorded sample, counted back from the end of the recording.
  const std::int64_t lastAt = stopped - kMonitorLag;
  auto sampleAt = [&](std::int64_t wall) -> std::int64_t {
    const std::int64_t back = (lastAt - wall) * krv::e2e::PulseServer::kRate / kSecond;
    return static_cast<std::int64_t>(heard.size()) - 1 - back;
  };
  auto silent = [&](std::int64_t from, std::int64_t to) {
    const std::int64_t a = std::max<std::int64_t>(0, sampleAt(from));
    const std::int64_t b =
        std::min<std::int64_t>(static_cast<std::int64_t>(heard.size()), sampleAt(to) + 1);
    if (sampleAt(from) < 0) return false;  // before the recording: unknown
    for (std::int64_t i = a; i < b; ++i) {
      if (std::abs(heard[static_cast<std::size_t>(i)]) >= kHeard) return false;
    }
    return true;
  };
  std::int64_t quietWall = 0;
  std::int64_t quietRun = 0;
  for (std::size_t i = 1; i < cpu.size(); ++i) {
    const CpuSample& a = cpu[i - 1];
    const CpuSample& b = cpu[i];
    if (a.runNanos < 0 || b.runNanos < 0) return none("no nanosecond CPU counts");
    if (!silent(a.wallNanos - kBefore, b.wallNanos + kAfter)) continue;
    quietWall += b.wallNanos - a.wallNanos;
    quietRun += b.runNanos - a.runNanos;
  }
  const double all = cpuPercent(cpu.front(), cpu.back());
  const double wall = static_cast<double>(cpu.back().wallNanos - cpu.front().wallNanos);
  *whole = playWithBellsCpu(played, heard, lastAt);
  if (quietWall < kSecond) {
    return none(format("under 1 s without sound in %.0f s of play; ", wall / 1e9) +
                format("whole run %.4f %%", all));
  }
  const double quiet = 100.0 * static_cast<double>(quietRun) / static_cast<double>(quietWall);
  return numberFigure(
      quiet, "%.4f %%",
      format("while no shot sounds: %.1f s", static_cast<double>(quietWall) / 1e9) +
          format(" of %.1f s of play without sound heard in or 250 ms before a ", wall / 1e9) +
          format("50 ms stretch; the whole %.1f s", wall / 1e9) +
          format(" with the shots' bells: %.4f %%", all));
}

// One run of krv through the private server: CPU at the menu's key loop, on the instructions
// screen, in play at level 1 (while no shot sounds) and while the intro tune plays.
ServerFigures measureThroughServer(const TmuxServer& server, const Setup& setup,
                                   const std::vector<std::string>& argv, const std::string& name,
                                   const krv::e2e::PulseServer& pulse) {
  ServerFigures f{none("not measured"), none("not measured"), none("not measured"),
                  none("not measured"), none("not measured")};
  TimedPane pane(server, name, argv, setup.child, setup.workDir);
  pane.go();
  auto cpu = [&](Figure& into) {
    if (const auto u = measureUsage(pane, 10)) {
      into =
          numberFigure(u->cpuPercent, "%.4f %%", format("utime+stime %.2f %%", u->tickCpuPercent));
    }
  };
  if (!waitForMenu(pane)) return f;
  cpu(f.menu);
  pane.press("i");
  if (pane.waitForText("Teclas", 5 * kSecond, 5 * kMs) < 0) return f;
  sleepMs(700);
  cpu(f.instructions);
  pane.press("x");
  if (!waitForMenu(pane) || !startPlay(pane)) return f;
  sleepMs(1000);
  f.play = quietPlayCpu(pane, pulse, name, 20, &f.playWithBells);
  pane.press("Escape");
  if (!waitForMenu(pane)) return f;
  pane.press("j");
  if (pane.waitForText("Saltar intro", 10 * kSecond, 5 * kMs) < 0) return f;
  pane.press("n");
  if (pane.waitForText("Mucha Suerte", 10 * kSecond, 5 * kMs) < 0) return f;
  sleepMs(500);
  cpu(f.intro);
  return f;
}

struct SoundServerRows {
  Figure menu, instructions, play, intro, playWithBells, damaged;
};

// A whole scripted game (menus, shots with their bells, lost lives, a level-up) with sound
// through the server and --wav: the sounds of the --wav not heard whole in the sink's
// recording. Beside it, the same game with --mute: the sounds its --wav holds.
Figure scriptedGameDamage(const krv::e2e::PulseServer& pulse, const std::string& binary) {
  auto play = [&](const std::string& arguments, std::vector<krv::e2e::SoundMatch>* matches,
                  std::string* missed) {
    krv::e2e::PulseServer::Busy busy(pulse);
    krv::e2e::PulseServer::Recording recording(pulse, pulse.dir() / "game-heard.raw");
    krv::e2e::TmuxSession session([&](const fs::path& dir) {
      return "cd " + krv::e2e::shellQuote(dir.string()) + " && " + pulse.shellEnvironment() + " " +
             krv::e2e::shellQuote(binary) + " " + arguments +
             " --wav game.wav 2> err; echo $? > status; exec sleep 600";
    });
    *missed = krv::e2e::playScriptedGame(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::int16_t> heard = recording.stop();
    const auto record = krv::e2e::readSamples(session.dir() / "game.wav");
    if (record) *matches = krv::e2e::matchSounds(*record, heard);
  };
  std::vector<krv::e2e::SoundMatch> sound, muted;
  std::string missed, mutedMissed;
  play("", &sound, &missed);
  play("--mute", &muted, &mutedMissed);
  if (sound.empty()) return none("no sounds in the --wav; the script stopped at " + missed);
  int bad = 0;
  for (const krv::e2e::SoundMatch& m : sound) bad += m.whole() ? 0 : 1;
  Figure f = numberFigure(bad, "%.0f");
  f.text = std::to_string(bad) + " of " + std::to_string(sound.size()) +
           format(" (--mute: %.0f sounds in its --wav)", static_cast<double>(muted.size()));
  f.note = "PulseAudio, the sink kept busy, its monitor against --wav sample for sample" +
           (missed.empty() ? std::string() : "; the script stopped at " + missed);
  return f;
}

SoundServerRows measureSoundServer(const TmuxServer& server, const Setup& setup,
                                   const std::string& binary, const krv::e2e::PulseServer& pulse) {
  // The launcher execs its program by path.
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const std::string& e : pulse.clientEnvironment()) argv.push_back(e);
  argv.push_back(binary);
  const ServerFigures sound = measureThroughServer(server, setup, argv, "krv-pulse", pulse);
  argv.push_back("--mute");
  const ServerFigures mute = measureThroughServer(server, setup, argv, "krv-pulse-mute", pulse);
  auto beside = [](Figure krv, const Figure& muted) {
    if (krv.measured) {
      krv.text += " (--mute " + muted.text + ")";
      krv.note = "PulseAudio " + krv.note + "; --mute in the same run: " + muted.text;
    }
    return krv;
  };
  return {beside(sound.menu, mute.menu),
          beside(sound.instructions, mute.instructions),
          beside(sound.play, mute.play),
          beside(sound.intro, mute.intro),
          beside(sound.playWithBells, mute.playWithBells),
          scriptedGameDamage(pulse, binary)};
}

// --- peers ---

TerminalFigures measurePeer(const TmuxServer& server, const Setup& setup, const PeerProgram& peer) {
  TerminalFigures f;
  if (access(peer.argv[0].c_str(), X_OK) != 0) {
    const Figure missing = none(peer.argv[0] + " not installed");
    return {missing, missing, missing, missing, missing, missing};
  }
  f.escape = none("Escape has no meaning in " + peer.name);

  auto titleShown = [&](const auto& s) { return screenHas(s, peer.titleText); };
  auto titleGone = [&](const auto& s) { return !screenHas(s, peer.titleText); };
  std::vector<Reaction> keys;
  for (int i = 0; i < setup.reps; ++i) {
    TimedPane pane(server, peer.name + "-key", peer.argv, setup.child, setup.workDir);
    pane.go();
    if (pane.waitFor(titleShown, 10 * kSecond, 5 * kMs) < 0) continue;
    sleepMs(1500);
    const Reaction r = react(pane, peer.startKey, titleGone);
    if (r.ms >= 0) keys.push_back(r);
  }
  std::vector<double> keyMs;
  for (const auto& r : keys) keyMs.push_back(r.ms);
  f.menuKey = timings(keyMs, "the start key at the title, " + reactionNote(keys));

  TimedPane pane(server, peer.name, peer.argv, setup.child, setup.workDir);
  pane.go();
  if (pane.waitFor(titleShown, 10 * kSecond, 5 * kMs) < 0) {
    f.idleCpu = f.playCpu = f.playBytes = none("title never shown");
    return f;
  }
  sleepMs(2000);
  if (const auto u = measureUsage(pane, 10)) {
    f.idleCpu = idleFigure(*u);
  }
  pane.press(peer.startKey);
  sleepMs(1000);
  // Keep the game in play: a crash that waits for a key would otherwise end the play.
  auto keepGoing = [&] {
    if (!peer.resumeText.empty() && pane.shows(peer.resumeText)) pane.press(peer.startKey);
  };
  if (const auto u = measureUsage(pane, 10, keepGoing)) {
    f.playCpu =
        numberFigure(u->cpuPercent, "%.4f %%", format("utime+stime: %.2f %%", u->tickCpuPercent));
    f.playBytes = numberFigure(u->bytesPerSecond, "%.0f B/s");
  }
  return f;
}

// --- krv's own rows, measured inside a pane on the real terminal host ---

std::map<std::string, std::vector<double>> runInnerPane(
    const TmuxServer& server, const Setup& setup, const std::string& mode, int count,
    std::int64_t timeoutNanos, const std::function<void(TimedPane&)>& whenMeasured = {}) {
  const std::string out = setup.workDir + "/inner-" + mode + ".txt";
  fs::remove(out);
  TimedPane pane(server, "inner-" + mode,
                 {setup.child, "--inner", mode, out, std::to_string(count)}, setup.child,
                 setup.workDir);
  pane.go();
  const std::int64_t until = monotonicNanos() + timeoutNanos;
  bool signalled = false;
  std::map<std::string, std::vector<double>> values;
  for (;;) {
    sleepMs(200);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!signalled && whenMeasured && text.find("measured\n") != std::string::npos) {
      whenMeasured(pane);
      signalled = true;
    }
    if (text.find("done\n") != std::string::npos || monotonicNanos() > until) {
      std::istringstream lines(text);
      std::string name;
      while (lines >> name) {
        std::string rest;
        std::getline(lines, rest);
        std::istringstream numbers(rest);
        double v;
        while (numbers >> v) values[name].push_back(v);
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
  auto v = runInnerPane(server, setup, "pauses", count, (count * 13 / 10 + 60) * kSecond);
  const auto& pause = v["pause"];
  if (pause.size() == 2 * static_cast<std::size_t>(count)) {
    std::vector<double> ticks, lateMs;
    for (std::size_t i = 0; i < pause.size(); i += 2) {
      ticks.push_back(pause[i] / 1e9 / kPauseTick);
      lateMs.push_back(pause[i + 1] / 1e6);
    }
    const double shortest = percentile(ticks, 0.0);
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
    auto reference = [&](const char* name) {
      std::vector<double> late;
      for (double ns : v[name]) late.push_back(ns / 1e6);
      return late.empty() ? std::string("n/a") : format("%.3f ms", percentile(late, 0.5));
    };
    note +=
        "late at p50 for the same length without the console: one ppoll with the whole "
        "length as timeout " +
        reference("ppoll") + ", clock_nanosleep to the absolute deadline " + reference("sleep");
    f.pauses = {true, ok ? 0.0 : 1.0, text, note};
  } else {
    f.pauses = none(v.count("error") ? "terminal host did not open" : "pauses did not finish");
  }
  const auto& wait = v["wait"];
  if (wait.size() == static_cast<std::size_t>(count)) {
    std::vector<double> errors;
    for (double ns : wait) errors.push_back(std::abs(ns / 2e8 - 1.0) * 100.0);
    char text[120];
    std::snprintf(text, sizeof text, "error p50 %.3f %% / p99 %.3f %% (n=%d)",
                  percentile(errors, 0.5), percentile(errors, 0.99), count);
    f.waits = {true, percentile(errors, 0.99), text, ""};
  } else {
    f.waits = none("counted waits did not finish");
  }

  auto p = runInnerPane(server, setup, "play", 0, 40 * kSecond,
                        [](TimedPane& pane) { pane.press("Escape"); });
  if (!p["game_thread_cpu_percent"].empty()) {
    const double game = p["game_thread_cpu_percent"].front();
    f.playLoopCpu = numberFigure(
        game, "%.4f %%",
        format("game thread; whole process %.4f %%",
               p["process_cpu_percent"].empty() ? -1.0 : p["process_cpu_percent"].front()));
  } else {
    f.playLoopCpu = none("play loop not measured");
  }
  return f;
}

// --- the table ---

struct Row {
  std::string name;
  std::string goal;
  double limit = 0;             // lower is better; met when the figure is below it
  std::vector<Figure> figures;  // krv first, then the peers
  bool terminal = false;
};

std::string verdict(const Row& row) {
  const Figure& krv = row.figures.front();
  if (!krv.measured) return "-";
  return krv.value < row.limit ? "yes" : "NO";
}

std::string ratio(const Row& row) {
  if (!row.terminal) return "";
  const Figure& krv = row.figures.front();
  double best = -1;
  for (std::size_t i = 1; i < row.figures.size(); ++i) {
    if (row.figures[i].measured && (best < 0 || row.figures[i].value < best))
      best = row.figures[i].value;
  }
  if (!krv.measured || best < 0) return "n/a";
  if (best == 0) return krv.value == 0 ? "1.00" : "n/a (peer 0)";
  return format("%.3f", krv.value / best);
}

void printTable(const std::vector<Row>& rows, std::FILE* text, std::FILE* markdown) {
  const char* heads[] = {"measurement", "goal",          "krv",     "ninvaders",
                         "moon-buggy",  "krv/best peer", "goal met"};
  std::fprintf(markdown, "| %s | %s | %s | %s | %s | %s | %s |\n", heads[0], heads[1], heads[2],
               heads[3], heads[4], heads[5], heads[6]);
  std::fprintf(markdown, "|---|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    std::string peers[2];
    for (int i = 0; i < 2; ++i) {
      peers[i] = row.terminal && row.figures.size() > static_cast<std::size_t>(i + 1)
                     ? row.figures[i + 1].text
                     : "";
    }
    std::fprintf(markdown, "| %s | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(),
                 row.goal.c_str(), row.figures.front().text.c_str(), peers[0].c_str(),
                 peers[1].c_str(), ratio(row).c_str(), verdict(row).c_str());
    // Built piece by piece: GCC 12 sees a false overlap in the chained concatenation.
    std::string verdictAndFigure = "[";
    verdictAndFigure += verdict(row);
    verdictAndFigure += "] krv ";
    verdictAndFigure += row.figures.front().text;
    std::fprintf(text, "%-44s %-10s %s\n", row.name.c_str(), row.goal.c_str(),
                 verdictAndFigure.c_str());
    if (row.terminal) {
      std::fprintf(text, "%-55s ninvaders %s | moon-buggy %s | krv/best peer %s\n", "",
                   peers[0].c_str(), peers[1].c_str(), ratio(row).c_str());
    }
    for (std::size_t i = 0; i < row.figures.size(); ++i) {
      if (!row.figures[i].note.empty() && row.figures[i].measured) {
        std::fprintf(text, "%-55s (%s)\n", "", row.figures[i].note.c_str());
      }
    }
  }
  std::fprintf(markdown, "\n");
  for (const auto& row : rows) {
    const Figure& krv = row.figures.front();
    if (krv.measured && !krv.note.empty()) {
      std::fprintf(markdown, "- %s: %s\n", row.name.c_str(), krv.note.c_str());
    }
  }
  std::fprintf(markdown,
               "\nCPU is the share of one core from the scheduler's nanosecond counts of every "
               "thread (/proc/PID/task/*/schedstat) over 10 s; the utime+stime figures, exact "
               "only to 10 ms, are in the printed notes. Timings are median / p99.\n");
}

// --- the rows: each group of rows beside the measurement that fills them ---

// What a measurement may use: the run's setup and the servers the run shares.
struct Context {
  Setup setup;
  std::string krv;
  TmuxServer* tmux = nullptr;              // none when tmux is missing or did not start
  krv::e2e::PulseServer* pulse = nullptr;  // none when no private PulseAudio started
};

struct RowDeclaration {
  std::string name;
  std::string goal;
  double limit;  // lower is better; met when the figure is below it
  bool terminal = false;
};

// One measurement and the rows it fills, in the order of the figures it returns: one list a
// row, krv first and then the peers on a terminal row.
struct Measurement {
  const char* group;
  bool needsTmux;
  bool needsPulse;
  std::vector<RowDeclaration> rows;
  std::function<std::vector<std::vector<Figure>>(Context&)> measure;
};

std::vector<std::vector<Figure>> terminalFigures(Context& c) {
  std::fprintf(stderr, "krv_bench: launches of krv and its peers...\n");
  const LaunchFigures launches = measureLaunchRow(*c.tmux, c.setup, c.krv);
  std::fprintf(stderr, "krv_bench: krv in tmux...\n");
  KrvFigures k = measureKrv(*c.tmux, c.setup, c.krv);
  const PeerProgram peers[2] = {
      {"ninvaders", {"/usr/games/ninvaders"}, "Space", "Press SPACE to start", ""},
      {"moon-buggy", {"/usr/games/moon-buggy"}, "y", "y,RET:start game", "y,SPC,RET:continue"},
  };
  TerminalFigures p[2];
  for (int i = 0; i < 2; ++i) {
    std::fprintf(stderr, "krv_bench: %s in tmux...\n", peers[i].name.c_str());
    p[i] = measurePeer(*c.tmux, c.setup, peers[i]);
  }
  k.terminal.launch = launches.krv;
  p[0].launch = launches.ninvaders;
  p[1].launch = launches.moonBuggy;
  auto row = [&](Figure TerminalFigures::*which) {
    return std::vector<Figure>{k.terminal.*which, p[0].*which, p[1].*which};
  };
  return {row(&TerminalFigures::idleCpu),
          row(&TerminalFigures::playCpu),
          row(&TerminalFigures::playBytes),
          row(&TerminalFigures::launch),
          row(&TerminalFigures::menuKey),
          row(&TerminalFigures::escape),
          {k.introCpu},
          {k.peakMemory}};
}

const Measurement kTerminal{"terminal",
                            true,
                            false,
                            {{"CPU idle at the menu", "< 0.05 %", 0.05, true},
                             {"CPU in play at level 1", "< 0.1 %", 0.1, true},
                             {"bytes to the terminal per second in play", "< 300 B/s", 300, true},
                             {"launch to the first drawn screen", "< 10 ms", 10, true},
                             {"key press to the menu's reaction", "< 5 ms", 5, true},
                             {"a bare Escape acted on", "< 50 ms", 50, true},
                             {"CPU while the intro tune plays", "< 1 %", 1},
                             {"peak memory of krv (VmHWM)", "< 30 MB", 30}},
                            terminalFigures};

const Measurement kTiming{"timing",
                          true,
                          false,
                          {{"pause accuracy, sleepSeconds(1)", "17-18 ticks, late < 1 ms p99", 0.5},
                           {"counted wait, waitUnits(20000) vs 0.2 s", "< 2 % p99", 2},
                           {"CPU of the play loop at level 1", "< 2 %", 2}},
                          [](Context& c) -> std::vector<std::vector<Figure>> {
                            std::fprintf(
                                stderr, "krv_bench: pauses and counted waits (%s)...\n",
                                c.setup.quick ? "quick" : "200 of each, about four minutes");
                            const TimingFigures t = measureTiming(*c.tmux, c.setup);
                            return {{t.pauses}, {t.waits}, {t.playLoopCpu}};
                          }};

const Measurement kTerminalShots{
    "shots",
    true,
    false,
    {{"shot column on the terminal, Facil", "every shot >= 33 ms", 0.5},
     {"shot column on the terminal, Normal", "every shot >= 33 ms", 0.5},
     {"shot column on the terminal, Dificil", "every shot >= 33 ms", 0.5}},
    [](Context& c) -> std::vector<std::vector<Figure>> {
      std::fprintf(stderr, "krv_bench: how long shots stay on the screen...\n");
      const ShotVisibility v =
          measureShotVisibility(*c.tmux, c.setup.child, c.setup.workDir, c.krv, c.setup.quick);
      return {{v.easy}, {v.normal}, {v.hard}};
    }};

const Measurement kWindowShots{
    "shots",
    false,
    false,
    {{"shot column in the window, Facil", "every shot >= 33 ms", 0.5},
     {"shot column in the window, Normal", "every shot >= 33 ms", 0.5},
     {"shot column in the window, Dificil", "every shot >= 33 ms", 0.5}},
    [](Context& c) -> std::vector<std::vector<Figure>> {
      std::fprintf(stderr, "krv_bench: how long shots stay in the window (Xvfb)...\n");
      const ShotVisibility v = measureWindowShotVisibility(c.setup.workDir, c.krv, c.setup.quick);
      return {{v.easy}, {v.normal}, {v.hard}};
    }};

std::vector<std::string> soundEnvironment(const Context& c) {
  return c.pulse ? c.pulse->clientEnvironment() : std::vector<std::string>{};
}

// Without a sound server krv's window runs with --mute, which the notes say.
const Measurement kWindow{"window",
                          false,
                          false,
                          {{"resident memory of krv --window at the menu", "< 30 MB", 30},
                           {"threads of krv --window at the menu", "<= 4", 4.5},
                           {"CPU of krv --window idle at the menu, title blinking", "< 0.3 %", 0.3},
                           {"launch of krv --window to its first picture", "< 75 ms p99", 75}},
                          [](Context& c) -> std::vector<std::vector<Figure>> {
                            std::fprintf(stderr, "krv_bench: krv's window at its menu (Xvfb)...\n");
                            const WindowProcessFigures w = measureWindowProcess(
                                c.setup.workDir, c.krv, soundEnvironment(c), c.setup.quick);
                            return {{w.resident}, {w.threads}, {w.idleCpu}, {w.launch}};
                          }};

const Measurement kWindowInPlay{
    "window",
    false,
    true,
    {{"CPU of krv --window in play at level 1 with the bells, sound through PulseAudio", "< 0.2 %",
      0.2}},
    [](Context& c) -> std::vector<std::vector<Figure>> {
      std::fprintf(stderr, "krv_bench: krv's window in play (Xvfb, PulseAudio)...\n");
      return {{measureWindowPlayCpu(c.setup.workDir, c.krv, soundEnvironment(c), c.setup.quick)}};
    }};

const Measurement kSynthesis{"sound",
                             false,
                             false,
                             {{"synthesis of 1 s of sound", "< 1 ms CPU", 1}},
                             [](Context&) -> std::vector<std::vector<Figure>> {
                               std::fprintf(stderr, "krv_bench: synthesis...\n");
                               return {{synthesisCost()}};
                             }};

const Measurement kThroughServer{
    "sound",
    true,
    true,
    {{"CPU at the menu's key loop, sound through PulseAudio", "< 0.05 %", 0.05},
     {"CPU on the instructions screen, sound through PulseAudio", "< 0.05 %", 0.05},
     {"CPU in play at level 1, sound through PulseAudio", "< 0.1 %", 0.1},
     {"CPU in play at level 1 with the bells, sound through PulseAudio", "< 0.1 %", 0.1},
     {"CPU while the intro tune plays, sound through PulseAudio", "< 1 %", 1},
     {"sounds damaged in a whole scripted game, sink against --wav", "0", 0.5}},
    [](Context& c) -> std::vector<std::vector<Figure>> {
      std::fprintf(stderr, "krv_bench: krv through a private PulseAudio...\n");
      const SoundServerRows s = measureSoundServer(*c.tmux, c.setup, c.krv, *c.pulse);
      return {{s.menu}, {s.instructions}, {s.play}, {s.playWithBells}, {s.intro}, {s.damaged}};
    }};

// In this process, through the device engine: through the private server when there is one
// (the variables that lead there set for the whole process), else a stand-in device.
const Measurement kAudio{"sound",
                         false,
                         false,
                         {{"latency, queued to the server, output parked", "< 15 ms p99", 15},
                          {"latency, queued to the server, output running", "< 15 ms p99", 15},
                          {"gaps in an explosion (615 3-tick tones)", "0 gaps", 0.5}},
                         [](Context& c) -> std::vector<std::vector<Figure>> {
                           std::fprintf(stderr, "krv_bench: audio latency and gaps...\n");
                           std::optional<krv::e2e::PulseServer::Recording> flowing;
                           if (c.pulse) {
                             for (const std::string& e : c.pulse->clientEnvironment()) {
                               const std::size_t eq = e.find('=');
                               setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
                             }
                             // An idle null sink answers a new stream only when its idle period
                             // ends; a recording of its monitor keeps it answering at once, as a
                             // sound card does.
                             flowing.emplace(*c.pulse, c.pulse->dir() / "flowing.raw");
                           }
                           const AudioFigures a = audioFigures(c.setup.quick ? 10 : 50);
                           return {{a.latencyParked}, {a.latencyRunning}, {a.underruns}};
                         }};

const Measurement kDemo{"demo",
                        false,
                        false,
                        {{"--check of the longest demo, per minute of play", "< 5 ms CPU", 5},
                         {"CPU that --record adds while playing", "< 0.01 %", 0.01},
                         {"demo size per minute of play", "< 4096 B/min", 4096}},
                        [](Context& c) -> std::vector<std::vector<Figure>> {
                          std::fprintf(stderr, "krv_bench: demos...\n");
                          const DemoFigures d = demoFigures(c.setup.workDir, c.setup.quick);
                          return {{d.checkCost}, {d.recordOverhead}, {d.bytesPerMinute}};
                        }};

// The table's order.
const Measurement* const kMeasurements[] = {
    &kTerminal,     &kTiming,    &kTerminalShots, &kWindowShots, &kWindow,
    &kWindowInPlay, &kSynthesis, &kThroughServer, &kAudio,       &kDemo,
};

// Fills the rows of `m`; a measurement that cannot run, or whose harness fails, leaves its
// rows saying why.
void runMeasurement(const Measurement& m, Context& c, const std::string& noTmux,
                    const std::string& noPulse, std::vector<Row>& rows) {
  std::vector<std::vector<Figure>> figures;
  std::string why;
  if (m.needsTmux && c.tmux == nullptr) why = noTmux;
  if (why.empty() && m.needsPulse && c.pulse == nullptr) why = noPulse;
  if (why.empty()) {
    try {
      figures = m.measure(c);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "krv_bench: %s: %s\n", m.group, e.what());
      why = std::string("harness: ") + e.what();
    }
  }
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const RowDeclaration& declared = m.rows[i];
    Row row{declared.name, declared.goal, declared.limit, {}, declared.terminal};
    if (i < figures.size() && !figures[i].empty()) {
      row.figures = figures[i];
    } else {
      const Figure missing = none(why.empty() ? "not measured" : why);
      row.figures.assign(declared.terminal ? 3 : 1, missing);
    }
    rows.push_back(std::move(row));
  }
}

std::vector<std::string> groups() {
  std::vector<std::string> names;
  for (const Measurement* m : kMeasurements) {
    if (std::find(names.begin(), names.end(), m->group) == names.end())
      names.emplace_back(m->group);
  }
  return names;
}

int runTable(const std::string& binDir, const std::vector<std::string>& only, bool quick,
             const std::string& krvBinary) {
  Context c;
  c.setup.child = KRV_BENCH_CHILD;
  c.setup.workDir = (fs::path(binDir) / "bench-run").string();
  fs::create_directories(c.setup.workDir);
  c.setup.quick = quick;
  c.setup.reps = quick ? 2 : 5;
  c.krv = krvBinary;
  std::vector<const Measurement*> chosen;
  for (const Measurement* m : kMeasurements) {
    if (only.empty() || std::find(only.begin(), only.end(), m->group) != only.end()) {
      chosen.push_back(m);
    }
  }
  bool tmuxWanted = false;
  bool pulseWanted = false;
  for (const Measurement* m : chosen) {
    tmuxWanted = tmuxWanted || m->needsTmux;
    // The window's rows and the audio rows take the server when there is one.
    pulseWanted = pulseWanted || m->needsPulse || m == &kWindow || m == &kAudio;
  }
  std::string noTmux = "tmux not found";
  std::optional<TmuxServer> tmux;
  if (tmuxWanted && std::system("tmux -V >/dev/null 2>&1") == 0) {
    try {
      tmux.emplace(kBenchServer);
      c.tmux = &*tmux;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "krv_bench: tmux: %s\n", e.what());
      noTmux = std::string("harness: ") + e.what();
    }
  }
  // A private PulseAudio with a null sink: the rows of sound through a real server.
  std::string noPulse = "no sound server";
  std::optional<krv::e2e::PulseServer> pulse;
  if (pulseWanted) {
    try {
      pulse.emplace();
      c.pulse = &*pulse;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "krv_bench: no private sound server: %s\n", e.what());
      noPulse = std::string("no sound server: ") + e.what();
    }
  }
  std::vector<Row> rows;
  for (const Measurement* m : chosen) runMeasurement(*m, c, noTmux, noPulse, rows);

  std::printf("\nkrv_bench%s\n\n", quick ? " (quick: fewer samples)" : "");
  const std::string mdPath = (fs::path(binDir) / "bench.md").string();
  std::FILE* md = std::fopen(mdPath.c_str(), "w");
  if (md == nullptr) md = std::fopen("/dev/null", "w");
  printTable(rows, stdout, md);
  std::fclose(md);
  std::printf("\nMarkdown: %s\n", mdPath.c_str());
  return 0;
}

// krv_bench --launches EARLIER_KRV: the launch row alone, with another build beside it.
int runLaunches(const std::string& binDir, const std::string& earlier, bool quick) {
  Setup setup;
  setup.child = KRV_BENCH_CHILD;
  setup.workDir = (fs::path(binDir) / "bench-run").string();
  fs::create_directories(setup.workDir);
  setup.quick = quick;
  TmuxServer server(kBenchServer);
  const LaunchFigures row = measureLaunchRow(server, setup, KRV_BINARY, earlier);
  std::printf("launch to the first drawn screen, median / p99\n");
  std::printf("  krv         %s\n  krv --mute  %s\n  ninvaders   %s\n  moon-buggy  %s\n",
              row.krv.text.c_str(), row.mute.text.c_str(), row.ninvaders.text.c_str(),
              row.moonBuggy.text.c_str());
  if (!earlier.empty()) std::printf("  %s --mute  %s\n", earlier.c_str(), row.earlier.text.c_str());
  std::printf("  (%s)\n", row.krv.note.c_str());
  return 0;
}

void usage(std::FILE* to) {
  std::string names;
  for (const std::string& g : groups()) names += (names.empty() ? "" : ", ") + g;
  std::fprintf(to,
               "usage: krv_bench [--quick] [--only GROUP]... [--krv KRV]\n"
               "       krv_bench [--quick] --launches [EARLIER_KRV]\n"
               "Runs every benchmark, or those of each GROUP named (%s), and prints the table.\n"
               "--quick (or KRV_BENCH_QUICK=1) takes fewer samples; --krv measures another build "
               "of krv.\n",
               names.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const std::string binDir = (error ? fs::path(argv[0]) : self).parent_path().string();
  bool quick = std::getenv("KRV_BENCH_QUICK") != nullptr;
  std::vector<std::string> only;
  std::string krvBinary = KRV_BINARY;
  std::optional<std::string> earlier;
  const std::vector<std::string> known = groups();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--only" && i + 1 < argc) {
      const std::string group = argv[++i];
      if (std::find(known.begin(), known.end(), group) == known.end()) {
        std::fprintf(stderr, "krv_bench: no group %s\n", group.c_str());
        usage(stderr);
        return 2;
      }
      only.push_back(group);
    } else if (a == "--krv" && i + 1 < argc) {
      krvBinary = argv[++i];
    } else if (a == "--launches") {
      earlier = i + 1 < argc && argv[i + 1][0] != '-' ? argv[++i] : "";
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (earlier) return runLaunches(binDir, *earlier, quick);
  return runTable(binDir, only, quick, krvBinary);
}
