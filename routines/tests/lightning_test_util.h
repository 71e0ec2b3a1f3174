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

// The lightning routines' process-wide settings and point budget, kept and
// put back.
struct LightningSettings {
  int32_t total_points_ = total_points, max_total_points_ = max_total_points;
  int32_t seed = zap_seed, bolt_seed = zap_bolt_seed;
  float wrinkle_amp = zap_wrinkle_amp, curve_amp = zap_curve_amp, phase_length = zap_phase_length;
  float wrinkle_growth = zap_wrinkle_growth, curve_extent = zap_curve_extent;
  float width_vary = zap_width_vary, width_vary_scale = zap_width_vary_scale;
  float branchiness = zap_branchiness, branchiness_per_length = zap_branchiness_per_length;
  float branch_angle = zap_branch_angle, branch_length = zap_branch_length;
  float bolt_width = zap_bolt_width, start_frac = zap_start_frac, end_frac = zap_end_frac;
  float end_pointiness = zap_end_pointiness;
  float half_frame_width = grid_half_frame_width, tele_lens_width = grid_tele_lens_width;
  float center_x = grid_center_x, center_y = grid_center_y;
  float bolt_length = surface_bolt_length, vary_length = surface_bolt_vary_length;
  float vary_spacing = surface_bolt_vary_spacing, point_phase = surface_point_phase;
  void restore() const {
    total_points = total_points_;
    max_total_points = max_total_points_;
    zap_seed = seed;
    zap_bolt_seed = bolt_seed;
    zap_wrinkle_amp = wrinkle_amp;
    zap_curve_amp = curve_amp;
    zap_phase_length = phase_length;
    zap_wrinkle_growth = wrinkle_growth;
    zap_curve_extent = curve_extent;
    zap_width_vary = width_vary;
    zap_width_vary_scale = width_vary_scale;
    zap_branchiness = branchiness;
    zap_branchiness_per_length = branchiness_per_length;
    zap_branch_angle = branch_angle;
    zap_branch_length = branch_length;
    zap_bolt_width = bolt_width;
    zap_start_frac = start_frac;
    zap_end_frac = end_frac;
    zap_end_pointiness = end_pointiness;
    grid_half_frame_width = half_frame_width;
    grid_tele_lens_width = tele_lens_width;
    grid_center_x = center_x;
    grid_center_y = center_y;
    surface_bolt_length = bolt_length;
    surface_bolt_vary_length = vary_length;
    surface_bolt_vary_spacing = vary_spacing;
    surface_point_phase = point_phase;
  }
};

class LightningTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_threads(1); }
  // Every test starts from the settings and point budget the routines had
  // before it, whatever bolts it grew.
  void TearDown() override { settings_.restore(); }
  LightningSettings settings_;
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
