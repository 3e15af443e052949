// The rows of krv with its sound through a private PulseAudio with a null sink, each beside
// krv --mute in the same run, and a whole scripted game heard in the sink against its --wav.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_rows.h"
#include "figures.h"
#include "krv_in_pane.h"
#include "process_stats.h"
#include "support/harness/pulse_server.h"
#include "support/harness/scripted_game.h"
#include "support/harness/sound_match.h"
#include "support/harness/tmux.h"
#include "table.h"

namespace krv::bench {

namespace {

namespace fs = std::filesystem;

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
  // Done when the scripted game went all the way through.
  auto play = [&](const std::string& arguments, std::vector<krv::e2e::SoundMatch>* matches) {
    krv::e2e::PulseServer::Busy busy(pulse);
    krv::e2e::PulseServer::Recording recording(pulse, pulse.dir() / "game-heard.raw");
    krv::e2e::TmuxSession session([&](const fs::path& dir) {
      return "cd " + krv::e2e::shellQuote(dir.string()) + " && " + pulse.shellEnvironment() + " " +
             krv::e2e::shellQuote(binary) + " " + arguments +
             " --wav game.wav 2> err; echo $? > status; exec sleep 600";
    });
    krv::console::Result<void> played = krv::e2e::playScriptedGame(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::int16_t> heard = recording.stop();
    const auto record = krv::e2e::readSamples(session.dir() / "game.wav");
    if (record) *matches = krv::e2e::matchSounds(*record, heard);
    return played;
  };
  std::vector<krv::e2e::SoundMatch> sound, muted;
  const krv::console::Result<void> played = play("", &sound);
  // The muted game counts the sounds its --wav holds, however far its script went.
  [[maybe_unused]] const krv::console::Result<void> mutedPlayed = play("--mute", &muted);
  if (sound.empty()) return none("no sounds in the --wav; the script stopped at " + played.why());
  int bad = 0;
  for (const krv::e2e::SoundMatch& m : sound) bad += m.whole() ? 0 : 1;
  Figure f = numberFigure(bad, "%.0f");
  f.text = std::to_string(bad) + " of " + std::to_string(sound.size()) +
           format(" (--mute: %.0f sounds in its --wav)", static_cast<double>(muted.size()));
  f.note = "PulseAudio, the sink kept busy, its monitor against --wav sample for sample" +
           (played ? std::string() : "; the script stopped at " + played.why());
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

}  // namespace

Measurement soundServerRows() {
  return {"sound",
          true,
          Pulse::needed,
          {{"CPU at the menu's key loop, sound through PulseAudio", "< 0.05 %", 0.05},
           {"CPU on the instructions screen, sound through PulseAudio", "< 0.05 %", 0.05},
           {"CPU in play at level 1, sound through PulseAudio", "< 0.1 %", 0.1},
           {"CPU in play at level 1 with the bells, sound through PulseAudio", "< 0.1 %", 0.1},
           {"CPU while the intro tune plays, sound through PulseAudio", "< 1 %", 1},
           {"sounds damaged in a whole scripted game, sink against --wav", "0", 0.5}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: krv through a private PulseAudio...\n");
            const SoundServerRows s = measureSoundServer(*c.tmux, c.setup, c.krv, *c.pulse);
            return {{s.menu},          {s.instructions}, {s.play},
                    {s.playWithBells}, {s.intro},        {s.damaged}};
          }};
}

}  // namespace krv::bench
