// The multi-input node: inputs, answers derived from the inputs, input
// caches and the fill calls.
#include <gtest/gtest.h>

#include <memory>

#include "host/my_nadic.h"
#include "host/tests/host_globals_scope.h"

namespace {

// Counts the fill calls and answers what the test asks.
class CountingNadic : public MyNadic {
 public:
  int pre_calls = 0, input_calls = 0, output_calls = 0;
  int input_result = 0, output_result = 0;
  int active_answer = -1;  // when >= 0, answered before MyNadic's eval
  int preFillBufferHook() override { return ++pre_calls, 0; }
  int fillInputBuffers() override { return ++input_calls, input_result; }
  int fillOutputBuffer() override { return ++output_calls, output_result; }
  int eval(NRiPlug *plug) override {
    if (plug == output_plug->active() && active_answer >= 0) plug->set(active_answer);
    return MyNadic::eval(plug);
  }
};

// An upstream image: a free image plug with the given channels and box.
struct Source {
  std::unique_ptr<NRiIPlug> plug;
  NRiIRect dod;
  Source(int active, NRiIRect box, const char *id) : plug(new NRiIPlug("src")), dod(box) {
    plug->active()->set(active);
    plug->dod()->set(static_cast<void *>(&dod));
    plug->cacheId()->set(id);
  }
};

TEST(NadicInputs, TheFirstInputIsTheNodesOwnAndLaterOnesAreNewPlugs) {
  MyNadic node;
  int plugs = node.getNbPlugs();
  node.addInput("Front");
  EXPECT_EQ(node.getNbPlugs(), plugs);
  NRiIPlug *in0 = node.getInput(0u);
  ASSERT_EQ(in0, node.inputPlug());
  EXPECT_STREQ(in0->getName().c_str(), "Front");
  NRiIPlug *out = node.output_plug;
  EXPECT_EQ(out, node.outputPlug());
  // The output shows the first input.
  EXPECT_EQ(out->getImageSource(), in0);
  EXPECT_EQ(out->width()->getInput(), in0->width());

  node.addInput("Back");
  EXPECT_EQ(node.getNbPlugs(), plugs + 1);
  NRiIPlug *in1 = node.getInput(1u);
  ASSERT_NE(in1, nullptr);
  EXPECT_STREQ(in1->getName().c_str(), "Back");
  EXPECT_EQ(in1->getOwner(), &node);
  for (int r = 0; r < NRiIPlug::kNbRoles; r++) {
    NRiPlug *sub = in1->getSubPlug(r);
    bool upstream = (sub->getFlags() & 3) == NRiPlug::kIn;
    EXPECT_EQ(sub->getInput(), upstream ? out->getSubPlug(r) : nullptr) << NRiIPlug::roleName(r);
  }
  EXPECT_EQ(node.input_caches.getLength(), 2);
  EXPECT_EQ(node.fetch_requests.getLength(), 2);
  EXPECT_EQ(node.input_caches[1]->next_line, INPUT_CACHE_NOTHING_FETCHED);
  EXPECT_EQ(node.fetch_requests[1]->pixels, nullptr);
}

TEST(NadicInputs, InputsBeyondTheLastAreNull) {
  MyNadic node;
  EXPECT_EQ(node.getInput(0u), nullptr);
  node.addInput("Source");
  EXPECT_NE(node.getInput(0u), nullptr);
  EXPECT_EQ(node.getInput(1u), nullptr);
  EXPECT_EQ(node.getInput(7u), nullptr);
  EXPECT_EQ(node.getInput(-1), nullptr);
  EXPECT_EQ(node.getInput(1), nullptr);
  EXPECT_EQ(node.getInput(0), node.getInput(0u));
}

TEST(NadicModes, TheSameModeKeepsEveryCache) {
  MyNadic node;
  node.addInput("A");
  node.addInput("B");
  for (int i = 0; i < 2; i++) node.input_caches[i]->next_line = 5;
  node.inputs_fetched = 1;
  node.setMode(0);
  EXPECT_EQ(node.input_caches[0]->next_line, 5);
  EXPECT_EQ(node.input_caches[1]->next_line, 5);
  EXPECT_EQ(node.inputs_fetched, 1);
}

TEST(NadicModes, WholeImageModeInvalidatesEveryInput) {
  MyNadic node;
  node.addInput("A");
  node.addInput("B");
  for (int i = 0; i < 2; i++) node.input_caches[i]->next_line = 5;
  node.inputs_fetched = 1;
  node.setMode(2);
  EXPECT_EQ(node.fetch_mode, 2);
  EXPECT_EQ(node.input_caches[0]->next_line, INPUT_CACHE_NOTHING_FETCHED);
  EXPECT_EQ(node.input_caches[1]->next_line, INPUT_CACHE_NOTHING_FETCHED);
  EXPECT_EQ(node.inputs_fetched, 0);
}

TEST(NadicModes, LeavingWholeImageModeInvalidatesOnlyChangedInputs) {
  MyNadic node;
  node.addInput("A");
  node.addInput("B");
  node.setMode(2);
  for (int i = 0; i < 2; i++) node.input_caches[i]->next_line = 5;
  node.input_caches[1]->cache_id = "stale";
  node.inputs_fetched = 1;
  node.setMode(1);
  EXPECT_EQ(node.input_caches[0]->next_line, 5);
  EXPECT_EQ(node.input_caches[1]->next_line, INPUT_CACHE_NOTHING_FETCHED);
  EXPECT_TRUE(node.input_caches[1]->cache_id.isNull());
  EXPECT_EQ(node.inputs_fetched, 0);
}

TEST(NadicEval, TheOutputCacheIdValidatesTheInputCaches) {
  MyNadic node;
  node.addInput("A");
  node.addInput("B");
  Source a(15, NRiIRect(0, 0, 10, 10), "imgA");
  node.getInput(0u)->connect(a.plug.get());
  for (int i = 0; i < 2; i++) node.input_caches[i]->next_line = 3;
  node.inputs_fetched = 1;
  node.output_plug->cacheId()->asString();
  EXPECT_STREQ(node.input_caches[0]->cache_id.c_str(), "imgA");
  EXPECT_EQ(node.input_caches[0]->next_line, INPUT_CACHE_NOTHING_FETCHED);
  EXPECT_EQ(node.input_caches[1]->next_line, 3);  // its id did not change
  EXPECT_EQ(node.inputs_fetched, 0);
}

TEST(NadicEval, ActiveChannelsAndTheBoxUniteTheInputs) {
  MyNadic node;
  node.addInput("A");
  node.addInput("B");
  Source a(0x1, NRiIRect(0, 0, 10, 10), "a");
  Source b(0xE, NRiIRect(5, -5, 20, 8), "b");
  node.getInput(0u)->connect(a.plug.get());
  node.getInput(1u)->connect(b.plug.get());
  EXPECT_EQ(node.output_plug->active()->asInt(), 0xF);
  EXPECT_EQ(node.output_plug->getDod(), NRiIRect(0, -5, 20, 10));
  node.setMode(2);
  node.output_plug->dod()->unset();
  // Cut to the frame, whose size is the first input's (720 x 486 here).
  EXPECT_EQ(node.output_plug->getDod(), NRiIRect(0, 0, 20, 10));
}

TEST(NadicEval, ANodeWithoutInputsHasAnEmptyBox) {
  MyNadic node;
  EXPECT_EQ(node.output_plug->getDod(), NRiIRect::nullIRect);
  EXPECT_EQ(node.output_plug->active()->asInt(), 0);
  node.setMode(2);
  node.output_plug->dod()->unset();
  EXPECT_EQ(node.output_plug->getDod(), NRiIRect::nullIRect);
}

TEST(NadicEval, AnAnswerTheDerivedClassSetIsKept) {
  CountingNadic node;
  node.addInput("A");
  Source a(0x1, NRiIRect(0, 0, 10, 10), "a");
  node.getInput(0u)->connect(a.plug.get());
  node.active_answer = 99;
  EXPECT_EQ(node.output_plug->active()->asInt(), 99);
}

TEST(NadicEval, NothingRequestedEmptiesTheInputCache) {
  MyNadic node;
  node.addInput("A");
  Source a(0xF, NRiIRect(0, 0, 100, 50), "a");
  NRiIPlug *in = node.getInput(0u);
  in->connect(a.plug.get());
  InputCache *c = node.input_caches[0];
  ASSERT_NE(c->rgba_buffer.allocate(64), nullptr);
  ASSERT_NE(c->z_buffer.allocate(64), nullptr);
  node.output_plug->requested()->set(0);
  EXPECT_EQ(in->requested()->asInt(), 0);
  EXPECT_EQ(c->rgba_buffer.getData(), nullptr);
  EXPECT_EQ(c->z_buffer.getData(), nullptr);
  EXPECT_TRUE(c->cache_id.isNull());
  EXPECT_EQ(c->next_line, INPUT_CACHE_NOTHING_FETCHED);

  node.output_plug->requested()->set(0x9);
  EXPECT_EQ(in->requested()->asInt(), 0x9);

  // Whole images: the input's channels that the output has, while its ROI
  // is not empty, whatever is requested.
  node.setMode(2);
  node.output_plug->requested()->set(0);
  EXPECT_EQ(in->requested()->asInt(), 0xF);
}

TEST(NadicEval, TheRoiFollowsTheOutputsInTileModes) {
  MyNadic node;
  node.addInput("A");
  Source a(0xF, NRiIRect(0, 0, 100, 50), "a");
  NRiIPlug *in = node.getInput(0u);
  in->connect(a.plug.get());
  NRiIRect roi(10, 10, 200, 30);
  node.output_plug->roi()->set(static_cast<void *>(&roi));
  EXPECT_EQ(in->getRoi(), NRiIRect(10, 10, 100, 30));
  EXPECT_EQ(node.input_caches[0]->roi, NRiIRect(10, 10, 100, 30));
}

TEST(NadicEval, AWholeImageRoiSmallerThanTheFrameIsInvalidatedAtEveryAnswer) {
  MyNadic node;
  node.addInput("A");
  Source a(0xF, NRiIRect(0, 0, 100, 50), "a");
  NRiIPlug *in = node.getInput(0u);
  in->connect(a.plug.get());
  node.setMode(2);
  // The rows still to fetch start at next_line, cut to the input's box.
  EXPECT_EQ(in->getRoi(), NRiIRect(0, 0, 100, 50));
  node.input_caches[0]->next_line = 20;
  node.inputs_fetched = 1;
  in->roi()->unset();
  // The stored box (100 x 50) never matches the frame (720 x 486).
  EXPECT_EQ(in->getRoi(), NRiIRect(0, 0, 100, 50));
  EXPECT_EQ(node.input_caches[0]->next_line, INPUT_CACHE_NOTHING_FETCHED);
  EXPECT_EQ(node.inputs_fetched, 0);
}

TEST(NadicEval, AWholeImageRoiOfTheFrameSizeKeepsTheFetchPosition) {
  hosttest::HostGlobalsScope globals;
  MyNadic node;
  node.addInput("A");
  Source a(0xF, NRiIRect(-10, -10, 800, 600), "a");
  NRiIPlug *in = node.getInput(0u);
  in->connect(a.plug.get());
  node.setMode(2);
  // Nothing fetched yet: every row of the input's box down to its bottom.
  EXPECT_EQ(in->getRoi(), NRiIRect(0, -10, 720, 486));
  node.input_caches[0]->next_line = 20;
  in->roi()->unset();
  EXPECT_EQ(in->getRoi(), NRiIRect(0, 20, 720, 486));
  EXPECT_EQ(node.input_caches[0]->next_line, 20);
}

TEST(NadicEval, PixelsWithNothingRequestedRunNoFill) {
  CountingNadic node;
  node.addInput("A");
  NRiIBuf buffer;
  node.output_plug->buffer()->set(static_cast<void *>(&buffer));
  node.output_plug->requested()->set(0);
  EXPECT_EQ(node.output_plug->pixels()->asPtr(), &buffer);
  EXPECT_EQ(node.pre_calls + node.input_calls + node.output_calls, 0);
}

TEST(NadicEval, PixelsRunTheThreeFillsAndAFailureAnswersNull) {
  CountingNadic node;
  node.addInput("A");
  NRiIBuf buffer;
  node.output_plug->buffer()->set(static_cast<void *>(&buffer));
  node.output_plug->requested()->set(0xF);
  EXPECT_EQ(node.output_plug->pixels()->asPtr(), &buffer);
  EXPECT_EQ(node.pre_calls, 1);
  EXPECT_EQ(node.input_calls, 1);
  EXPECT_EQ(node.output_calls, 1);

  node.input_result = -1;
  node.output_plug->pixels()->unset();
  EXPECT_EQ(node.output_plug->pixels()->asPtr(), nullptr);
  EXPECT_EQ(node.input_calls, 2);
  EXPECT_EQ(node.output_calls, 1);  // not reached

  node.input_result = 0;
  node.output_result = -1;
  node.output_plug->pixels()->unset();
  EXPECT_EQ(node.output_plug->pixels()->asPtr(), nullptr);
  EXPECT_EQ(node.output_calls, 2);
}

TEST(NadicEval, ABareNodeNeverProducesPixels) {
  MyNadic node;
  node.addInput("A");
  NRiIBuf buffer;
  node.output_plug->buffer()->set(static_cast<void *>(&buffer));
  node.output_plug->requested()->set(0xF);
  EXPECT_EQ(node.output_plug->pixels()->asPtr(), nullptr);
}

TEST(NadicExec, WholeImageExecsStartWithTheInputRequestsUnset) {
  MyNadic node;
  node.addInput("A");
  Source a(0xF, NRiIRect(0, 0, 100, 50), "a");
  NRiIPlug *in = node.getInput(0u);
  in->connect(a.plug.get());
  in->getRoi();
  in->requested()->asInt();
  ASSERT_TRUE(in->roi()->isValid());
  EXPECT_EQ(node.bgnExec(), 1);
  EXPECT_TRUE(in->roi()->isValid());  // tile modes keep them
  node.setMode(2);
  in->getRoi();
  in->requested()->asInt();
  EXPECT_EQ(node.bgnExec(), 1);
  EXPECT_FALSE(in->roi()->isValid());
  EXPECT_FALSE(in->requested()->isValid());
}

TEST(NadicClass, TheClassIsRegisteredUnderTheOneInputNode) {
  my_nadic_register_class();
  EXPECT_EQ(NRiClassName::getBaseName("MyNadic"), NRiName("NRiMonadic"));
  MyNadic node;
  EXPECT_EQ(node.getClassName(), &MyNadic::thisClassName);
  EXPECT_STREQ(node.getClassNameText(), "MyNadic");
  std::unique_ptr<NRiNode> other(node.newInstance());
  EXPECT_NE(dynamic_cast<MyNadic *>(other.get()), nullptr);
}

}  // namespace
