/*
 * Stands between a game and its host so that a run can be stored as events and later played back
 * from them. Recorder and player answer the game from a clock that moves only in waitUntil, and
 * both chain a digest of the screens presented. Answers that follow from the question are merely
 * counted, and the count travels in the next event; the player uses up that count before it turns
 * to the event itself. The sound engine runs a model player on the host's clock and passes the
 * same changes to a real output, if there is one.
 */
#include "demo/demo_host.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace krv::host {

namespace {

// The player compares a wait length read from the demo with a difference of two moments; at this
// width the subtraction cannot overflow.
__extension__ using Wide = __int128;

constexpr Nanos kHundredth = 10'000'000;
constexpr std::int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;
// Far beyond any game, and far enough below the end of Nanos that the console's deadlines
// (a clock reading plus the longest counted wait) never overflow.
constexpr Nanos kLatestMoment = Nanos{1} << 60;

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// One FNV-1a step, taken over a 64-bit word instead of a byte. The result depends on the order of
// the words.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  return (h ^ word) * kFnvPrime;
}

// The presses a host delivered into `scratch`, a copy of the game's buffer as it was: the keys
// it added, and the presses that left no key (a key alone or one the full buffer dropped),
// whose order does not matter. The host sees the keys still waiting, as it would without the
// recording (a held game-controller direction repeats only once they are taken).
struct Scratch {
  explicit Scratch(const console::KeyBuffer& keys)
      : buffer(keys), waiting(keys.size()), presses(keys.presses()) {}
  // Compares press counts instead of buffer sizes, so Shift alone, or a key a full buffer dropped,
  // also counts.
  [[nodiscard]] bool pressed() const { return buffer.presses() != presses; }
  console::KeyBuffer buffer;
  std::size_t waiting;
  std::uint64_t presses;
};

// Keys that were already waiting are taken off first, so what remains is new. With 2 keys waiting
// and a press count of 10, a host that adds "a" and a Shift leaves the count at 12: one key is
// taken, and the second loop adds 12 - 10 - 1 = 1 press without a key.
std::vector<DemoPress> pressesIn(Scratch& scratch) {
  for (std::size_t i = 0; i < scratch.waiting; ++i) (void)scratch.buffer.take();
  std::vector<DemoPress> presses;
  while (auto key = scratch.buffer.take()) presses.push_back(DemoPress{true, std::move(*key)});
  for (std::uint64_t i = presses.size(); i < scratch.buffer.presses() - scratch.presses; ++i) {
    presses.push_back(DemoPress{false, {}});
  }
  return presses;
}

// Recording and replay both fill the game's buffer through here, from the same list of presses, so
// the buffer sees the same calls in the same order both times.
void deliver(const std::vector<DemoPress>& presses, console::KeyBuffer& keys) {
  for (const DemoPress& p : presses) {
    if (p.producesKey) {
      keys.press(p.key);
    } else {
      keys.pressWithoutKey();
    }
  }
}

const char* doing(DemoEvent::Kind kind) {
  switch (kind) {
    case DemoEvent::Kind::frame:
      return "drew a screen";
    case DemoEvent::Kind::poll:
      return "read the keyboard";
    case DemoEvent::Kind::wait:
      return "waited";
    case DemoEvent::Kind::end:
      return "ended";
  }
  return "";
}

}  // namespace

std::uint64_t frameDigest(const console::Screen& screen, Nanos at) {
  // The cells are hashed as raw bytes. Padding could hold different values in equal cells and make
  // equal screens differ.
  static_assert(sizeof(console::Cell) == 4, "a cell is four bytes, without padding");
  const auto cells = screen.cells();
  const auto* bytes = reinterpret_cast<const unsigned char*>(cells.data());
  const std::size_t size = cells.size_bytes();
  // The moment goes in first, so the same screen shown at another time gives another digest.
  std::uint64_t h = mix(0xcbf29ce484222325ULL, static_cast<std::uint64_t>(at));
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, 8);
    h = mix(h, word);
    // A multiplication carries changes only towards the high bits. Folding the high bits down lets
    // them reach the low ones, of which a frame event keeps just 16.
    h ^= h >> 29;
  }
  return h;
}

console::TimeOfDay DemoClock::timeOfDay() const {
  // Wraps at midnight: a start at 23:59:59.50 is 8639950, one second later gives 8640050, and the
  // remainder 50 reads as 00:00:00.50.
  const std::int64_t t = (tod_ + elapsed() / kHundredth) % kHundredthsPerDay;
  return console::TimeOfDay{static_cast<int>(t / 360000), static_cast<int>(t / 6000 % 60),
                            static_cast<int>(t / 100 % 60), static_cast<int>(t % 100)};
}

// Returns the digest of this screen alone, which the callers cut to 16 bits for the frame event;
// the running chain is kept for the end event.
std::uint64_t FrameChain::add(const console::Screen& screen, Nanos at) {
  const std::uint64_t h = frameDigest(screen, at);
  digest_ = mix(digest_, h);
  ++frames_;
  return h;
}

// ---- recording

namespace {

// Overwrites whatever start readings the caller's header held with those of the real host.
// 01:02:03.04 becomes (62 * 60 + 3) * 100 + 4 = 372304.
DemoHeader stamped(DemoHeader header, Host& inner) {
  header.startClock = inner.now();
  const console::TimeOfDay t = inner.timeOfDay();
  header.startTimeOfDay = ((t.hours * 60LL + t.minutes) * 60 + t.seconds) * 100 + t.hundredths;
  return header;
}

}  // namespace

DemoRecorder::DemoRecorder(std::unique_ptr<Host> inner, DemoSink& sink, DemoHeader header)
    : inner_(std::move(inner)), sink_(sink), clock_(0, 0) {
  // The clock was built with zeros because its true start is read from the inner host here. Header
  // and clock must share these readings, since a replay starts its clock from the header.
  header = stamped(std::move(header), *inner_);
  clock_ = DemoClock(header.startClock, header.startTimeOfDay);
  encodeHeader(header, pending_);
  flush();
}

// Three empty polls followed by one with a key become a single poll event with `plain` 3. The
// count restarts for the next event, and the bytes stay in pending_ until flush().
void DemoRecorder::emit(DemoEvent event) {
  event.plain = plain_;
  plain_ = 0;
  encodeEvent(event, pending_);
}

void DemoRecorder::flush() {
  if (pending_.empty()) return;
  sink_.write(pending_);
  pending_.clear();
}

void DemoRecorder::present(const console::Screen& screen) {
  inner_->present(screen);
  DemoEvent e;
  e.kind = DemoEvent::Kind::frame;
  // Uses the time since the start, not the clock reading, so the digest does not depend on where
  // the host's clock began.
  e.frameDigest = static_cast<std::uint16_t>(chain_.add(screen, clock_.elapsed()));
  emit(std::move(e));
  // Polls and waits recorded since the last screen go out together with this frame.
  flush();
}

void DemoRecorder::pollInput(console::KeyBuffer& keys) {
  Scratch scratch(keys);
  inner_->pollInput(scratch.buffer);
  std::vector<DemoPress> presses = pressesIn(scratch);
  if (presses.empty()) {
    ++plain_;
    return;
  }
  deliver(presses, keys);
  DemoEvent e;
  e.kind = DemoEvent::Kind::poll;
  e.presses = std::move(presses);
  emit(std::move(e));
}

// The game's clock may lag behind the real one, as it stands still while the game works. A wait
// without a press moves it exactly to the deadline, however late the real host returns, and so
// needs no event.
void DemoRecorder::waitUntil(Nanos deadline, console::KeyBuffer& keys) {
  const Nanos start = clock_.now();
  Scratch scratch(keys);
  if (deadline > start) {
    waits_.waiting(deadline, true);
    // The real host also returns when the sound device moves on; the game's sound follows
    // this clock instead, so only the deadline or a key ends the wait.
    for (;;) {
      inner_->waitUntil(deadline, scratch.buffer);
      if (scratch.pressed() || inner_->now() >= deadline) break;
    }
    // Before the clock is read for the wait's end, which therefore comes no sooner than
    // anything the watch took as settled.
    waits_.waited();
  } else {
    // Nothing to wait for, but the keyboard is still read, so a game whose deadlines have passed
    // keeps receiving keys.
    inner_->pollInput(scratch.buffer);
  }
  std::vector<DemoPress> presses = pressesIn(scratch);
  Nanos end = std::max(start, deadline);
  // With start 100 and deadline 200, a key at 150 ends the wait at 150 and records 50. A real
  // clock already at 205 is held to 200, so a recorded wait does not outlast the one asked for.
  if (!presses.empty()) end = std::clamp(inner_->now(), start, end);
  clock_.moveTo(end);
  if (presses.empty() && end == std::max(start, deadline)) {
    ++plain_;
    return;
  }
  deliver(presses, keys);
  DemoEvent e;
  e.kind = DemoEvent::Kind::wait;
  e.waited = end - start;
  e.presses = std::move(presses);
  emit(std::move(e));
}

void DemoRecorder::finish(int status, const DemoOutcome& outcome) {
  if (finished_) return;
  finished_ = true;
  DemoEvent e;
  e.kind = DemoEvent::Kind::end;
  e.status = status;
  e.outcome = outcome;
  // The full 64-bit chain and the frame count let a replay check the whole run more strictly than
  // the 16 bits kept per screen.
  e.frames = chain_.frames();
  e.digest = chain_.digest();
  emit(std::move(e));
  flush();
}

// ---- replaying

DemoPlayer::DemoPlayer(const Demo& demo, std::unique_ptr<Host> inner, int speed)
    : demo_(demo),
      inner_(std::move(inner)),
      speed_(std::max(speed, 1)),
      clock_(demo.header.startClock, demo.header.startTimeOfDay) {
  // Pairs the real clock with the recorded start; sleepUntil() measures from both. The speed was
  // raised to at least 1 because it is a divisor there.
  if (inner_) realStart_ = inner_->now();
  if (!demo_.events.empty()) plainLeft_ = demo_.events.front().plain;
}

// Gives nullptr for an empty demo and for one whose last event is not an end.
const DemoEvent* DemoPlayer::recordedEnd() const {
  if (demo_.events.empty() || demo_.events.back().kind != DemoEvent::Kind::end) return nullptr;
  return &demo_.events.back();
}

void DemoPlayer::diverge(std::string why) {
  why_ = std::move(why);
  stop(ReplayState::diverged, 1);
}

// The state is set before the throw, so whoever catches ProgramExit can read it, and a later
// finish() leaves it alone.
void DemoPlayer::stop(ReplayState state, int status) {
  state_ = state;
  throw console::ProgramExit(status);
}

// Loads the count that precedes the next event. Past the last event it is 0, so the next question
// makes answer() report ranOut.
void DemoPlayer::consume() {
  ++next_;
  plainLeft_ = next_ < demo_.events.size() ? demo_.events[next_].plain : 0;
}

// Uses up predicted answers first, whether the question is a poll or a wait. An event is returned
// without being passed over: the caller checks its kind, applies it and then calls consume().
const DemoEvent* DemoPlayer::answer(const char* asked) {
  if (plainLeft_ > 0) {
    --plainLeft_;
    return nullptr;
  }
  if (next_ == demo_.events.size()) stop(ReplayState::ranOut, 2);
  const DemoEvent& e = demo_.events[next_];
  // The recorded run was ended from outside here (a signal, the window closed).
  if (e.kind == DemoEvent::Kind::end) stop(ReplayState::matched, 0);
  (void)asked;
  return &e;
}

void DemoPlayer::watchKeys() {
  if (!inner_) return;
  // Keys pressed by the person watching land in a buffer of their own and do not reach the game.
  console::KeyBuffer scratch;
  inner_->pollInput(scratch);
  if (scratch.presses() != 0) stop(ReplayState::stopped, 0);
}

void DemoPlayer::sleepUntil(Nanos t) {
  if (!inner_) return;
  // At speed 4, a moment 2 s into the recording falls 0.5 s after realStart_. Measuring from the
  // start, not from the last wait, keeps delays from adding up.
  const Nanos target = realStart_ + (t - demo_.header.startClock) / speed_;
  // The real host may return before the target without a key, so the wait is repeated until its
  // clock gets there.
  for (;;) {
    console::KeyBuffer scratch;
    inner_->waitUntil(target, scratch);
    if (scratch.presses() != 0) stop(ReplayState::stopped, 0);
    if (inner_->now() >= target) return;
  }
}

void DemoPlayer::present(const console::Screen& screen) {
  if (inner_) inner_->present(screen);
  const std::uint64_t h = chain_.add(screen, clock_.elapsed());
  // A screen is never a predicted answer. This must come before answer(), which would return
  // nullptr while predicted answers remain, and the result is dereferenced below.
  if (plainLeft_ > 0) diverge("the game drew a screen where the recorded run went on without one");
  const DemoEvent* e = answer("drew a screen");
  if (e->kind != DemoEvent::Kind::frame) {
    diverge(std::string("the game drew a screen where the recorded run ") + doing(e->kind));
  }
  if (e->frameDigest != static_cast<std::uint16_t>(h)) {
    diverge("the screen differs from the recorded one");
  }
  consume();
}

void DemoPlayer::pollInput(console::KeyBuffer& keys) {
  watchKeys();
  const DemoEvent* e = answer("read the keyboard");
  if (e == nullptr) return;
  if (e->kind != DemoEvent::Kind::poll) {
    diverge(std::string("the game read the keyboard where the recorded run ") + doing(e->kind));
  }
  deliver(e->presses, keys);
  consume();
}

void DemoPlayer::waitUntil(Nanos deadline, console::KeyBuffer& keys) {
  const Nanos start = clock_.now();
  const Nanos predicted = std::max(start, deadline);
  const DemoEvent* e = answer("waited");
  Nanos end = predicted;
  if (e == nullptr) {
    // A wait without a deadline can end only by a key, and that would have been recorded as an
    // event.
    if (deadline == console::kNever) {
      diverge("the game waits for a key where the recorded run had none to give");
    }
  } else {
    if (e->kind != DemoEvent::Kind::wait) {
      diverge(std::string("the game waited where the recorded run ") + doing(e->kind));
    }
    // Once this holds, start + waited is no later than `predicted`, so the sum below cannot
    // overflow upwards.
    if (Wide{e->waited} > Wide{predicted} - start) {
      diverge("the recorded wait lasted longer than the game now waits");
    }
    end = start + e->waited;
  }
  if (end > kLatestMoment) diverge("the recorded clock runs past any game");
  // False, unlike in the recorder: the end is already known from the demo, key or not, so the
  // sound may be settled right up to it.
  waits_.waiting(end, false);
  sleepUntil(end);
  waits_.waited();
  clock_.moveTo(end);
  if (e != nullptr) {
    deliver(e->presses, keys);
    consume();
  }
}

void DemoPlayer::finish(int status, const DemoOutcome& outcome) {
  // Keeps the verdict of a replay that stop() has already ended. From here on the result is only
  // stored, not thrown, as the game is over.
  if (state_ != ReplayState::running) return;
  if (plainLeft_ > 0 || next_ == demo_.events.size()) {
    state_ = ReplayState::diverged;
    why_ = next_ == demo_.events.size() && plainLeft_ == 0
               ? "the game ended where the recording stops without its end"
               : "the game ended where the recorded run went on";
    // No events and no predicted answers left means the file was too short, which is not counted
    // as a divergence.
    if (next_ == demo_.events.size() && plainLeft_ == 0) state_ = ReplayState::ranOut;
    return;
  }
  const DemoEvent& e = demo_.events[next_];
  if (e.kind != DemoEvent::Kind::end) {
    state_ = ReplayState::diverged;
    why_ = std::string("the game ended where the recorded run ") + doing(e.kind);
    return;
  }
  if (e.status != status || !(e.outcome == outcome) || e.frames != chain_.frames() ||
      e.digest != chain_.digest()) {
    state_ = ReplayState::diverged;
    why_ = "the game ended otherwise than the recorded run";
    return;
  }
  state_ = ReplayState::matched;
}

// ---- sound

MirroredSoundEngine::MirroredSoundEngine(Host& host, console::SoundRecorder* recorder,
                                         std::unique_ptr<console::SoundEngine> output,
                                         WaitNotices* waits)
    : host_(host),
      model_(host, recorder, console::BellOutput::silent),
      output_(std::move(output)),
      waits_(output_ ? waits : nullptr),
      origin_(console::soundTickAt(host.now())) {
  // waits_ is set only when there is an output to inform. The notices object must outlive this
  // engine, whose destructor uses it to withdraw the pointer.
  if (waits_ != nullptr) waits_->watchBy(this);
}

MirroredSoundEngine::~MirroredSoundEngine() {
  if (waits_ != nullptr) waits_->watchBy(nullptr);
}

std::int64_t MirroredSoundEngine::tick() {
  return console::soundTickAt(host_.now()) - origin_;
}

console::SoundFollower* MirroredSoundEngine::outputFollower() {
  // The flag is separate from the pointer because nullptr is a valid answer: an output that cannot
  // follow is asked once, not at each sound.
  if (!askedFollower_ && output_) {
    askedFollower_ = true;
    follower_ = output_->follower();
    if (follower_ != nullptr) follower_->followFrom(origin_);
  }
  return follower_;
}

void MirroredSoundEngine::appended(const console::SoundEntry& entry) {
  changes_.push_back({console::FollowedChange::Kind::append, entry});
}
void MirroredSoundEngine::started() {
  changes_.push_back({console::FollowedChange::Kind::start, {}});
}
void MirroredSoundEngine::stopped() {
  changes_.push_back({console::FollowedChange::Kind::stop, {}});
}

void MirroredSoundEngine::waiting(Nanos until, bool keyMayEndIt) {
  // Only a follower already asked: a wait does not wait for the device.
  if (follower_ != nullptr) {
    // `until` may be kNever, so it is capped before being turned into ticks. Ticks are counted
    // from origin_, as in tick().
    follower_->waiting(console::soundTickAt(std::min(until, kLatestMoment)) - origin_, keyMayEndIt);
  }
}

void MirroredSoundEngine::waited() {
  if (follower_ != nullptr) follower_->waited();
}

void MirroredSoundEngine::withPlayer(const std::function<void(console::Player&)>& fn) {
  // Fetched before entering the model's player, as the first request may wait for the device.
  console::SoundFollower* const f = outputFollower();
  model_.withPlayer([&](console::Player& player) {
    // Listens only while the game's function runs, so changes_ holds just what that call did to
    // the player.
    player.setListener(this);
    fn(player);
    player.setListener(nullptr);
    // Every look settles the ticks before this one, changed or not.
    if (f != nullptr) f->changed(changes_, tick(), player);
  });
  if (changes_.empty()) return;
  // An output that cannot follow gets the collected changes repeated on its own player.
  if (f == nullptr && output_) {
    output_->withPlayer([this](console::Player& player) {
      for (const console::FollowedChange& c : changes_) console::makeChange(c, player);
    });
  }
  changes_.clear();
}

// Taken from the model, not the output, so a music wait depends on the host's clock and not on the
// sound device.
Nanos MirroredSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  return model_.deadlineAfterTicks(ticks);
}

void MirroredSoundEngine::bell() {
  console::SoundFollower* const f = outputFollower();
  if (f != nullptr) {
    // The listener has no callback for a bell, so it is passed to the follower as a list of one
    // change, bypassing changes_.
    const console::FollowedChange ring{console::FollowedChange::Kind::bell, {}};
    model_.withPlayer(
        [&](console::Player& player) { f->changed(std::span(&ring, 1), tick(), player); });
  }
  model_.bell();
  // A follower has already been told of the bell above; ringing the output as well would sound it
  // twice.
  if (output_ && f == nullptr) output_->bell();
}

void MirroredSoundEngine::shutdown() {
  model_.shutdown();
  if (output_) output_->shutdown();
}

console::Result<void> MirroredSoundEngine::audible() {
  // Without an output there is no device that could fail, so the result is success.
  if (output_) return output_->audible();
  return {};
}

console::Result<void> MirroredSoundEngine::outputLasted() const {
  if (output_) return output_->outputLasted();
  return {};
}

}  // namespace krv::host
