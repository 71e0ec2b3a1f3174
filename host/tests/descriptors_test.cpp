// The raster and render descriptors an effect node fills from the host's
// plugs: pixel types by bytes and channels, constant channels, input slots,
// the background colour through an input LUT, and the render geometry.
#include <gtest/gtest.h>

#include <vector>

#include "evaluator/raster.h"
#include "host/tests/effect_node_fixtures.h"
#include "runtime/luts.h"
#include "runtime/testing/testing.h"

using hostb::NodeType;
using hostb::ReadNode;
using hostb::TestEffectNode;

namespace {

// Every sample is 100: these tests look at the descriptors, never at the pixels, so the image only
// has to exist.
int flat(int, int, int) { return 100; }

const char *kCopy = "(def_effect Copy (Source) (rgba_ok) dest=Source)";

class DescriptorsTest : public ::testing::Test {
 protected:
  void SetUp() override { hostb::start_plugin(); }
  // Built with the fixture, so the scratch directory is in place before SetUp starts the plug-in,
  // which reads its configuration.
  vztest::ScratchConfigDir config;
};

// Points the output at a buffer over the whole frame.
struct OutputSetup {
  // The output's plugs are given the addresses of roi and buf, not copies, so the object has to
  // stay in scope while a descriptor is filled from them.
  NRiIRect roi;
  NRiIBuf buf;
  std::vector<unsigned char> data;
  OutputSetup(NRiIPlug *out, int requested) {
    // The size comes from the output plug, which takes it from the input, so connect the reader
    // before building this.
    int w = out->width()->asInt(), h = out->height()->asInt();
    roi = NRiIRect(0, 0, w, h);
    // 16 bytes a pixel is room for four channels of four bytes, the deepest case; an 8x6 frame
    // gets 768 bytes.
    data.assign((size_t)w * h * 16, 0);
    buf.pixels = data.data();
    buf.firstRow = 0;
    buf.rows = h;
    out->requested()->set(requested);
    out->roi()->set(static_cast<void *>(&roi));
    out->buffer()->set(static_cast<void *>(&buf));
  }
};

TEST_F(DescriptorsTest, SixteenBitRgbaOutputAndItsAlphaWhenNotRequested) {
  NodeType type("Q_HbCopy", {kCopy});
  TestEffectNode node(type.info);
  ReadNode reader(8, 6, 0xf, flat);
  // Replaces the reader's default of one byte a channel. Four channels of two bytes give the 8
  // bytes per pixel expected below.
  reader.out->bytes()->set(2);
  node.getInput(0u)->connect(reader.out);
  {
    OutputSetup o(node.output_plug, 0xf);
    ASSERT_EQ(node.set_dest_rinfo(), 1);
    EXPECT_EQ(dest_raster_info->ptype, PTYPE_RGBA16);
    EXPECT_EQ(dest_raster_info->bits_per_channel, 16);
    EXPECT_EQ(dest_raster_info->bytes_per_pixel, 8);
    EXPECT_EQ(dest_raster_info->width, 8);
    EXPECT_EQ(dest_raster_info->height, 6);
    // x1 and y1 are the last column and row, not one past them: 8 - 1 = 7 and 6 - 1 = 5.
    EXPECT_EQ(dest_raster_info->x1, 7);
    EXPECT_EQ(dest_raster_info->y1, 5);
  }
  {
    // 0xe is 0xf without the alpha bit, so the output type drops to RGB although the input still
    // carries alpha.
    OutputSetup o(node.output_plug, 0xe);
    ASSERT_EQ(node.set_dest_rinfo(), 1);
    EXPECT_EQ(dest_raster_info->ptype, PTYPE_RGB16);
  }
  // With no buffer there is nothing to describe, and the call answers 0 in place of 1.
  node.output_plug->buffer()->set(nullptr);
  EXPECT_EQ(node.set_dest_rinfo(), 0);
}

struct LumaAlphaCase {
  int bytes;
  int ptype;
};

class LumaAlphaTest : public DescriptorsTest, public ::testing::WithParamInterface<LumaAlphaCase> {};

TEST_P(LumaAlphaTest, LuminanceAndAlphaByBytes) {
  NodeType type("Q_HbCopy", {kCopy});
  TestEffectNode node(type.info);
  ReadNode reader(4, 4, 0x5, flat);
  reader.out->bytes()->set(GetParam().bytes);
  node.getInput(0u)->connect(reader.out);
  Q_RasterInfo info{};
  node.shake_set_raster_info_rptypes(&info, node.output_plug, true, 0);
  EXPECT_EQ(info.ptype, GetParam().ptype);
  EXPECT_EQ(info.channel_set, CSET_LA);
  // The pixel size counts four channels even though only luminance and alpha are active: two bytes
  // a channel gives 8, not 4.
  EXPECT_EQ(info.bytes_per_pixel, 4 * GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Bytes, LumaAlphaTest,
                         ::testing::Values(LumaAlphaCase{1, PTYPE_LA8}, LumaAlphaCase{2, PTYPE_LA16},
                                           LumaAlphaCase{4, PTYPE_LAF}));

TEST_F(DescriptorsTest, InactiveInputOfAColourMakingEffectGetsConstantChannels) {
  NodeType type("Q_HbGen", {"(def_effect Gen (Source) (generates_color) dest=Source)"});
  TestEffectNode node(type.info);
  // A mask of 0 leaves no active channel, so the descriptor has to take its channels from the
  // background colour.
  ReadNode reader(4, 4, 0, flat);
  node.getInput(0u)->connect(reader.out);
  OutputSetup o(node.output_plug, 0xf);
  // Background components run alpha, blue, green, red, depth. With blue, green and red equal, one
  // luminance constant is enough; the unequal set further down needs all three.
  float grey[5] = {1.0f, 0.5f, 0.5f, 0.5f, 0.0f};
  reader.out->bpixel()->set(static_cast<void *>(grey));
  // Asked before the descriptors are filled, the order in which render() in the fixtures also
  // goes.
  node.output_plug->cacheId()->asString();
  node.set_input_rinfos(true);
  EXPECT_EQ(input_raster_infos[0].channel_set, CSET_L);
  EXPECT_TRUE(input_raster_infos[0].constbg & CONSTBG_LUMA);
  EXPECT_FLOAT_EQ(input_raster_infos[0].const_g, 0.5f);

  float coloured[5] = {1.0f, 0.2f, 0.5f, 0.9f, 0.0f};
  reader.out->bpixel()->set(static_cast<void *>(coloured));
  node.set_input_rinfos(true);
  EXPECT_EQ(input_raster_infos[0].channel_set, CSET_RGB);
  EXPECT_TRUE(input_raster_infos[0].constbg & CONSTBG_RGB);
  EXPECT_FLOAT_EQ(input_raster_infos[0].const_r, 0.9f);
  EXPECT_FLOAT_EQ(input_raster_infos[0].const_b, 0.2f);
}

TEST_F(DescriptorsTest, AbsentOptionalInputTakesNoSlotAndTheNextSlotIsCleared) {
  // Input 1 stays unconnected, so the definition without Background applies. Its inputs are
  // packed: Source takes slot 0 and Mask, the node's input 2, takes slot 1.
  NodeType type("Q_HbMix", {
                               "(def_effect Mix (Source Background Mask) dest=(+ Source (* Background Mask)))",
                               "(def_effect Mix (Source Mask) dest=(* Source Mask))",
                           });
  TestEffectNode node(type.info);
  ReadNode source(8, 6, 0xf, flat, "S");
  ReadNode mask(5, 3, 0x4, flat, "M");
  node.getInput(0u)->connect(source.out);
  node.getInput(2u)->connect(mask.out);
  OutputSetup o(node.output_plug, 0xf);
  node.output_plug->cacheId()->asString();
  // Junk bytes in the slot after the last used one, so that the zeros found later can only come
  // from set_input_rinfos.
  memset(&input_raster_infos[2], 0x5a, sizeof(Q_RasterInfo));
  EXPECT_EQ(node.input_slot(1), -1);
  EXPECT_EQ(node.input_slot(2), 1);
  node.set_input_rinfos(true);
  EXPECT_EQ(input_raster_infos[0].width, 8);
  EXPECT_EQ(input_raster_infos[1].width, 5);
  EXPECT_EQ(input_raster_infos[1].channel_set, CSET_L);
  Q_RasterInfo zero{};
  EXPECT_EQ(memcmp(&input_raster_infos[2], &zero, sizeof zero), 0);
}

TEST_F(DescriptorsTest, BackgroundComponentsGoThroughALoadedInputLut) {
  NodeType type("Q_HbCopy", {kCopy});
  TestEffectNode node(type.info);
  ReadNode reader(4, 4, 0xf, flat);
  float bp[5] = {-0.5f, 0.25f, 0.5f, 1.5f, 7.0f};
  reader.out->bpixel()->set(static_cast<void *>(bp));
  std::vector<int32_t> table(4097);
  // A falling table, from 4096 down to 2048, so that a component that skipped the lookup would
  // show. Green 0.5 reads entry 2048, which is 3072, and becomes 0.75. There are 4097 entries
  // because 1.0 reads entry 4096.
  for (int i = 0; i <= 4096; i++) table[(size_t)i] = 4096 - i / 2;
  int32_t *saved = input_lut_4096;
  int saved_use = use_input_lut;
  input_lut_4096 = table.data();
  use_input_lut = 1;
  Q_RasterInfo info{};
  shake_set_raster_info_bpixel(&info, reader.out);
  // The table is local to this test, so the global pointer is put back before it goes, and before
  // the second call, which has to run without it.
  input_lut_4096 = saved;
  use_input_lut = saved_use;
  // Red 1.5 is clamped to the last entry and alpha -0.5 to the first, giving 0.5 and 1.0. Depth
  // does not go through the table and stays 7.
  EXPECT_FLOAT_EQ(info.const_r, (float)table[4096] / 4096.0f);
  EXPECT_FLOAT_EQ(info.const_a, (float)table[0] / 4096.0f);
  EXPECT_FLOAT_EQ(info.const_g, (float)table[2048] / 4096.0f);
  EXPECT_FLOAT_EQ(info.const_b, (float)table[1024] / 4096.0f);
  EXPECT_FLOAT_EQ(info.const_z, 7.0f);
  // Without a table, 8-bit components are clamped to 0 .. 1.
  shake_set_raster_info_bpixel(&info, reader.out);
  EXPECT_FLOAT_EQ(info.const_r, 1.0f);
  EXPECT_FLOAT_EQ(info.const_a, 0.0f);
}

TEST_F(DescriptorsTest, RenderGeometryFromTheOutputAndThePixelScales) {
  NodeType type("Q_HbCopy", {kCopy});
  TestEffectNode node(type.info);
  node.output_plug->width()->set(720);
  node.output_plug->height()->set(486);
  node.xPixelScalePlug()->set(0.5f);
  node.yPixelScalePlug()->set(0.25f);
  Q_RenderInfo ri{};
  node.shake_set_render_info(&ri, node.output_plug, 3, 4, 100, 200);
  // The full frame is the output size divided by the pixel scale, less one for an inclusive edge:
  // 720 / 0.5 - 1 = 1439 and 486 / 0.25 - 1 = 1943. The scaled size stays 720 by 486, and the crop
  // box is taken as passed.
  EXPECT_EQ(ri.full_x0, 0);
  EXPECT_EQ(ri.full_x1, 1439);
  EXPECT_EQ(ri.full_y1, 1943);
  EXPECT_EQ(ri.crop_x0, 3);
  EXPECT_EQ(ri.crop_y0, 4);
  EXPECT_EQ(ri.crop_x1, 100);
  EXPECT_EQ(ri.crop_y1, 200);
  EXPECT_EQ(ri.down_x1, 100);
  EXPECT_EQ(ri.scaled_full_width, 720);
  EXPECT_EQ(ri.scaled_full_height, 486);
  EXPECT_DOUBLE_EQ(ri.x_pixel_scale, 0.5);
  EXPECT_DOUBLE_EQ(ri.y_pixel_scale, 0.25);
  EXPECT_EQ(ri.downsample, 1);
  EXPECT_EQ(ri.row_offset, 0);
}

}  // namespace
