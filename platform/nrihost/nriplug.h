// Plugs: the host's typed values on nodes, and image plugs with their
// sub-plugs.
//
// A plug has a type (NRiId: int 6, float 10, pointer 13, string 25), an owner
// node, flags and a value. It answers a read by the first of these that
// applies:
//   1. a plug that is being evaluated answers its stored value (so cycles end;
//      a plug read while its own expression is being evaluated is a fault,
//      see NRiExprFaultCapture);
//   2. a valid cached value (set by set(), by the owner's eval or by the last
//      evaluation of its expression);
//   3. the owner's eval, for plugs flagged kEvaluated (0x1000): the owner
//      answers with set(); what is stored afterwards is the value;
//   4. the plug it follows (connect);
//   5. its expression (set(const char*) on a number plug);
//   6. its stored value.
// A read at another time than the current one follows the same order, but
// for the cached value: an expression's value at another time is kept for
// that time until anything is set or the current time changes.
// set() stores a value, replaces any expression, and always invalidates
// everything downstream (dependents, followers and plugs whose expressions
// read it), even when the value did not change. On a plain plug that follows
// another, set() writes the value into the plug followed, so both show it;
// on a sub-plug of an image plug, and on a plug answering its own eval, the
// value replaces the connection. On a plug flagged kNotify (8) set() then
// calls the owner's notify synchronously.
// Values convert between types on reading: a float reads as an int by
// truncation toward zero (a value beyond the int range gives the nearer
// end, NaN gives 0),
// numbers read as text in their shortest exact form, text reads as the number
// it starts with (0 when none).
//
// Plugs are not thread-safe: the host reads and writes them on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/nrihost/nriarray.h"
#include "platform/nrihost/nrimath.h"
#include "platform/nrihost/nriname.h"

class NRiNode;
class NRiPlug;
class NRiIPlug;

class NRiPlug {
 public:
  // Direction of a plug; the low two bits of getFlags().
  enum IO { kNoIO = 0, kOut = 1, kIn = 2 };
  // Flag bits.
  enum Flags {
    kHidden = 0x4,        // not shown in the parameter panel nor saved
    kNotify = 0x8,        // set() notifies the owner
    kEvaluated = 0x1000,  // the owner's eval answers this plug
  };

  NRiPlug(const NRiName &name, NRiId type, IO io = kOut);
  virtual ~NRiPlug();
  NRiPlug(const NRiPlug &) = delete;
  NRiPlug &operator=(const NRiPlug &) = delete;

  const NRiName &getName() const { return m_name; }
  void setName(const NRiName &name) { m_name = name; }
  NRiId getType() const { return m_type; }
  IO getIO() const { return m_io; }
  NRiNode *getOwner() const { return m_owner; }
  virtual void setOwner(NRiNode *owner) { m_owner = owner; }

  // Flag bits with the direction in the low two bits.
  int getFlags() const { return (m_flags & ~3) | (int)m_io; }
  bool hasFlag(int flag) const { return (m_flags & flag) == flag; }
  // Sets (value != 0) or clears the flag bits; the third argument is kept
  // for the host's calls and has no effect here.
  void setFlag(int flag, int value, int unused = 0);
  // The same on every plug of a null-terminated list.
  static void setFlag(int flag, int value, int unused, NRiPlug *first, ...);

  // Writing. A text on an int or float plug is an expression.
  void set(int v);
  void set(float v);
  void set(double v);
  void set(void *p);
  void set(std::nullptr_t);
  void set(const char *text);
  void set(const NRiName &text);
  // Forgets the cached value, so the next read asks again.
  void unset();

  // Reading at the current time.
  int asInt();
  float asFloat();
  double asDouble();
  void *asPtr();
  NRiName asString();
  // Reading at another time: expressions are evaluated at that time, and
  // their values kept for it (see above); owner answers and stored values
  // do not depend on the time.
  float asFloat(float time);
  // The text that gives this plug its value: the expression, the stored
  // value in text form, or that of the plug it follows.
  NRiName getExpression();
  bool hasExpression() const { return m_hasExpr; }
  // The last error of the plug's expression, empty when it evaluated.
  const std::string &getExprError() const { return m_exprError; }
  // What the last evaluation of the plug's expression did that its writer
  // may not have meant: a division by zero (which gives 0), or a value that
  // is not a finite number. Empty when nothing of the kind happened.
  const std::string &getExprNote() const { return m_exprNote; }

  // The plug that a name in this plug's expression reads: a plug of the
  // owner or of a node above it, a global, the owner's image size ("width",
  // "height", "bytes", "active") or "Image.role", a sub-plug of an image
  // plug. Null when the name means no plug ("time" and "frame" are none).
  NRiPlug *findNamed(const std::string &name) const;

  // Makes this plug follow source (null disconnects). On disconnecting, and
  // when its source is deleted, a plain plug keeps the source's expression as
  // its own; a sub-plug of an image plug falls back to its own value.
  virtual void connect(NRiPlug *source);
  NRiPlug *getInput() const { return m_source; }
  int getNbFollowers() const { return (int)m_followers.size(); }

  // This plug depends on other: setting other invalidates this.
  void addDependency(NRiPlug *other);
  // addDependency for each plug of a null-terminated list.
  void addDependencies(NRiPlug *first, ...);
  // Each plug of a null-terminated list depends on this one.
  void addDependents(NRiPlug *first, ...);
  bool dependsOn(const NRiPlug *other) const;

  // True while the plug holds a valid cached value.
  bool isValid() const { return m_valid; }
  // True while the owner's eval runs for this plug.
  bool isEvaluating() const { return m_evaluating; }
  // True when the owner has set this plug during the eval now running for it:
  // a later handler must keep that answer.
  bool isAnswered() const { return m_evaluating && m_answered; }

  // The value as the plug holds it; used by the implementation.
  struct Value {
    double num = 0.0;    // int and float plugs
    void *ptr = nullptr; // pointer plugs
    NRiName str;         // string plugs
  };

 protected:
  bool m_subPlug = false;  // belongs to an image plug (see connect)

 private:
  friend class NRiIPlug;
  friend struct NRiPlugAccess;

  Value current();
  Value valueAt(double time);
  Value convertFrom(const NRiPlug &from, const Value &v) const;
  Value evalExpression(double time, bool atCurrent);
  void metCycle(float time);
  void storeNumber(double v);
  void storeText(const NRiName &text);
  void beginSet();
  void endSet();
  bool writesThrough() const;
  void notifyOwner();
  void dropSource(bool keepExpression);
  void invalidateDownstream();
  void clearExprDeps();

  NRiName m_name;
  NRiId m_type;
  IO m_io;
  NRiNode *m_owner = nullptr;
  int m_flags = 0;

  Value m_stored;  // the value set or answered
  Value m_cache;   // valid while m_valid
  bool m_valid = false;
  bool m_evaluating = false;  // owner's eval or own expression in progress
  bool m_exprRunning = false; // own expression in progress
  bool m_answered = false;    // set() ran during the current evaluation
  bool m_hasExpr = false;
  NRiName m_expr;              // the expression text while m_hasExpr
  std::string m_exprError;     // last evaluation error of m_expr
  std::string m_exprNote;      // last evaluation's note (see getExprNote)
  bool m_timeVarying = false;  // m_expr reads the time
  // Values of m_expr at other times than the current one, valid while the
  // value epoch (see nriplug.cpp) is m_atEpoch.
  struct TimedValue {
    float time;
    Value value;
  };
  std::vector<TimedValue> m_atCache;
  unsigned m_atEpoch = 0;

  NRiPlug *m_source = nullptr;           // the plug this one follows
  std::vector<NRiPlug *> m_followers;    // plugs following this one
  std::vector<NRiPlug *> m_dependents;   // plugs that depend on this one
  std::vector<NRiPlug *> m_dependsOn;    // plugs this one depends on
  std::vector<NRiPlug *> m_exprReaders;  // plugs whose expressions read this one
  std::vector<NRiPlug *> m_exprReads;    // plugs this one's expression read
  unsigned m_visit = 0;                  // invalidation pass that last reached it
};

// What the evaluation of a plug's expression met that leaves the plug
// without a value, at the current time or another: an error (an unknown
// name, bad syntax), what its writer may not have meant (a division by
// zero, a value that is not a finite number; see getExprNote), or a read of
// the plug while its own expression was being evaluated (a cycle, which
// the plug's stored value ends).
struct NRiExprFault {
  NRiPlug *plug = nullptr;  // the plug whose expression failed, or that was read again
  std::string name;         // its name
  float time = 0.0f;        // the frame it was read at
  int field = -1;           // the field rendered ("script.currentField") while the script renders fields; else -1
  std::string what;         // what happened
};

// Collects the faults of every expression evaluated while it lives;
// captures nest, and the innermost gets them. The host evaluates plugs on
// one thread: a capture belongs to that thread's work.
class NRiExprFaultCapture {
 public:
  NRiExprFaultCapture();
  ~NRiExprFaultCapture();
  NRiExprFaultCapture(const NRiExprFaultCapture &) = delete;
  NRiExprFaultCapture &operator=(const NRiExprFaultCapture &) = delete;
  const std::vector<NRiExprFault> &getFaults() const { return m_faults; }
  void clear() { m_faults.clear(); }
  // Used by the plugs: hands a fault to the innermost capture, if any.
  static void report(NRiPlug *plug, float time, const std::string &what);

 private:
  NRiExprFaultCapture *m_outer;
  std::vector<NRiExprFault> m_faults;
};

// A buffer descriptor: the rows of an image that a fill request covers. Pixels
// hold four samples per pixel in the order alpha, blue, green, red (slots 0 to
// 3), each of the image's bytes per channel; a row holds the ROI's width in
// pixels followed by rowPad samples of padding. Depth is a separate plane of
// one float per pixel with depthRowPad floats of padding per row.
struct NRiIBuf {
  void *pixels = nullptr;  // first row's first pixel; null when not wanted
  float *depth = nullptr;  // first row's depth; null when not wanted
  int rowPad = 0;          // padding samples after each pixel row
  int depthRowPad = 0;     // padding floats after each depth row
  int firstRow = 0;        // frame row of the first row (y points up)
  int rows = 0;            // number of rows
};

// A block of memory owned by its holder.
class NRiBuffer {
 public:
  NRiBuffer() = default;
  ~NRiBuffer() { deallocate(); }
  NRiBuffer(const NRiBuffer &) = delete;
  NRiBuffer &operator=(const NRiBuffer &) = delete;

  // Makes the buffer hold at least bytes bytes (contents not kept); returns
  // the data, or null when memory ran out.
  void *allocate(size_t bytes);
  void deallocate();
  void *getData() const { return m_data; }
  size_t getSize() const { return m_size; }

 private:
  void *m_data = nullptr;
  size_t m_size = 0;
};

// An image plug: a plug whose sub-plugs describe an image. Downstream
// sub-plugs carry what the image is (width, height, bytes, active, pixels,
// DOD, background pixel, cache id) and flow from the upstream node to the
// downstream one; upstream sub-plugs carry what is asked of it (time,
// requested channels, buffer, ROI) and flow the other way. Connecting image
// plugs links the sub-plugs in those two directions. The sub-plugs' flags
// hold kOut (downstream) or kIn (upstream) in their low two bits.
//
// An image plug that follows nothing answers: time 0, the script's default
// width and height, 1 byte, no active channels, no buffer or pixels, an empty
// DOD and ROI, a background pixel of five zeros and an empty cache id.
class NRiIPlug : public NRiPlug {
 public:
  // Positions of the sub-plugs in the list.
  enum Role {
    kTime = 0,       // float: the frame asked for
    kField = 1,      // int: the field asked for (0 frame, 1 or 2 a field)
    kWidth = 2,      // int
    kHeight = 3,     // int
    kBytes = 4,      // int: bytes per channel, 1, 2 or 4 (float)
    kActive = 5,     // int: channels present (1 a, 2 b, 4 g or luminance, 8 r, 16 z)
    kRequested = 6,  // int: channels asked for
    kBuffer = 7,     // pointer to an NRiIBuf: where to fill
    kPixels = 8,     // pointer: reading it fills the buffer; null on failure
    kDod = 9,        // pointer to an NRiIRect: where the image is not background
    kRoi = 10,       // pointer to an NRiIRect: the region asked for
    kBPixel = 11,    // pointer to five floats: alpha, blue, green, red, depth
    kCacheId = 12,   // string: equal for equal images
    kNbRoles = 13,
  };

  NRiIPlug(const NRiName &name, IO io = kOut);
  ~NRiIPlug() override;

  // Image plugs come from the host's pool.
  static void *operator new(size_t size);
  static void operator delete(void *p, size_t size);
  static NRiPAlloc &pAllocator;  // the pool image plugs come from

  void setOwner(NRiNode *owner) override;

  NRiPlug *getSubPlug(int role) const { return (role >= 0 && role < kNbRoles) ? m_sub[role] : nullptr; }
  // The sub-plug named like a role: "time", "field", "width", "height",
  // "bytes", "active", "requested", "buffer", "pixels", "dod", "roi",
  // "bpixel" or "cacheId"; null for other names.
  NRiPlug *getSubPlug(const char *roleName) const;
  static const char *roleName(int role);

  NRiPlug *time() const { return m_sub[kTime]; }
  NRiPlug *field() const { return m_sub[kField]; }
  NRiPlug *width() const { return m_sub[kWidth]; }
  NRiPlug *height() const { return m_sub[kHeight]; }
  NRiPlug *bytes() const { return m_sub[kBytes]; }
  NRiPlug *active() const { return m_sub[kActive]; }
  NRiPlug *requested() const { return m_sub[kRequested]; }
  NRiPlug *buffer() const { return m_sub[kBuffer]; }
  NRiPlug *pixels() const { return m_sub[kPixels]; }
  NRiPlug *dod() const { return m_sub[kDod]; }
  NRiPlug *roi() const { return m_sub[kRoi]; }
  NRiPlug *bpixel() const { return m_sub[kBPixel]; }
  NRiPlug *cacheId() const { return m_sub[kCacheId]; }

  // The ROI and DOD boxes (nullIRect when the pointer is null).
  NRiIRect getRoi();
  NRiIRect getDod();
  // The background pixel: five floats, alpha, blue, green, red, depth.
  const float *getBPixel();
  // The frame range of the current script.
  void getTimeRange(float &start, float &end);
  int getRoiWidth();
  // The band height the host fetches in (see setBestTileHeight).
  int getBestTileHeight();
  static void setBestTileHeight(int rows);

  // Links this image to the image of source (an NRiIPlug; null unlinks).
  void connect(NRiPlug *source) override;
  NRiIPlug *getImageSource() const { return m_imageSource; }

  // Called with (this, source) at the start of every connect; it may throw
  // to stop the caller. Null removes it.
  typedef void (*ConnectHook)(NRiIPlug *target, NRiPlug *source);
  static void setConnectHook(ConnectHook hook);

 private:
  void unlinkImage();

  NRiPlug *m_sub[kNbRoles];
  NRiIPlug *m_imageSource = nullptr;           // the image this one shows
  std::vector<NRiIPlug *> m_imageFollowers;    // images showing this one
  NRiIRect m_emptyBox;                         // the unlinked DOD and ROI
  float m_zeroPixel[5] = {0, 0, 0, 0, 0};      // the unlinked background pixel
};
