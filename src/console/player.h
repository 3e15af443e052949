#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "console/music.h"

namespace krv::console {

// The sound queue (at most 38 entries) and the player that sounds them one after another,
// counted in whole sound ticks. A plain state machine: whoever owns sound time advances it,
// and a SoundEngine supplies the lock when that is another thread.
class Player {
 public:
  static constexpr int kCapacity = 38;

  // What sounded while the player advanced: `ticks` ticks of `frequency` (0 is silence).
  // `startsEntry` marks the first segment of each entry taken from the queue (the empty
  // entry of start() is silence with neither mark); `idle` marks time when the player had
  // nothing to play.
  struct Segment {
    int frequency = 0;
    std::int64_t ticks = 0;
    EntryKind kind = EntryKind::note;
    bool startsEntry = false;
    bool idle = false;
  };
  using SegmentSink = std::function<void(const Segment&)>;

  // Told of every change made to the queue from outside, so that a second player can be
  // given the same entries at the same moments.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void appended(const SoundEntry& entry) = 0;
    virtual void started() = 0;
    virtual void stopped() = 0;
  };
  void setListener(Listener* listener) { listener_ = listener; }

  [[nodiscard]] bool hasRoom() const;
  // Appends at the back; the caller has checked hasRoom().
  void append(const SoundEntry& entry);
  // When idle with entries queued: begin with an empty current entry that ends at the next
  // tick, where the front entry is taken. Otherwise nothing.
  void start();
  // Silence at once; the queue is emptied.
  void stop();
  // Advances sound time by `ticks`, reporting what sounded, segment by segment, in order.
  // Time while idle is reported as silence (frequency 0), so every tick is accounted for.
  void advance(std::int64_t ticks, const SegmentSink& sink = {});

  // Idle: nothing sounding and nothing queued.
  [[nodiscard]] bool idle() const;
  // Busy while two or more note entries (gaps not counted) wait in the queue, or while the
  // entry now sounding has two or more ticks left.
  [[nodiscard]] bool busy() const;
  // Ticks left of the entry now sounding (the empty entry after start() has 1); 0 when idle.
  [[nodiscard]] std::int64_t ticksLeft() const;
  // What is queued and what sounds now.
  [[nodiscard]] int queued() const { return static_cast<int>(queue_.size()); }
  [[nodiscard]] int queuedNotes() const { return queuedNotes_; }
  [[nodiscard]] int currentFrequency() const { return playing_ ? current_.frequency : 0; }

  // How many ticks from now each condition becomes true, were nothing appended meanwhile:
  // not busy, idle, room in the queue. 0 when it holds already. Entries queued on a player
  // not yet started are counted as if start() were called now.
  [[nodiscard]] std::int64_t ticksUntilNotBusy() const;
  [[nodiscard]] std::int64_t ticksUntilIdle() const;
  [[nodiscard]] std::int64_t ticksUntilRoom() const;

 private:
  // The entry now sounding has ended: take the front one, or fall idle.
  void takeNext();
  [[nodiscard]] std::int64_t leftOrEmptyEntry() const;

  std::deque<SoundEntry> queue_;
  bool playing_ = false;
  SoundEntry current_{};
  std::int64_t left_ = 0;
  int queuedNotes_ = 0;
  // The next segment reported is the first of the current entry.
  bool entryJustTaken_ = false;
  Listener* listener_ = nullptr;
};

}  // namespace krv::console
