// Host services: messages to the user (NRiSys, NRiMsg), the image cache's
// allocators (NRiCache), plug-in objects (NRxPlugin), the script compiler
// (NRiCmplr), transition mixer types (NRiMixerType) and the viewer's overlay
// controls (NRiOverlayControl, NRiUIOverlay).
//
// Everything here that keeps a list keeps it for the life of the process and
// lets callers read it back, so tests and the command-line host can see what
// a plug-in declared. NRiSys and NRiCache may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/nrihost/nriarray.h"
#include "platform/nrihost/nrimath.h"
#include "platform/nrihost/nriname.h"
#include "platform/nrihost/nrinode.h"

class NRiSys {
 public:
  // Formats a message and hands it to the error sink (standard error unless
  // one is set). The text goes out as formatted: callers add the newline.
  static void error(const char *format, ...) __attribute__((format(printf, 1, 2)));

  // Receives every error text; data is passed back. Null restores standard
  // error. Returns the previous sink through the two pointers when given.
  typedef void (*ErrorSink)(const char *text, void *data);
  static void setErrorSink(ErrorSink sink, void *data, ErrorSink *oldSink = nullptr, void **oldData = nullptr);

  // The user's request to stop, which checkInterrupt reports.
  static void setInterrupt(int on);
  static int getInterrupt();
};

// Collects what NRiSys::error sends while it lives (captures nest).
class NRiErrorCapture {
 public:
  NRiErrorCapture();
  ~NRiErrorCapture();
  NRiErrorCapture(const NRiErrorCapture &) = delete;
  NRiErrorCapture &operator=(const NRiErrorCapture &) = delete;
  std::string getText() const;          // everything so far, in order
  std::vector<std::string> getMessages() const;  // one entry per call

 private:
  static void sink(const char *text, void *data);
  NRiSys::ErrorSink m_oldSink = nullptr;
  void *m_oldData = nullptr;
  void *m_state;  // the collected messages, behind a lock
};

// Messages for the user, through the same sink as NRiSys::error.
class NRiMsg {
 public:
  static void info(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

// The image cache's allocators: three kinds that act as malloc and free, with
// counters per kind and a switch that makes allocations fail.
class NRiCache {
 public:
  enum Kind { kC = 0, kP = 1, kT = 2 };
  static void *c_malloc(size_t bytes);
  static void c_free(void *block);
  static void *p_malloc(size_t bytes);
  static void p_free(void *block);
  static void *t_malloc(size_t bytes);
  static void t_free(void *block);

  // Allocations (failed ones included) and frees of a kind so far.
  static long getNbMallocs(Kind kind);
  static long getNbFrees(Kind kind);
  // After n more successful allocations of any kind, the next one returns
  // null (once); a negative n turns failures off.
  static void failAfter(long n);
};

// A plug-in object; every one constructed is listed until destroyed.
class NRxPlugin {
 public:
  explicit NRxPlugin(const NRiName &name);
  virtual ~NRxPlugin();
  NRxPlugin(const NRxPlugin &) = delete;
  NRxPlugin &operator=(const NRxPlugin &) = delete;
  const NRiName &getName() const { return m_name; }
  static std::vector<NRxPlugin *> getPlugins();

 private:
  NRiName m_name;
};

// The script compiler. This host records what it is given instead of
// compiling it.
class NRiCmplr {
 public:
  NRiCmplr() = default;
  virtual ~NRiCmplr() = default;
  // Records (name, text); returns 0, the compiler's success.
  int execute(NRiScope *scope, const NRiType &type, NRiValue &result, const NRiName &text, const NRiName &name);
  struct Record {
    NRiName name;
    NRiName text;
  };
  static std::vector<Record> getExecuted();
};

// A transition type the host offers; every one constructed is listed until
// destroyed.
class NRiMixerType {
 public:
  NRiName name;  // the type's name; first data member

  NRiMixerType();
  virtual ~NRiMixerType();
  NRiMixerType(const NRiMixerType &) = delete;
  NRiMixerType &operator=(const NRiMixerType &) = delete;
  void setName(const NRiName &n) { name = n; }
  const NRiName &getName() const { return name; }
  // A new node of the transition; null here.
  virtual NRiNode *newNode();

  static std::vector<NRiMixerType *> getMixerTypes();
  static NRiMixerType *find(const NRiName &name);
};

// The viewer overlay that shows a node: the image's width and height plugs,
// and the public plugs of the node shown.
class NRiUIOverlay : public NRiNode {
 public:
  NRiUIOverlay();
  NRiPlug *getWidthPlug() const { return m_width; }    // int; null once removed
  NRiPlug *getHeightPlug() const { return m_height; }  // int; null once removed
  void removeSizePlugs();
  void setViewedNode(NRiNode *node) { m_viewed = node; }
  NRiNode *getViewedNode() const { return m_viewed; }
  // The first plug named id of the node shown, or null.
  NRiPlug *getPublicPlug(const NRiName &id, void *unused = nullptr);
  // Asks the viewer to draw again; counted.
  void redraw() { m_redraws++; }
  int getNbRedraws() const { return m_redraws; }

 private:
  NRiPlug *m_width;
  NRiPlug *m_height;
  NRiNode *m_viewed = nullptr;
  int m_redraws = 0;
};

// A control drawn over the viewer. The viewer asks every registered factory
// for controls of the node it shows.
class NRiOverlayControl : public NRiNode {
 public:
  typedef int (*Factory)(NRiUIOverlay *overlay, NRiPArray<NRiOverlayControl> &controls);
  static void registerControl(Factory factory, int id);
  struct Registration {
    Factory factory;
    int id;
  };
  static std::vector<Registration> getRegistered();
  // Calls every factory in turn; returns the number of controls.
  static int createControls(NRiUIOverlay *overlay, NRiPArray<NRiOverlayControl> &controls);

  NRiOverlayControl() = default;
  virtual int init() { return 0; }
  virtual int draw(int) { return 0; }
  virtual int pick(const NRiV2<float> &, const NRiM4f &) { return 0; }
  virtual int move(const NRiV2<float> &, const NRiM4f &, NRiV2<float> &, int) { return 0; }
  virtual void endInteraction() {}
  virtual void select(int) {}
  virtual int processKey(int) { return 0; }
};
