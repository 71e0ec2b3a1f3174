// Rendering effect nodes through the host stand-in: whole frames, bands,
// several nodes in turn, failures and the exec's bookkeeping.
#include <gtest/gtest.h>

#include "evaluator/idle_list.h"
#include "evaluator/render_context.h"
#include "host/tests/effect_node_fixtures.h"
#include "host/tests/host_globals_scope.h"
#include "language/config.h"
#include "language/driver.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "platform/threads.h"
#include "runtime/abort.h"
#include "runtime/testing/alone.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::Rendered;
using hostb::TestEffectNode;

namespace {

const char *kGain = "(def_effect Gain (Source) (rgba_ok) amount=0.5 dest=(* Source amount))";

// A source image whose samples vary with x, y and the slot.
int ramp(int x, int y, int s) { return (x * 7 + y * 13 + s * 50) % 256; }

// The members are built before SetUp runs, so start_plugin finds the scratch configuration
// directory. Calling it before every test is fine, as start-up builds the plug-in object only
// once.
class RenderExecTest : public ::testing::Test {
 protected:
  void SetUp() override { hostb::start_plugin(); }
  hosttest::HostGlobalsScope globals;  // the run level some tests set
  vztest::ScratchConfigDir config;
};

TEST_F(RenderExecTest, GainHalvesEverySampleOfTheWholeFrame) {
  NodeType type("Q_HbGain", {kGain});
  ReadNode *reader = new ReadNode(16, 12, 0xf, ramp);
  reader->setParent(NRiNode::getRoot());
  TestEffectNode *node = new TestEffectNode(type.info);
  node->setParent(NRiNode::getRoot());
  node->getInput(0u)->connect(reader->out);
  Rendered r = hostb::render(node->output_plug);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.active, 0xf);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 16; x++)
      for (int s = 0; s < 4; s++) {
        int v = ramp(x, y, s);
        int got = hostb::sample(r, 16, x, y, s);
        // Half of an odd sample has no exact byte: ramp(1, 0, 0) is 7, and half of it is 3.5. The
        // tolerance of 1 accepts rounding either way.
        EXPECT_NEAR(got, v / 2.0, 1.0) << x << "," << y << " slot " << s;
      }
  delete node;
  delete reader;
}

}  // namespace

namespace {

// Builds a Gain node fed by a ramp reader, both under the root.
struct GainSetup {
  // Members are destroyed after the destructor's body has run, so the type's record outlives the
  // node that was built from it.
  NodeType type{"Q_HbGain", {kGain}};
  ReadNode *reader;
  TestEffectNode *node;
  // The default size of 23 by 17 is odd in both directions, so most band heights leave a shorter
  // band at the end.
  explicit GainSetup(int w = 23, int h = 17) {
    reader = new ReadNode(w, h, 0xf, ramp);
    node = new TestEffectNode(type.info);
    node->getInput(0u)->connect(reader->out);
  }
  ~GainSetup() {
    // The node goes first because its input is still connected to the reader's plug.
    delete node;
    delete reader;
  }
};

TEST_F(RenderExecTest, OneTileAndManyTilesGiveTheSameBytesAtEveryThreadCount) {
  GainSetup s;
  nri_set_thread_count(1);
  Rendered whole = hostb::render(s.node->output_plug);
  ASSERT_TRUE(whole.ok);
  for (int threads : {1, 2, 3, 8}) {
    nri_set_thread_count(threads);
    // Of these heights only 1 divides the 17 rows. The others end with a short band: 1 row for 2,
    // 2 rows for 5, 3 rows for 7 and 1 row for 16.
    for (int band : {1, 2, 5, 7, 16}) {
      for (bool descending : {false, true}) {
        Rendered r = hostb::render(s.node->output_plug, band, NRiIRect::nullIRect, 1, descending);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pixels, whole.pixels) << threads << " threads, bands of " << band << (descending ? " top first" : "");
      }
    }
  }
}

TEST_F(RenderExecTest, RegionOfInterestRendersOnlyThatPart) {
  GainSetup s;
  Rendered whole = hostb::render(s.node->output_plug);
  // x2 and y2 are exclusive, so the region is 12 wide and 9 high. Its first pixel, (3, 4), is
  // pixel 0 of the part and pixel 4 * 23 + 3 = 95 of the whole frame, which is why the two indices
  // below use different row lengths.
  NRiIRect roi(3, 4, 15, 13);
  Rendered part = hostb::render(s.node->output_plug, 4, roi);
  ASSERT_TRUE(part.ok);
  for (int y = roi.y1; y < roi.y2; y++)
    for (int x = roi.x1; x < roi.x2; x++)
      for (int c = 0; c < 4; c++)
        EXPECT_EQ(part.pixels[((size_t)(y - roi.y1) * roi.width() + (x - roi.x1)) * 4 + c],
                  whole.pixels[((size_t)y * 23 + x) * 4 + c]);
}

// Drives two nodes' execs tile by tile, alternating between them.
void render_alternately(NRiIPlug *a, NRiIPlug *b, int band, std::vector<unsigned char> *pa,
                        std::vector<unsigned char> *pb) {
  NRiIPlug *outs[2] = {a, b};
  std::vector<unsigned char> *bufs[2] = {pa, pb};
  // The roi plugs keep bare pointers to these rectangles, so the array has to live as long as both
  // execs.
  NRiIRect rois[2];
  for (int k = 0; k < 2; k++) {
    NRiIPlug *o = outs[k];
    o->time()->set(1.0f);
    o->cacheId()->asString();
    int w = o->width()->asInt(), h = o->height()->asInt();
    rois[k] = NRiIRect(0, 0, w, h);
    o->requested()->set(o->active()->asInt() & 0xf);
    o->roi()->set(static_cast<void *>(&rois[k]));
    bufs[k]->assign((size_t)w * h * 4, 0);
    // Both execs are opened before the first tile is drawn. Only then is each node rendering while
    // the other one's exec is still under way.
    o->getOwner()->bgnExec();
  }
  // The height of the first node drives the loop for both, so the two images must be equally high.
  int h = rois[0].height();
  for (int y0 = 0; y0 < h; y0 += band) {
    for (int k = 0; k < 2; k++) {
      NRiIBuf ibuf;
      int w = rois[k].width();
      // Each band is written straight into its place in the full frame: for y0 = 3 and a width of
      // 23 the offset is 3 * 23 * 4 = 276 bytes.
      ibuf.pixels = bufs[k]->data() + (size_t)y0 * w * 4;
      ibuf.firstRow = y0;
      // The last band may be shorter. With 17 rows in bands of 3 it starts at row 15 and has 2
      // rows.
      ibuf.rows = std::min(band, h - y0);
      outs[k]->buffer()->set(static_cast<void *>(&ibuf));
      // The plug is unset before it is read so that this band is computed and not answered with
      // the result of the one before.
      outs[k]->pixels()->unset();
      EXPECT_NE(outs[k]->pixels()->asPtr(), nullptr);
    }
  }
  for (int k = 0; k < 2; k++) {
    outs[k]->getOwner()->endExec();
    // The plugs still hold addresses of local variables, which end with this function, so they are
    // cleared first.
    outs[k]->buffer()->set(nullptr);
    outs[k]->roi()->set(nullptr);
  }
}

TEST_F(RenderExecTest, TwoNodesRenderingAlternatelyEachGiveWhatTheyGiveAlone) {
  GainSetup a;
  GainSetup b;
  // The two nodes must differ, here 0.25 against the default 0.5. If both gave the same pixels,
  // state leaking from one to the other would not show, which is why the difference is asserted
  // before the mixed run.
  b.node->getPlug("amount")->set(0.25f);
  Rendered ra = hostb::render(a.node->output_plug);
  Rendered rb = hostb::render(b.node->output_plug);
  ASSERT_TRUE(ra.ok && rb.ok);
  ASSERT_NE(ra.pixels, rb.pixels);
  std::vector<unsigned char> pa, pb;
  render_alternately(a.node->output_plug, b.node->output_plug, 3, &pa, &pb);
  EXPECT_EQ(pa, ra.pixels);
  EXPECT_EQ(pb, rb.pixels);
}

TEST_F(RenderExecTest, FailedInputFillAnswersNoPixelsAndTheNextExecRenders) {
  GainSetup s;
  s.reader->fail = true;
  EXPECT_FALSE(hostb::render(s.node->output_plug, 5).ok);
  EXPECT_EQ(s.node->fillInputBuffers(), -1);
  // The same node is used again without being rebuilt, so a failure must not stay behind in it
  // once the exec is over.
  s.reader->fail = false;
  EXPECT_TRUE(hostb::render(s.node->output_plug, 5).ok);
}

TEST_F(RenderExecTest, InputRowsAreFetchedOnlyForTheTile) {
  GainSetup s(10, 12);
  s.reader->fills.clear();
  ASSERT_TRUE(hostb::render(s.node->output_plug, 5).ok);
  // Each pair is a first row and a number of rows. Twelve rows in bands of 5 give 0 to 4, 5 to 9
  // and 10 to 11, and nothing is fetched twice.
  std::vector<std::pair<int, int>> expected = {{0, 5}, {5, 5}, {10, 2}};
  EXPECT_EQ(s.reader->fills, expected);
}

// Render-driver services that fail in chosen ways.
driver_services original_services;
int pixel_loop_calls = 0;
// It passes the call on to original_services, so the services in use must be saved there before
// this function is installed.
void counting_pixel_loop(node *root, driver_line_out_fun out, int cache, int build) {
  pixel_loop_calls++;
  original_services.eval_node_tree_pixel_loop(root, out, cache, build);
}
void aborting_pixel_loop(node *, driver_line_out_fun, int, int) { abort_to_top_level_cxx(1); }
int no_descriptors() { return 0; }

TEST_F(RenderExecTest, FailedStartStepSkipsEveryTileOfTheExec) {
  GainSetup s;
  original_services = driver_svc;
  // The whole table is copied and only the chosen entries are replaced, so the other services go
  // on working.
  driver_services failing = driver_svc;
  failing.render_descriptors_present_p = no_descriptors;
  failing.eval_node_tree_pixel_loop = counting_pixel_loop;
  install_driver_services(failing);
  vztest::ErrorCapture errors;
  pixel_loop_calls = 0;
  Rendered r = hostb::render(s.node->output_plug, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(errors.has(9, "Error performing effect (part 1)."));
  // The frame has several bands of 4 rows, but once the start step has failed the pixel loop must
  // not run for any of them.
  EXPECT_EQ(pixel_loop_calls, 0);
  EXPECT_FALSE(s.node->exec_active);
  // The next exec starts afresh.
  install_driver_services(original_services);
  EXPECT_TRUE(hostb::render(s.node->output_plug, 4).ok);
}

TEST_F(RenderExecTest, AbortInTheOutputStepAnswersNoPixelsWithoutEscaping) {
  GainSetup s;
  original_services = driver_svc;
  driver_services failing = driver_svc;
  failing.eval_node_tree_pixel_loop = aborting_pixel_loop;
  install_driver_services(failing);
  Rendered r;
  // The abort is thrown from deep inside the evaluation. It has to be turned into a missing pixel
  // result before it reaches the host, which only sees ok as false.
  EXPECT_NO_THROW(r = hostb::render(s.node->output_plug, 4));
  EXPECT_FALSE(r.ok);
  install_driver_services(original_services);
  EXPECT_TRUE(hostb::render(s.node->output_plug, 4).ok);
}

TEST_F(RenderExecTest, FirstTileTrimsIdleTempImagesAboveTheThreshold) {
  // The threshold of 32768 KB is 32 MB, so the 40 MB held below are enough to start the trimming.
  ASSERT_EQ(temp_mem_threshold_kbytes, 32768);
  // Another idle instance holding 40 MB of ordinary temp planes.
  genotype *g = new_genotype(0);
  g->max_image_index = 20;
  Globals other;
  init_globals_members(&other);
  tb_list_enqueue(&the_tb_free_list, tb_list_new_elt(g, &other, 1024, 1024));
  ASSERT_EQ(the_tb_free_list.total_bytes, 40 * 1024 * 1024);
  GainSetup s;
  ASSERT_TRUE(hostb::render(s.node->output_plug).ok);
  // The entry itself must still be in the list. Only its planes are released, which the temp_bytes
  // of 0 shows.
  tb_list_elt *e = tb_list_find_globals(&the_tb_free_list, &other);
  ASSERT_NE(e, nullptr);  // the ordinary planes were enough
  EXPECT_EQ(e->temp_bytes, 0);
  // The list refers to the local "other" by its address, so the entry must leave the list before
  // the function ends.
  tb_list_find_and_delete_globals(&the_tb_free_list, &other);
  free_genotype(g);
}

TEST_F(RenderExecTest, DiagnosticLogIsWrittenAfterTheFirstExecWithTheUserInterface) {
  if (!vztest::in_new_process()) return;  // the first exec is once per process
  // The run level is read when the exec takes place, so it is set before the render.
  NRiGlobals::ref("sys.runLevel", NRiId::Int, 1)->set(1);
  GainSetup s;
  ASSERT_TRUE(hostb::render(s.node->output_plug).ok);
  EXPECT_TRUE(config.read_file("q_log.text").has_value());
}

TEST_F(RenderExecTest, DiagnosticLogIsNeverWrittenWithoutTheUserInterface) {
  NRiGlobals::ref("sys.runLevel", NRiId::Int, 1)->set(0);
  GainSetup s;
  ASSERT_TRUE(hostb::render(s.node->output_plug).ok);
  // The second render makes sure that the log is not merely put off until a later exec.
  ASSERT_TRUE(hostb::render(s.node->output_plug).ok);
  EXPECT_FALSE(config.read_file("q_log.text").has_value());
}

TEST_F(RenderExecTest, ANewFrameInsideAnExecGetsItsOwnSetUp) {
  GainSetup s;
  NRiIPlug *out = s.node->output_plug;
  Rendered first = hostb::render(out, 0, NRiIRect::nullIRect, 1);
  ASSERT_TRUE(first.ok);
  // The exec stays open while the time changes between tiles.
  NRiIRect roi(0, 0, 23, 17);
  out->requested()->set(0xf);
  out->roi()->set(static_cast<void *>(&roi));
  std::vector<unsigned char> buf((size_t)23 * 17 * 4);
  s.node->bgnExec();
  // Both frames are drawn between one bgnExec and one endExec. The set-up must therefore follow
  // the time of the tile, not just the start of the exec, and frame_number and last_prefill_time
  // have to move from 1 to 2.
  for (int frame : {1, 2}) {
    out->time()->set((float)frame);
    NRiIBuf ibuf;
    ibuf.pixels = buf.data();
    ibuf.firstRow = 0;
    ibuf.rows = 17;
    out->buffer()->set(static_cast<void *>(&ibuf));
    out->pixels()->unset();
    ASSERT_NE(out->pixels()->asPtr(), nullptr);
    EXPECT_FLOAT_EQ(frame_number, (float)frame);
    EXPECT_FLOAT_EQ(s.node->last_prefill_time, (float)frame);
  }
  s.node->endExec();
  out->buffer()->set(nullptr);
  out->roi()->set(nullptr);
  // The buffer now holds frame 2, drawn over frame 1. It equals the first render because neither
  // the ramp nor the amount depends on the time.
  EXPECT_EQ(buf, first.pixels);
}

}  // namespace
