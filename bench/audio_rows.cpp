#include "audio_rows.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_sound_engine.h"
#include "audio/output_watch.h"
#include "console/console.h"
#include "platform/clocks.h"
#include "process_stats.h"
#include "statistics.h"
#include "support/harness/pulse_server.h"
#include "synth/square_synth.h"

namespace krv::bench {

namespace {

std::int64_t threadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Real time without a terminal: the audio rows need a clock and waits, nothing else.
class RealTimeHost : public console::Host {
 public:
  void present(const console::Screen&) override {}
  void pollInput(console::KeyBuffer&) override {}
  void waitUntil(console::Nanos deadline, console::KeyBuffer&) override {
    std::unique_lock lock(mutex_);
    const auto until =
        deadline == console::kNever
            ? std::chrono::steady_clock::time_point::max()
            : std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    woken_.wait_until(lock, until, [this] { return wakes_ > 0; });
    wakes_ = 0;
  }
  console::Nanos now() override { return host::monotonicNow(); }
  console::TimeOfDay timeOfDay() override { return host::localTimeOfDay(); }
  void ringBell() override {}
  void wake() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
};

class SegmentLog : public console::SoundRecorder {
 public:
  void segment(const console::Player::Segment& s) override { segments.push_back(s); }
  void bell() override {}
  std::vector<console::Player::Segment> segments;
};

// The engine on `opened`, its output watched for the first sound and for underruns.
std::unique_ptr<host::DeviceSoundEngine> watchedEngine(console::Host& host, SegmentLog* log,
                                                       host::OpenedOutput opened,
                                                       host::OutputWatch** watch) {
  auto watched = std::make_unique<host::OutputWatch>(std::move(opened.output));
  *watch = watched.get();
  opened.output = std::move(watched);
  return std::make_unique<host::DeviceSoundEngine>(host, log, std::move(opened));
}

// Not beep(): its bell would sound into the next trial.
void waitIdle(console::SoundEngine& engine) {
  bool idle = false;
  while (!idle) {
    engine.withPlayer([&](console::Player& p) { idle = p.idle(); });
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The explosion of a hit, in the foreground: 615 tones of 0.1 tick at 111 to 215 Hz.
Figure explosionGaps(console::Console& con, console::SoundEngine& sound, SegmentLog& log,
                     const std::string& how) {
  std::mt19937 random(7);
  log.segments.clear();
  const std::int64_t start = monotonicNanos();
  for (int i = 0; i < 615; ++i) con.tone(111 + static_cast<int>(random() % 105), 0.1F);
  con.beep();  // waits until every queued entry has ended
  const double seconds = static_cast<double>(monotonicNanos() - start) / 1e9;
  sound.withPlayer([](console::Player&) {});
  int tones = 0;
  int gaps = 0;
  std::int64_t ticks = 0;
  bool begun = false;
  for (const auto& s : log.segments) {
    if (s.frequency != 0 && s.startsEntry) {
      begun = true;
      ++tones;
    }
    if (!begun || (tones >= 615 && s.frequency == 0)) continue;
    if (s.frequency == 0 || s.idle) ++gaps;
    ticks += s.ticks;
  }
  Figure f;
  f.measured = true;
  f.value = gaps;
  char text[96];
  std::snprintf(text, sizeof text, "%d gaps, %d tones, %lld ticks, %.2f s", gaps, tones,
                static_cast<long long>(ticks), seconds);
  f.text = text;
  f.note = how;
  return f;
}

}  // namespace

Figure synthesisCost() {
  constexpr int kSeconds = 10;
  constexpr int kBlock = 512;
  std::vector<std::int16_t> block(kBlock);
  double worst = 0;
  std::string worstCase;
  std::mt19937 random(1);
  for (const char* name : {"held 262 Hz", "held 7902 Hz", "explosion"}) {
    host::SquareSynth synth;
    const std::string kind = name;
    int frequency = kind == "held 262 Hz" ? 262 : 7902;
    // An explosion tone lasts 3 ticks: 247 samples at 48000 Hz.
    int left = 247;
    std::int64_t checksum = 0;
    const std::int64_t cpu0 = threadCpuNanos();
    for (int rendered = 0; rendered < kSeconds * host::kSampleRate; rendered += kBlock) {
      if (kind == "explosion") {
        int done = 0;
        while (done < kBlock) {
          const int n = std::min(left, kBlock - done);
          synth.render(frequency, std::span(block).subspan(done, n));
          done += n;
          left -= n;
          if (left == 0) {
            left = 247;
            frequency = 111 + static_cast<int>(random() % 105);
          }
        }
      } else {
        synth.render(frequency, block);
      }
      checksum += block[kBlock / 2];
    }
    const double ms = static_cast<double>(threadCpuNanos() - cpu0) / 1e6 / kSeconds;
    if (checksum == 0x7fffffff) std::puts("");  // keeps the rendering from being optimised away
    if (ms > worst) {
      worst = ms;
      worstCase = kind;
    }
  }
  Figure f;
  f.measured = true;
  f.value = worst;
  f.text = format("%.3f ms", worst);
  f.note = "worst case: " + worstCase + " (also rendered: held 262 Hz, held 7902 Hz, explosion)";
  return f;
}

AudioFigures audioFigures(int latencyTrials) {
  AudioFigures figures;
  RealTimeHost host;
  SegmentLog log;
  std::string why;
  std::unique_ptr<host::DeviceSoundEngine> device;
  host::OutputWatch* watch = nullptr;
  if (auto opened = host::openOutput()) {
    device = watchedEngine(host, &log, std::move(opened).value(), &watch);
  } else {
    why = opened.why();
  }
  if (device) {
    console::Console con(host, *device);
    std::vector<double> parked, running;
    // Where the note then stood in the server's buffer: how much it still had to read first.
    std::vector<double> parkedAhead, runningAhead;
    for (int i = 0; i < 2 * latencyTrials; ++i) {
      // Long enough for the output to park and be paused (a PulseAudio stream is corked
      // 250 ms after it ran dry), or short enough that it still plays out the last note.
      const bool fromParked = i % 2 == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(fromParked ? 400 + i % 11 : 5));
      watch->arm();
      const std::int64_t start = monotonicNanos();
      con.playMusic("O4L64C");
      bool taken = false;
      while (!taken && monotonicNanos() - start < 1'000'000'000) {
        taken = watch->firstSoundTaken();
        if (!taken) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      (fromParked ? parked : running)
          .push_back(static_cast<double>(monotonicNanos() - start) / 1e6);
      if (const std::int64_t ahead = watch->firstSoundAhead(); taken && ahead >= 0) {
        (fromParked ? parkedAhead : runningAhead).push_back(static_cast<double>(ahead) / 48.0);
      }
      waitIdle(*device);
    }
    const std::string how = "audio device (" + device->route() +
                            (device->route().starts_with("SDL")
                                 ? "); until the device hands the note's first sample to the server"
                                 : "); until the note's first sample is written to the server");
    auto figure = [&](const std::vector<double>& ms, const std::vector<double>& ahead,
                      const char* when) {
      std::string placed;
      if (!ahead.empty()) {
        placed = format("; the server then had p50 %.2f", percentile(ahead, 0.5)) +
                 format(" / p99 %.2f ms of samples to read before it", percentile(ahead, 0.99));
      }
      return Figure{true, percentile(ms, 0.99),
                    format("p50 %.2f ms", percentile(ms, 0.5)) +
                        format(" / p99 %.2f ms", percentile(ms, 0.99)),
                    how + ", " + when + " (n=" + std::to_string(ms.size()) + ")" + placed};
    };
    figures.latencyParked =
        figure(parked, parkedAhead, "the output parked and paused 400 ms after a note");
    figures.latencyRunning =
        figure(running, runningAhead, "the output still running 5 ms after a note");
    figures.underruns = explosionGaps(con, *device, log, how);
    con.stopSound();
    return figures;
  }
  const std::string none = "no audio device (" + why + ")";
  // The engine with a stand-in for the device, feeding an output that plays 48000 samples a
  // second of the steady clock, as a device's queue drains, with the lead kept beyond the
  // device's block as with SDL.
  auto standIn = watchedEngine(
      host, &log,
      {std::make_unique<host::RealTimeOutput>(), {host::SamplePump::kSafetySamples}, "stand-in"},
      &watch);
  host::DeviceSoundEngine& engine = *standIn;
  console::Console con(host, engine);
  std::vector<double> parked, running;
  for (int i = 0; i < 2 * latencyTrials; ++i) {
    // Quiet spells on both sides of the pump's parking, so both starts are measured.
    const bool fromParked = i % 2 == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(fromParked ? 150 + i % 11 : 5));
    watch->arm();
    const std::int64_t start = monotonicNanos();
    con.playMusic("O4L64C");
    console::Nanos heard = start;
    while (!watch->firstSoundHeard(&heard) && monotonicNanos() - start < 1'000'000'000) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    (fromParked ? parked : running).push_back(static_cast<double>(heard - start) / 1e6);
    waitIdle(engine);
  }
  const std::string emulated =
      none + "; stand-in device draining 48000 samples/s continuously, pump lead " +
      std::to_string(host::SamplePump::kSafetySamples) + " samples";
  auto figure = [&](const std::vector<double>& ms, const char* when) {
    return Figure{
        true, percentile(ms, 0.99),
        format("p50 %.2f ms", percentile(ms, 0.5)) + format(" / p99 %.2f ms", percentile(ms, 0.99)),
        emulated + "; playMusic to the note's first sample leaving, " + when};
  };
  figures.latencyParked = figure(parked, "parked");
  figures.latencyRunning = figure(running, "running");
  const int underrunsBefore = watch->underruns();
  figures.underruns = explosionGaps(con, engine, log, emulated);
  const int underruns = watch->underruns() - underrunsBefore;
  // A device that ran dry is a gap too, heard or not in the player's account.
  figures.underruns.value += underruns;
  figures.underruns.text += ", " + std::to_string(underruns) + " underruns";
  con.stopSound();
  return figures;
}

namespace {

std::int64_t fieldAfter(const std::string& line) {
  return std::stoll(line.substr(line.find(':') + 1));
}

}  // namespace

std::optional<PlaySample> samplePlay(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  PlaySample sample;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return std::nullopt;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    const bool sound = std::string(entry->d_name) != std::to_string(pid);
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        sample.switches += fieldAfter(line);
        if (sound) sample.soundSwitches += fieldAfter(line);
      }
    }
    std::int64_t run = 0;
    if (sound && std::ifstream(task + "/schedstat") >> run) sample.soundRunNanos += run;
  }
  closedir(dir);
  const auto cpu = sampleCpu(pid);
  if (!cpu) return std::nullopt;
  sample.cpu = *cpu;
  return sample;
}

Figure playWithBellsCpu(const std::vector<PlaySample>& samples,
                        const std::vector<std::int16_t>& heard, std::int64_t lastHeardAt) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr int kHeard = 64;
  // Louder than kHeard within this of each other: one sound.
  constexpr std::int64_t kWithinSound = 100'000'000;
  // A bell lasts 150 ms; anything much longer is an explosion or a tune.
  constexpr std::int64_t kLongestBell = 300'000'000;
  // The stretches left out around a longer sound: the engine's waking up before it and
  // winding down after it, and the lost life's bells and tune that follow an explosion.
  constexpr std::int64_t kBeforeLong = 250'000'000;
  constexpr std::int64_t kAfterLong = 2 * kSecond;
  // Quiet: nothing heard in a stretch nor this long before it.
  constexpr std::int64_t kQuietBefore = 250'000'000;
  constexpr double kBellsPerSecond = 0.5;
  Figure f;
  if (samples.size() < 2 || heard.empty()) {
    f.text = "n/a (no CPU samples or no recording)";
    f.note = f.text;
    return f;
  }
  const auto count = static_cast<std::int64_t>(heard.size());
  auto wallOf = [&](std::int64_t i) {
    return lastHeardAt - (count - 1 - i) * kSecond / host::kSampleRate;
  };
  struct Sound {
    std::int64_t from, to;
  };
  std::vector<Sound> sounds;
  for (std::int64_t i = 0; i < count; ++i) {
    if (std::abs(heard[static_cast<std::size_t>(i)]) < kHeard) continue;
    const std::int64_t at = wallOf(i);
    if (!sounds.empty() && at - sounds.back().to <= kWithinSound) {
      sounds.back().to = at;
    } else {
      sounds.push_back({at, at});
    }
  }
  std::vector<std::int64_t> bells;
  std::vector<Sound> excluded;
  for (const Sound& s : sounds) {
    if (s.to - s.from <= kLongestBell) {
      bells.push_back(s.from);
    } else {
      excluded.push_back({s.from - kBeforeLong, s.to + kAfterLong});
    }
  }
  const std::int64_t recordedFrom = wallOf(0);
  auto overlaps = [](const std::vector<Sound>& within, std::int64_t from, std::int64_t to) {
    return std::any_of(within.begin(), within.end(),
                       [&](const Sound& s) { return s.from < to && from < s.to; });
  };
  // What the whole process and the threads beside the game's own (the pump and the sound
  // server's client) used in the stretches counted.
  struct Totals {
    double wall = 0, run = 0, switches = 0, soundRun = 0, soundSwitches = 0;
    void add(const PlaySample& a, const PlaySample& b) {
      wall += static_cast<double>(b.cpu.wallNanos - a.cpu.wallNanos);
      run += static_cast<double>(b.cpu.runNanos - a.cpu.runNanos);
      switches += static_cast<double>(b.switches - a.switches);
      soundRun += static_cast<double>(b.soundRunNanos - a.soundRunNanos);
      soundSwitches += static_cast<double>(b.soundSwitches - a.soundSwitches);
    }
  };
  Totals kept;
  Totals quiet;
  int keptBells = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const PlaySample& a = samples[i - 1];
    const PlaySample& b = samples[i];
    if (a.cpu.runNanos < 0 || b.cpu.runNanos < 0 || a.cpu.wallNanos < recordedFrom) continue;
    if (overlaps(excluded, a.cpu.wallNanos, b.cpu.wallNanos)) continue;
    kept.add(a, b);
    keptBells += static_cast<int>(std::count_if(bells.begin(), bells.end(), [&](std::int64_t at) {
      return at >= a.cpu.wallNanos && at < b.cpu.wallNanos;
    }));
    if (!overlaps(sounds, a.cpu.wallNanos - kQuietBefore, b.cpu.wallNanos)) quiet.add(a, b);
  }
  const double wholeWall =
      static_cast<double>(samples.back().cpu.wallNanos - samples.front().cpu.wallNanos);
  const double whole = cpuPercent(samples.front().cpu, samples.back().cpu);
  if (quiet.wall < kSecond || kept.wall < 5 * kSecond) {
    f.text = format("n/a (%.1f s of play kept, ", kept.wall / 1e9) +
             format("%.1f s quiet)", quiet.wall / 1e9);
    f.note = f.text + format("; the whole run %.4f %%", whole);
    return f;
  }
  // Beyond what quiet play costs in as long, per bell: the shot the bell goes with (drawn by
  // the game's thread) included, and the sound threads alone.
  auto perBell = [&](double keptValue, double quietValue) {
    if (keptBells == 0) return 0.0;
    return (keptValue - quietValue * kept.wall / quiet.wall) / keptBells;
  };
  const double quietShare = quiet.run / quiet.wall;
  const double nanosPerBell = perBell(kept.run, quiet.run);
  f.measured = true;
  f.value = 100.0 * (quietShare + nanosPerBell * kBellsPerSecond / 1e9);
  f.text = format("%.4f %%", f.value);
  f.note =
      format("at one bell every %.0f s (a shot in one frame in ten): ", 1 / kBellsPerSecond) +
      format("quiet play %.4f %%", 100.0 * quietShare) +
      format(" + per bell %.3f ms CPU", nanosPerBell / 1e6) +
      format(" and %.1f context switches with its shot", perBell(kept.switches, quiet.switches)) +
      format(", of them the sound threads' %.3f ms", perBell(kept.soundRun, quiet.soundRun) / 1e6) +
      format(" and %.1f switches; this run: ", perBell(kept.soundSwitches, quiet.soundSwitches)) +
      std::to_string(keptBells) + format(" bells in %.1f s of play kept", kept.wall / 1e9) +
      format(", %.4f %% there", 100.0 * kept.run / kept.wall) + "; " +
      std::to_string(excluded.size()) +
      format(" longer sounds left out; the whole %.1f s", wholeWall / 1e9) +
      format(" as it came %.4f %%", whole);
  return f;
}

Measurement synthesisRows() {
  return {"sound",
          false,
          Pulse::unused,
          {{"synthesis of 1 s of sound", "< 1 ms CPU", 1}},
          [](Context&) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: synthesis...\n");
            return {{synthesisCost()}};
          }};
}

// In this process, through the device engine: through the private server when there is one
// (the variables that lead there set for the whole process), else a stand-in device.
Measurement audioRows() {
  return {"sound",
          false,
          Pulse::whenThere,
          {{"latency, queued to the server, output parked", "< 15 ms p99", 15},
           {"latency, queued to the server, output running", "< 15 ms p99", 15},
           {"gaps in an explosion (615 3-tick tones)", "0 gaps", 0.5}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: audio latency and gaps...\n");
            std::optional<e2e::PulseServer::Recording> flowing;
            if (c.pulse) {
              for (const std::string& e : c.pulse->clientEnvironment()) {
                const std::size_t eq = e.find('=');
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
              }
              // An idle null sink answers a new stream only when its idle period ends; a
              // recording of its monitor keeps it answering at once, as a sound card does.
              flowing.emplace(*c.pulse, c.pulse->dir() / "flowing.raw");
            }
            const AudioFigures a = audioFigures(c.setup.quick ? 10 : 50);
            return {{a.latencyParked}, {a.latencyRunning}, {a.underruns}};
          }};
}

}  // namespace krv::bench
