#include "console/player.h"

namespace krv::console {

bool Player::hasRoom() const {
  return static_cast<int>(queue_.size()) < kCapacity;
}

void Player::append(const SoundEntry& entry) {
  queue_.push_back(entry);
  if (entry.kind == EntryKind::note) ++queuedNotes_;
  if (listener_ != nullptr) listener_->appended(entry);
}

void Player::start() {
  if (listener_ != nullptr) listener_->started();
  if (playing_ || queue_.empty()) return;
  // The empty entry ends at the next tick boundary, where the front entry is taken.
  playing_ = true;
  current_ = SoundEntry{EntryKind::note, 0, 1};
  left_ = 1;
  entryJustTaken_ = false;
}

void Player::stop() {
  if (listener_ != nullptr) listener_->stopped();
  queue_.clear();
  queuedNotes_ = 0;
  playing_ = false;
  left_ = 0;
  entryJustTaken_ = false;
}

void Player::takeNext() {
  if (queue_.empty()) {
    playing_ = false;
    left_ = 0;
    entryJustTaken_ = false;
    return;
  }
  current_ = queue_.front();
  queue_.pop_front();
  if (current_.kind == EntryKind::note) --queuedNotes_;
  left_ = current_.ticks;
  entryJustTaken_ = true;
}

void Player::advance(std::int64_t ticks, const SegmentSink& sink) {
  while (ticks > 0) {
    if (!playing_) {
      if (sink) sink(Segment{0, ticks, EntryKind::note, false, true});
      return;
    }
    const std::int64_t step = ticks < left_ ? ticks : left_;
    if (sink) {
      sink(Segment{current_.frequency, step, current_.kind, entryJustTaken_, false});
    }
    entryJustTaken_ = false;
    left_ -= step;
    ticks -= step;
    if (left_ == 0) takeNext();
  }
}

bool Player::idle() const {
  return !playing_ && queue_.empty();
}

bool Player::busy() const {
  return queuedNotes_ >= 2 || (playing_ && left_ >= 2);
}

std::int64_t Player::ticksLeft() const {
  return playing_ ? left_ : 0;
}

// A player with entries queued but not yet started is counted as if started now: its
// empty entry lasts one tick.
std::int64_t Player::leftOrEmptyEntry() const {
  return playing_ ? left_ : 1;
}

std::int64_t Player::ticksUntilNotBusy() const {
  if (!busy()) return 0;
  // Walk the entries ahead: within an entry the rule can first hold at its last tick, and
  // only once no more than one note entry still waits behind it.
  std::int64_t elapsed = 0;
  std::int64_t left = leftOrEmptyEntry();
  int notesWaiting = queuedNotes_;
  auto next = queue_.begin();
  for (;;) {
    if (notesWaiting <= 1) return elapsed + left - 1;
    elapsed += left;
    // Two or more notes wait, so the queue cannot run dry here.
    left = next->ticks;
    if (next->kind == EntryKind::note) --notesWaiting;
    ++next;
  }
}

std::int64_t Player::ticksUntilIdle() const {
  if (idle()) return 0;
  std::int64_t total = leftOrEmptyEntry();
  for (const SoundEntry& entry : queue_) total += entry.ticks;
  return total;
}

std::int64_t Player::ticksUntilRoom() const {
  if (hasRoom()) return 0;
  return leftOrEmptyEntry();
}

}  // namespace krv::console
