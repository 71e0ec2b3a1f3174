// Profiling timers from a fixed pool of 32, and the undo list: reversible
// changes kept as records with undo, redo and free functions, grouped,
// merged when repeated, and held within a byte budget.
//
// Neither facility locks: each timer and each list is used by one thread at a
// time, and the timer pool is taken from one thread.
#pragma once

// One profiling timer. Times are wall-clock microseconds; the total is in
// seconds.
struct timer_record {
  int running;        // 1 between start and stop
  int in_use;         // 1 while the timer is taken from the pool
  double start_time;  // wall-clock microseconds at the last start
  double stop_time;   // wall-clock microseconds at the last stop
  double total;       // accumulated seconds
};

constexpr int N_TIMERS = 32;

// Every operation reports a null timer at level 8 ("Null timer") and then
// does nothing.
timer_record *Q_get_timer(int start_now);
void Q_timer_start(timer_record *timer);
void Q_timer_stop(timer_record *timer);
void Q_timer_clear(timer_record *timer);
double Q_timer_get_seconds(timer_record *timer);

// The wall clock the timers read, in microseconds; null restores
// gettimeofday. Lets tests drive the timers with a clock of their own.
void Q_timer_set_clock(double (*usec_now)());

struct undo_record;
typedef void (*undo_fun)(undo_record *record);
typedef void (*undo_free_fun)(void *data);
// Non-zero when the change with new_data is already covered by the recorded
// change with old_data.
typedef int (*undo_merge_fun)(void *old_data, void *new_data);

// One recorded change.
struct undo_record {
  undo_fun undo;         // reverts the change
  undo_fun redo;         // applies the change again
  void *data;            // the change's data
  int size;              // bytes charged to the budget for the data
  undo_free_fun free;    // releases the data when the record is discarded
  int group_start;       // non-zero: the first record of a group
  undo_record *newer;    // the next newer record
  undo_record *older;    // the next older record
};

// A list of changes. A zeroed list is empty. Records newer than current are
// the redo part.
struct undo_list {
  undo_record *oldest;
  undo_record *newest;   // the record added last
  undo_record *current;  // what the next undo reverts; null when all is undone
  int count;             // number of records
  int bytes;             // sum over the records of size + 32
  unsigned char flags;   // bit 0: the next record starts a new group
};

// Bytes a list may hold (sizes plus 32 per record) before its oldest records
// are discarded.
extern int undo_byte_budget;

void set_undo(undo_list *list, undo_fun undo, undo_fun redo, undo_merge_fun merge, void *data,
              int size, undo_free_fun free, int group_start);
int perform_undo(undo_list *list);
int perform_redo(undo_list *list);
int undo_available_p(undo_list *list);
int redo_available_p(undo_list *list);
void undo_make_next_record_a_boundary(undo_list *list);
void free_all_undos(undo_list *list);
