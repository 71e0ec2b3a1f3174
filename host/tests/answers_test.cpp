// The answers of an effect node to the host's questions: bounding box,
// active channels, bytes, cache id, each input's ROI and requested channels,
// and eval's handling of an abort.
#include <gtest/gtest.h>

#include "host/tests/effect_node_fixtures.h"
#include "language/globals.h"
#include "runtime/abort.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::TestEffectNode;

namespace {

int flat(int, int, int) { return 100; }

class AnswersTest : public ::testing::Test {
 protected:
  void SetUp() override { hostb::start_plugin(); }
  vztest::ScratchConfigDir config;
};

TEST_F(AnswersTest, EmptyOutputAnswersTheEmptyBoxWithoutAskingTheInputs) {
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  TestEffectNode node(type.info);
  ReadNode reader(8, 8, 0xf, flat);
  node.getInput(0u)->connect(reader.out);
  node.output_plug->width()->connect(nullptr);
  node.output_plug->height()->connect(nullptr);
  node.output_plug->width()->set(0);
  node.output_plug->height()->set(0);
  EXPECT_TRUE(node.output_plug->getDod().isNull());
}

TEST_F(AnswersTest, NodeWithoutInputsCoversTheWholeFrame) {
  NodeType type("Q_HbGen", {"(def_effect Gen () (generates_color) level=0.25 dest=(v3 level level level))"});
  TestEffectNode node(type.info);
  node.output_plug->width()->set(40);
  node.output_plug->height()->set(30);
  NRiIRect dod = node.output_plug->getDod();
  EXPECT_EQ(dod, NRiIRect(0, 0, 40, 30));
}

TEST_F(AnswersTest, PointwiseBoxIsTheInputsBox) {
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  TestEffectNode node(type.info);
  ReadNode reader(20, 10, 0xf, flat);
  reader.box = NRiIRect(2, 3, 12, 9);
  node.getInput(0u)->connect(reader.out);
  EXPECT_EQ(node.output_plug->getDod(), NRiIRect(2, 3, 12, 9));
  EXPECT_EQ(node.output_plug->active()->asInt(), 0xf);
  EXPECT_EQ(node.output_plug->bytes()->asInt(), 1);
}

TEST_F(AnswersTest, CacheIdTextNamesClassPopupSizeInputsAndValues) {
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  TestEffectNode node(type.info);
  ReadNode reader(16, 12, 0xf, flat, "X");
  node.getInput(0u)->connect(reader.out);
  EXPECT_STREQ(node.output_plug->cacheId()->asString().c_str(), "Q_HbGain(0, 16, 12, X, 0.5, )");
}

// A variant without its middle optional input: Source and Mask without
// Background. Mask is the genotype's second input, so its region of interest
// comes from the need rect of input slot 1, not of table index 2.
TEST_F(AnswersTest, MiddleOptionalInputAbsentNarrowsTheLastInputBySlot) {
  NodeType type("Q_HbSoft", {
                                "(def_effect Soft (Source Background Mask) dest=(+ Source (* Background (blur Mask 0.25 0 1 0))))",
                                "(def_effect Soft (Source Mask) dest=(* Source (blur Mask 0.25 0 1 0)))",
                            });
  TestEffectNode node(type.info);
  ASSERT_EQ(node.getNbInputs(), 3);
  ReadNode source(64, 48, 0xf, flat, "S");
  ReadNode mask(64, 48, 0xf, flat, "M");
  node.getInput(0u)->connect(source.out);
  node.getInput(2u)->connect(mask.out);
  NRiIRect roi(20, 20, 30, 30);
  node.output_plug->roi()->set(static_cast<void *>(&roi));
  node.output_plug->requested()->set(0xf);
  node.output_plug->cacheId()->asString();
  // The variant for Source and Mask is selected.
  ASSERT_NE(node.globals->effect_genotype, nullptr);
  EXPECT_EQ(node.globals->effect_genotype->n_inputs, 2);
  NRiIRect mask_roi = node.getInput(2u)->getRoi();
  ASSERT_FALSE(mask_roi.isNull());
  // Grown by the blur's reach around the output's region.
  EXPECT_LT(mask_roi.x1, 20);
  EXPECT_LT(mask_roi.y1, 20);
  EXPECT_GT(mask_roi.x2, 30);
  EXPECT_GT(mask_roi.y2, 30);
  EXPECT_EQ(mask_roi.x1 + mask_roi.x2, 50);  // symmetric
  EXPECT_EQ(node.fetch_mode, 2);
  // The absent input is asked for nothing.
  EXPECT_TRUE(node.getInput(1u)->getRoi().isNull());
  NRiIRect source_roi = node.getInput(0u)->getRoi();
  EXPECT_FALSE(source_roi.isNull());
}

struct MaskCase {
  const char *inputs;  // the definition's input list
  int input;
  int available;
  int requested;
  int expected;
};

void PrintTo(const MaskCase &c, std::ostream *os) {
  *os << "(" << c.inputs << ") input " << c.input << " a=" << c.available << " q=" << c.requested;
}

class ChannelMaskTest : public AnswersTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ChannelMaskTest, RequestedChannelsOfAnInput) {
  const MaskCase &c = GetParam();
  std::string text = std::string("(def_effect M (") + c.inputs + ") dest=Source)";
  NodeType type("Q_HbMask", {text.c_str()});
  TestEffectNode node(type.info);
  EXPECT_EQ(node.get_input_channel_mask(c.input, c.available, c.requested), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Names, ChannelMaskTest,
                         ::testing::Values(
                             // A mask with alpha gives alpha; a luminance mask gives its one channel.
                             MaskCase{"Source Mask", 1, 0xf, 0xf, 0x1}, MaskCase{"Source Mask", 1, 0x4, 0xf, 0x4},
                             // Requested green alone does not widen; red or blue widen to all colours.
                             MaskCase{"Source Other", 0, 0xf, 0x4, 0x4}, MaskCase{"Source Other", 0, 0xf, 0x8, 0xe},
                             MaskCase{"Source Other", 0, 0xf, 0x2, 0xe},
                             // "ToObject" takes its full colour only when it is not input 0.
                             MaskCase{"Source ToObject", 1, 0xf, 0x1, 0xe}, MaskCase{"ToObject Source", 0, 0xf, 0x1, 0x1},
                             // Only depth available: nothing.
                             MaskCase{"Source Other", 0, 0x10, 0xf, 0}));

// An input that aborts while it answers: the node's eval answers 0, nothing
// escapes, and the current render state is the one found on entry.
class AbortingReader : public ReadNode {
 public:
  AbortingReader() : ReadNode(8, 8, 0xf, flat) { out->cacheId()->setFlag(NRiPlug::kEvaluated, 1, 1); }
  int eval(NRiPlug *plug) override {
    if (plug == out->cacheId()) abort_to_top_level_cxx(1);
    return ReadNode::eval(plug);
  }
};

TEST_F(AnswersTest, AbortWhileAnsweringGivesZeroAndRestoresTheCurrentState) {
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) amount=0.5 dest=(* Source amount))"});
  TestEffectNode node(type.info);
  AbortingReader reader;
  node.getInput(0u)->connect(reader.out);
  Globals other;
  init_globals_members(&other);
  current_globals = &other;
  EXPECT_EQ(node.eval(node.output_plug->cacheId()), 0);
  EXPECT_EQ(current_globals, &other);
  current_globals = nullptr;
}

}  // namespace

namespace {

TEST_F(AnswersTest, BackgroundPixelIsTheEffectAppliedToTheInputsBackground) {
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) (rgba_ok) amount=0.5 dest=(* Source amount))"});
  TestEffectNode node(type.info);
  ReadNode reader(8, 8, 0xf, flat);
  float bp[5] = {1.0f, 0.2f, 0.4f, 0.6f, 3.0f};
  reader.out->bpixel()->set(static_cast<void *>(bp));
  node.getInput(0u)->connect(reader.out);
  const float *out = node.output_plug->getBPixel();
  EXPECT_NEAR(out[0], 0.5f, 1.0 / 4096);  // alpha
  EXPECT_NEAR(out[1], 0.1f, 1.0 / 4096);  // blue
  EXPECT_NEAR(out[2], 0.2f, 1.0 / 4096);  // green
  EXPECT_NEAR(out[3], 0.3f, 1.0 / 4096);  // red
  EXPECT_FLOAT_EQ(out[4], 3.0f);          // the background input's depth
  EXPECT_TRUE(node.bpixel_ready);
}

TEST_F(AnswersTest, RequestedDepthComesFromTheBackgroundInputAndItsBackgroundElsewhere) {
  NodeType type("Q_HbGain", {"(def_effect Gain (Source) (rgba_ok) amount=0.5 dest=(* Source amount))"});
  TestEffectNode node(type.info);
  ReadNode reader(10, 8, 0x1f, flat);
  reader.box = NRiIRect(2, 1, 8, 6);
  float bp[5] = {0, 0, 0, 0, 5.0f};
  reader.out->bpixel()->set(static_cast<void *>(bp));
  node.getInput(0u)->connect(reader.out);
  NRiIPlug *out = node.output_plug;
  out->time()->set(1.0f);
  out->cacheId()->asString();
  ASSERT_EQ(out->active()->asInt() & 0x10, 0x10);
  NRiIRect roi(0, 0, 10, 8);
  out->requested()->set(0x1f);
  out->roi()->set(static_cast<void *>(&roi));
  std::vector<unsigned char> pixels(10 * 8 * 4);
  std::vector<float> depth(10 * 8, -1.0f);
  node.bgnExec();
  for (int y0 = 0; y0 < 8; y0 += 3) {
    NRiIBuf ibuf;
    ibuf.pixels = pixels.data() + (size_t)y0 * 40;
    ibuf.depth = depth.data() + (size_t)y0 * 10;
    ibuf.firstRow = y0;
    ibuf.rows = std::min(3, 8 - y0);
    out->buffer()->set(static_cast<void *>(&ibuf));
    out->pixels()->unset();
    ASSERT_NE(out->pixels()->asPtr(), nullptr);
  }
  node.endExec();
  out->buffer()->set(nullptr);
  out->roi()->set(nullptr);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++) {
      bool inside = x >= 2 && x < 8 && y >= 1 && y < 6;
      EXPECT_FLOAT_EQ(depth[(size_t)y * 10 + x], inside ? (float)(x + 100 * y) : 5.0f) << x << "," << y;
    }
}

}  // namespace
