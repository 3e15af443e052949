// Recorded games at the program's entry: the options, the host and the sound a recording or
// a replay puts in front of the real ones, and the line the program says at the end.
#include "shell/demo_run.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "demo/demo_file.h"
#include "demo/demo_host.h"
#include "shell/demo_ending.h"

namespace krv::game {

namespace {

using console::Failure;
using console::Result;
using host::DemoEnding;
using host::DemoOutcome;

// The ending comes from what the screens showed, the numbers from the game's state, rounded to the
// nearest whole number with halves going away from zero: 2.5 becomes 3. A recording and a replay
// both build their outcome here, so the two can be compared.
DemoOutcome outcomeOf(const GameState& state, ShownEnding shown) {
  DemoOutcome o;
  o.ending = shown == ShownEnding::won    ? DemoEnding::won
             : shown == ShownEnding::lost ? DemoEnding::lost
                                          : DemoEnding::none;
  o.level = static_cast<int>(std::lround(state.level));
  o.lives = static_cast<int>(std::lround(state.lives));
  o.score = static_cast<int>(std::lround(state.score));
  return o;
}

// Only exactly 1 takes the singular: 1 gives "1 life", 0 gives "0 lives".
std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A lost game leaves out the lives. A game with neither ending leaves the switch and is told apart
// below by its level.
std::string describe(const DemoOutcome& o) {
  const std::string points = plural(o.score, "point", "points");
  switch (o.ending) {
    case DemoEnding::won:
      return "won at level " + std::to_string(o.level) + " with " +
             plural(o.lives, "life", "lives") + " left, " + points;
    case DemoEnding::lost:
      return "lost at level " + std::to_string(o.level) + ", " + points;
    case DemoEnding::none:
      break;
  }
  // Level 0 counts as no game only here, after the won and lost cases have returned.
  if (o.level == 0) return "no game played";
  return "left at level " + std::to_string(o.level) + " with " + plural(o.lives, "life", "lives") +
         ", " + points;
}

// m:ss.cc
std::string clockText(console::Nanos t) {
  // The division drops what is below a hundredth. 83,456,789,012 ns gives 8345 hundredths: 1
  // minute, 83 % 60 = 23 seconds and 45 hundredths, so "1:23.45". Minutes run on past 59, with no
  // hours.
  const std::int64_t hundredths = t / 10'000'000;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%02" PRId64, hundredths / 6000,
                hundredths / 100 % 60, hundredths % 100);
  return text;
}

// A host that shows the game's screens to the watch before passing them on.
class Watched : public console::Host {
 public:
  Watched(std::unique_ptr<console::Host> inner, EndingWatch& watch)
      : inner_(std::move(inner)), watch_(watch) {}
  void present(const console::Screen& screen) override {
    // The inner host goes first: if it leaves by an exception, the watch keeps the ending it had
    // before this screen.
    inner_->present(screen);
    watch_.look(screen);
  }
  void pollInput(console::KeyBuffer& keys) override { inner_->pollInput(keys); }
  void waitUntil(console::Nanos deadline, console::KeyBuffer& keys) override {
    inner_->waitUntil(deadline, keys);
  }
  console::Nanos now() override { return inner_->now(); }
  console::TimeOfDay timeOfDay() override { return inner_->timeOfDay(); }
  void ringBell() override { inner_->ringBell(); }
  void wake() override { inner_->wake(); }

 private:
  std::unique_ptr<console::Host> inner_;
  // Belongs to the Recording or Replay that made this host, which must outlive it.
  EndingWatch& watch_;
};

// The calls build on each other: wrapHost keeps the real host, begin moves it into the recorder,
// wrapSound needs that recorder, and end must come while the recorder still exists. The report
// comes after the host has gone and lives on what end saved and on the file.
class Recording : public DemoRun {
 public:
  Recording(std::string path, std::unique_ptr<host::DemoFileWriter> file, bool window)
      : path_(std::move(path)), file_(std::move(file)), window_(window) {}

  bool needsRealHost() const override { return true; }
  std::unique_ptr<console::Host> wrapHost(std::unique_ptr<console::Host> real) override {
    real_ = std::move(real);
    return std::make_unique<Watched>(std::make_unique<Deferred>(*this), watch_);
  }
  Result<void> begin() override {
    // On failure this returns with real_ still in place and no recorder, so the wrapped host keeps
    // reaching the real one.
    KRV_TRY(file_->begin().withContext("cannot record to " + path_));
    host::DemoHeader header;
    header.programVersion = KRV_VERSION;
    header.host = window_ ? host::DemoHostKind::window : host::DemoHostKind::terminal;
    // This empties real_ and fills recorder_; from here on Deferred sends its calls through the
    // recorder.
    recorder_ = std::make_unique<host::DemoRecorder>(std::move(real_), *file_, header);
    return {};
  }
  std::unique_ptr<console::SoundEngine> wrapSound(
      console::Host& host, console::SoundRecorder* wav,
      std::unique_ptr<console::SoundEngine> output) override {
    // The engine is handed the address of the recorder's waits, so it has to go before the host,
    // whose destruction takes the recorder with it.
    return std::make_unique<host::MirroredSoundEngine>(host, wav, std::move(output),
                                                       &recorder_->waits());
  }
  void end(int status, bool /*exited*/, const GameState& state) override {
    if (recorder_) recorder_->finish(status, outcomeOf(state, watch_.ending()));
    // Copied because report runs when the recorder is already gone.
    frames_ = recorder_ ? recorder_->chain().frames() : 0;
  }
  int report(int status) override {
    if (file_->written()) return status;
    std::fprintf(stderr, "krv: the demo in %s stopped being written after frame %" PRIu64 ": %s\n",
                 path_.c_str(), frames_, file_->written().why().c_str());
    // A broken recording turns success into 1, but a status that already tells of a failure is
    // kept: 0 becomes 1, 2 stays 2.
    return status == 0 ? 1 : status;
  }

 private:
  // The recorder needs the real host's clock at the start of the game, which comes once the
  // file has been emptied; until then the game sees the real host through this.
  class Deferred : public console::Host {
   public:
    explicit Deferred(Recording& r) : r_(r) {}
    console::Host& h() {
      // Looked up at each call, so a host wrapped before begin switches to the recorder without
      // being replaced.
      if (r_.recorder_) return *r_.recorder_;
      return *r_.real_;
    }
    void present(const console::Screen& s) override { h().present(s); }
    void pollInput(console::KeyBuffer& k) override { h().pollInput(k); }
    void waitUntil(console::Nanos d, console::KeyBuffer& k) override { h().waitUntil(d, k); }
    console::Nanos now() override { return h().now(); }
    console::TimeOfDay timeOfDay() override { return h().timeOfDay(); }
    void ringBell() override { h().ringBell(); }
    void wake() override { h().wake(); }
    // The real host goes with this one, which the program's entry owns.
    ~Deferred() override {
      // The real host sits in real_ before begin and in the recorder after it; clearing both lets
      // it go in either case.
      r_.recorder_.reset();
      r_.real_.reset();
    }

   private:
    Recording& r_;
  };

  std::string path_;
  std::unique_ptr<host::DemoFileWriter> file_;
  bool window_;
  EndingWatch watch_;
  // Filled only between wrapHost and begin.
  std::unique_ptr<console::Host> real_;
  std::unique_ptr<host::DemoRecorder> recorder_;
  std::uint64_t frames_ = 0;
};

class Replay : public DemoRun {
 public:
  Replay(std::string path, host::Demo demo, bool check, int speed)
      : path_(std::move(path)), demo_(std::move(demo)), check_(check), speed_(speed) {}

  bool needsRealHost() const override { return !check_; }
  std::unique_ptr<console::Host> wrapHost(std::unique_ptr<console::Host> real) override {
    // For a check `real` is null, and the player runs with no host behind it.
    auto player = std::make_unique<host::DemoPlayer>(demo_, std::move(real), speed_);
    // The Watched host takes ownership below; this plain pointer holds only until that host is
    // destroyed.
    player_ = player.get();
    return std::make_unique<Watched>(std::move(player), watch_);
  }
  Result<void> begin() override { return {}; }
  std::unique_ptr<console::SoundEngine> wrapSound(
      console::Host& host, console::SoundRecorder* wav,
      std::unique_ptr<console::SoundEngine> output) override {
    return std::make_unique<host::MirroredSoundEngine>(host, wav, std::move(output),
                                                       &player_->waits());
  }
  void end(int status, bool exited, const GameState& state) override {
    outcome_ = outcomeOf(state, watch_.ending());
    // A run that left by an exception never reached its own end, so there is no outcome to hand
    // over and the player's state stands as it was.
    if (!exited) player_->finish(status, outcome_);
    // Read after finish, so that its verdict counts, and copied with the rest because the player
    // goes with the host before report.
    state_ = player_->state();
    why_ = player_->why();
    frames_ = player_->chain().frames();
    digest_ = player_->chain().digest();
    elapsed_ = player_->elapsed();
  }
  // Returns 1 for a divergence, 2 for a demo that ran out, 0 for a match or a replay stopped by a
  // key, and otherwise the status passed in.
  int report(int status) override {
    using host::ReplayState;
    const host::DemoEvent* recorded = nullptr;
    // Only a last event of kind end carries the recorded outcome; without one `recorded` stays
    // null and each use below has to allow for it.
    if (!demo_.events.empty() && demo_.events.back().kind == host::DemoEvent::Kind::end) {
      recorded = &demo_.events.back();
    }
    const std::string at = "frame " + std::to_string(frames_) + " (" + clockText(elapsed_) + ")";
    switch (state_) {
      case ReplayState::diverged:
        std::fprintf(stderr, "krv: %s: the game diverged from the recording at %s: %s\n",
                     path_.c_str(), at.c_str(), why_.c_str());
        return 1;
      case ReplayState::ranOut:
        std::fprintf(stderr, "krv: %s: the demo %s at %s, before the game ended\n", path_.c_str(),
                     demo_.cutShort ? "is cut short" : "stops", at.c_str());
        return 2;
      case ReplayState::stopped:
        std::printf("krv: %s: replay stopped by a key at %s; the recorded game: %s\n",
                    path_.c_str(), at.c_str(),
                    recorded ? describe(recorded->outcome).c_str() : "not known");
        return 0;
      case ReplayState::running:
        // The game ended in a way of its own, an illegal call say: the status says it.
        return status;
      case ReplayState::matched:
        break;
    }
    std::string ending = recorded ? describe(recorded->outcome) : describe(outcome_);
    // The recorded status is only mentioned; a matching replay still returns 0.
    if (recorded != nullptr && recorded->status != 0) {
      ending += " (the recorded run was ended from outside, status " +
                std::to_string(recorded->status) + ")";
    }
    // Sixteen hexadecimal digits and the closing zero; a digest of 255 prints as fourteen zeros
    // and "ff".
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016" PRIx64, digest_);
    if (check_) {
      std::printf("%s: same as recorded: %s; %" PRIu64 " frames in %s; digest %s\n", path_.c_str(),
                  ending.c_str(), frames_, clockText(elapsed_).c_str(), digest);
    } else {
      std::printf("krv: %s: the recorded game: %s\n", path_.c_str(), ending.c_str());
    }
    return 0;
  }

 private:
  std::string path_;
  host::Demo demo_;
  bool check_;
  int speed_;
  EndingWatch watch_;
  // Not owned; null until wrapHost.
  host::DemoPlayer* player_ = nullptr;
  host::ReplayState state_ = host::ReplayState::running;
  std::string why_;
  DemoOutcome outcome_;
  std::uint64_t frames_ = 0;
  std::uint64_t digest_ = 0;
  console::Nanos elapsed_ = 0;
};

}  // namespace

// A record path decides first: when it is set, the replay path, check and speed are not looked at.
Result<std::unique_ptr<DemoRun>> DemoRun::open(const DemoOptions& options, bool window) {
  if (!options.recordPath.empty()) {
    KRV_TRY_ASSIGN(std::unique_ptr<host::DemoFileWriter> file,
                   host::DemoFileWriter::open(options.recordPath)
                       .withContext("cannot record to " + options.recordPath));
    return std::unique_ptr<DemoRun>(new Recording(options.recordPath, std::move(file), window));
  }
  // Refused before the demo is read, so this message comes first even when the demo is unreadable
  // too.
  if (options.check && window) {
    return Failure{"--check runs without a window: --window does not go with it"};
  }
  KRV_TRY_ASSIGN(
      host::Demo demo,
      host::readDemo(options.replayPath).withContext("cannot replay " + options.replayPath));
  return std::unique_ptr<DemoRun>(
      new Replay(options.replayPath, std::move(demo), options.check, options.speed));
}

}  // namespace krv::game
