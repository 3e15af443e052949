// The terminal rows: krv and two peer games, ninvaders and moon-buggy, in the same 80x25 tmux
// harness, each program started through the launcher that stamps its start.
#include "terminal_rows.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "krv_in_pane.h"
#include "process_stats.h"
#include "statistics.h"
#include "support/harness/tmux.h"
#include "terminal_bytes.h"

namespace krv::bench {

namespace {

using e2e::screenHas;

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

std::vector<double> msOf(const std::vector<Reaction>& rs) {
  std::vector<double> ms;
  ms.reserve(rs.size());
  for (const auto& r : rs) ms.push_back(r.ms);
  return ms;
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
  f.terminal.menuKey = timings(msOf(keys), "\"i\" in the main menu, " + reactionNote(keys));
  f.terminal.escape = timings(msOf(escapes),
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
  f.menuKey = timings(msOf(keys), "the start key at the title, " + reactionNote(keys));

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

}  // namespace

Measurement terminalRows() {
  return {"terminal",
          true,
          Pulse::unused,
          {{"CPU idle at the menu", "< 0.05 %", 0.05, true},
           {"CPU in play at level 1", "< 0.1 %", 0.1, true},
           {"bytes to the terminal per second in play", "< 300 B/s", 300, true},
           {"launch to the first drawn screen", "< 10 ms", 10, true},
           {"key press to the menu's reaction", "< 5 ms", 5, true},
           {"a bare Escape acted on", "< 50 ms", 50, true},
           {"CPU while the intro tune plays", "< 1 %", 1},
           {"peak memory of krv (VmHWM)", "< 30 MB", 30}},
          terminalFigures};
}

void printLaunches(const TmuxServer& server, const Setup& setup, const std::string& binary,
                   const std::string& earlier) {
  const LaunchFigures row = measureLaunchRow(server, setup, binary, earlier);
  std::printf("launch to the first drawn screen, median / p99\n");
  std::printf("  krv         %s\n  krv --mute  %s\n  ninvaders   %s\n  moon-buggy  %s\n",
              row.krv.text.c_str(), row.mute.text.c_str(), row.ninvaders.text.c_str(),
              row.moonBuggy.text.c_str());
  if (!earlier.empty()) std::printf("  %s --mute  %s\n", earlier.c_str(), row.earlier.text.c_str());
  std::printf("  (%s)\n", row.krv.note.c_str());
}

}  // namespace krv::bench
