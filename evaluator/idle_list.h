// The idle-instance list: every node instance that finished a render, with
// the bytes its temp images occupy, most recently used first. Instances keep
// their temp images between renders so that the next render can reuse them;
// when the idle instances together hold more than the configured limit
// (temp_mem_threshold_kbytes), the host adapter has their planes freed,
// ordinary planes of every idle instance first, then whole instances, least
// recently used first.
//
// Principles shared by these functions:
// - The list holds each Globals record at most once; head and tail are both
//   null or both set; the totals are the sums over the elements. Byte counts
//   are 64-bit, so large temp rasters with many planes never wrap.
// - Elements hold bare Globals pointers: a record's element must be removed
//   (tb_list_find_and_delete_globals) before the record is freed.
// - Work on another instance's planes makes that record current for the
//   call and restores the current record afterwards, also on an abort.
// - Nothing here reports an error. Main thread only; the list is not locked.
#pragma once

#include <cstdint>

#include "language/genotype.h"
#include "language/globals.h"

// One idle instance.
struct tb_list_elt {
  ::genotype *genotype;      // the selected genotype when the instance was added
  Globals *globals;          // the instance's record; the element's key
  int64_t temp_bytes;        // width * height * 2 * max_image_index: ordinary planes
  int64_t preserved_bytes;   // width * height * 2 * max_shared_image_index: preserved planes
  int32_t width, height;     // the temp image size when added
  tb_list_elt *next;         // the next older element
  tb_list_elt *prev;         // the next newer element
};

// The list header.
struct tb_list {
  tb_list_elt *head;              // most recently added, or null
  tb_list_elt *tail;              // oldest, or null
  int64_t total_bytes;            // sum of the elements' temp_bytes
  int64_t total_preserved_bytes;  // sum of the elements' preserved_bytes
};

// The process's list.
extern tb_list the_tb_free_list;

// A new element for g's record (malloc_check_fun); byte counts from the
// genotype's plane counts (0 for a null genotype or a negative count).
tb_list_elt *tb_list_new_elt(genotype *g, Globals *globals, int width, int height);
// Frees an element that is on no list; null is ignored.
void tb_list_free_elt(tb_list_elt *elt);
// Removes and frees an element with the same record, if any, then puts elt
// at the head and adds its bytes. Returns the new total_preserved_bytes.
// A null elt changes nothing and returns the total; an elt that is already
// on the list is moved to the head.
int64_t tb_list_enqueue(tb_list *list, tb_list_elt *elt);
// The element holding that record, searched from the head, or null.
tb_list_elt *tb_list_find_globals(tb_list *list, Globals *globals);
// Unlinks and frees the element holding that record, if any.
void tb_list_find_and_delete_globals(tb_list *list, Globals *globals);
// Unlinks the tail element and returns it (not freed); null when empty.
tb_list_elt *tb_list_dequeue(tb_list *list);
// elt's next older element; null for a null elt.
tb_list_elt *tb_list_next(tb_list *list, tb_list_elt *elt);
// Unlinks elt, subtracts its bytes and frees it; null is ignored.
void tb_list_delete(tb_list *list, tb_list_elt *elt);
// Frees at least `bytes` of idle temp images when it can: first the ordinary
// planes of every element (head to tail; each stays with temp_bytes 0), then,
// while more is needed, whole elements from the tail (all planes freed, the
// element removed). bytes <= 0 does nothing.
void tb_list_free_mem(tb_list *list, int64_t bytes);

// What the host adapter does on the first tile of an exec: takes the current
// record off the list, then, when the list's total exceeds
// temp_mem_threshold_kbytes * 1024, frees total - limit + 1 MB.
void tb_list_take_current_and_trim(tb_list *list);
