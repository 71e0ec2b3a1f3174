// Profiling timers and the undo list.
#include "runtime/timers.h"

#include <sys/time.h>

#include <cstring>

#include "runtime/errors.h"
#include "runtime/memory.h"

namespace {

timer_record timer_pool[N_TIMERS];  // all free at load
double usec_per_second = 0;          // set to 1000000.0 by the first start
double (*clock_usec)() = nullptr;    // null: gettimeofday

double wall_usec() {
  if (clock_usec) return clock_usec();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec * 1000000.0 + (double)tv.tv_usec;
}

// Returns true after reporting, so that each caller can use it as its early exit.
bool null_timer(const timer_record *timer) {
  if (timer) return false;
  Q_error(8, "Null timer");
  return true;
}

// Discards one record that is already unlinked: the budget, its data, itself.
void discard(undo_list *list, undo_record *r) {
  list->count--;
  // Must mirror the charge made in set_undo, size + 32, or bytes would drift away from the records
  // held.
  list->bytes -= r->size + 32;
  if (r->free) r->free(r->data);
  free_check_fun(r, 0, 0);
}

// Discards every record newer than r (all records when r is null), oldest
// first.
void discard_newer_than(undo_list *list, undo_record *r) {
  undo_record *n = r ? r->newer : list->oldest;
  // The links are cut before anything is freed, so that the list no longer leads to the records
  // being discarded.
  if (r) r->newer = nullptr;
  else list->oldest = nullptr;
  list->newest = r;
  while (n) {
    // Read first, because discard frees n.
    undo_record *next = n->newer;
    discard(list, n);
    n = next;
  }
}

}  // namespace

int undo_byte_budget = 8192;

timer_record *Q_get_timer(int start_now) {
  for (timer_record &t : timer_pool) {
    if (t.in_use) continue;
    // Wipes the total and the running mark left by the previous user, which releasing a timer does
    // not fully do.
    memset(&t, 0, sizeof t);
    t.in_use = 1;
    if (start_now) Q_timer_start(&t);
    return &t;
  }
  Q_error(8, "too many (%d) internal timers in use: reusing 0!", N_TIMERS);
  // Handed out unchanged: the caller shares it with its present user, and start_now is ignored.
  return &timer_pool[0];
}

void Q_timer_start(timer_record *timer) {
  if (null_timer(timer)) return;
  if (usec_per_second == 0) usec_per_second = 1000000.0;
  timer->running = 1;
  // Takes the timer again if Q_timer_get_seconds or Q_timer_clear had released it.
  timer->in_use = 1;
  timer->start_time = wall_usec();
}

void Q_timer_stop(timer_record *timer) {
  if (null_timer(timer)) return;
  timer->stop_time = wall_usec();
  // Only a running timer has an interval to add: a second stop, or a stop
  // of a timer never started, must not count time that was not measured.
  if (timer->running && usec_per_second != 0)
    timer->total += (timer->stop_time - timer->start_time) / usec_per_second;
  timer->running = 0;
}

void Q_timer_clear(timer_record *timer) {
  if (null_timer(timer)) return;
  timer->total = 0;
  timer->in_use = 0;
}

double Q_timer_get_seconds(timer_record *timer) {
  if (null_timer(timer)) return 0;
  if (timer->running) Q_timer_stop(timer);
  // The total stays readable until the timer is next taken from the pool.
  timer->in_use = 0;
  return timer->total;
}

void Q_timer_set_clock(double (*usec_now)()) { clock_usec = usec_now; }

void set_undo(undo_list *list, undo_fun undo, undo_fun redo, undo_merge_fun merge, void *data,
              int size, undo_free_fun free, int group_start) {
  if (!list) return;
  // Handled before the merge test, so a change that the flag turns into a group start is not
  // merged either.
  if (list->flags & 1) {
    list->flags &= ~1;
    group_start = 1;
  }
  if (merge && !group_start) {
    // Looks back from current to the start of its group, that record included.
    for (undo_record *r = list->current; r; r = r->older) {
      if (merge(r->data, data)) {
        if (free) free(data);
        return;
      }
      if (r->group_start) break;
    }
  }
  // Allocated before the redo records are dropped: if this throws, the list is unchanged and data
  // stays with the caller.
  undo_record *rec = (undo_record *)malloc_check_fun((int)sizeof(undo_record), 0, 0);
  rec->undo = undo;
  rec->redo = redo;
  rec->data = data;
  rec->size = size;
  rec->free = free;
  rec->group_start = group_start;

  discard_newer_than(list, list->current);

  rec->older = list->current;
  rec->newer = nullptr;
  if (list->current) list->current->newer = rec;
  else list->oldest = rec;
  list->current = rec;
  list->newest = rec;
  list->count++;
  list->bytes += size + 32;

  // Drops single records, not whole groups, so the oldest group can lose its first record. The
  // count test keeps the new record however large it is, and ensures that old->newer exists.
  while (list->count > 1 && list->bytes > undo_byte_budget) {
    undo_record *old = list->oldest;
    list->oldest = old->newer;
    list->oldest->older = nullptr;
    if (list->current == old) list->current = nullptr;
    discard(list, old);
  }
}

int perform_undo(undo_list *list) {
  if (!list) return 0;
  int ran = 0;
  while (undo_record *r = list->current) {
    if (r->undo) {
      r->undo(r);
      ran++;
    }
    // Moves only after the callback returns, so the callback still sees its own record as current.
    list->current = r->older;
    // Tested after the record was undone, because the group's first record belongs to the group.
    if (r->group_start) break;
  }
  return ran ? 1 : 0;
}

int perform_redo(undo_list *list) {
  if (!list) return 0;
  // With a null current everything is undone, so redo begins at the oldest record; in an empty
  // list that is null too.
  undo_record *r = list->current ? list->current->newer : list->oldest;
  int ran = 0;
  while (r) {
    if (r->redo) {
      r->redo(r);
      ran++;
    }
    list->current = r;
    r = r->newer;
    // Tests the next record, not the one just redone, so the group's own first record does not end
    // the loop.
    if (r && r->group_start) break;
  }
  return ran;
}

int undo_available_p(undo_list *list) { return list && list->current ? 1 : 0; }

// In an empty list both pointers are null and equal, which gives 0.
int redo_available_p(undo_list *list) { return list && list->current != list->newest ? 1 : 0; }

void undo_make_next_record_a_boundary(undo_list *list) {
  if (list) list->flags |= 1;
}

void free_all_undos(undo_list *list) {
  if (!list) return;
  undo_record *r = list->oldest;
  while (r) {
    undo_record *next = r->newer;
    discard(list, r);
    r = next;
  }
  list->oldest = list->newest = list->current = nullptr;
  list->count = 0;
  list->bytes = 0;
}
