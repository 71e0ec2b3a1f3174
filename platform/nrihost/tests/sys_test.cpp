// Host services: messages, cache allocators, plug-in objects, the compiler,
// mixer types, overlay controls and user-interface declarations; and the
// worker threads as the engine uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/nrihost/nri.h"

// Drives the host services and compares what they report with exact expected values. The errors,
// allocation counts, registries, executed scripts and user-interface declarations are read back
// through static or free functions, so the tests work on state that outlives any one object.
// Objects such as the error capture, the plug-in and the mixer take effect while they are alive,
// which is why several tests open an inner block and check again after it. The last test runs one
// entry function on different numbers of workers and gathers what they saw under a mutex.
TEST(NriSys, ErrorCaptureIsThreadSafeAndNests) {
  NRiErrorCapture outer;
  {
    // While this inner capture lives it receives the errors of all four threads, 4 x 50 = 200
    // messages. The outer text checked at the end holds only the later message, so nothing
    // captured here may reach the outer one.
    NRiErrorCapture inner;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
      ts.emplace_back([t] {
        for (int i = 0; i < 50; i++) NRiSys::error("t%d i%d\n", t, i);
      });
    // The threads must be joined before the count is read, and a std::thread destroyed while still
    // joinable ends the program.
    for (auto &th : ts) th.join();
    EXPECT_EQ(inner.getMessages().size(), 200u);
  }
  NRiSys::error("%s\n", "Error: \aVazadara");
  EXPECT_EQ(outer.getText(), "Error: \aVazadara\n");
}

TEST(NriCache, CountersPerKindAndFailAfter) {
  void *a = NRiCache::c_malloc(16);
  void *b = NRiCache::p_malloc(16);
  void *c = NRiCache::t_malloc(16);
  // Nothing resets the counters here, so an earlier counted allocation of the same kind in this
  // process would change these numbers.
  EXPECT_EQ(NRiCache::getNbMallocs(NRiCache::kC), 1);
  EXPECT_EQ(NRiCache::getNbMallocs(NRiCache::kP), 1);
  EXPECT_EQ(NRiCache::getNbMallocs(NRiCache::kT), 1);
  NRiCache::c_free(a);
  NRiCache::p_free(b);
  NRiCache::t_free(c);
  EXPECT_EQ(NRiCache::getNbFrees(NRiCache::kP), 1);
  // The argument is how many allocations still succeed before one fails. The countdown is shared
  // by the kinds: the p_malloc uses up the one success, the c_malloc after it fails, and the next
  // one works again.
  NRiCache::failAfter(1);
  void *ok = NRiCache::p_malloc(8);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(NRiCache::c_malloc(8), nullptr);  // the one failure
  void *again = NRiCache::c_malloc(8);
  EXPECT_NE(again, nullptr);
  NRiCache::p_free(ok);
  NRiCache::c_free(again);
}

namespace {
class TestMixer : public NRiMixerType {
 public:
  NRiNode *newNode() override { return new NRiMonadic; }
};
int factory_calls = 0;
// Returns the length of the whole list, not the number it added; the two agree here because the
// list starts empty. The appended control is left for the user of the list to delete.
int make_control(NRiUIOverlay *, NRiPArray<NRiOverlayControl> &controls) {
  factory_calls++;
  controls.append(new NRiOverlayControl);
  return controls.getLength();
}
}  // namespace

TEST(NriSys, ListsOfPluginsMixersAndControls) {
  {
    // The plug-in and the mixer live in this block so that their removal can be seen: after it the
    // list is empty and the name finds nothing.
    NRxPlugin plugin("Vazadara banner");
    ASSERT_EQ(NRxPlugin::getPlugins().size(), 1u);
    EXPECT_STREQ(NRxPlugin::getPlugins()[0]->getName().c_str(), "Vazadara banner");
    TestMixer m;
    m.setName("Q_WipeLine");
    EXPECT_EQ(NRiMixerType::find("Q_WipeLine"), &m);
    NRiNode *n = m.newNode();
    EXPECT_STREQ(n->getClassNameText(), "NRiMonadic");
    delete n;
  }
  EXPECT_TRUE(NRxPlugin::getPlugins().empty());
  EXPECT_EQ(NRiMixerType::find("Q_WipeLine"), nullptr);

  NRiOverlayControl::registerControl(make_control, 10);
  ASSERT_EQ(NRiOverlayControl::getRegistered().size(), 1u);
  EXPECT_EQ(NRiOverlayControl::getRegistered()[0].id, 10);
  NRiUIOverlay overlay;
  NRiNode viewed;
  NRiPlug *ld = viewed.addPlug("com.example.loadDefaults", 6);
  overlay.setViewedNode(&viewed);
  // The overlay must hand out the viewed node's own plug, the same pointer and not a copy.
  EXPECT_EQ(overlay.getPublicPlug("com.example.loadDefaults", nullptr), ld);
  ASSERT_NE(overlay.getWidthPlug(), nullptr);
  NRiPArray<NRiOverlayControl> controls;
  EXPECT_EQ(NRiOverlayControl::createControls(&overlay, controls), 1);
  EXPECT_EQ(factory_calls, 1);
  // The array holds plain pointers, so the control made by the factory is deleted by hand, while
  // the overlay it was made for still exists.
  delete controls[0];
  overlay.removeSizePlugs();
  EXPECT_EQ(overlay.getWidthPlug(), nullptr);
}

TEST(NriCmplr, RecordsWhatItIsGiven) {
  NRiCmplr c;
  NRiValue v;
  EXPECT_EQ(c.execute(NRiScope::getGlobal(), NRiType::null, v, "image MyGlow(image Source=0)\n", "VazadaraCustom"), 0);
  auto r = NRiCmplr::getExecuted();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].name.c_str(), "VazadaraCustom");
  EXPECT_STREQ(r[0].text.c_str(), "image MyGlow(image Source=0)\n");
}

TEST(NriUi, DeclarationsAreRecorded) {
  // The record is compared as a whole below, so declarations made earlier have to be cleared
  // first.
  nri_ui_clear();
  nuiPushToolBox("Corvexa");
  nuiToolBoxItem("@MyGlow", "MyGlow()", 0);
  nuiPopToolBox();
  // Expressions are recorded as text, so defaultWidth/2 is not evaluated, and the closing nullptr
  // shows up as the word null.
  nuiDefSlider("MyGlow.amount", "0", "defaultWidth", "1", "defaultWidth/2", "-1", nullptr);
  nuxDefRadioBtnOCtrl(7, "MyGlow.clipMode", 0, 1, 1, "0|Auto", "1|Source", "2|Mask");
  nuxDefToggle(1, "MyGlow.flip", 0);
  EXPECT_EQ(nri_ui_calls(), (std::vector<std::string>{
                                "nuiPushToolBox(Corvexa)",
                                "nuiToolBoxItem(@MyGlow, MyGlow(), 0)",
                                "nuiPopToolBox()",
                                "nuiDefSlider(MyGlow.amount, 0, defaultWidth, 1, defaultWidth/2, -1, null)",
                                "nuxDefRadioBtnOCtrl(7, MyGlow.clipMode, 0, 1, 1, 0|Auto, 1|Source, 2|Mask)",
                                "nuxDefToggle(1, MyGlow.flip, 0)",
                            }));
}

namespace {
// What the workers report. The indices are kept in a vector so that an index run twice would show,
// while the set counts distinct threads.
struct ForkRecord {
  std::mutex mutex;
  std::vector<int> indices;
  std::set<std::thread::id> threads;
  std::thread::id zeroThread;
  int nproc = 0;
};
void record_entry(NRiThread *t, void *arg) {
  ForkRecord *r = static_cast<ForkRecord *>(arg);
  // Entries may run at the same time on several threads, so every write to the record happens
  // under its mutex.
  std::lock_guard<std::mutex> lk(r->mutex);
  r->indices.push_back(t->m_index);
  r->threads.insert(std::this_thread::get_id());
  if (t->m_index == 0) r->zeroThread = std::this_thread::get_id();
  r->nproc = NRiThread::m_nproc();
}
}  // namespace

TEST(NriThread, ForkRunsEveryIndexWithWorkerZeroOnTheCaller) {
  for (int n : {1, 3, 4}) {
    EXPECT_EQ(nri_set_thread_count(n), n);
    ForkRecord r;
    // The record is on the stack and is read below without the lock, which relies on m_fork
    // returning only after every worker has finished.
    NRiThread::m_fork(record_entry, &r);
    // Workers may report in any order; for n = 3 the sorted indices must be 0, 1, 2.
    std::sort(r.indices.begin(), r.indices.end());
    std::vector<int> want;
    for (int i = 0; i < n; i++) want.push_back(i);
    EXPECT_EQ(r.indices, want);
    EXPECT_EQ(r.zeroThread, std::this_thread::get_id());
    EXPECT_EQ((int)r.threads.size(), n);
    EXPECT_EQ(r.nproc, n);
  }
  // Requests out of range are clamped, and the return value is the count really set: 0 becomes 1
  // and 99 becomes the maximum.
  EXPECT_EQ(nri_set_thread_count(0), 1);
  EXPECT_EQ(nri_set_thread_count(99), NRI_MAX_THREADS);
}
