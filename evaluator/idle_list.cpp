// The idle-instance list and the freeing of idle instances' temp images.
#include "evaluator/idle_list.h"

#include "evaluator/temp_images.h"
#include "language/config.h"
#include "runtime/memory.h"

// Keeps finished instances on a doubly linked list, newest at the head, and gives back their temp
// images when the byte totals pass a limit. An element's byte counts are worked out from the
// genotype and raster size when it is created; linking adds them to the totals and unlinking
// subtracts them. Trimming goes by the same counts, so it works from these computed sizes and not
// from what the pools report as freed.
tb_list the_tb_free_list = {};

namespace {

// Bytes of `planes` short-image planes of width x height; a negative
// factor counts as 0.
int64_t plane_bytes(int32_t width, int32_t height, int32_t planes) {
  if (width <= 0 || height <= 0 || planes <= 0) return 0;
  // Widening the first factor makes the whole product 64-bit. A 1920 x 1080 raster with 3 planes
  // gives 1920 * 1080 * 2 * 3 = 12441600.
  return static_cast<int64_t>(width) * height * 2 * planes;
}

// Takes elt out of the chain and its bytes out of the totals.
void unlink_elt(tb_list *list, tb_list_elt *elt) {
  if (elt->prev) elt->prev->next = elt->next;
  else list->head = elt->next;
  if (elt->next) elt->next->prev = elt->prev;
  else list->tail = elt->prev;
  elt->next = elt->prev = nullptr;
  list->total_bytes -= elt->temp_bytes;
  list->total_preserved_bytes -= elt->preserved_bytes;
}

}  // namespace

tb_list_elt *tb_list_new_elt(genotype *g, Globals *globals, int width, int height) {
  auto *elt = static_cast<tb_list_elt *>(malloc_check_fun(sizeof(tb_list_elt), 0, 0));
  *elt = tb_list_elt{};
  elt->genotype = g;
  elt->globals = globals;
  elt->width = width;
  elt->height = height;
  if (g != nullptr) {
    elt->temp_bytes = plane_bytes(width, height, g->max_image_index);
    elt->preserved_bytes = plane_bytes(width, height, g->max_shared_image_index);
  }
  return elt;
}

void tb_list_free_elt(tb_list_elt *elt) {
  if (elt != nullptr) free_check_fun(elt, 0, 0);
}

int64_t tb_list_enqueue(tb_list *list, tb_list_elt *elt) {
  if (elt == nullptr) return list->total_preserved_bytes;
  tb_list_elt *older = tb_list_find_globals(list, elt->globals);
  if (older == elt) unlink_elt(list, elt);  // already on the list: moved, not freed
  else tb_list_delete(list, older);
  elt->prev = nullptr;
  elt->next = list->head;
  if (list->head) list->head->prev = elt;
  else list->tail = elt;
  list->head = elt;
  list->total_bytes += elt->temp_bytes;
  list->total_preserved_bytes += elt->preserved_bytes;
  return list->total_preserved_bytes;
}

tb_list_elt *tb_list_find_globals(tb_list *list, Globals *globals) {
  for (tb_list_elt *e = list->head; e != nullptr; e = e->next)
    if (e->globals == globals) return e;
  return nullptr;
}

void tb_list_find_and_delete_globals(tb_list *list, Globals *globals) {
  tb_list_delete(list, tb_list_find_globals(list, globals));
}

tb_list_elt *tb_list_dequeue(tb_list *list) {
  tb_list_elt *elt = list->tail;
  if (elt != nullptr) unlink_elt(list, elt);
  return elt;
}

tb_list_elt *tb_list_next(tb_list *, tb_list_elt *elt) { return elt ? elt->next : nullptr; }

void tb_list_delete(tb_list *list, tb_list_elt *elt) {
  if (elt == nullptr) return;
  unlink_elt(list, elt);
  tb_list_free_elt(elt);
}

void tb_list_free_mem(tb_list *list, int64_t bytes) {
  if (bytes <= 0) return;
  // Ordinary planes of every idle instance, however much is freed already.
  for (tb_list_elt *e = list->head; e != nullptr; e = e->next) {
    {
      globals_scope scope(e->globals);
      free_non_preserve_temp_images();
    }
    // Zeroing the element's count along with the total keeps a later unlink_elt from subtracting
    // the same bytes twice.
    list->total_bytes -= e->temp_bytes;
    bytes -= e->temp_bytes;
    e->temp_bytes = 0;
  }
  // Then whole instances, least recently used first.
  while (bytes > 0 && list->tail != nullptr) {
    tb_list_elt *e = tb_list_dequeue(list);
    // Read before the element is freed, because the planes are released through the record
    // afterwards.
    Globals *globals = e->globals;
    bytes -= e->preserved_bytes;
    tb_list_free_elt(e);
    globals_scope scope(globals);
    free_all_temp_images();
  }
}

// The current instance leaves the list first, so that trimming does not free planes its render is
// about to use. With a threshold of 100000 the limit is 102400000; a total of 110000000 then asks
// for 7600000 + 1048576 = 8648576 bytes.
void tb_list_take_current_and_trim(tb_list *list) {
  tb_list_find_and_delete_globals(list, current_globals);
  int64_t limit = static_cast<int64_t>(temp_mem_threshold_kbytes) * 1024;
  int64_t total = list->total_bytes + list->total_preserved_bytes;
  if (total > limit) tb_list_free_mem(list, total - limit + 1048576);
}
