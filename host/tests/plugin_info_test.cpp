// The node-type record and the entry-point guard.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "host/abort.h"
#include "host/plugin_info.h"
#include "runtime/testing/testing.h"

namespace {

TEST(HostPluginInfo, EmptyTailsKeepTheCallersTextsAndFreeNothing) {
  const char *a = "(def_effect A (Source) dest=Source)";
  const char *b = "(def_effect B (Source) dest=Source)";
  const char *texts[] = {a, b, nullptr};
  const char *tails[] = {"", nullptr};
  {
    PluginInfo info(const_cast<char *>("Q_Two"), 2, 7, texts, tails);
    EXPECT_STREQ(info.name, "Q_Two");
    EXPECT_EQ(info.n_effects, 2);
    EXPECT_EQ(info.group, 7);
    EXPECT_FALSE(info.is_custom);
    EXPECT_EQ(info.custom_index, 0);
    EXPECT_EQ(info.texts[0], a);
    EXPECT_EQ(info.texts[1], b);
    EXPECT_EQ(info.texts[2], nullptr);
  }
  // Nothing was freed: the caller's pointers are untouched (ASan would
  // report a free of static data).
  EXPECT_EQ(texts[0], a);
  EXPECT_EQ(texts[1], b);
}

// The joined text is written back into the caller's own array, so texts[0] stops pointing at a.
// The tail at index 1 is empty, so b's pointer stays where it was and is not freed with the
// record.
TEST(HostPluginInfo, ANonEmptyTailIsJoinedIntoANewTextThatTheRecordFrees) {
  const char *a = "(def_effect A (Source) x=1";
  const char *b = "(def_effect B (Source) dest=Source)";
  const char *texts[] = {a, b, nullptr};
  // There is no closing nullptr here, unlike in the test above: the count of 2 given to the
  // constructor covers both entries.
  const char *tails[] = {"abc", ""};
  auto *info = new PluginInfo(const_cast<char *>("Q_Two"), 2, 0, texts, tails);
  EXPECT_NE(texts[0], a);
  EXPECT_STREQ(texts[0], "(def_effect A (Source) x=1abc");
  EXPECT_EQ(texts[1], b);
  delete info;  // frees the joined text (a leak would fail under LeakSanitizer)
  EXPECT_EQ(texts[1], b);
}

TEST(HostPluginInfo, ANullTailsArrayCountsAsAllEmpty) {
  const char *texts[] = {"(def_effect A (Source) dest=Source)", nullptr};
  const char *original = texts[0];
  PluginInfo info(const_cast<char *>("Q_One"), 1, 3, texts, nullptr);
  EXPECT_EQ(info.texts[0], original);
}

TEST(HostPluginInfo, ACustomRecordHasOneEffectGroupZeroAndNoTexts) {
  // This constructor takes the custom index in place of a count, a group and texts, so the record
  // reports one effect and group 0 whatever the index is.
  auto *info = new PluginInfo(const_cast<char *>("MyGlow"), 4);
  EXPECT_STREQ(info->name, "MyGlow");
  EXPECT_EQ(info->n_effects, 1);
  EXPECT_EQ(info->group, 0);
  EXPECT_TRUE(info->is_custom);
  EXPECT_EQ(info->custom_index, 4);
  EXPECT_EQ(info->texts, nullptr);
  EXPECT_EQ(info->tails, nullptr);
  // The destructor has to cope with texts and tails that are both null.
  delete info;
}

TEST(HostAbort, TheAbortExceptionGivesTheNeutralAnswer) {
  // The body has no return statement, so without the explicit "-> int" the lambda's type would be
  // deduced as void and would not match the fallback.
  EXPECT_EQ(host_catch_abort(-1, []() -> int { abort_to_top_level_cxx(1); }), -1);
  // The abort code (-100) differs from the fallback (0), which shows that the answer comes from
  // the first argument and not from the code.
  EXPECT_EQ(host_catch_abort(0, []() -> int { abort_to_top_level_cxx(-100); }), 0);
  EXPECT_EQ(host_catch_abort(-1, []() { return 5; }), 5);
  EXPECT_FALSE(host_catch_abort_void([]() { abort_to_top_level_cxx(1); }));
  EXPECT_TRUE(host_catch_abort_void([]() {}));
}

// A bad_alloc takes a different way to the same answer: it is first reported as an error at level
// 8, then the fallback is returned.
TEST(HostAbort, AFailedRuntimeAllocationIsReportedAndAnsweredLikeAnAbort) {
  vztest::ErrorCapture errors;
  EXPECT_EQ(host_catch_abort(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_TRUE(errors.has(8, "Vazadara ran out of memory.\nNot enough memory.\n"));
}

// A runtime_error is not turned into the fallback 0. It leaves host_catch_abort unchanged, so
// faults that are neither aborts nor failed allocations stay visible to the caller.
TEST(HostAbort, OtherExceptionsPassThrough) {
  EXPECT_THROW(host_catch_abort(0, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

}  // namespace
