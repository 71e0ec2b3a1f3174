// The image node function frame: the plane check, the per-pixel loop over
// the whole temp image (its line function, restored fun_ptr and crop
// setting), distance units, field extraction and the monochrome image.
#include "evaluator/image_node_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "evaluator/pixel_loop.h"
#include "evaluator/tests/image_node_fixtures.h"
#include "platform/threads.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

using e2test::abort_code;
using e2test::make_fun;
using e2test::test_genotype;

namespace {

class ImageNodeFrameTest : public e2test::render_state_test,
                           public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    e2test::render_state_test::SetUp();
    nri_set_thread_count(GetParam());
    mp_init();
    *render_info = Q_RenderInfo{};
    render_info->downsample = 1;
    render_info->pix_scale = 1.0;
    render_info->full_x1 = temp_width - 1;
    render_info->full_y1 = temp_height - 1;
  }
  vztest::ScratchConfigDir config_;
};

TEST_P(ImageNodeFrameTest, ImageCountCheck) {
  node n{};
  n.name = const_cast<char *>("blur3");
  int16_t a[4], b[4];
  n.image_count = 2;
  n.images[0] = a;
  n.images[1] = b;
  {
    vztest::ErrorCapture errors;
    EXPECT_EQ(abort_code([&] { check_node_image_count(&n, 3); }), 1);
    EXPECT_EQ(errors.texts(),
              std::vector<std::string>{"node blur3 has image_count 2, expected 3."});
  }
  EXPECT_EQ(abort_code([&] { check_node_image_count(&n, 2); }), 0);
  n.images[1] = nullptr;
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { check_node_image_count(&n, 2); }), 1);
  EXPECT_TRUE(errors.has(8, "node blur3 has NULL image 1."));
}

// The per-pixel line function of a 2-element node: writes 3 x its argument
// into plane 0 and the row number into plane 1, then advances image_pos.
void triple_line(node *n) {
  const auto *vars = static_cast<const expression_var_lines *>(n->expr_vars);
  for (int k = 0; k < n_pixels; k++) {
    n->images[0][n->image_pos + k] = static_cast<int16_t>(3 * n->arg_lines[0][0][k]);
    n->images[1][n->image_pos + k] = static_cast<int16_t>(vars->line_number);
  }
  n->image_pos += n_pixels;
}
// The argument: its column in the line.
void column_kernel(node *n) {
  for (int k = 0; k < n_pixels; k++) n->line[0][k] = k;
}
void should_not_run(node *) { ADD_FAILURE() << "the node's own kernel ran"; }

TEST_P(ImageNodeFrameTest, PixelsLoopFillsTheNodesPlanes) {
  fun_info f = make_fun("ripple", 1, 0x10), col = make_fun("col", 0);
  f.image_fun_p = 1;
  test_genotype t(2);
  t.function(0, &f, 2, {1}, should_not_run, "ripple");
  t.function(1, &col, 1, {}, column_kernel, "col");
  test_genotype::planes(t.at(0), 2, 0);
  t.link();
  for (int e = 0; e < 2; e++) t.at(0)->images[e] = get_temp_image_array_i(nullptr, e, 0);
  crop_to_render_rect_p = 0;
  rendering_to_dest_p = 1;  // left set by a caller: the planes are filled all the same
  image_process_pixels_loop(t.at(0), nullptr, triple_line, nullptr, nullptr);
  EXPECT_EQ(rendering_to_dest_p, 1);
  rendering_to_dest_p = 0;
  for (int y = 0; y < temp_height; y++)
    for (int x = 0; x < temp_width; x++) {
      ASSERT_EQ(t.at(0)->images[0][y * temp_width + x], 3 * x);
      ASSERT_EQ(t.at(0)->images[1][y * temp_width + x], y);
    }
  EXPECT_EQ(t.at(0)->fun_ptr, should_not_run);
  EXPECT_EQ(crop_to_render_rect_p, 0);
}

TEST_P(ImageNodeFrameTest, PixelsLoopWithoutAFunctionForTheElementCount) {
  node n{};
  n.name = const_cast<char *>("ripple");
  n.elnum = 2;
  n.fun_ptr = should_not_run;
  crop_to_render_rect_p = 0;
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] {
              image_process_pixels_loop(&n, triple_line, nullptr, triple_line, triple_line);
            }),
            1);
  EXPECT_EQ(errors.texts(),
            std::vector<std::string>{"image_process_pixels_loop: no fun for elnum 2."});
  EXPECT_EQ(n.fun_ptr, should_not_run);
  EXPECT_EQ(crop_to_render_rect_p, 0);
}

void throwing_line(node *) { abort_to_top_level_cxx(1); }

TEST_P(ImageNodeFrameTest, PixelsLoopPutsStateBackWhenAnAbortUnwinds) {
  fun_info f = make_fun("ripple", 0, 0x10);
  f.image_fun_p = 1;
  test_genotype t(1);
  t.function(0, &f, 1, {}, should_not_run, "ripple");
  t.at(0)->flags |= NODE_ENABLE_SKIP_PIXELS_P;
  test_genotype::planes(t.at(0), 1, 0);
  t.at(0)->images[0] = get_temp_image_array_i(nullptr, 0, 0);
  crop_to_render_rect_p = 0;
  render_info->crop_x1 = temp_width - 1;
  render_info->crop_y1 = temp_height - 1;
  EXPECT_EQ(abort_code([&] {
              image_process_pixels_loop(t.at(0), throwing_line, nullptr, nullptr, nullptr);
            }),
            1);
  EXPECT_EQ(t.at(0)->fun_ptr, should_not_run);
  EXPECT_EQ(crop_to_render_rect_p, 0);
}

TEST_P(ImageNodeFrameTest, FieldExtraction) {
  set_size(3, 5, 0, 0);
  auto make = [] {
    std::vector<int16_t> p(15);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 3; x++) p[y * 3 + x] = static_cast<int16_t>(100 * y + x);
    return p;
  };
  std::vector<int16_t> p = make();
  extract_field_image(p.data(), 0);  // odd rows rebuilt; the last row (4) is even
  EXPECT_EQ(p, (std::vector<int16_t>{0, 1, 2, 100, 101, 102, 200, 201, 202, 300, 301, 302, 400, 401,
                                     402}));
  p = make();
  for (int x = 0; x < 3; x++) p[3 + x] = p[9 + x] = -999;  // stale odd rows
  extract_field_image(p.data(), 0);
  EXPECT_EQ(p, (std::vector<int16_t>{0, 1, 2, 100, 101, 102, 200, 201, 202, 300, 301, 302, 400, 401,
                                     402}));
  p = make();
  for (int x = 0; x < 3; x++) p[x] = p[6 + x] = p[12 + x] = 7;  // even rows replaced
  p[3] = 10;
  p[9] = 31;
  extract_field_image(p.data(), 1);
  // Row 0 copies row 1, row 2 averages rows 1 and 3, row 4 copies row 3.
  EXPECT_EQ(p, (std::vector<int16_t>{10, 101, 102, 10, 101, 102, 20, 201, 202, 31, 301, 302, 31,
                                     301, 302}));
}

TEST_P(ImageNodeFrameTest, FieldExtractionOfOneRowAndBadFields) {
  set_size(4, 1, 0, 0);
  std::vector<int16_t> p{5, 6, 7, 8};
  extract_field_image(p.data(), 0);
  EXPECT_EQ(p, (std::vector<int16_t>{5, 6, 7, 8}));
  extract_field_image(p.data(), 1);
  EXPECT_EQ(p, (std::vector<int16_t>{5, 6, 7, 8}));
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { extract_field_image(p.data(), 2); }), 1);
  EXPECT_TRUE(errors.has(8, "extract_field_image: field 2 is not 0 or 1."));
}

TEST_P(ImageNodeFrameTest, MonochromeImage) {
  std::vector<int16_t> r{0, 4096, 1000, 4096, -4096, 32767}, g{0, 0, 1000, 4096, -4096, 32767},
      b{0, 0, 1000, 4096, -4096, 32767}, dst(6, -1);
  int16_t *rgb[3] = {r.data(), g.data(), b.data()};
  make_monochome_image(dst.data(), rgb, 6);
  EXPECT_EQ(dst, (std::vector<int16_t>{0, 1280, 1000, 4096, -4096, 32767}));
  // g weighs half, r and b a quarter each, and r - b an eighth of a half.
  std::vector<int16_t> r2{800}, g2{400}, b2{0}, d2{0};
  int16_t *rgb2[3] = {r2.data(), g2.data(), b2.data()};
  make_monochome_image(d2.data(), rgb2, 1);
  EXPECT_EQ(d2[0], (400 + 400 + 100) >> 1);
}

// Large enough for workers to take the rows and samples in several pieces,
// with counts no piece size divides.
TEST_P(ImageNodeFrameTest, TallFieldsAndLongMonochromeRunsCoverEveryItem) {
  set_size(3, 45, 0, 0);
  for (int field : {0, 1}) {
    std::vector<int16_t> p(3 * 45);
    for (int y = 0; y < 45; y++)
      for (int x = 0; x < 3; x++) p[y * 3 + x] = static_cast<int16_t>((y & 1) == field ? 100 * y + x : -999);
    extract_field_image(p.data(), field);
    for (int y = 0; y < 45; y++)
      for (int x = 0; x < 3; x++) {
        // Rows of the field keep their samples; every other row is the mean
        // of its neighbours, or a copy of its one neighbour at an edge.
        const int up = y > 0 ? y - 1 : y + 1, down = y < 44 ? y + 1 : y - 1;
        const int want = (y & 1) == field ? 100 * y + x : (100 * up + x + 100 * down + x) >> 1;
        ASSERT_EQ(p[y * 3 + x], want) << "field " << field << " at " << x << "," << y;
      }
  }
  const int n = 40000;
  std::vector<int16_t> r(n), g(n), b(n), dst(n, -1);
  for (int i = 0; i < n; i++)
    r[i] = static_cast<int16_t>(i % 8191), g[i] = static_cast<int16_t>(-(i % 4001)), b[i] = static_cast<int16_t>(i % 97);
  int16_t *rgb[3] = {r.data(), g.data(), b.data()};
  make_monochome_image(dst.data(), rgb, n);
  for (int i = 0; i < n; i++)
    ASSERT_EQ(dst[i], static_cast<int16_t>((g[i] + ((r[i] + b[i]) >> 1) + ((r[i] - b[i]) >> 3)) >> 1)) << i;
}

TEST_P(ImageNodeFrameTest, DistanceUnits) {
  frame_width = 720;
  EXPECT_EQ(fix_distance(4096), 720 * 4096 / 8);           // 1.0 is an eighth of the frame
  EXPECT_EQ(fix_distance(10 * 262144), 720 * 262144 / 8);  // capped at 64.0
  EXPECT_EQ(fix_distance(-4096), -720 * 4096 / 8);
  frame_width = 80000;
  EXPECT_EQ(fix_distance(262144), INT32_MAX);  // saturated, never wrapped
}

INSTANTIATE_TEST_SUITE_P(Workers, ImageNodeFrameTest, ::testing::Values(1, 3));

}  // namespace
