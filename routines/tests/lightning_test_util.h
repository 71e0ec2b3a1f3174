// Shared set-up of the lightning and grid tests: the random table, a render
// box for the point budget, square pixels and the parallel runner on a given
// number of host threads.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "evaluator/render_context.h"
#include "platform/threads.h"
#include "routines/lightning.h"
#include "runtime/random.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace ltest {

class LightningTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_threads(1); }
  void setup_threads(int n) {
    fill_rand_table();
    nri_set_thread_count(n);
    mp_init();
    *render_info = Q_RenderInfo{};
    render_info->downsample = 1;
    render_info->pix_scale = 1.0;
    render_info->full_x1 = 719;
    render_info->full_y1 = 485;
    y_scale = 1.0f;
    inv_y_scale = 1.0f;
  }
  vztest::ScratchConfigDir config_;
};

// Closed loops of edges built from point lists; the records stay with the set.
struct EdgeSet {
  std::vector<raster_edge> records;
  std::vector<raster_edge *> pointers;
  void add_loop(const std::vector<std::pair<float, float>> &pts) {
    for (size_t i = 0; i < pts.size(); i++) {
      const auto &a = pts[i], &b = pts[(i + 1) % pts.size()];
      records.push_back(raster_edge{a.first, a.second, b.first, b.second, 0, 0, 0, 0, 0});
    }
  }
  raster_edge **finish() {
    pointers.clear();
    for (auto &r : records) pointers.push_back(&r);
    return pointers.data();
  }
  int size() const { return (int)records.size(); }
};

// Renders the loops into a fresh width x height plane.
inline std::vector<int16_t> rasterize(EdgeSet &set, int width, int height, int antialias) {
  std::vector<int16_t> plane((size_t)width * height, -1);
  raster_edge **e = set.finish();
  render_edges(e, set.size(), plane.data(), width, height, antialias);
  return plane;
}

}  // namespace ltest
