// Fixtures of the filter tests: a render state with a temp raster of a given
// size, the runner at a given worker count, random planes, and a helper that
// runs a filter at several worker counts and compares the planes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "evaluator/tests/image_node_fixtures.h"
#include "filters/filters.h"
#include "platform/threads.h"
#include "runtime/fixmath.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace ftest {

using plane = std::vector<int16_t>;

inline plane random_plane(int count, uint32_t seed, int lo = 0, int hi = 4096) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  plane p(static_cast<size_t>(count));
  for (auto &v : p) v = static_cast<int16_t>(d(rng));
  return p;
}

// A render state with an 8 x 6 temp raster, the runner initialised, square
// pixels; the long image and the filter caches are freed at the end.
class filters_test : public e2test::render_state_test {
 protected:
  void SetUp() override {
    e2test::render_state_test::SetUp();
    fill_sin_table();
    fill_sqrt_tables();
    fill_atan_table();
    nri_set_thread_count(1);
    mp_init();
    *render_info = Q_RenderInfo{};
    render_info->downsample = 1;
    render_info->pix_scale = 1.0;
  }
  void TearDown() override {
    free_filter_caches();
    nri_set_thread_count(1);
    e2test::render_state_test::TearDown();
  }
  void size(int w, int h) {
    set_size(w, h, 0, 0);
    render_info->full_x1 = render_info->crop_x1 = render_info->down_x1 = w - 1;
    render_info->full_y1 = render_info->crop_y1 = render_info->down_y1 = h - 1;
  }
  // Runs f at 1, 3 and 8 workers on copies of the planes and expects every
  // run to leave the same planes as the first; returns the planes of the
  // first run.
  std::vector<plane> same_at_every_worker_count(std::vector<plane> planes,
                                                const std::function<void(std::vector<plane> &)> &f) {
    std::vector<plane> first;
    for (int workers : {1, 3, 8}) {
      nri_set_thread_count(workers);
      std::vector<plane> copy = planes;
      f(copy);
      if (first.empty())
        first = copy;
      else
        EXPECT_EQ(copy, first) << workers << " workers";
    }
    nri_set_thread_count(1);
    return first;
  }
  vztest::ScratchConfigDir config_;
};

}  // namespace ftest
