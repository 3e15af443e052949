#include "demo/demo_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.h"
#include "shell/game.h"
#include "support/sim_game.h"
#include "support/sim_host.h"

namespace krv::host {
namespace {

using console::Console;
using console::Nanos;
using testing::SoundLog;

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;

bool shows(const console::Screen& screen, int row, int column, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (screen.cell(row, column + static_cast<int>(i)).character !=
        static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

// Where a ship stands: erased ships stay as letters in black; the last enemy is black too, but
// blinks.
int columnOf(const console::Screen& screen, int row, char letter, int last) {
  for (int c = 1; c <= last; ++c) {
    const console::Cell& cell = screen.cell(row, c);
    if (cell.character == static_cast<std::uint8_t>(letter) &&
        (cell.attribute.foreground != 0 || cell.attribute.blink)) {
      return c;
    }
  }
  return 0;
}

// A player on the simulated host: it chooses a difficulty, starts a game, skips the intro,
// chases the enemy and fires, and leaves once the game is over. A key ends the wait it comes
// in at once, so it presses at most one key every so often, as a player would.
class Bot {
 public:
  explicit Bot(char difficulty) : difficulty_(difficulty) {}
  void operator()(SimHost& host, const console::Screen& s) {
    if (host.now() < next_) return;
    next_ = host.now() + 150 * kMs;
    if (shows(s, 23, 32, "ZEM SOFTWARE 2006") && shows(s, 12, 36, "(S)alir")) {
      host.press(!chosen_ ? "d" : !started_ ? "j" : "s");
    } else if (shows(s, 11, 36, "(F)acil")) {
      host.press(std::string(1, difficulty_));
      chosen_ = true;
    } else if (shows(s, 12, 30, "Saltar intro? (S/N)")) {
      host.press("s");
      started_ = true;
    } else if (shows(s, 1, 70, "Nvl:")) {
      const int enemy = columnOf(s, 1, 'X', 69);
      const int player = columnOf(s, 23, 'W', 80);
      if (enemy == 0 || player == 0) return;
      host.press(player < enemy ? "s" : player > enemy ? "a" : "k");
    }
  }

 private:
  char difficulty_;
  Nanos next_ = 0;
  bool chosen_ = false;
  bool started_ = false;
};

// One run of the game on `host` with the sound a demo gives it.
struct GameRun {
  explicit GameRun(Host& host) : sound(host, &log, nullptr), con(host, sound), game{con, {}} {}
  int play() { return game::runGame(game); }

  SoundLog log;
  MirroredSoundEngine sound;
  Console con;
  game::Game game;
};

// Entries as (frequency, ticks, kind), for comparing two logs.
std::vector<std::tuple<int, std::int64_t, int>> entries(const SoundLog& log) {
  std::vector<std::tuple<int, std::int64_t, int>> out;
  for (const auto& s : log.entriesPlayed()) {
    out.emplace_back(s.frequency, s.ticks, static_cast<int>(s.kind));
  }
  return out;
}

DemoOutcome outcomeOf(const game::GameState& s) {
  return DemoOutcome{DemoEnding::none, static_cast<int>(s.level), static_cast<int>(s.lives),
                     static_cast<int>(s.score)};
}

Demo parsed(const DemoBuffer& buffer) {
  auto demo = parseDemo(buffer.bytes());
  EXPECT_TRUE(demo) << demo.why();
  return demo ? *demo : Demo{};
}

// A whole game recorded on the simulated host plays back without it: the same screens at the
// same moments, the same sound, entry for entry, and the same bells.
TEST(DemoRoundTrip, AWholeGameReplaysWithTheSameScreensAndSound) {
  auto sim = std::make_unique<SimHost>(console::TimeOfDay{21, 7, 3, 50});
  SimHost& simHost = *sim;
  simHost.setReactor(Bot('d'));
  simHost.setTimeLimit(60 * 60 * kSecond);
  DemoBuffer file;
  DemoRecorder recorder(std::move(sim), file, DemoHeader{});
  GameRun recorded(recorder);
  int status = 0;
  try {
    status = recorded.play();
  } catch (const SimStalled& e) {
    FAIL() << e.what() << " at level " << recorded.game.state.level << " lives "
           << recorded.game.state.lives << "\n"
           << testing::screenText(simHost.screen())[0] << "\n"
           << testing::screenText(simHost.screen())[11] << "\n"
           << testing::screenText(simHost.screen())[22];
  }
  recorder.finish(status, outcomeOf(recorded.game.state));
  ASSERT_GE(recorded.game.state.level, 2) << "the bot should win a level or two";

  const Demo demo = parsed(file);
  DemoPlayer player(demo, nullptr);
  GameRun replayed(player);
  const int replayedStatus = replayed.play();
  player.finish(replayedStatus, outcomeOf(replayed.game.state));
  EXPECT_EQ(player.state(), ReplayState::matched) << player.why();
  EXPECT_EQ(player.chain().frames(), recorder.chain().frames());
  EXPECT_EQ(player.chain().digest(), recorder.chain().digest());
  EXPECT_EQ(replayed.log.segments.size(), recorded.log.segments.size());
  EXPECT_EQ(entries(replayed.log), entries(recorded.log));
  EXPECT_EQ(replayed.log.bellCount, recorded.log.bellCount);
  EXPECT_GT(recorded.log.bellCount, 0);
  // A minute of play costs a few kilobytes at most.
  const double minutes = static_cast<double>(player.elapsed()) / (60.0 * kSecond);
  EXPECT_LT(static_cast<double>(file.bytes().size()) / minutes, 4096.0)
      << file.bytes().size() << " bytes for " << minutes << " minutes";
}

// The time of day the game reads follows the demo's clock from the reading at the start,
// midnight included.
TEST(DemoClockTest, TheTimeOfDayFollowsTheClockPastMidnight) {
  DemoClock clock(5 * kSecond, 23LL * 360000 + 59 * 6000 + 59 * 100 + 98);
  clock.moveTo(5 * kSecond + 25 * kMs);
  const console::TimeOfDay t = clock.timeOfDay();
  EXPECT_EQ(t.hours, 0);
  EXPECT_EQ(t.minutes, 0);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(t.hundredths, 0);
  EXPECT_EQ(clock.elapsed(), 25 * kMs);
}

// A tiny program for the fixtures below: a screen, a wait, another screen, and a key loop.
using Script = std::function<void(Console&)>;

struct Recorded {
  DemoBuffer file;
  std::uint64_t frames = 0;
};

// Records `script` on a simulated host with presses at the given moments.
Recorded record(const Script& script, const std::vector<std::pair<Nanos, std::string>>& presses) {
  auto sim = std::make_unique<SimHost>();
  for (const auto& [at, key] : presses) sim->pressAt(at, key);
  Recorded r;
  DemoRecorder recorder(std::move(sim), r.file, DemoHeader{});
  console::ClockSoundEngine sound(recorder);
  Console con(recorder, sound);
  script(con);
  recorder.finish(0, {});
  r.frames = recorder.chain().frames();
  return r;
}

struct Replayed {
  ReplayState state;
  std::string why;
  std::uint64_t frames;
};

Replayed replay(const Demo& demo, const Script& script) {
  DemoPlayer player(demo, nullptr);
  console::ClockSoundEngine sound(player);
  Console con(player, sound);
  try {
    script(con);
    player.finish(0, {});
  } catch (const console::ProgramExit&) {
  }
  return Replayed{player.state(), player.why(), player.chain().frames()};
}

void screen(Console& con, const char* text) {
  con.clearScreen();
  con.printText(text);
}

Script pauseThenKey(int seconds, const char* second = "B") {
  return [=](Console& con) {
    screen(con, "A");
    con.sleepSeconds(seconds);
    screen(con, second);
    while (con.awaitKey() != "s") {
    }
  };
}

// What the game does differently from the recording is found at the first frame it shows,
// and named: a pause of the wrong length, a wrong screen, a wait where there was none.
TEST(DemoReplay, AGameThatDoesOtherwiseDivergesAtTheFirstFrameItShows) {
  const Recorded recorded = record(pauseThenKey(1), {{3 * kSecond, "s"}});
  const Demo demo = parsed(recorded.file);
  struct Case {
    const char* name;
    Script script;
    ReplayState state;
    std::string why;
    std::uint64_t frames;
  };
  const std::vector<Case> cases = {
      {"the same program", pauseThenKey(1), ReplayState::matched, "", 2},
      {"a pause a second longer", pauseThenKey(2), ReplayState::diverged,
       "the screen differs from the recorded one", 2},
      {"another text", pauseThenKey(1, "C"), ReplayState::diverged,
       "the screen differs from the recorded one", 2},
      // The pause looked at the keyboard before it waited; the counted wait does not.
      {"a counted wait instead of the pause",
       [](Console& con) {
         screen(con, "A");
         con.waitUnits(1000);
         screen(con, "B");
         while (con.awaitKey() != "s") {
         }
       },
       ReplayState::diverged, "the game drew a screen where the recorded run went on without one",
       2},
      // Without the pause, the first screen is never shown: the second comes in its place.
      {"no pause at all",
       [](Console& con) {
         screen(con, "A");
         screen(con, "B");
         while (con.awaitKey() != "s") {
         }
       },
       ReplayState::diverged, "the screen differs from the recorded one", 1},
      {"a key loop that wants a second key",
       [](Console& con) {
         pauseThenKey(1)(con);
         con.awaitKey();
       },
       ReplayState::matched, "", 2},
  };
  for (const Case& c : cases) {
    const Replayed r = replay(demo, c.script);
    EXPECT_EQ(r.state, c.state) << c.name << ": " << r.why;
    EXPECT_EQ(r.why, c.why) << c.name;
    EXPECT_EQ(r.frames, c.frames) << c.name;
  }
}

// A key that cut a pause short is replayed at the moment it came: a program that would wait
// less long than that diverges; one whose pause the key still cuts short does not.
TEST(DemoReplay, AKeyThatCutAPauseShortComesAtItsMoment) {
  const Recorded recorded = record(pauseThenKey(5), {{1500 * kMs, "x"}, {2 * kSecond, "s"}});
  const Demo demo = parsed(recorded.file);
  EXPECT_EQ(replay(demo, pauseThenKey(5)).state, ReplayState::matched);
  EXPECT_EQ(replay(demo, pauseThenKey(3)).state, ReplayState::matched);
  const Replayed shorter = replay(demo, pauseThenKey(1));
  EXPECT_EQ(shorter.state, ReplayState::diverged);
  EXPECT_EQ(shorter.why, "the recorded wait lasted longer than the game now waits");
}

// A demo that stops before the game does (its end lost with the program that wrote it) plays
// up to where it stops, and says so; one whose run was ended from outside ends there.
TEST(DemoReplay, ADemoThatStopsEarlyEndsTheReplayThere) {
  const Recorded recorded = record(pauseThenKey(1), {{3 * kSecond, "s"}});
  Demo demo = parsed(recorded.file);
  ASSERT_EQ(demo.events.back().kind, DemoEvent::Kind::end);
  demo.events.pop_back();
  const Replayed cut = replay(demo, pauseThenKey(1));
  EXPECT_EQ(cut.state, ReplayState::ranOut);
  EXPECT_EQ(cut.frames, 2U);

  Demo ended = parsed(recorded.file);
  // Ended from outside after the first frame: the end comes where the pause was.
  DemoEvent end = ended.events.back();
  end.plain = 0;
  end.status = 130;
  ended.events.resize(1);
  ended.events.push_back(end);
  const Replayed outside = replay(ended, pauseThenKey(1));
  EXPECT_EQ(outside.state, ReplayState::matched);
  EXPECT_EQ(outside.frames, 1U);
}

// The device is handed every entry the game's player is given, so it sounds the same.
// A host with a held direction on a game controller: it presses again only once the game has
// taken the last press, so it must see the keys still waiting behind the recording.
class HeldDirection : public console::Host {
 public:
  void present(const console::Screen& /*screen*/) override {}
  void pollInput(console::KeyBuffer& keys) override {
    if (keys.empty()) keys.press("a");
  }
  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override {
    now_ = std::max(now_, deadline);
    pollInput(keys);
  }
  [[nodiscard]] Nanos now() override { return now_; }
  [[nodiscard]] console::TimeOfDay timeOfDay() override { return {}; }
  void ringBell() override {}

 private:
  Nanos now_ = 0;
};

TEST(DemoRecording, TheHostSeesTheKeysStillWaiting) {
  DemoBuffer file;
  DemoRecorder recorder(std::make_unique<HeldDirection>(), file, DemoHeader{});
  console::KeyBuffer keys;
  recorder.pollInput(keys);
  recorder.pollInput(keys);
  recorder.waitUntil(10 * kMs, keys);
  EXPECT_EQ(keys.size(), 1U) << "a press came while the last still waited";
  EXPECT_EQ(keys.take(), "a");
  recorder.pollInput(keys);
  EXPECT_EQ(keys.size(), 1U);
  EXPECT_EQ(keys.presses(), 2U);
}

TEST(MirroredSound, TheOutputIsGivenTheSameEntries) {
  SimHost sim;
  SoundLog heard;
  SoundLog kept;
  auto output = std::make_unique<console::ClockSoundEngine>(sim, &heard);
  MirroredSoundEngine sound(sim, &kept, std::move(output));
  Console con(sim, sound);
  con.playMusic("MB T200 L8 O3 CDEFGAB >C");
  con.tone(440, 2);
  con.beep();
  con.playMusic("MF L16 CC P8");
  con.tone(0, 0);
  con.sleepSeconds(1);
  sound.withPlayer([](console::Player&) {});
  EXPECT_FALSE(kept.entriesStarted().empty());
  EXPECT_EQ(entries(heard), entries(kept));
  EXPECT_EQ(kept.bellCount, 1);
}

}  // namespace
}  // namespace krv::host
