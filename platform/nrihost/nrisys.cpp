// Host services: the error sink, the cache allocators, and the lists of
// plug-in objects, compiled scripts, mixer types and overlay factories.
#include "platform/nrihost/nrisys.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/pages.h"

namespace {

// Provides a plug-in host's process-wide services around three shared states, each created on
// first use and guarded by a mutex. Messages are formatted here, then passed to send, which hands
// them to the installed sink or to standard error; a capture object works by swapping itself in as
// that sink. Cache allocations pass through one function that counts them by kind and can fail
// once on request. Plug-ins and mixer types list themselves while they live, and scripts and
// overlay factories are appended; readers get copies of these lists.
std::string vformat(const char *format, va_list ap) {
  va_list ap2;
  // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy.
  va_copy(ap2, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, ap);
  std::string text;
  if (n > 0) {
    if ((size_t)n < sizeof small) {
      text.assign(small, (size_t)n);
    } else {
      // n excludes the terminator: a 600-character message gets 601 bytes for vsnprintf to write
      // into, then is cut back to 600. A message of exactly 512 characters comes here too, since
      // small has no room left for its terminator.
      text.resize((size_t)n + 1);
      vsnprintf(&text[0], text.size(), format, ap2);
      text.resize((size_t)n);
    }
  }
  va_end(ap2);
  return text;
}

// The error sink; guarded by its mutex.
struct Sink {
  std::mutex mutex;
  NRiSys::ErrorSink sink = nullptr;
  void *data = nullptr;
};

// Not deleted at exit, so destructors of static objects can still report errors.
Sink &sink_state() {
  static Sink *s = new Sink;
  return *s;
}

// The mutex isn't recursive, so a sink must not call NRiSys::error, NRiMsg::info or setErrorSink
// itself.
void send(const std::string &text) {
  Sink &s = sink_state();
  // Delivered under the lock, so messages from several threads reach the
  // sink one at a time and in one order.
  std::lock_guard<std::mutex> lk(s.mutex);
  if (s.sink) {
    s.sink(text.c_str(), s.data);
  } else {
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
  }
}

std::atomic<int> g_interrupt{0};

// What an NRiErrorCapture collected.
struct Captured {
  mutable std::mutex mutex;  // guards messages
  std::vector<std::string> messages;
};

// Cache allocator counters and the failure switch.
struct CacheState {
  std::atomic<long> mallocs[3] = {0, 0, 0};
  std::atomic<long> frees[3] = {0, 0, 0};
  std::mutex mutex;      // guards fail_after
  long fail_after = -1;  // successes left before one failure; -1: never
};

CacheState &cache() {
  static CacheState *c = new CacheState;
  return *c;
}

// fail_after counts down across all kinds: after failAfter(2), two calls pass (2, 1, 0), the third
// returns null and resets it to -1, and later calls pass again. The attempt is counted first, so a
// forced failure shows in mallocs too.
void *cache_malloc(NRiCache::Kind kind, size_t bytes) {
  CacheState &c = cache();
  c.mallocs[kind]++;
  {
    std::lock_guard<std::mutex> lk(c.mutex);
    if (c.fail_after == 0) {
      c.fail_after = -1;
      return nullptr;
    }
    if (c.fail_after > 0) c.fail_after--;
  }
  return platform_alloc_block(bytes);
}

// The kind only selects the counter. Null returns before it, so freeing null leaves the count
// unchanged.
void cache_free(NRiCache::Kind kind, void *block) {
  if (!block) return;
  cache().frees[kind]++;
  free(block);
}

// Lists of live objects and records; never freed. Guarded by one mutex.
struct Lists {
  std::mutex mutex;
  std::vector<NRxPlugin *> plugins;
  std::vector<NRiCmplr::Record> executed;
  std::vector<NRiMixerType *> mixers;
  std::vector<NRiOverlayControl::Registration> controls;
};

Lists &lists() {
  static Lists *l = new Lists;
  return *l;
}

// Removes the first match only and leaves v alone when x is absent. Callers hold the lists' mutex.
template <class T>
void erase_value(std::vector<T> &v, const T &x) {
  auto it = std::find(v.begin(), v.end(), x);
  if (it != v.end()) v.erase(it);
}

}  // namespace

// ---------------------------------------------------------------------------

void NRiSys::error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  send(text);
}

// The old pair is read and the new one stored under the lock send holds while delivering. No
// message can therefore see a mixed pair, and once this returns the previous sink is no longer
// running.
void NRiSys::setErrorSink(ErrorSink sink, void *data, ErrorSink *oldSink, void **oldData) {
  Sink &s = sink_state();
  std::lock_guard<std::mutex> lk(s.mutex);
  if (oldSink) *oldSink = s.sink;
  if (oldData) *oldData = s.data;
  s.sink = sink;
  s.data = data;
}

void NRiSys::setInterrupt(int on) { g_interrupt = on ? 1 : 0; }

int NRiSys::getInterrupt() { return g_interrupt.load(); }

// The state is created before the sink is installed, because another thread's message may arrive
// at once.
NRiErrorCapture::NRiErrorCapture() : m_state(new Captured) {
  NRiSys::setErrorSink(&NRiErrorCapture::sink, m_state, &m_oldSink, &m_oldData);
}

// The old sink goes back first; only then can no delivery still be using m_state. Nested captures
// must end in reverse order, since each one restores the sink it found.
NRiErrorCapture::~NRiErrorCapture() {
  NRiSys::setErrorSink(m_oldSink, m_oldData);
  delete static_cast<Captured *>(m_state);
}

// Runs with the sink mutex held and takes the capture's mutex second. The getters take only the
// capture's, so the two can't deadlock.
void NRiErrorCapture::sink(const char *text, void *data) {
  Captured *c = static_cast<Captured *>(data);
  std::lock_guard<std::mutex> lk(c->mutex);
  c->messages.emplace_back(text);
}

std::string NRiErrorCapture::getText() const {
  Captured *c = static_cast<Captured *>(m_state);
  std::lock_guard<std::mutex> lk(c->mutex);
  std::string all;
  for (const std::string &m : c->messages) all += m;
  return all;
}

std::vector<std::string> NRiErrorCapture::getMessages() const {
  Captured *c = static_cast<Captured *>(m_state);
  std::lock_guard<std::mutex> lk(c->mutex);
  return c->messages;
}

void NRiMsg::info(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  send(text);
}

// ---------------------------------------------------------------------------

void *NRiCache::c_malloc(size_t bytes) { return cache_malloc(kC, bytes); }
void NRiCache::c_free(void *block) { cache_free(kC, block); }
void *NRiCache::p_malloc(size_t bytes) { return cache_malloc(kP, bytes); }
void NRiCache::p_free(void *block) { cache_free(kP, block); }
void *NRiCache::t_malloc(size_t bytes) { return cache_malloc(kT, bytes); }
void NRiCache::t_free(void *block) { cache_free(kT, block); }

long NRiCache::getNbMallocs(Kind kind) { return cache().mallocs[kind].load(); }

// Mallocs minus frees is the number of live blocks plus the failed attempts: three calls with one
// failure, then two frees, leave a difference of 1 and no live block.
long NRiCache::getNbFrees(Kind kind) { return cache().frees[kind].load(); }

// Zero makes the very next allocation fail.
void NRiCache::failAfter(long n) {
  CacheState &c = cache();
  std::lock_guard<std::mutex> lk(c.mutex);
  c.fail_after = n < 0 ? -1 : n;
}

// ---------------------------------------------------------------------------

NRxPlugin::NRxPlugin(const NRiName &name) : m_name(name) {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  l.plugins.push_back(this);
}

NRxPlugin::~NRxPlugin() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  erase_value(l.plugins, this);
}

// Returns a copy, so callers can walk it without the lock; the pointers in it stay valid only
// while their plug-ins live.
std::vector<NRxPlugin *> NRxPlugin::getPlugins() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  return l.plugins;
}

// Record is filled by position, name before text, the reverse of the parameter order. The result
// is reset to 0 and the null name, so the caller doesn't read stale values.
int NRiCmplr::execute(NRiScope *, const NRiType &, NRiValue &result, const NRiName &text, const NRiName &name) {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  l.executed.push_back(Record{name, text});
  result.number = 0;
  result.text = NRiName::nullName;
  return 0;
}

std::vector<NRiCmplr::Record> NRiCmplr::getExecuted() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  return l.executed;
}

NRiMixerType::NRiMixerType() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  l.mixers.push_back(this);
}

NRiMixerType::~NRiMixerType() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  erase_value(l.mixers, this);
}

NRiNode *NRiMixerType::newNode() { return nullptr; }

std::vector<NRiMixerType *> NRiMixerType::getMixerTypes() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  return l.mixers;
}

// Compares current names in construction order, so the earliest of several types with the same
// name wins.
NRiMixerType *NRiMixerType::find(const NRiName &n) {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  for (NRiMixerType *m : l.mixers)
    if (m->name == n) return m;
  return nullptr;
}

// ---------------------------------------------------------------------------

NRiUIOverlay::NRiUIOverlay() {
  m_width = addPlug("width", NRiId::Int);
  m_height = addPlug("height", NRiId::Int);
}

// Clearing the pointers makes the getters return null and a second call harmless.
void NRiUIOverlay::removeSizePlugs() {
  delete m_width;
  delete m_height;
  m_width = m_height = nullptr;
}

NRiPlug *NRiUIOverlay::getPublicPlug(const NRiName &id, void *) {
  return m_viewed ? m_viewed->getPlug(id) : nullptr;
}

// Duplicates are kept: a factory registered twice is called twice.
void NRiOverlayControl::registerControl(Factory factory, int id) {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  l.controls.push_back(Registration{factory, id});
}

std::vector<NRiOverlayControl::Registration> NRiOverlayControl::getRegistered() {
  Lists &l = lists();
  std::lock_guard<std::mutex> lk(l.mutex);
  return l.controls;
}

// Loops over a copy with the lock released, so a factory may register another one, which is first
// called on the next pass. The factories' return values are ignored; the result is the array's
// length, including controls it held beforehand.
int NRiOverlayControl::createControls(NRiUIOverlay *overlay, NRiPArray<NRiOverlayControl> &controls) {
  for (const Registration &r : getRegistered())
    if (r.factory) r.factory(overlay, controls);
  return controls.getLength();
}
