// The host services: allocator choice, interrupt, host and script answers,
// animated parameter values and the unserved other-frame hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "evaluator/render_context.h"
#include "host/host_services.h"
#include "host/tests/host_globals_scope.h"
#include "language/globals.h"
#include "language/param.h"
#include "language/temp_bind.h"
#include "platform/nrihost/nri.h"
#include "runtime/abort.h"
#include "runtime/memory.h"
#include "runtime/testing/testing.h"

namespace {

struct MallocCase {
  const char *env;  // null: unset
  int type;
  bool reported;
};

TEST(HostServices, TheAllocatorFollowsTheFirstLetterOfTheVariable) {
  const MallocCase cases[] = {
      {nullptr, SHAKE_MALLOC_C, false}, {"c", SHAKE_MALLOC_C, false},
      {"P", SHAKE_MALLOC_P, false},     {"pool", SHAKE_MALLOC_P, false},
      {"s", SHAKE_MALLOC_SYSTEM, false}, {"Temp", SHAKE_MALLOC_T, false},
      {"x", SHAKE_MALLOC_C, true},      {"", SHAKE_MALLOC_C, true},
  };
  for (const MallocCase &c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    vztest::ScopedEnv env("VAZADARA_USE_MALLOC_TYPE",
                          c.env ? std::optional<std::string>(c.env) : std::nullopt);
    vztest::ErrorCapture errors;
    reset_shake_malloc_type_for_testing();
    EXPECT_EQ(shake_malloc_type(), c.type);
    EXPECT_EQ(shake_malloc_type(), c.type);  // decided once, reported once
    if (c.reported) {
      ASSERT_EQ(errors.count(), 1u);
      EXPECT_EQ(errors.records()[0].level, 7);
      EXPECT_EQ(errors.records()[0].text,
                std::string("Unknown malloc type ") + c.env + ", should be s/p/t/c\n");
    } else {
      EXPECT_EQ(errors.count(), 0u);
    }
  }
}

TEST(HostServices, BlocksComeFromAndGoBackToTheChosenCacheAllocator) {
  const std::pair<const char *, NRiCache::Kind> cases[] = {
      {"c", NRiCache::kC}, {"p", NRiCache::kP}, {"t", NRiCache::kT}};
  for (auto [letter, kind] : cases) {
    vztest::ScopedEnv env("VAZADARA_USE_MALLOC_TYPE", letter);
    reset_shake_malloc_type_for_testing();
    long mallocs = NRiCache::getNbMallocs(kind), frees = NRiCache::getNbFrees(kind);
    void *b = shake_malloc(100);
    ASSERT_NE(b, nullptr);
    shake_free(b);
    EXPECT_EQ(NRiCache::getNbMallocs(kind), mallocs + 1) << letter;
    EXPECT_EQ(NRiCache::getNbFrees(kind), frees + 1) << letter;
  }
  vztest::ScopedEnv env("VAZADARA_USE_MALLOC_TYPE", "s");
  reset_shake_malloc_type_for_testing();
  long cache_mallocs = NRiCache::getNbMallocs(NRiCache::kC);
  void *b = shake_malloc(16);
  ASSERT_NE(b, nullptr);
  shake_free(b);
  EXPECT_EQ(NRiCache::getNbMallocs(NRiCache::kC), cache_mallocs);
}

TEST(HostServices, AFailedCacheAllocationReachesTheEnginesOutOfMemoryAbort) {
  vztest::ScopedEnv env("VAZADARA_USE_MALLOC_TYPE", "c");
  reset_shake_malloc_type_for_testing();
  vztest::ErrorCapture errors;
  NRiCache::failAfter(0);
  EXPECT_THROW(malloc_big_check_fun(1000), VerorudaZuradOzudazuru);
  NRiCache::failAfter(-1);
  EXPECT_TRUE(errors.has(
      8, "Vazadara ran out of memory trying to allocate 1000 bytes for images.\nNot enough memory.\n"));
}

TEST(HostServices, TheInterruptIsAskedOfTheCurrentNode) {
  EXPECT_EQ(shake_check_abort(), 0);  // no current render state
  NRiNode node;
  Globals g;
  init_globals_members(&g);
  globals_scope scope(&g);
  EXPECT_EQ(shake_check_abort(), 0);  // no node
  g.owner_node = &node;
  EXPECT_EQ(shake_check_abort(), 0);
  NRiSys::setInterrupt(1);
  EXPECT_EQ(shake_check_abort(), 1);
  NRiSys::setInterrupt(0);
  EXPECT_EQ(shake_check_abort(), 0);
}

TEST(HostServices, HostAnswersComeFromTheGlobalPlugs) {
  hosttest::HostGlobalsScope globals;
  EXPECT_EQ(shake_bg_p(), 1);  // run level 0
  NRiGlobals::ref("sys.runLevel")->set(2);
  EXPECT_EQ(shake_bg_p(), 0);

  const std::pair<int, int> branding[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
  for (auto [value, tremor] : branding) {
    NRiGlobals::ref("gui.branding")->set(value);
    EXPECT_EQ(is_tremor_p(), tremor) << value;
  }
  EXPECT_EQ(is_tremor_gui_p(), 0);
  NRiGlobals::ref("gui.trm")->set(-1);
  EXPECT_EQ(is_tremor_gui_p(), 1);

  NRiGlobals::ref("script.fieldRendering")->set(1);
  NRiGlobals::ref("script.currentField")->set(2);
  EXPECT_EQ(get_shake_field_rendering(), 1);
  EXPECT_EQ(get_shake_current_field(), 2);
  EXPECT_EQ(render_node_p(), 0);
}

TEST(HostServices, ScriptAnswersComeFromTheCurrentScript) {
  hosttest::HostGlobalsScope globals;
  ASSERT_EQ(get_script(), NRiGlobals::getScript());
  EXPECT_EQ(script_default_width(), 720);
  EXPECT_EQ(script_default_height(), 486);
  NRiGlobals::getScript()->defaultWidthPlug()->set(1920);
  NRiGlobals::getScript()->defaultAspectPlug()->set(2.0f);
  EXPECT_EQ(script_default_width(), 1920);
  EXPECT_EQ(script_pixel_aspect_plug(), NRiGlobals::getScript()->defaultAspectPlug());
  EXPECT_EQ(script_pixel_aspect_ratio(3.0f, 4.0f), 1.5f);
}

TEST(HostServices, TheHostVersionIsReadFromTheProductRecord) {
  EXPECT_DOUBLE_EQ(host_version_number(), 4.1);
}

void record_writer(void *arg) { *static_cast<int *>(arg) += 1; }

TEST(HostServices, TheHostInformationWriterIsCalledOnlyWhenSet) {
  int calls = 0;
  write_host_info_to_log(&calls);
  EXPECT_EQ(calls, 0);
  write_host_info_fun = record_writer;
  write_host_info_to_log(&calls);
  EXPECT_EQ(calls, 1);
  write_host_info_fun = nullptr;
}

TEST(HostServices, OtherFramesAreNeverServed) {
  void *b = get_altframe_buffer_ptr(720 * 486 * 4);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b), ~uintptr_t{0});
  EXPECT_EQ(load_other_frame_into_buffer(0, 12, b), nullptr);
  release_altframe_buffer_ptr(b);
  EXPECT_EQ(node_temp_image_dirty_p(nullptr, nullptr), 0);
}

TEST(HostServices, InstallingTheHooksRoutesCurveValuesThroughTheHolderPlugs) {
  host_install_engine_hooks();
  EXPECT_EQ(curve_value_at_rel_frame_hook, &host_curve_value_at_rel_frame);
  EXPECT_EQ(node_temp_image_dirty_hook, &node_temp_image_dirty_p);

  NRiNode node;
  NRiPlug *plug = node.addPlug("amount", NRiId::Float);
  plug->set("2*time");  // an expression of the frame
  Param *p = param_new(PARAM_TYPE_INT, nullptr);
  p->n_channels = 2;
  p->values[1] = 7.0f;
  struct Wrapper : ParamPlug {
    NRiPlug *plug;
    int plug_type() const override { return 10; }
    float get_float() override { return plug->asFloat(); }
    int get_int() override { return plug->asInt(); }
    std::string get_string() override { return ""; }
    float get_float_at(float f) override { return plug->asFloat(f); }
    void set_float(float) override {}
    void set_int(int) override {}
    void set_string(const char *) override {}
    void set_expression(const char *) override {}
  } wrapper;
  wrapper.plug = plug;
  p->plugs[0] = &wrapper;
  frame_number = 10.0f;
  ASSERT_EQ(plug->asFloat(3.0f), 6.0f);
  EXPECT_EQ(get_curve_value_at_rel_frame(p, 0, -2.0f), 16.0f);  // at frame 8
  EXPECT_EQ(get_curve_value_at_rel_frame(p, 1, 0.0f), 7.0f);    // no holder plug
  EXPECT_EQ(host_curve_value_at_rel_frame(p, 2, 0.0f), 0.0f);   // beyond its values
  EXPECT_EQ(host_curve_value_at_rel_frame(nullptr, 0, 0.0f), 0.0f);
  frame_number = 0.0f;
  param_free(p);
}

}  // namespace
