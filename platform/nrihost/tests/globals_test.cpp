// Global plugs, the product record and the script.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/nrihost/nri.h"
#include "runtime/testing/alone.h"
#include "runtime/testing/scratch.h"

TEST(NriGlobals, BuiltInGlobals) {
  NRiPlug *pi = NRiGlobals::ref("sys.productInfo", 13, 1);
  ASSERT_NE(pi, nullptr);
  const NRiProductInfo *info = static_cast<const NRiProductInfo *>(pi->asPtr());
  ASSERT_NE(info, nullptr);
  // The version is compared as a double with no tolerance: 4.1 held as a float would read back as
  // about 4.0999999 and fail.
  double version = info->version;
  EXPECT_EQ(version, 4.1);
  for (const char *name : {"sys.runLevel", "gui.branding", "gui.trm", "script.fieldRendering",
                           "script.currentField"}) {
    NRiPlug *p = NRiGlobals::ref(name, 6, 1);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->asInt(), 0) << name;
  }
  NRiScript *script = static_cast<NRiScript *>(NRiGlobals::ref("script.currentScript", 13, 1)->asPtr());
  ASSERT_EQ(script, NRiGlobals::getScript());
  EXPECT_EQ(script->defaultWidthPlug()->asInt(), 720);
  EXPECT_EQ(script->defaultHeightPlug()->asInt(), 486);
  EXPECT_EQ(script->defaultAspectPlug()->asFloat(), 1.0f);
  EXPECT_EQ(script->frameRatePlug()->asFloat(), 24.0f);
  // A bare name finds the script's own plug, the same object, so a width set on the script shows
  // through either.
  EXPECT_EQ(NRiGlobals::find("defaultWidth"), script->defaultWidthPlug());
}

TEST(NriGlobals, HostVersionFromTheEnvironment) {
  // Read when the globals are first used: alone in a new process, where that
  // is now.
  if (!vztest::in_new_process()) return;
  // Must come before the first use of the globals, because a version set in the environment after
  // that is not picked up.
  vztest::ScopedEnv version_env("VAZADARA_HOST_VERSION", "2.8");
  const NRiProductInfo *info = static_cast<const NRiProductInfo *>(NRiGlobals::ref("sys.productInfo", 13, 1)->asPtr());
  double version = info->version;
  EXPECT_EQ(version, 2.8);
  EXPECT_EQ((float)info->version, 2.8f);
}

TEST(NriGlobals, DefineOnDemand) {
  EXPECT_EQ(NRiGlobals::find("gui._beginInteractSync"), nullptr);
  NRiPlug *p = NRiGlobals::def("gui._beginInteractSync", 0);
  ASSERT_NE(p, nullptr);
  p->set(p->asInt() + 1);
  // def on a name that exists ignores the initial value it is given: the 0 here does not reset the
  // counter, which went from 0 to 1 above.
  EXPECT_EQ(NRiGlobals::def("gui._beginInteractSync", 0), p);  // kept, value too
  EXPECT_EQ(p->asInt(), 1);
  // A last argument of 0 only looks the name up; 1 creates the missing plug with the type given,
  // here 6.
  EXPECT_EQ(NRiGlobals::ref("nothing.here", 6, 0), nullptr);
  NRiPlug *r = NRiGlobals::ref("made.by.ref", 6, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getType(), 6);
  NRiPlug *f = NRiGlobals::def("Q_Custom_1in._vazadara_included_p", 0);
  EXPECT_EQ(f->asInt(), 0);
}
