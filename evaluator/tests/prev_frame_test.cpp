// Previous-frame planes: sizing and plane counts, initialisation once from
// black or from the argument, stored lines round-tripping with saturation,
// partial spans, and lines that must stay inside the allocated planes.
#include "evaluator/prev_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "evaluator/tests/image_node_fixtures.h"
#include "language/temp_bind.h"
#include "runtime/testing/testing.h"

using e2test::abort_code;
using e2test::make_fun;
using e2test::test_genotype;

namespace {

// Shared setup for the tests below. They use the default temp raster of 8 x 6 samples unless they
// call set_size, so a plane normally holds 48 samples in rows of 8.
class PrevFrameTest : public e2test::render_state_test {
 protected:
  void SetUp() override {
    e2test::render_state_test::SetUp();
    prev = state_.prev_dest;
  }
  // A get_prev_dest node (index 0) of elnum elements reading argument node 1.
  struct feedback {
    // Declared before t so that it is built first and destroyed last, since t is handed its
    // address.
    fun_info f = make_fun("get_prev_dest", 1, 0x10);
    test_genotype t{2};
    explicit feedback(int elnum, bool black = true) {
      f.image_fun_p = 1;
      f.get_prev_dest_p = 1;
      t.function(0, &f, elnum, {1}, nullptr, "prev");
      t.at(0)->image_fun = get_prev_dest_x;
      test_genotype::planes(t.at(0), elnum, 0);
      // The argument is either a black constant or an image input. The initialisation reads it, so
      // this choice decides what the first frame holds.
      if (black)
        t.constant(1, 3, 0, 0, 0, 4096);
      else
        t.input(1, VAR_IMAGE1, elnum);
      t.link();
    }
    node *n() { return t.at(0); }
  };
  // Copies one row out of a plane. Rows lie temp_width samples apart, not allocated_width, and the
  // width is read at call time, so a set_size between a store and this call changes which samples
  // come back.
  std::vector<int16_t> row(int plane, int y) {
    const int16_t *p = prev->planes[plane] + y * temp_width;
    return std::vector<int16_t>(p, p + temp_width);
  }
  prev_dest_info *prev = nullptr;
};

TEST_F(PrevFrameTest, PlaneCountsAndSize) {
  // Fewer than three elements still get three planes; four get a fourth. All cases share one prev,
  // so the last one also goes from three planes to four.
  struct {
    int elnum, planes;
  } cases[] = {{1, 3}, {2, 3}, {3, 3}, {4, 4}};
  // Each axis takes the larger of the two rasters: width max(10, 8) = 10 and height max(4, 6) = 6.
  // The size in bytes is then 10 * 6 samples of 2 bytes, 120.
  dest_raster_info->width = 10;  // wider than the temp raster, lower
  dest_raster_info->height = 4;
  for (const auto &c : cases) {
    feedback fb(c.elnum);
    maybe_assign_node_prev_dest_images(fb.n());
    EXPECT_EQ(prev->n_planes, c.planes) << c.elnum;
    EXPECT_EQ(prev->allocated_width, 10);
    EXPECT_EQ(prev->allocated_height, 6);
    EXPECT_EQ(prev->wanted_width, 10);
    EXPECT_EQ(prev->wanted_height, 6);
    EXPECT_EQ(prev_dest_image_size(), 10 * 6 * 2);
    for (int i = 0; i < c.planes; i++) {
      ASSERT_NE(prev->planes[i], nullptr);
      // The node's images are the planes themselves, not copies, so whatever is stored in a plane
      // is what the node reads.
      EXPECT_EQ(fb.n()->images[i], prev->planes[i]);
      prev->planes[i][10 * 6 - 1] = 0;  // the whole size is there
    }
  }
}

TEST_F(PrevFrameTest, BindingGivesFeedbackNodesThePreviousFramePlanes) {
  feedback fb(3);
  maybe_reassign_genotype_temp_images(fb.t.get(), 1, 0);
  EXPECT_EQ(fb.n()->images[0], prev->planes[0]);
  EXPECT_EQ(fb.n()->images[2], prev->planes[2]);
  EXPECT_EQ(state_.temp_image_array[0], nullptr);  // no temp plane was made for it
}

TEST_F(PrevFrameTest, FirstRenderReadsBlackLaterRendersTheStoredOutput) {
  feedback fb(3);
  maybe_assign_node_prev_dest_images(fb.n());
  // Fills the planes with a value that is not black, so the zeros checked below can only come from
  // the initialisation.
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 8 * 6; k++) prev->planes[i][k] = 99;  // whatever memory held
  get_prev_dest_x(fb.n());
  EXPECT_EQ(prev->valid, 1);
  for (int i = 0; i < 3; i++)
    for (int y = 0; y < 6; y++) EXPECT_EQ(row(i, y), std::vector<int16_t>(8, 0));

  // The output tile stores a frame; the next render reads it unchanged.
  int32_t r[8], g[8], b[8];
  for (int k = 0; k < 8; k++) {
    r[k] = k * 100;
    g[k] = -k;
    b[k] = 4096;
  }
  int32_t *lines[4] = {r, g, b, nullptr};
  // Stores all six rows at full width. The element count of 3 keeps the null fourth line from
  // being used.
  for (int y = 0; y < 6; y++) set_prev_dest_images_line(lines, 0, 8, y, 3);
  // Same size and plane count as before, so the planes stay valid and get_prev_dest_x must not
  // write the black argument over the stored frame.
  maybe_assign_node_prev_dest_images(fb.n());
  get_prev_dest_x(fb.n());
  EXPECT_EQ(row(0, 5), (std::vector<int16_t>{0, 100, 200, 300, 400, 500, 600, 700}));
  EXPECT_EQ(row(1, 0), (std::vector<int16_t>{0, -1, -2, -3, -4, -5, -6, -7}));
  EXPECT_EQ(row(2, 3), std::vector<int16_t>(8, 4096));
}

TEST_F(PrevFrameTest, GrowingReallocatesShrinkingKeepsThePlanesButReinitialises) {
  feedback fb(4);
  maybe_assign_node_prev_dest_images(fb.n());
  get_prev_dest_x(fb.n());
  ASSERT_EQ(prev->valid, 1);

  set_size(12, 9, 0, 0);
  // Counted after set_size, so allocations made by the resize itself are not taken for plane
  // allocations. Growing to 12 x 9 then adds exactly four, one for each plane.
  const int mallocs = hoststub_shake_malloc_calls();
  maybe_assign_node_prev_dest_images(fb.n());
  EXPECT_EQ(hoststub_shake_malloc_calls(), mallocs + 4);
  EXPECT_EQ(prev->valid, 0);
  EXPECT_EQ(prev->allocated_width, 12);
  EXPECT_EQ(prev->allocated_height, 9);
  get_prev_dest_x(fb.n());
  EXPECT_EQ(prev->valid, 1);

  // 6 x 5 fits in the 12 x 9 planes, so no memory is needed. The old contents were laid out in
  // rows of 12 and would be misread in rows of 6, which is why valid must drop to 0.
  set_size(6, 5, 0, 0);
  maybe_assign_node_prev_dest_images(fb.n());
  EXPECT_EQ(hoststub_shake_malloc_calls(), mallocs + 4);  // kept
  EXPECT_EQ(prev->valid, 0);                              // but initialised again
  EXPECT_EQ(prev->allocated_width, 12);
  EXPECT_EQ(prev->wanted_width, 6);
  EXPECT_EQ(prev->wanted_height, 5);

  // Another plane count reallocates.
  feedback rgb(3);
  maybe_assign_node_prev_dest_images(rgb.n());
  EXPECT_EQ(prev->n_planes, 3);
  EXPECT_EQ(hoststub_shake_malloc_calls(), mallocs + 7);
}

TEST_F(PrevFrameTest, StoredSamplesSaturateAtAboutTwo) {
  feedback fb(3);
  maybe_assign_node_prev_dest_images(fb.n());
  // With 4096 as one, the limit 8191 is just under two, and it is the same on both sides of zero.
  // The clamp has to come before narrowing to 16 bits: -40000 would otherwise wrap to 25536
  // instead of giving -8191.
  int32_t line[8] = {12288, -12288, 8191, -8191, 8192, 0, 4096, -40000};
  int32_t *lines[3] = {line, line, line};
  set_prev_dest_images_line(lines, 0, 8, 2, 3);
  EXPECT_EQ(row(1, 2), (std::vector<int16_t>{8191, -8191, 8191, -8191, 8191, 0, 4096, -8191}));
}

TEST_F(PrevFrameTest, PartialSpanClearsTheRestOfItsRow) {
  feedback fb(3);
  maybe_assign_node_prev_dest_images(fb.n());
  int32_t full[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t *lines[3] = {full, full, full};
  set_prev_dest_images_line(lines, 0, 8, 1, 3);
  EXPECT_EQ(row(0, 1), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Start 3, count 2: the line pointer addresses the first sample of the span, not column 0 of the
  // row. So full[0] and full[1] land in columns 3 and 4, and the other six columns are zeroed.
  set_prev_dest_images_line(lines, 3, 2, 1, 3);
  EXPECT_EQ(row(0, 1), (std::vector<int16_t>{0, 0, 0, 1, 2, 0, 0, 0}));
  set_prev_dest_images_line(lines, 0, 8, 1, 3);
  EXPECT_EQ(row(2, 1), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PrevFrameTest, FewerOutputElementsThanPlanesLeavesTheOtherPlanes) {
  feedback fb(3);
  maybe_assign_node_prev_dest_images(fb.n());
  // Initialises to black first, so that planes 1 and 2 have known contents to keep.
  get_prev_dest_x(fb.n());
  // A one-element output: only line 0 is a line; the others point at single
  // values.
  node out{};
  out.elnum = 1;
  set_node_lines_to_values(&out);
  std::vector<int32_t> grey(8, 2048);
  out.line[0] = grey.data();
  set_prev_dest_images_line(out.line, 0, 8, 4, out.elnum);
  EXPECT_EQ(row(0, 4), std::vector<int16_t>(8, 2048));
  EXPECT_EQ(row(1, 4), std::vector<int16_t>(8, 0));
  EXPECT_EQ(row(2, 4), std::vector<int16_t>(8, 0));
}

TEST_F(PrevFrameTest, LinesOutsideThePlanesAreNotStored) {
  feedback fb(3);
  maybe_assign_node_prev_dest_images(fb.n());
  get_prev_dest_x(fb.n());
  // Twenty samples, enough source for the longest span asked for below.
  std::vector<int32_t> line(20, 7);
  int32_t *lines[3] = {line.data(), line.data(), line.data()};
  set_prev_dest_images_line(lines, 0, 8, 6, 3);   // one row below the planes
  set_prev_dest_images_line(lines, 0, 8, -1, 3);  // one row above
  for (int y = 0; y < 6; y++) EXPECT_EQ(row(0, y), std::vector<int16_t>(8, 0)) << y;
  // Columns -2 to 2 are asked for; only 0, 1 and 2 exist, so three samples are stored and the rest
  // of the row is cleared.
  set_prev_dest_images_line(lines, -2, 5, 0, 3);  // starts left of the row
  EXPECT_EQ(row(0, 0), (std::vector<int16_t>{7, 7, 7, 0, 0, 0, 0, 0}));
  set_prev_dest_images_line(lines, 5, 20, 1, 3);  // runs past its end
  EXPECT_EQ(row(0, 1), (std::vector<int16_t>{0, 0, 0, 0, 0, 7, 7, 7}));
  // The temp raster grew before the planes were sized again: rows are 16
  // samples apart now and only the first three of them fit the 8 x 6 planes.
  set_size(16, 6, 0, 0);
  // A copy of all 8 * 6 samples, because the stores write into the planes in place. Row 3 at the
  // new spacing starts at 3 * 16 = 48, just past the end, while row 2 covers 32 to 47 and just
  // fits.
  std::vector<int16_t> before(prev->planes[0], prev->planes[0] + 48);
  set_prev_dest_images_line(lines, 0, 16, 3, 3);  // samples 48..63: past the planes
  EXPECT_EQ(std::vector<int16_t>(prev->planes[0], prev->planes[0] + 48), before);
  set_prev_dest_images_line(lines, 0, 16, 2, 3);  // samples 32..47
  EXPECT_EQ(std::vector<int16_t>(prev->planes[0] + 32, prev->planes[0] + 48),
            std::vector<int16_t>(16, 7));
}

// The argument's planes are valid: the initialisation copies them.
TEST_F(PrevFrameTest, InitialisedFromTheArgumentsCachedPlanes) {
  feedback fb(3, false);
  node *arg = fb.t.at(1);
  test_genotype::planes(arg, 3, 0);
  for (int e = 0; e < 3; e++) {
    arg->images[e] = get_temp_image_array_i(nullptr, e, 0);
    // Each plane gets its own value, 1, 11 and 21, so a copy from the wrong plane would show.
    for (int i = 0; i < temp_pixel_count; i++) arg->images[e][i] = static_cast<int16_t>(10 * e + 1);
  }
  // Marks the argument's planes as holding its result, which lets the initialisation copy them
  // instead of evaluating the argument.
  arg->flags |= NODE_IMAGES_VALID;
  maybe_assign_node_prev_dest_images(fb.n());
  get_prev_dest_x(fb.n());
  EXPECT_EQ(prev->valid, 1);
  EXPECT_EQ(row(0, 5), std::vector<int16_t>(8, 1));
  EXPECT_EQ(row(2, 0), std::vector<int16_t>(8, 21));
}

// Stands in for the image converter: it writes no samples and only requests an abort, so the
// request arrives while the argument is being read.
void converter_seeing_an_abort(int32_t, int32_t, Q_RasterInfo *, int16_t **, int32_t) {
  e2test::request_user_abort();
}

TEST_F(PrevFrameTest, InitialisationCutShortByAnAbortStaysInvalid) {
  // The hook is global, so it is cleared at the end of the test. The check before that is an
  // EXPECT, which does not return early and so cannot skip the reset.
  native_image_to_fix_images_hook = converter_seeing_an_abort;
  feedback fb(3, false);
  maybe_assign_node_prev_dest_images(fb.n());
  get_prev_dest_x(fb.n());
  // Planes left partly filled must not count as a previous frame; with valid still 0, they are not
  // taken for one.
  EXPECT_EQ(prev->valid, 0);
  native_image_to_fix_images_hook = nullptr;
}

TEST_F(PrevFrameTest, NoCurrentRecord) {
  feedback fb(3);
  // Without a current record the two entry points differ: assigning planes reports error 8 and
  // aborts with code 1, while storing a line returns quietly.
  current_globals = nullptr;
  vztest::ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { maybe_assign_node_prev_dest_images(fb.n()); }), 1);
  EXPECT_TRUE(errors.has(8, "maybe_assign_node_prev_dest_images: no render state is current."));
  int32_t line[8] = {};
  int32_t *lines[3] = {line, line, line};
  set_prev_dest_images_line(lines, 0, 8, 0, 3);  // nothing to store into
  // Put back before the test ends, so that the fixture's teardown finds the record current again.
  current_globals = &state_;
}

}  // namespace
