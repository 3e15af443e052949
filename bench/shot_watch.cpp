#include "shot_watch.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "process_stats.h"
#include "statistics.h"

namespace krv::bench {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// Two refreshes of a 60 Hz display: the least a shot must stand to be drawn at all.
constexpr double kGoalMs = 33.0;
// How often the watch looks for the menu, the intro prompt and the chance to fire.
constexpr std::int64_t kKeyCheckPeriod = 20 * kMs;

enum class Shooter { player, enemy };

void sleepNanos(std::int64_t nanos) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

// The shot columns of one picture: columns whose rows 2 to 22, which both shots cover, are
// white dots (an erased column is black dots). The enemy's also covers row 1, where the
// player's never reaches.
std::map<int, Shooter> shotColumns(const ShotScreen& screen) {
  std::map<int, Shooter> shots;
  for (int column = 1; column <= 80; ++column) {
    bool full = true;
    for (int row = 2; row <= 22 && full; ++row) full = screen.whiteDot(row, column);
    if (!full) continue;
    shots[column] = screen.whiteDot(1, column) ? Shooter::enemy : Shooter::player;
  }
  return shots;
}

// One shot as the pictures saw it: the first and last picture that showed it, and the
// pictures just before and just after, which did not.
struct SeenShot {
  Shooter who = Shooter::player;
  std::int64_t absentBefore = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t absentAfter = 0;

  // The middle of what the pictures allow: at least lastSeen - firstSeen, at most
  // absentAfter - absentBefore.
  [[nodiscard]] double shownMs() const {
    const double start = static_cast<double>(absentBefore + firstSeen) / 2;
    const double end = static_cast<double>(lastSeen + absentAfter) / 2;
    return (end - start) / kMs;
  }
};

bool waitForText(ShotScreen& screen, const std::string& text, std::int64_t timeout,
                 std::int64_t poll) {
  const std::int64_t end = monotonicNanos() + timeout;
  while (monotonicNanos() < end) {
    screen.capture();
    if (screen.shows(text)) return true;
    sleepNanos(poll);
  }
  return false;
}

// Keeps the game in play for `length` and follows every shot.
std::vector<SeenShot> watchShots(ShotScreen& screen, std::int64_t length, std::int64_t period,
                                 std::int64_t* measuredPeriod) {
  std::vector<SeenShot> done;
  std::map<int, SeenShot> open;
  std::int64_t previous = -1;
  const std::int64_t start = monotonicNanos();
  std::int64_t nextFire = start + 500 * kMs;
  std::int64_t nextCheck = start;
  std::int64_t pictures = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  while (monotonicNanos() < start + length) {
    const std::int64_t at = screen.capture();
    if (pictures++ == 0) first = at;
    last = at;
    const std::map<int, Shooter> now = shotColumns(screen);
    for (auto it = open.begin(); it != open.end();) {
      const auto seen = now.find(it->first);
      if (seen != now.end() && seen->second == it->second.who) {
        it->second.lastSeen = at;
        ++it;
        continue;
      }
      it->second.absentAfter = at;
      done.push_back(it->second);
      it = open.erase(it);
    }
    for (const auto& [column, who] : now) {
      // A shot already up at the first picture has no known start.
      if (open.count(column) != 0 || previous < 0) continue;
      open[column] = {who, previous, at, at, 0};
    }
    previous = at;

    // A lost life comes back to play by itself; a game over leads to the menu.
    const std::int64_t t = monotonicNanos();
    if (t >= nextCheck) {
      nextCheck = t + kKeyCheckPeriod;
      if (screen.shows("Saltar intro")) {
        screen.press("s");
        nextCheck = t + 500 * kMs;
      } else if (screen.shows("ZEM SOFTWARE 2006") && screen.shows("(J)ugar")) {
        screen.press("j");
        nextCheck = t + 1000 * kMs;
      } else if (t >= nextFire && screen.shows("Nvl")) {
        screen.press("k");
        nextFire = t + 1000 * kMs;
      }
    }
    const std::int64_t rest = at + period - monotonicNanos();
    if (rest > 0) sleepNanos(rest);
  }
  *measuredPeriod = pictures > 1 ? (last - first) / (pictures - 1) : 0;
  return done;
}

std::string describe(const std::vector<double>& ms, const char* who) {
  if (ms.empty()) return std::string(who) + " none seen";
  char text[120];
  std::snprintf(text, sizeof text, "%s p50 %.1f / min %.1f / max %.1f ms (n=%zu)", who,
                percentile(ms, 0.5), percentile(ms, 0.0), percentile(ms, 1.0), ms.size());
  return text;
}

}  // namespace

console::Result<void> enterPlay(ShotScreen& screen, const std::string& key) {
  if (!waitForText(screen, "ZEM SOFTWARE 2006", 30 * kSecond, 20 * kMs)) {
    return console::Failure{"main menu never finished"};
  }
  screen.press("d");
  if (!waitForText(screen, "(D)ificil", 10 * kSecond, 5 * kMs)) {
    return console::Failure{"no difficulty menu"};
  }
  screen.press(key);
  if (!waitForText(screen, "ZEM SOFTWARE 2006", 30 * kSecond, 20 * kMs)) {
    return console::Failure{"main menu not redrawn"};
  }
  screen.press("j");
  if (!waitForText(screen, "Saltar intro", 10 * kSecond, 5 * kMs)) {
    return console::Failure{"no intro prompt"};
  }
  screen.press("s");
  if (!waitForText(screen, "Nvl", 10 * kSecond, 5 * kMs)) {
    return console::Failure{"play never began"};
  }
  return {};
}

Figure timeShots(ShotScreen& screen, std::int64_t lengthNanos, std::int64_t periodNanos,
                 const std::string& how) {
  std::int64_t period = 0;
  const std::vector<SeenShot> shots = watchShots(screen, lengthNanos, periodNanos, &period);
  std::vector<double> enemy;
  std::vector<double> player;
  for (const SeenShot& s : shots) (s.who == Shooter::enemy ? enemy : player).push_back(s.shownMs());
  if (enemy.empty() && player.empty()) return {false, 0, "n/a (no shot seen)", "no shot seen"};
  std::vector<double> all = enemy;
  all.insert(all.end(), player.begin(), player.end());
  const double shortest = percentile(all, 0.0);
  char note[240];
  std::snprintf(note, sizeof note,
                "%s every %.2f ms over %.0f s of play, --mute; each shot from the middle of "
                "the pictures around its start to the middle of those around its end",
                how.c_str(), static_cast<double>(period) / kMs,
                static_cast<double>(lengthNanos) / kSecond);
  return {true, shortest >= kGoalMs ? 0.0 : 1.0,
          describe(enemy, "enemy") + "; " + describe(player, "player"), note};
}

}  // namespace krv::bench
