// Image plugs: their sub-plugs, the two-way links between connected images,
// and the readers of boxes and background pixels.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/nrihost/nriglobals.h"
#include "platform/pages.h"
#include "platform/nrihost/nriplug.h"

namespace {

// The sub-plugs, by role: name, type and direction.
struct RoleInfo {
  const char *name;
  int type;
  NRiPlug::IO io;
};
// Indexed by role, in step with m_sub, so the rows must keep the order of the role constants. A
// missing row would leave a null name, which getSubPlug would pass to strcmp.
const RoleInfo kRoles[NRiIPlug::kNbRoles] = {
    // name        type            direction
    {"time", NRiId::Float, NRiPlug::kIn},       //
    {"field", NRiId::Int, NRiPlug::kIn},        //
    {"width", NRiId::Int, NRiPlug::kOut},       //
    {"height", NRiId::Int, NRiPlug::kOut},      //
    {"bytes", NRiId::Int, NRiPlug::kOut},       //
    {"active", NRiId::Int, NRiPlug::kOut},      //
    {"requested", NRiId::Int, NRiPlug::kIn},    //
    {"buffer", NRiId::Ptr, NRiPlug::kIn},       //
    {"pixels", NRiId::Ptr, NRiPlug::kOut},      //
    {"dod", NRiId::Ptr, NRiPlug::kOut},         //
    {"roi", NRiId::Ptr, NRiPlug::kIn},          //
    {"bpixel", NRiId::Ptr, NRiPlug::kOut},      //
    {"cacheId", NRiId::String, NRiPlug::kOut},  //
};

NRiIPlug::ConnectHook g_connect_hook = nullptr;
int g_best_tile_height = 64;  // rows per band the host asks for

const float kZeroPixel[5] = {0, 0, 0, 0, 0};

// Never destroyed, so image plugs can still be freed while the process shuts down.
NRiPAlloc &iplug_pool() {
  static NRiPAlloc *pool = new NRiPAlloc(sizeof(NRiIPlug));
  return *pool;
}

}  // namespace

NRiPAlloc &NRiIPlug::pAllocator = iplug_pool();

// Goes to iplug_pool() directly, not through pAllocator, so a plug made during static
// initialisation works before that reference is bound. A larger derived class does not fit the
// pool's blocks and takes the general heap; operator delete makes the same choice from the size.
void *NRiIPlug::operator new(size_t size) {
  if (size == sizeof(NRiIPlug)) return iplug_pool().alloc();
  return ::operator new(size);
}

void NRiIPlug::operator delete(void *p, size_t size) {
  if (size == sizeof(NRiIPlug))
    iplug_pool().free(p);
  else
    ::operator delete(p);
}

NRiIPlug::NRiIPlug(const NRiName &name, IO io) : NRiPlug(name, NRiId::Ptr, io) {
  for (int r = 0; r < kNbRoles; r++) {
    m_sub[r] = new NRiPlug(kRoles[r].name, kRoles[r].type, kRoles[r].io);
    m_sub[r]->m_subPlug = true;
  }
  // Names of two globals, which stand for the script's default size: 720 by 486 until changed.
  m_sub[kWidth]->set("defaultWidth");
  m_sub[kHeight]->set("defaultHeight");
  m_sub[kBytes]->set(1);
  // The box and pixel pointers start at members of this plug, so readers find an empty box and a
  // zero pixel before anything is set.
  m_sub[kDod]->set(&m_emptyBox);
  m_sub[kRoi]->set(&m_emptyBox);
  m_sub[kBPixel]->set(m_zeroPixel);
}

NRiIPlug::~NRiIPlug() {
  unlinkImage();
  // A copy, because each follower's unlinkImage() erases itself from m_imageFollowers during the
  // loop.
  std::vector<NRiIPlug *> followers = m_imageFollowers;
  for (NRiIPlug *f : followers) f->unlinkImage();
  for (int r = kNbRoles - 1; r >= 0; r--) {
    m_sub[r]->m_owner = nullptr;
    delete m_sub[r];
  }
}

// Sub-plugs are not in the node's plug list, so they learn their owner only through this call.
void NRiIPlug::setOwner(NRiNode *owner) {
  NRiPlug::setOwner(owner);
  for (NRiPlug *s : m_sub) s->setOwner(owner);
}

const char *NRiIPlug::roleName(int role) {
  return (role >= 0 && role < kNbRoles) ? kRoles[role].name : nullptr;
}

NRiPlug *NRiIPlug::getSubPlug(const char *name) const {
  if (!name) return nullptr;
  for (int r = 0; r < kNbRoles; r++)
    if (strcmp(kRoles[r].name, name) == 0) return m_sub[r];
  return nullptr;
}

// Returns a copy of the box the plug points to, or the empty box for a null pointer; getDod()
// works alike.
NRiIRect NRiIPlug::getRoi() {
  const NRiIRect *r = static_cast<const NRiIRect *>(roi()->asPtr());
  return r ? *r : NRiIRect::nullIRect;
}

NRiIRect NRiIPlug::getDod() {
  const NRiIRect *r = static_cast<const NRiIRect *>(dod()->asPtr());
  return r ? *r : NRiIRect::nullIRect;
}

const float *NRiIPlug::getBPixel() {
  const float *p = static_cast<const float *>(bpixel()->asPtr());
  return p ? p : kZeroPixel;
}

// Does not depend on this plug: the answer is the current script's range, 1 to 1 until changed.
void NRiIPlug::getTimeRange(float &start, float &end) {
  NRiScript *s = NRiGlobals::getScript();
  start = s->startFramePlug()->asFloat();
  end = s->endFramePlug()->asFloat();
}

int NRiIPlug::getRoiWidth() { return getRoi().width(); }

int NRiIPlug::getBestTileHeight() { return g_best_tile_height; }

void NRiIPlug::setBestTileHeight(int rows) { g_best_tile_height = rows < 1 ? 1 : rows; }

void NRiIPlug::setConnectHook(ConnectHook hook) { g_connect_hook = hook; }

// Undoes connect() role by role, but cuts a link only if it still leads to the other image. With
// two followers, the source's input roles read from the one connected last; unlinking the earlier
// one leaves those links in place.
void NRiIPlug::unlinkImage() {
  NRiIPlug *up = m_imageSource;
  if (!up) return;
  for (int r = 0; r < kNbRoles; r++) {
    if (kRoles[r].io == kOut) {
      if (m_sub[r]->getInput() == up->m_sub[r]) m_sub[r]->connect(nullptr);
    } else {
      if (up->m_sub[r]->getInput() == m_sub[r]) up->m_sub[r]->connect(nullptr);
    }
  }
  for (size_t i = 0; i < up->m_imageFollowers.size(); i++)
    if (up->m_imageFollowers[i] == this) {
      up->m_imageFollowers.erase(up->m_imageFollowers.begin() + (long)i);
      break;
    }
  m_imageSource = nullptr;
}

void NRiIPlug::connect(NRiPlug *source) {
  // The hook runs before any check, so it also sees null sources, repeated connections and ones
  // refused below.
  if (g_connect_hook) g_connect_hook(this, source);
  // A null source, or a plug that is no image plug, gives null here and so just unlinks.
  NRiIPlug *up = dynamic_cast<NRiIPlug *>(source);
  if (up == m_imageSource) return;
  unlinkImage();
  if (!up) return;
  // Walks up the sources of the new one; meeting this plug means a loop. The old link is already
  // cut by then, so a refused connection leaves the plug unlinked.
  for (NRiIPlug *p = up; p; p = p->m_imageSource)
    if (p == this) return;  // would show itself
  m_imageSource = up;
  up->m_imageFollowers.push_back(this);
  // Data runs both ways: outputs such as width and pixels are read from the source, while the
  // source reads its inputs, such as time and roi, from this plug.
  for (int r = 0; r < kNbRoles; r++) {
    if (kRoles[r].io == kOut)
      m_sub[r]->connect(up->m_sub[r]);
    else
      up->m_sub[r]->connect(m_sub[r]);
  }
}

// A block that is large enough is reused: after 4096 bytes, a request for 1000 returns the same
// pointer. Growing frees the old block first, so its contents are lost and earlier pointers die,
// even when the new allocation fails.
void *NRiBuffer::allocate(size_t bytes) {
  if (m_data && m_size >= bytes) return m_data;
  deallocate();
  m_data = platform_alloc_block(bytes);
  m_size = m_data ? bytes : 0;
  return m_data;
}

void NRiBuffer::deallocate() {
  free(m_data);
  m_data = nullptr;
  m_size = 0;
}
