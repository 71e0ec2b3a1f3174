// The host's global plugs and its current script.
//
// Global plugs are named plugs outside any node, found by name. These exist
// from the start:
//   "sys.productInfo"        pointer to the NRiProductInfo record
//   "sys.runLevel"           int, 0: no user interface (the default here)
//   "gui.branding"           int, 0
//   "gui.trm"                int, 0
//   "script.fieldRendering"  int, 0
//   "script.currentField"    int, 0
//   "script.currentScript"   pointer to the NRiScript
//   "defaultWidth", "defaultHeight"  the script's default size plugs
//   "xPixelUnit", "yPixelUnit"       float, 1
// Others are defined on demand by def() and ref(). The host version in the
// product record is 4.1 unless the environment variable
// VAZADARA_HOST_VERSION holds another number when the globals are first used.
//
// The current time is the frame that expressions are evaluated at; setting
// it invalidates every plug whose expression reads the time.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/nrihost/nriname.h"
#include "platform/nrihost/nrinode.h"
#include "platform/nrihost/nriplug.h"

// What the host says about itself. Packed to 4 bytes, so the version number
// lies at byte 4 and the build date at byte 12, where plug-ins look for them.
// Read the fields by value (double v = info->version); a reference or pointer
// to a field would be misaligned.
#pragma pack(push, 4)
struct NRiProductInfo {
  int product = 0;               // product code
  double version = 4.1;          // the host's version number
  double buildDate = 2007.0412;  // the host's build date
};
#pragma pack(pop)
static_assert(offsetof(NRiProductInfo, version) == 4 && offsetof(NRiProductInfo, buildDate) == 12);

// The script being worked on: default image size, pixel aspect, frame rate
// and frame range, each a plug of the script node.
class NRiScript : public NRiNode {
 public:
  NRiScript();
  NRiPlug *defaultWidthPlug() const { return m_width; }    // int, 720
  NRiPlug *defaultHeightPlug() const { return m_height; }  // int, 486
  NRiPlug *defaultAspectPlug() const { return m_aspect; }  // float, 1
  NRiPlug *frameRatePlug() const { return m_fps; }         // float, 24
  NRiPlug *startFramePlug() const { return m_start; }      // float, 1
  NRiPlug *endFramePlug() const { return m_end; }          // float, 1

 private:
  NRiPlug *m_width, *m_height, *m_aspect, *m_fps, *m_start, *m_end;
};

class NRiGlobals {
 public:
  // The global so named. When there is none and create is not 0, one of the
  // type is defined with the value 0 (empty text, null pointer); else null.
  static NRiPlug *ref(const char *name, NRiId type = NRiId::Int, int create = 1);
  // The global so named, defined with the value when missing (an existing
  // global keeps its value).
  static NRiPlug *def(const char *name, int value);
  static NRiPlug *def(const char *name, float value);
  static NRiPlug *def(const char *name, const char *value);
  // The global so named, or null.
  static NRiPlug *find(const NRiName &name);
  // Every global's name, in the order defined.
  static std::vector<NRiName> getNames();

  static void setTime(float frame);
  static float getTime();

  static NRiScript *getScript();
  static NRiProductInfo *getProductInfo();
};
