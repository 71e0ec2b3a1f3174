/*
 * Tests the profiling timers against a hand-driven clock and the undo list against a log of its
 * callbacks. Timer tests advance fake_now between calls, so elapsed times are exact and nothing
 * has to sleep. Undo tests add small named changes whose undo, redo and free functions append to
 * events; take() then returns and empties that log, which makes both the calls and their order
 * checkable. The timer pool, the clock and events are shared by the whole process, so FakeClock
 * and the UndoList fixture reset them around each test.
 */
#include "runtime/timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/abort.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

double fake_now = 0;  // microseconds
double fake_clock() { return fake_now; }

// The test's clock, and the timers the test takes from the process's pool,
// which go back to it when the test ends.
struct FakeClock {
  FakeClock() {
    // A double holds whole microseconds of this size exactly, so differences such as 250000 carry
    // no rounding and totals can be compared with EXPECT_EQ.
    fake_now = 1e12;
    Q_timer_set_clock(fake_clock);
  }
  // Without this, timers would stay in use and later tests would find fewer than 32 free. A timer
  // handed out twice is listed twice, and the second clear just writes the same zeros.
  ~FakeClock() {
    for (timer_record *t : taken) Q_timer_clear(t);
    Q_timer_set_clock(nullptr);
  }
  timer_record *get(int start_now) {
    timer_record *t = Q_get_timer(start_now);
    if (t) taken.push_back(t);
    return t;
  }
  std::vector<timer_record *> taken;
};

}  // namespace

TEST(Timers, StartStopTwiceAddsBothIntervals) {
  FakeClock clock;
  timer_record *t = clock.get(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->running, 1);
  EXPECT_EQ(t->in_use, 1);
  EXPECT_EQ(t->start_time, 1e12);
  fake_now += 250000;
  Q_timer_stop(t);
  EXPECT_EQ(t->running, 0);
  EXPECT_EQ(t->total, 0.25);
  Q_timer_start(t);
  fake_now += 500000;
  Q_timer_stop(t);
  // Reading the seconds, 0.25 + 0.5, also returns the timer to the pool, which is why in_use drops
  // to 0 below.
  EXPECT_EQ(Q_timer_get_seconds(t), 0.75);
  EXPECT_EQ(t->in_use, 0);
  // The freed timer is the first free one again, and comes back cleared.
  timer_record *again = clock.get(0);
  EXPECT_EQ(again, t);
  EXPECT_EQ(again->total, 0);
  EXPECT_EQ(again->running, 0);
}

TEST(Timers, GetSecondsStopsARunningTimer) {
  FakeClock clock;
  timer_record *t = clock.get(1);
  fake_now += 1500000;
  // A running timer is stopped first, so the interval up to now is part of the result.
  EXPECT_EQ(Q_timer_get_seconds(t), 1.5);
  EXPECT_EQ(t->running, 0);
  EXPECT_EQ(t->stop_time, fake_now);
}

TEST(Timers, StopAddsOnlyWhatWasMeasured) {
  FakeClock clock;
  timer_record *never = clock.get(0);
  fake_now += 1000000;
  Q_timer_stop(never);  // never started: nothing to add
  EXPECT_EQ(never->total, 0);
  timer_record *t = clock.get(1);
  fake_now += 2000000;
  Q_timer_stop(t);
  fake_now += 4000000;
  Q_timer_stop(t);  // a second stop adds nothing
  // The second stop moves stop_time on by four seconds, but running is already 0, so the total
  // keeps its two seconds.
  EXPECT_EQ(t->total, 2.0);
}

TEST(Timers, ClearFreesButLeavesRunning) {
  FakeClock clock;
  timer_record *t = clock.get(1);
  fake_now += 10;
  Q_timer_clear(t);
  EXPECT_EQ(t->total, 0);
  EXPECT_EQ(t->in_use, 0);
  // Clearing resets only the total and in_use. The running mark goes away when Q_get_timer next
  // hands the timer out and zeroes it.
  EXPECT_EQ(t->running, 1);
}

TEST(Timers, PoolOf32ThenReusesTimerZero) {
  FakeClock clock;
  vztest::ErrorCapture errors;
  std::vector<timer_record *> got;
  for (int k = 0; k < 32; k++) got.push_back(clock.get(0));
  for (int k = 1; k < 32; k++) EXPECT_NE(got[k], got[k - 1]);
  EXPECT_EQ(errors.count(), 0u);
  // Gives timer 0 a total of three seconds, so that the checks below can tell a reused timer from
  // a cleared one.
  Q_timer_start(got[0]);
  fake_now += 3000000;
  Q_timer_stop(got[0]);
  // All 32 are taken, so this gets timer 0 as it stands; the request to start it has no effect.
  timer_record *extra = clock.get(1);
  EXPECT_EQ(extra, got[0]);
  EXPECT_EQ(extra->total, 3.0);  // neither cleared
  EXPECT_EQ(extra->running, 0);  // nor started
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(8, "too many (32) internal timers in use: reusing 0!"));
}

TEST(Timers, NullTimerIsReportedByEveryOperation) {
  vztest::ErrorCapture errors;
  Q_timer_start(nullptr);
  Q_timer_stop(nullptr);
  Q_timer_clear(nullptr);
  // Returns before it would call Q_timer_stop, so it adds one error and the count is 4, not 5.
  EXPECT_EQ(Q_timer_get_seconds(nullptr), 0);
  ASSERT_EQ(errors.count(), 4u);
  for (const auto &r : errors.records()) EXPECT_EQ(r, (vztest::ErrorRecord{8, "Null timer"}));
}

namespace {

// Changes are named by their data: a small record per change.
struct Change {
  std::string name;
  int key;  // changes with equal keys merge
};
// Callback log in call order, shared by all undo tests.
std::vector<std::string> events;

void undo_change(undo_record *r) { events.push_back("undo " + static_cast<Change *>(r->data)->name); }
void redo_change(undo_record *r) { events.push_back("redo " + static_cast<Change *>(r->data)->name); }
void free_change(void *data) {
  // The name must be logged before the delete, because it lives in the object.
  events.push_back("free " + static_cast<Change *>(data)->name);
  delete static_cast<Change *>(data);
}
int same_key(void *old_data, void *new_data) {
  return static_cast<Change *>(old_data)->key == static_cast<Change *>(new_data)->key;
}

// The new Change belongs to the list from here on: free_change deletes it when it is merged away
// or its record is discarded. With merge false no merge function is passed, so equal keys do not
// matter.
void add(undo_list *l, const char *name, int group_start, int size = 0, int key = -1,
         bool merge = false) {
  set_undo(l, undo_change, redo_change, merge ? same_key : nullptr, new Change{name, key}, size,
           free_change, group_start);
}

struct UndoList : testing::Test {
  // Value-initialized to zeros, which is a valid empty list.
  undo_list list{};
  void SetUp() override { events.clear(); }
  // Frees whatever the test left in the list; the Change objects would leak otherwise.
  void TearDown() override { free_all_undos(&list); }
  std::vector<std::string> take() {
    std::vector<std::string> e;
    e.swap(events);
    return e;
  }
  using V = std::vector<std::string>;
};

}  // namespace

TEST_F(UndoList, OneGroupUndoneAndRedone) {
  add(&list, "a", 1);
  add(&list, "b", 0);
  add(&list, "c", 0);
  EXPECT_EQ(list.count, 3);
  // Three records of size 0 still cost 32 bytes each.
  EXPECT_EQ(list.bytes, 96);
  EXPECT_EQ(undo_available_p(&list), 1);
  EXPECT_EQ(redo_available_p(&list), 0);
  EXPECT_EQ(perform_undo(&list), 1);
  EXPECT_EQ(take(), (V{"undo c", "undo b", "undo a"}));
  EXPECT_EQ(list.current, nullptr);
  EXPECT_EQ(undo_available_p(&list), 0);
  EXPECT_EQ(redo_available_p(&list), 1);
  EXPECT_EQ(perform_undo(&list), 0);
  // perform_redo returns how many records it ran, whereas perform_undo returns just 1 for the
  // whole group.
  EXPECT_EQ(perform_redo(&list), 3);
  EXPECT_EQ(take(), (V{"redo a", "redo b", "redo c"}));
  EXPECT_EQ(list.current, list.newest);
  EXPECT_EQ(perform_redo(&list), 0);
}

TEST_F(UndoList, GroupsGoOneAtATime) {
  add(&list, "a", 1);
  add(&list, "b", 0);
  add(&list, "c", 1);
  add(&list, "d", 0);
  EXPECT_EQ(perform_undo(&list), 1);
  EXPECT_EQ(take(), (V{"undo d", "undo c"}));
  EXPECT_EQ(perform_undo(&list), 1);
  EXPECT_EQ(take(), (V{"undo b", "undo a"}));
  // Redo stops in front of "c" because that record starts the next group.
  EXPECT_EQ(perform_redo(&list), 2);
  EXPECT_EQ(take(), (V{"redo a", "redo b"}));
  EXPECT_EQ(perform_redo(&list), 2);
  EXPECT_EQ(take(), (V{"redo c", "redo d"}));
}

TEST_F(UndoList, RedoWithNothingUndoneDoesNothing) {
  EXPECT_EQ(perform_redo(&list), 0);
  add(&list, "a", 1);
  EXPECT_EQ(perform_redo(&list), 0);
  EXPECT_TRUE(take().empty());
}

TEST_F(UndoList, NewChangeDropsTheUndoneRecords) {
  add(&list, "a", 1);
  add(&list, "b", 1);
  add(&list, "c", 0);
  perform_undo(&list);  // c, b
  take();
  add(&list, "d", 1);
  // Only "a" is still applied, so the redo part, "b" and "c", is freed oldest first before "d" is
  // linked.
  EXPECT_EQ(take(), (V{"free b", "free c"}));
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.bytes, 64);
  EXPECT_EQ(redo_available_p(&list), 0);
  // Everything undone: a new change drops every record.
  perform_undo(&list);
  perform_undo(&list);
  take();
  add(&list, "e", 0);
  EXPECT_EQ(take(), (V{"free a", "free d"}));
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.oldest, list.newest);
  EXPECT_EQ(list.current, list.newest);
}

TEST_F(UndoList, RepeatedChangeInTheCurrentGroupMerges) {
  add(&list, "first", 1, 0, 7, true);
  add(&list, "other", 0, 0, 8, true);
  add(&list, "again", 0, 0, 7, true);  // covered by "first", same group
  // The walk back passes "other" (key 8) and meets "first" (key 7), which is compared before its
  // group start ends the walk. The new data is freed and no record is made.
  EXPECT_EQ(take(), (V{"free again"}));
  EXPECT_EQ(list.count, 2);
  // A change that starts a group is never merged.
  add(&list, "new group", 1, 0, 7, true);
  EXPECT_EQ(list.count, 3);
  // The walk stops at the group start: "first" is in an older group.
  add(&list, "later", 0, 0, 8, true);
  // Key 8 is compared with "new group" (key 7) alone, so the equal key of "other" is not reached
  // and a fourth record is added.
  EXPECT_EQ(list.count, 4);
  EXPECT_TRUE(take().empty());
}

TEST_F(UndoList, BoundaryFlagStartsTheNextGroup) {
  add(&list, "a", 1);
  undo_make_next_record_a_boundary(&list);
  EXPECT_EQ(list.flags & 1, 1);
  add(&list, "b", 0);
  EXPECT_EQ(list.flags & 1, 0);
  // The change was added with group_start 0; the flag turned it into 1 and was used up.
  EXPECT_EQ(list.newest->group_start, 1);
  perform_undo(&list);
  EXPECT_EQ(take(), (V{"undo b"}));
}

TEST_F(UndoList, ByteBudgetDropsTheOldest) {
  add(&list, "a", 1, 4000);
  add(&list, "b", 1, 4000);
  // 2 * (4000 + 32) = 8064 fits the default budget of 8192. A third such record makes 12096, so
  // "a" has to go.
  EXPECT_EQ(list.bytes, 8064);
  EXPECT_EQ(list.count, 2);
  EXPECT_TRUE(take().empty());
  add(&list, "c", 1, 4000);
  EXPECT_EQ(take(), (V{"free a"}));
  EXPECT_EQ(list.bytes, 8064);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.oldest->older, nullptr);
  // One record over the budget stays.
  add(&list, "huge", 1, 20000);
  // 8064 + 20032 = 28096. Dropping "b" and "c" still leaves 20032, but the last record is never
  // dropped.
  EXPECT_EQ(take(), (V{"free b", "free c"}));
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.bytes, 20032);
}

TEST_F(UndoList, FreeAllKeepsTheFlags) {
  add(&list, "a", 1);
  add(&list, "b", 0);
  undo_make_next_record_a_boundary(&list);
  free_all_undos(&list);
  EXPECT_EQ(take(), (V{"free a", "free b"}));
  EXPECT_EQ(list.oldest, nullptr);
  EXPECT_EQ(list.newest, nullptr);
  EXPECT_EQ(list.current, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.bytes, 0);
  // The pending boundary survives, so the next change added would still start a group.
  EXPECT_EQ(list.flags, 1);
}

TEST_F(UndoList, AllocationFailureAbortsAndLeavesTheList) {
  add(&list, "a", 1);
  vztest::ErrorCapture errors;
  memory_fail_system_alloc_after(0);
  Change *c = new Change{"b", 0};
  int code = 0;
  try {
    // The exception leaves set_undo before anything is linked, so the list still holds just "a".
    set_undo(&list, undo_change, redo_change, nullptr, c, 0, free_change, 0);
  } catch (const VerorudaZuradOzudazuru &e) {
    code = e.code;
  }
  memory_fail_system_alloc_after(-1);
  EXPECT_EQ(code, -100);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.newest->data != c, true);
  EXPECT_TRUE(errors.has(8, "Vazadara ran out of memory trying to allocate " +
                                std::to_string(sizeof(undo_record)) + " bytes.\nNot enough memory.\n"));
  // The list never took over the data, so it is still the test's to delete.
  delete c;
}
