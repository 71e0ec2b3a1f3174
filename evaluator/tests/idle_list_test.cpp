// The idle-instance list: order and uniqueness of its elements, 64-bit byte
// totals, and the freeing of idle instances' planes (ordinary planes of
// every instance first, then whole instances from the oldest) with the
// threshold the host adapter applies.
#include "evaluator/idle_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "evaluator/globals.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/config.h"

namespace {

constexpr int64_t MB = 1048576;

// Idle instances whose genotypes claim the given plane counts; each record
// also holds one real ordinary and one real preserved plane, so that the
// test can see whose planes were freed.
struct idle_instances {
  std::vector<Globals *> records;
  std::vector<genotype *> genotypes;
  Globals *outside;  // the record current before and after every list call

  explicit idle_instances(int n) {
    set_display_dim_globals(4, 4, 4, 4, 4, 4, 4, 4, 1);
    for (int i = 0; i < n; i++) {
      genotypes.push_back(new genotype{});
      records.push_back(init_globals());
      get_temp_image_array_i(nullptr, 0, 0);
      get_temp_image_array_i(nullptr, 0, 1);
    }
    outside = init_globals();
  }
  ~idle_instances() {
    tb_list_elt *e;
    while ((e = tb_list_dequeue(&the_tb_free_list)) != nullptr) tb_list_free_elt(e);
    for (Globals *g : records) free_globals(g);
    free_globals(outside);
    for (genotype *g : genotypes) delete g;
  }
  // Puts instance i on the list as if its render ended, width x height
  // temp images with the given plane counts.
  void enqueue(int i, int width, int height, int planes, int preserved) {
    genotypes[i]->max_image_index = planes;
    genotypes[i]->max_shared_image_index = preserved;
    tb_list_enqueue(&the_tb_free_list, tb_list_new_elt(genotypes[i], records[i], width, height));
  }
  bool has_ordinary(int i) const { return records[i]->temp_image_array[0] != nullptr; }
  bool has_preserved(int i) const { return records[i]->preserve_temp_image_array[0] != nullptr; }
};

// The records on the list from head to tail.
std::vector<Globals *> order(tb_list *list) {
  std::vector<Globals *> out;
  for (tb_list_elt *e = list->head; e; e = tb_list_next(list, e)) out.push_back(e->globals);
  return out;
}

// Walks the list both ways and checks links and totals.
void expect_consistent(const tb_list *list) {
  int64_t temp = 0, preserved = 0;
  const tb_list_elt *last = nullptr;
  for (const tb_list_elt *e = list->head; e; e = e->next) {
    EXPECT_EQ(e->prev, last);
    temp += e->temp_bytes;
    preserved += e->preserved_bytes;
    last = e;
  }
  EXPECT_EQ(list->tail, last);
  EXPECT_EQ(list->total_bytes, temp);
  EXPECT_EQ(list->total_preserved_bytes, preserved);
}

}  // namespace

TEST(IdleList, NewElementByteCounts) {
  genotype g{};
  g.max_image_index = 3;
  g.max_shared_image_index = 2;
  Globals record{};
  tb_list_elt *e = tb_list_new_elt(&g, &record, 640, 480);
  EXPECT_EQ(e->genotype, &g);
  EXPECT_EQ(e->globals, &record);
  EXPECT_EQ(e->width, 640);
  EXPECT_EQ(e->height, 480);
  EXPECT_EQ(e->temp_bytes, 640 * 480 * 2 * 3);
  EXPECT_EQ(e->preserved_bytes, 640 * 480 * 2 * 2);
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(e->prev, nullptr);
  tb_list_free_elt(e);
  // Large rasters with many planes pass 2^31 and 2^32 bytes without wrapping.
  g.max_image_index = 100;
  g.max_shared_image_index = 20;
  e = tb_list_new_elt(&g, &record, 32768, 32768);
  EXPECT_EQ(e->temp_bytes, int64_t{32768} * 32768 * 2 * 100);
  EXPECT_EQ(e->preserved_bytes, int64_t{32768} * 32768 * 2 * 20);
  tb_list_free_elt(e);
  e = tb_list_new_elt(nullptr, &record, 640, 480);  // no genotype: no planes
  EXPECT_EQ(e->temp_bytes, 0);
  tb_list_free_elt(e);
  tb_list_free_elt(nullptr);
}

TEST(IdleList, EnqueueFindDeleteAndReplace) {
  idle_instances idle(3);
  tb_list *list = &the_tb_free_list;
  EXPECT_EQ(tb_list_dequeue(list), nullptr);
  idle.enqueue(0, 100, 100, 1, 1);
  EXPECT_EQ(list->head, list->tail);
  idle.enqueue(1, 100, 100, 2, 0);
  idle.enqueue(2, 100, 100, 0, 3);
  EXPECT_EQ(order(list), (std::vector<Globals *>{idle.records[2], idle.records[1], idle.records[0]}));
  EXPECT_EQ(list->total_bytes, 3 * 20000);
  EXPECT_EQ(list->total_preserved_bytes, 4 * 20000);
  expect_consistent(list);

  // Enqueueing a record already on the list replaces its element and moves
  // it to the head; the totals count it once.
  idle.genotypes[0]->max_image_index = 5;
  int64_t preserved = tb_list_enqueue(list, tb_list_new_elt(idle.genotypes[0], idle.records[0], 100, 100));
  EXPECT_EQ(preserved, 4 * 20000);
  EXPECT_EQ(order(list), (std::vector<Globals *>{idle.records[0], idle.records[2], idle.records[1]}));
  EXPECT_EQ(list->total_bytes, 7 * 20000);
  expect_consistent(list);

  // The same element enqueued again only moves to the head.
  tb_list_elt *tail = list->tail;
  EXPECT_EQ(tb_list_enqueue(list, tail), 4 * 20000);
  EXPECT_EQ(list->head, tail);
  EXPECT_EQ(order(list), (std::vector<Globals *>{idle.records[1], idle.records[0], idle.records[2]}));
  EXPECT_EQ(list->total_bytes, 7 * 20000);
  expect_consistent(list);
  EXPECT_EQ(tb_list_enqueue(list, nullptr), 4 * 20000);

  EXPECT_EQ(tb_list_find_globals(list, idle.records[2])->globals, idle.records[2]);
  EXPECT_EQ(tb_list_find_globals(list, idle.outside), nullptr);
  tb_list_find_and_delete_globals(list, idle.outside);  // not on the list: nothing changes
  EXPECT_EQ(order(list).size(), 3u);
  tb_list_find_and_delete_globals(list, idle.records[0]);  // from the middle
  EXPECT_EQ(order(list), (std::vector<Globals *>{idle.records[1], idle.records[2]}));
  expect_consistent(list);

  tb_list_elt *oldest = tb_list_dequeue(list);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->globals, idle.records[2]);
  EXPECT_EQ(list->total_bytes, 2 * 20000);
  EXPECT_EQ(list->total_preserved_bytes, 0);
  tb_list_free_elt(oldest);
  tb_list_delete(list, list->head);
  tb_list_delete(list, nullptr);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->total_bytes, 0);
  EXPECT_EQ(list->total_preserved_bytes, 0);
  // Nothing freed any planes on the way.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(idle.has_ordinary(i) && idle.has_preserved(i)) << i;
}

TEST(IdleList, FreeNothing) {
  idle_instances idle(1);
  idle.enqueue(0, 1024, 512, 10, 5);
  tb_list_free_mem(&the_tb_free_list, 0);
  tb_list_free_mem(&the_tb_free_list, -MB);
  EXPECT_EQ(the_tb_free_list.total_bytes, 10 * MB);
  EXPECT_TRUE(idle.has_ordinary(0));
}

TEST(IdleList, FreesOrdinaryPlanesFirstThenOldestInstances) {
  // Three idle instances of 10 MB ordinary and 5 MB preserved planes each,
  // oldest first; a request for 35 MB frees all 30 MB of ordinary planes,
  // then the oldest instance's preserved planes, and stops.
  idle_instances idle(3);
  for (int i = 0; i < 3; i++) idle.enqueue(i, 1024, 512, 10, 5);
  current_globals = idle.outside;
  tb_list_free_mem(&the_tb_free_list, 35 * MB);
  EXPECT_EQ(current_globals, idle.outside);
  EXPECT_EQ(order(&the_tb_free_list), (std::vector<Globals *>{idle.records[2], idle.records[1]}));
  EXPECT_EQ(the_tb_free_list.total_bytes, 0);
  EXPECT_EQ(the_tb_free_list.total_preserved_bytes, 10 * MB);
  for (tb_list_elt *e = the_tb_free_list.head; e; e = e->next) EXPECT_EQ(e->temp_bytes, 0);
  expect_consistent(&the_tb_free_list);
  for (int i = 0; i < 3; i++) EXPECT_FALSE(idle.has_ordinary(i)) << i;
  EXPECT_FALSE(idle.has_preserved(0));
  EXPECT_TRUE(idle.has_preserved(1));
  EXPECT_TRUE(idle.has_preserved(2));
}

TEST(IdleList, OrdinaryPlanesOfEveryInstanceGoEvenWhenTheFirstSuffices) {
  idle_instances idle(2);
  idle.enqueue(0, 1024, 512, 10, 5);
  idle.enqueue(1, 1024, 512, 10, 5);
  tb_list_free_mem(&the_tb_free_list, 1);
  EXPECT_FALSE(idle.has_ordinary(0));
  EXPECT_FALSE(idle.has_ordinary(1));
  EXPECT_TRUE(idle.has_preserved(0));
  EXPECT_TRUE(idle.has_preserved(1));
  EXPECT_EQ(order(&the_tb_free_list).size(), 2u);
  EXPECT_EQ(the_tb_free_list.total_bytes, 0);
}

TEST(IdleList, ThresholdTrimsTotalAboveLimitPlusOneMegabyte) {
  // The default limit is 32768 KB. The list holds 40 MB of preserved planes
  // (8, 1 and 31 MB, oldest first) once the current instance is taken off:
  // the request is 40 - 32 + 1 = 9 MB, which removes exactly the two oldest.
  ASSERT_EQ(temp_mem_threshold_kbytes, 32768);
  idle_instances idle(4);
  idle.enqueue(0, 1024, 512, 0, 8);
  idle.enqueue(1, 1024, 512, 0, 1);
  idle.enqueue(3, 1024, 512, 0, 100);  // the instance about to render
  idle.enqueue(2, 1024, 512, 0, 31);
  current_globals = idle.records[3];
  tb_list_take_current_and_trim(&the_tb_free_list);
  EXPECT_EQ(current_globals, idle.records[3]);
  EXPECT_EQ(order(&the_tb_free_list), (std::vector<Globals *>{idle.records[2]}));
  EXPECT_EQ(the_tb_free_list.total_preserved_bytes, 31 * MB);
  EXPECT_FALSE(idle.has_preserved(0));
  EXPECT_FALSE(idle.has_preserved(1));
  EXPECT_TRUE(idle.has_preserved(2));
  EXPECT_TRUE(idle.has_preserved(3));  // the rendering instance keeps its planes

  // Exactly at the limit (31 + 1 MB) nothing is freed.
  get_temp_image_array_i(nullptr, 0, 0);  // the current instance's plane, not on the list
  current_globals = idle.records[0];
  get_temp_image_array_i(nullptr, 0, 0);
  idle.enqueue(0, 1024, 512, 1, 0);
  current_globals = idle.records[3];
  tb_list_take_current_and_trim(&the_tb_free_list);
  EXPECT_EQ(order(&the_tb_free_list).size(), 2u);
  EXPECT_EQ(the_tb_free_list.total_bytes, 1 * MB);
  EXPECT_TRUE(idle.has_ordinary(0));
}

TEST(IdleList, TotalsBeyondThirtyTwoBits) {
  // Two instances of 32768 x 32768 temp images with 100 ordinary and 20
  // preserved planes: 400 GiB and 80 GiB on the list, counted exactly; a
  // request beyond what the ordinary planes give removes the oldest.
  idle_instances idle(2);
  idle.enqueue(0, 32768, 32768, 100, 20);
  idle.enqueue(1, 32768, 32768, 100, 20);
  const int64_t plane = int64_t{32768} * 32768 * 2;
  EXPECT_EQ(the_tb_free_list.total_bytes, 200 * plane);
  EXPECT_EQ(the_tb_free_list.total_preserved_bytes, 40 * plane);
  tb_list_free_mem(&the_tb_free_list, 200 * plane + 1);
  EXPECT_EQ(order(&the_tb_free_list), (std::vector<Globals *>{idle.records[1]}));
  EXPECT_EQ(the_tb_free_list.total_bytes, 0);
  EXPECT_EQ(the_tb_free_list.total_preserved_bytes, 20 * plane);
}
