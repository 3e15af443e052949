#include "inner_modes.h"

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "console/timing.h"
#include "play/game_state.h"
#include "play/play_loop.h"
#include "process_stats.h"
#include "terminal/terminal_host.h"

namespace krv::bench {

namespace {

constexpr std::int64_t kSecondPauseTicks = 18;
constexpr int kReferenceWaits = 10;

std::int64_t threadCpuNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int measurePauses(host::TerminalHost& host, console::Console& con, std::FILE* out, int count) {
  con.clearScreen();
  con.printText("krv_bench: pauses");
  for (int i = 0; i < count; ++i) {
    // The pause's deadline lies on the host's tick grid; the host clock's offset from
    // CLOCK_MONOTONIC carries it over to the benchmark's clock.
    const std::int64_t monoBefore = monotonicNanos();
    const console::Nanos hostStart = host.now();
    const std::int64_t start = monotonicNanos();
    con.sleepSeconds(1);
    const std::int64_t end = monotonicNanos();
    const std::int64_t offset = hostStart - (monoBefore + start) / 2;
    const console::Nanos deadline =
        console::pauseTickStart(console::pauseTickAt(hostStart) + kSecondPauseTicks) - offset;
    std::fprintf(out, "pause %lld %lld\n", static_cast<long long>(end - start),
                 static_cast<long long>(end - deadline));
    std::fflush(out);
  }
  // The same lengths waited without the console, for comparison: one ppoll on the terminal
  // with the whole length as its timeout (the kernel lets a poll end up to 0.1 % of its
  // timeout late), and one sleep to the absolute deadline.
  const std::int64_t length =
      console::pauseTickStart(kSecondPauseTicks) - console::pauseTickStart(0);
  for (int i = 0; i < kReferenceWaits; ++i) {
    const std::int64_t deadline = monotonicNanos() + length;
    timespec timeout{static_cast<time_t>(length / 1'000'000'000),
                     static_cast<long>(length % 1'000'000'000)};
    pollfd terminal{STDIN_FILENO, POLLIN, 0};
    ppoll(&terminal, 1, &timeout, nullptr);
    std::fprintf(out, "ppoll %lld\n", static_cast<long long>(monotonicNanos() - deadline));
  }
  for (int i = 0; i < kReferenceWaits; ++i) {
    const std::int64_t deadline = monotonicNanos() + length;
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                         static_cast<long>(deadline % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    std::fprintf(out, "sleep %lld\n", static_cast<long long>(monotonicNanos() - deadline));
  }
  std::fflush(out);
  for (int i = 0; i < count; ++i) {
    const std::int64_t start = monotonicNanos();
    con.waitUnits(20000);
    const std::int64_t end = monotonicNanos();
    std::fprintf(out, "wait %lld\n", static_cast<long long>(end - start));
    std::fflush(out);
  }
  return 0;
}

// A new game at level 1 as the main menu's "j" starts it, then level starts and play loops
// until Escape; a hit or a destroyed enemy just starts the level again. A second thread
// measures the game thread's CPU over ten seconds of it.
int measurePlay(console::Console& con, std::FILE* out) {
  game::Game game{con, {}};
  game.state.lives = 4;
  game.state.enemyShotDelay = 10000;
  game.state.level = 1;
  game.state.score = 0;
  game.state.enemyDelay = 20000;

  clockid_t gameClock{};
  pthread_getcpuclockid(pthread_self(), &gameClock);
  std::atomic<bool> finished{false};
  std::thread meter([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t wall0 = monotonicNanos();
    const std::int64_t cpu0 = threadCpuNanos(gameClock);
    const std::int64_t proc0 = threadCpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    if (finished) return;
    const double wall = static_cast<double>(monotonicNanos() - wall0);
    std::fprintf(out, "game_thread_cpu_percent %.4f\n",
                 100.0 * static_cast<double>(threadCpuNanos(gameClock) - cpu0) / wall);
    std::fprintf(
        out, "process_cpu_percent %.4f\n",
        100.0 * static_cast<double>(threadCpuNanos(CLOCK_PROCESS_CPUTIME_ID) - proc0) / wall);
    std::fprintf(out, "measured\n");
    std::fflush(out);
  });
  for (;;) {
    game::startLevel(game);
    if (game::runPlayLoop(game) == game::PlayResult::escapePressed) break;
  }
  finished = true;
  meter.join();
  return 0;
}

}  // namespace

int runInner(const std::string& mode, const std::string& outPath, int count) {
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  if (out == nullptr) return 2;
  auto opened = host::TerminalHost::open();
  if (!opened) {
    std::fprintf(out, "error %s\n", opened.why().c_str());
    std::fclose(out);
    return 2;
  }
  auto& host = *opened;
  int status = 2;
  {
    console::ClockSoundEngine sound(*host);
    console::Console con(*host, sound);
    if (mode == "pauses") status = measurePauses(*host, con, out, count);
    if (mode == "play") status = measurePlay(con, out);
    con.stopSound();
  }
  host.reset();
  std::fprintf(out, "done\n");
  std::fclose(out);
  return status;
}

}  // namespace krv::bench
