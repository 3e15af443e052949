/*
 * Checks how a Player turns queued notes and gaps into timed segments, and what it says about its
 * present and coming state. Tests append entries, call start() and move time by hand with
 * advance(), so no clock is involved. An advance given a sink reports what sounded; Recorder
 * collects the segments and expectSegments compares them with a literal list. Starting an idle
 * player with entries waiting first plays a silent empty entry of one tick.
 */
#include "console/player.h"

#include <gtest/gtest.h>

#include <vector>

namespace krv::console {
namespace {

SoundEntry note(int frequency, int ticks) {
  return {EntryKind::note, frequency, ticks};
}
SoundEntry gap(int ticks) {
  return {EntryKind::gap, 0, ticks};
}

using Segment = Player::Segment;

// Segments compared field by field, so a failure names the one that differs.
void expectSegments(const std::vector<Segment>& actual, const std::vector<Segment>& expected) {
  // ASSERT_EQ leaves only this helper when the sizes differ, which keeps the loop from indexing
  // past the shorter list; the calling test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].frequency, expected[i].frequency) << "segment " << i;
    EXPECT_EQ(actual[i].ticks, expected[i].ticks) << "segment " << i;
    EXPECT_EQ(actual[i].kind, expected[i].kind) << "segment " << i;
    EXPECT_EQ(actual[i].startsEntry, expected[i].startsEntry) << "segment " << i;
    EXPECT_EQ(actual[i].idle, expected[i].idle) << "segment " << i;
  }
}

// Gathers segments across several advances in the order reported. The sink holds a pointer to this
// object, so a Recorder must stay alive and in place while its sink is in use.
struct Recorder {
  std::vector<Segment> segments;
  Player::SegmentSink sink() {
    return [this](const Segment& s) { segments.push_back(s); };
  }
};

TEST(Player, AtRestItIsIdleAndReportsSilence) {
  Player player;
  EXPECT_TRUE(player.idle());
  EXPECT_FALSE(player.busy());
  EXPECT_TRUE(player.hasRoom());
  EXPECT_EQ(player.ticksUntilNotBusy(), 0);
  EXPECT_EQ(player.ticksUntilIdle(), 0);
  EXPECT_EQ(player.ticksUntilRoom(), 0);
  player.start();  // nothing queued: nothing to start
  EXPECT_TRUE(player.idle());

  Recorder rec;
  player.advance(40, rec.sink());
  // Idle time is still reported, as a note of frequency 0 that starts no entry; the idle flag
  // tells it from a queued silent note.
  expectSegments(rec.segments, {{0, 40, EntryKind::note, false, true}});
}

TEST(Player, EntriesFollowTheEmptyEntryBackToBack) {
  Player player;
  player.append(note(440, 3));
  player.append(gap(2));
  player.append(note(0, 4));
  EXPECT_FALSE(player.idle());
  player.start();
  EXPECT_EQ(player.ticksLeft(), 1);
  EXPECT_EQ(player.currentFrequency(), 0);

  Recorder rec;
  player.advance(12, rec.sink());
  // The twelve ticks split as 1 + 3 + 2 + 4, with 2 left over as idle. The note of frequency 0 is
  // a real entry, so it sets startsEntry; the empty entry does not.
  expectSegments(rec.segments, {
                                   {0, 1, EntryKind::note, false, false},
                                   {440, 3, EntryKind::note, true, false},
                                   {0, 2, EntryKind::gap, true, false},
                                   {0, 4, EntryKind::note, true, false},
                                   {0, 2, EntryKind::note, false, true},
                               });
  EXPECT_TRUE(player.idle());
}

TEST(Player, AnEntrySplitAcrossAdvancesStartsOnce) {
  Player player;
  player.append(note(440, 5));
  player.start();
  Recorder rec;
  player.advance(3, rec.sink());
  EXPECT_EQ(player.currentFrequency(), 440);
  // One of the three ticks went to the empty entry and two to the note, leaving 5 - 2 = 3.
  EXPECT_EQ(player.ticksLeft(), 3);
  player.advance(3, rec.sink());
  expectSegments(rec.segments, {
                                   {0, 1, EntryKind::note, false, false},
                                   {440, 2, EntryKind::note, true, false},
                                   {440, 3, EntryKind::note, false, false},
                               });
  EXPECT_TRUE(player.idle());
}

TEST(Player, AnEntryAppendedDuringTheLastOneFollowsWithoutAPause) {
  Player player;
  player.append(note(440, 2));
  player.start();
  player.advance(2);  // the empty entry and the first tick of the note
  player.append(note(880, 3));
  player.start();  // already playing: no new empty entry
  EXPECT_EQ(player.ticksLeft(), 1);
  Recorder rec;
  player.advance(4, rec.sink());
  expectSegments(rec.segments, {
                                   {440, 1, EntryKind::note, false, false},
                                   {880, 3, EntryKind::note, true, false},
                               });
  EXPECT_TRUE(player.idle());
}

TEST(Player, EntriesAppendedAfterItFellIdleWaitForStart) {
  Player player;
  player.append(note(440, 1));
  player.start();
  player.advance(2);
  ASSERT_TRUE(player.idle());
  player.append(note(880, 3));
  Recorder rec;
  player.advance(2, rec.sink());
  // Appending alone does not wake an idle player: the two ticks pass as idle and the note stays
  // queued.
  expectSegments(rec.segments, {{0, 2, EntryKind::note, false, true}});
  EXPECT_EQ(player.queued(), 1);
}

// Two notes with their gaps, tick by tick from start(): the busy rule counts only the notes
// still waiting, and the ticks left of the entry sounding.
TEST(Player, BusyRuleAndTheTicksUntilItChanges) {
  Player player;
  player.append(note(440, 5));
  player.append(gap(2));
  player.append(note(880, 3));
  player.append(gap(2));
  EXPECT_EQ(player.queuedNotes(), 2);
  EXPECT_TRUE(player.busy()) << "two notes wait, even before start";
  player.start();

  // The state expected after t ticks. Busy means more than one note waiting or more than one tick
  // left of the present entry, so it comes and goes: at t = 5 one note waits and one tick is left
  // (not busy), at t = 6 the gap has two ticks left (busy). untilNotBusy counts to the next moment
  // that is not busy, not to the last change.
  struct Tick {
    bool busy;
    std::int64_t untilNotBusy;
  };
  // t = 0 empty entry; 1-5 first note; 6-7 its gap; 8-10 second note; 11-12 gap; 13 idle.
  const Tick timeline[] = {
      {true, 5},  {true, 4}, {true, 3}, {true, 2},  {true, 1}, {false, 0}, {true, 1},
      {false, 0}, {true, 2}, {true, 1}, {false, 0}, {true, 1}, {false, 0}, {false, 0},
  };
  const std::int64_t total = 1 + 5 + 2 + 3 + 2;
  for (int t = 0; t < static_cast<int>(std::size(timeline)); ++t) {
    EXPECT_EQ(player.busy(), timeline[t].busy) << "tick " << t;
    EXPECT_EQ(player.ticksUntilNotBusy(), timeline[t].untilNotBusy) << "tick " << t;
    EXPECT_EQ(player.ticksUntilIdle(), t < total ? total - t : 0) << "tick " << t;
    EXPECT_EQ(player.idle(), t >= total) << "tick " << t;
    player.advance(1);
  }
}

TEST(Player, GapsDoNotMakeItBusy) {
  Player player;
  player.append(note(440, 1));
  for (int i = 0; i < 5; ++i) player.append(gap(10));
  EXPECT_EQ(player.queuedNotes(), 1);
  EXPECT_FALSE(player.busy());
  player.start();
  player.advance(2);  // now in the first gap, 10 ticks left
  EXPECT_TRUE(player.busy());
  // Busy ends once a single tick is left: 10 - 9 = 1.
  EXPECT_EQ(player.ticksUntilNotBusy(), 9);
}

TEST(Player, TheQueueHolds38AndMakesRoomWhenAnEntryIsTaken) {
  Player player;
  for (int i = 0; i < Player::kCapacity; ++i) {
    ASSERT_TRUE(player.hasRoom());
    player.append(note(440, 10));
  }
  EXPECT_FALSE(player.hasRoom());
  EXPECT_EQ(player.queued(), 38);
  // Not yet started: the front entry would be taken one tick after start().
  EXPECT_EQ(player.ticksUntilRoom(), 1);
  player.start();
  EXPECT_EQ(player.ticksUntilRoom(), 1);
  player.advance(1);
  EXPECT_TRUE(player.hasRoom());
  EXPECT_EQ(player.ticksUntilRoom(), 0);
  player.append(note(440, 10));
  // The queue is full again, and the next entry is taken only when the sounding note has used up
  // its 10 ticks.
  EXPECT_EQ(player.ticksUntilRoom(), 10);
  player.advance(9);
  EXPECT_EQ(player.ticksUntilRoom(), 1);
  EXPECT_FALSE(player.hasRoom());
  player.advance(1);
  EXPECT_TRUE(player.hasRoom());
  // 39 notes were appended and one has ended, which leaves the one just taken and 37 waiting.
  EXPECT_EQ(player.ticksUntilIdle(), 38 * 10);
}

TEST(Player, StopSilencesAtOnceAndEmptiesTheQueue) {
  Player player;
  player.append(note(440, 100));
  player.append(note(880, 100));
  player.append(gap(5));
  player.start();
  player.advance(10);
  player.stop();
  EXPECT_TRUE(player.idle());
  EXPECT_FALSE(player.busy());
  EXPECT_EQ(player.queued(), 0);
  EXPECT_EQ(player.queuedNotes(), 0);
  EXPECT_EQ(player.currentFrequency(), 0);
  EXPECT_EQ(player.ticksLeft(), 0);
  Recorder rec;
  player.advance(3, rec.sink());
  expectSegments(rec.segments, {{0, 3, EntryKind::note, false, true}});
}

TEST(Player, LongAdvancesAccountForEveryTick) {
  Player player;
  for (int i = 0; i < 30; ++i) player.append(note(100 + i, 65535));
  player.start();
  std::int64_t sum = 0;
  int starts = 0;
  player.advance(3'000'000, [&](const Segment& s) {
    sum += s.ticks;
    starts += s.startsEntry ? 1 : 0;
  });
  // The empty entry and the notes take 1 + 30 * 65535 = 1966051 ticks; the other 1033949 are
  // reported as idle and count in the sum too.
  EXPECT_EQ(sum, 3'000'000);
  EXPECT_EQ(starts, 30);
  EXPECT_TRUE(player.idle());
  player.advance(1'000'000'000);  // no sink: nothing to report to
  EXPECT_TRUE(player.idle());
}

}  // namespace
}  // namespace krv::console
