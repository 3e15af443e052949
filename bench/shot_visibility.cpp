#include "shot_visibility.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/tmux.h"
#include "process_stats.h"
#include "statistics.h"

namespace krv::bench {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kCapturePeriod = 2 * kMs;
// Two refreshes of a 60 Hz display: the least a shot must stand to be drawn at all.
constexpr double kGoalMs = 33.0;

enum class Shooter { player, enemy };

void sleepNanos(std::int64_t nanos) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

bool whiteDot(const e2e::Pane& screen, int row, int column) {
  return screen.cell(row, column).glyph == "." && screen.pcForeground(row, column) == 15;
}

// The shot columns of one picture: columns whose rows 2 to 22, which both shots cover, are
// white dots (an erased column is black dots). The enemy's also covers row 1, where the
// player's never reaches.
std::map<int, Shooter> shotColumns(const e2e::Pane& screen) {
  std::map<int, Shooter> shots;
  for (int column = 1; column <= 80; ++column) {
    bool full = true;
    for (int row = 2; row <= 22 && full; ++row) full = whiteDot(screen, row, column);
    if (!full) continue;
    shots[column] = whiteDot(screen, 1, column) ? Shooter::enemy : Shooter::player;
  }
  return shots;
}

// One shot as the captures saw it: the first and last capture that showed it, and the
// captures just before and just after, which did not.
struct SeenShot {
  Shooter who = Shooter::player;
  std::int64_t absentBefore = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t absentAfter = 0;

  // The middle of what the captures allow: at least lastSeen - firstSeen, at most
  // absentAfter - absentBefore.
  [[nodiscard]] double shownMs() const {
    const double start = static_cast<double>(absentBefore + firstSeen) / 2;
    const double end = static_cast<double>(lastSeen + absentAfter) / 2;
    return (end - start) / kMs;
  }
};

struct Capture {
  std::int64_t at = 0;
  e2e::Pane screen{80, 25};
};

Capture capture(Pane& pane) {
  const std::int64_t before = monotonicNanos();
  std::string text;
  for (const auto& line : pane.screenWithColours()) text += line + "\n";
  const std::int64_t after = monotonicNanos();
  // tmux took its picture somewhere between sending the command and its reply.
  return {(before + after) / 2, e2e::parseCapture(text, 80, 25)};
}

bool shows(const e2e::Pane& screen, const std::string& text) {
  return screen.contains(text);
}

// Plays on the chosen preset for `length`, keeping the game in play, and follows every shot.
std::vector<SeenShot> watchShots(Pane& pane, std::int64_t length, std::int64_t* capturePeriod) {
  std::vector<SeenShot> done;
  std::map<int, SeenShot> open;
  std::int64_t previous = -1;
  const std::int64_t start = monotonicNanos();
  std::int64_t nextFire = start + 500 * kMs;
  std::int64_t nextMenuKey = start;
  std::int64_t captures = 0;
  std::int64_t last = start;
  while (monotonicNanos() < start + length) {
    const Capture c = capture(pane);
    ++captures;
    last = c.at;
    const std::map<int, Shooter> now = shotColumns(c.screen);
    for (auto it = open.begin(); it != open.end();) {
      const auto seen = now.find(it->first);
      if (seen != now.end() && seen->second == it->second.who) {
        it->second.lastSeen = c.at;
        ++it;
        continue;
      }
      it->second.absentAfter = c.at;
      done.push_back(it->second);
      it = open.erase(it);
    }
    for (const auto& [column, who] : now) {
      // A shot already up at the first capture has no known start.
      if (open.count(column) != 0 || previous < 0) continue;
      open[column] = {who, previous, c.at, c.at, 0};
    }
    previous = c.at;

    // A lost life comes back to play by itself; a game over leads to the menu.
    const std::int64_t t = monotonicNanos();
    if (t >= nextMenuKey && shows(c.screen, "Saltar intro")) {
      pane.press("s");
      nextMenuKey = t + 500 * kMs;
    } else if (t >= nextMenuKey && shows(c.screen, "ZEM SOFTWARE 2006") &&
               shows(c.screen, "(J)ugar")) {
      pane.press("j");
      nextMenuKey = t + 1000 * kMs;
    } else if (t >= nextFire && shows(c.screen, "Nvl")) {
      pane.press("k");
      nextFire = t + 1000 * kMs;
    }
    const std::int64_t next = c.at + kCapturePeriod;
    const std::int64_t rest = next - monotonicNanos();
    if (rest > 0) sleepNanos(rest);
  }
  *capturePeriod = captures > 1 ? (last - start) / (captures - 1) : 0;
  return done;
}

std::string describe(const std::vector<double>& ms, const char* who) {
  if (ms.empty()) return std::string(who) + " none seen";
  char text[120];
  std::snprintf(text, sizeof text, "%s p50 %.1f / min %.1f / max %.1f ms (n=%zu)", who,
                percentile(ms, 0.5), percentile(ms, 0.0), percentile(ms, 1.0), ms.size());
  return text;
}

Figure measurePreset(const TmuxServer& server, const std::string& self, const std::string& workDir,
                     const std::string& krvBinary, const std::string& key, std::int64_t length) {
  Pane pane(server, "shots-" + key, {krvBinary, "--mute"}, self, workDir);
  pane.go();
  auto fail = [](const std::string& why) { return Figure{false, 0, "n/a (" + why + ")", why}; };
  if (pane.waitForText("ZEM SOFTWARE 2006", 30 * kSecond, 20 * kMs) < 0) {
    return fail("main menu never finished");
  }
  pane.press("d");
  if (pane.waitForText("(D)ificil", 10 * kSecond, 5 * kMs) < 0) {
    return fail("no difficulty menu");
  }
  pane.press(key);
  if (pane.waitForText("ZEM SOFTWARE 2006", 30 * kSecond, 20 * kMs) < 0) {
    return fail("main menu not redrawn");
  }
  pane.press("j");
  if (pane.waitForText("Saltar intro", 10 * kSecond, 5 * kMs) < 0) return fail("no intro prompt");
  pane.press("s");
  if (pane.waitForText("Nvl", 10 * kSecond, 5 * kMs) < 0) return fail("play never began");

  std::int64_t period = 0;
  const std::vector<SeenShot> shots = watchShots(pane, length, &period);
  std::vector<double> enemy;
  std::vector<double> player;
  for (const SeenShot& s : shots) (s.who == Shooter::enemy ? enemy : player).push_back(s.shownMs());
  if (enemy.empty() && player.empty()) return fail("no shot seen");
  std::vector<double> all = enemy;
  all.insert(all.end(), player.begin(), player.end());
  const double shortest = percentile(all, 0.0);
  char note[200];
  std::snprintf(note, sizeof note,
                "capture-pane every %.2f ms over %.0f s of play, --mute; each shot from the "
                "middle of the captures around its start to the middle of those around its end",
                static_cast<double>(period) / kMs, static_cast<double>(length) / kSecond);
  return {true, shortest >= kGoalMs ? 0.0 : 1.0,
          describe(enemy, "enemy") + "; " + describe(player, "player"), note};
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

}  // namespace krv::bench
