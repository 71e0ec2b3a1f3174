// Helpers for the fix-to-host converter tests: the pixel types by depth and
// channel family, the sample encodings written out from their definitions,
// the slot tables of one to four elements, and reading one slot of a host
// pixel back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/fix_to_host.h"
#include "runtime/luts.h"

namespace f2h {

enum Depth { D8, D16, DF };
// Channel families: a (alpha only), l, la, rgb, rgba.
enum Fam { A, L, LA, RGB, RGBA };

struct TypeCase {
  int ptype;
  Depth depth;
  Fam fam;
  const char *msg;  // spelling in the alpha-mode messages
};
inline const TypeCase TYPES[] = {
    {PTYPE_A8, D8, A, "a8"},          {PTYPE_A16, D16, A, "a16"},       {PTYPE_AF, DF, A, "aF"},
    {PTYPE_L8, D8, L, "l8"},          {PTYPE_L16, D16, L, "l16"},       {PTYPE_LF, DF, L, "lF"},
    {PTYPE_LA8, D8, LA, "la8"},       {PTYPE_LA16, D16, LA, "la16"},    {PTYPE_LAF, DF, LA, "laF"},
    {PTYPE_RGB8, D8, RGB, "rgb8"},    {PTYPE_RGB16, D16, RGB, "rgb16"}, {PTYPE_RGBF, DF, RGB, "rgbF"},
    {PTYPE_RGBA8, D8, RGBA, "rgba8"}, {PTYPE_RGBA16, D16, RGBA, "rgba16"},
    {PTYPE_RGBAF, DF, RGBA, "rgbaF"},
};

inline int slot_bytes(Depth d) { return d == D8 ? 1 : d == D16 ? 2 : 4; }
inline Depth depth_of(int ptype) {
  int b = ptype_bytes_per_channel(ptype);
  return b == 1 ? D8 : b == 2 ? D16 : DF;
}

// The output tables the tests install, 4096 entries each.
inline std::vector<uint8_t> lut8(4096);
inline std::vector<int32_t> lut12(4096);

// Fills the output tables with f8(c) and f12(c) and installs them.
template <class F8, class F12>
void install_luts(F8 f8, F12 f12) {
  for (int c = 0; c < 4096; c++) {
    lut8[c] = f8(c);
    lut12[c] = f12(c);
  }
  output_lut_8bit = lut8.data();
  output_lut_4096 = lut12.data();
}

// The encodings written out from their definitions, against the output
// tables when lut is set.
inline int clamp12(long v) { return v < 0 ? 0 : v > 4095 ? 4095 : static_cast<int>(v); }
inline double encode(Depth d, long v, bool lut) {
  int c = clamp12(v);
  switch (d) {
    case D8: return lut ? lut8[c] : c / 16;
    case D16: {
      int e = lut ? lut12[c] : c;
      return e * 16 + e / 256;
    }
    case DF: return lut ? static_cast<float>(lut12[c]) / 4096.0f : static_cast<float>(v) / 4096.0f;
  }
  return 0;
}
inline double opaque(Depth d) { return d == D8 ? 255 : d == D16 ? 65535 : 1.0; }

// What slot A, B, G, R receive from the elements of a pixel: an element
// index, OPQ (the opaque value) or KEPT; accepted false when the mode is
// refused.
constexpr int KEPT = -1, OPQ = -2;
struct Expect {
  bool accepted = true;
  int slot[4] = {KEPT, KEPT, KEPT, KEPT};  // A, B, G, R
};
inline Expect expected(int elnum, Fam fam, int mode) {
  Expect e;
  auto colour = [&](int lum, int r, int g, int b) {
    if (fam == L || fam == LA) e.slot[2] = lum;
    if (fam == RGB || fam == RGBA) e.slot[3] = r, e.slot[2] = g, e.slot[1] = b;
  };
  const bool has_alpha = fam == LA || fam == RGBA;
  switch (elnum) {
    case 1:  // grey; alpha from the value itself under mode 1
      colour(0, 0, 0, 0);
      if (fam == A) e.slot[0] = 0;
      if (has_alpha) {
        if (mode == 1) e.slot[0] = 0;
        else if (mode == 3) e.slot[0] = OPQ;
        else if (mode != 2) e.accepted = false;
      }
      break;
    case 2:  // luminance, alpha; mode 1 only
      e.accepted = mode == 1;
      colour(0, 0, 0, 0);
      if (fam == A || has_alpha) e.slot[0] = 1;
      break;
    case 3:  // red, green, blue; no alpha: opaque under modes 1 and 3
      colour(1, 0, 1, 2);
      if (fam == A) e.slot[0] = 0;
      if (has_alpha) {
        if (mode == 1 || mode == 3) e.slot[0] = OPQ;
        else if (mode != 2) e.accepted = false;
      }
      break;
    case 4:  // red, green, blue, alpha; mode 1 only
      e.accepted = mode == 1;
      colour(1, 0, 1, 2);
      if (fam == A || has_alpha) e.slot[0] = 3;
      break;
  }
  if (!e.accepted) e.slot[0] = e.slot[1] = e.slot[2] = e.slot[3] = KEPT;
  return e;
}

// The value of the slot of `bytes` bytes (1, 2 or a float's 4) at p.
inline double read_slot(const uint8_t *p, int bytes) {
  if (bytes == 1) return *p;
  if (bytes == 2) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  float f;
  memcpy(&f, p, 4);
  return f;
}

}  // namespace f2h
