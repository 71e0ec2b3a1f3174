// Source converters of the image path to three planes (red, green, blue) and
// four planes (red, green, blue, alpha), each in a plain and an input-table
// form. The worker of the image conversion reaches them through its selection
// table.
#include "convert/convert_internal.h"

using namespace convert_detail;

namespace {

// Planes from each source (alpha-only and luminance sources are replicated
// into red, green and blue; alpha is dropped for three planes) and the
// constbg values that take constants instead of pixels:
//
//   sources   planes  red, green, blue from   alpha from   constants (constbg: effect)
//   a         3       slot A                  -            1: K alpha in all three
//   a         4       slot A                  slot A       1: K alpha in all four
//   l         3       slot G                  -            2: K blue
//   la        3       slot G                  -            2: K blue
//   la        4       slot G                  slot A       2: K blue; 3: K blue, K alpha;
//                                                          1: K alpha
//   rgb       3       slots R, G, B           -            4: K colour
//   rgba      3       slots R, G, B           -            4: K colour
//   rgba      4       slots R, G, B           slot A       4: K colour; 5: K colour, K alpha;
//                                                          1: K alpha
//
// la to three planes shares its converter with l, and rgba to three planes
// with rgb, of the same depth.
//
//   ptype       3 planes                                4 planes
const source_converter_pair three_four_plane_table[N_PTYPES][2] = {
    {{}, {}},                                                                // "   ?"
    {VZ_CONVERTER_PAIR(ENC_8, FAM_A, 3), VZ_CONVERTER_PAIR(ENC_8, FAM_A, 4)},        // a8
    {VZ_CONVERTER_PAIR(ENC_8, FAM_RGB, 3), {}},                                     // rgb8
    {{}, {}},                                                                // bgr8
    {VZ_CONVERTER_PAIR(ENC_8, FAM_RGB, 3), VZ_CONVERTER_PAIR(ENC_8, FAM_RGBA, 4)},   // rgba8
    {{}, {}},                                                                // bgra8
    {VZ_CONVERTER_PAIR(ENC_16, FAM_A, 3), VZ_CONVERTER_PAIR(ENC_16, FAM_A, 4)},      // a16
    {VZ_CONVERTER_PAIR(ENC_16, FAM_RGB, 3), {}},                                    // rgb16
    {VZ_CONVERTER_PAIR(ENC_16, FAM_RGB, 3), VZ_CONVERTER_PAIR(ENC_16, FAM_RGBA, 4)}, // rgba16
    {{}, {}},                                                                // bgra16
    {{}, {}},                                                                // argb16
    {VZ_CONVERTER_PAIR(ENC_F, FAM_A, 3), VZ_CONVERTER_PAIR(ENC_F, FAM_A, 4)},        // af
    {VZ_CONVERTER_PAIR(ENC_F, FAM_RGB, 3), {}},                                     // rgbf
    {VZ_CONVERTER_PAIR(ENC_F, FAM_RGB, 3), VZ_CONVERTER_PAIR(ENC_F, FAM_RGBA, 4)},   // rgbaf
    {{}, {}},                                                                // rgba16z
    {VZ_CONVERTER_PAIR(ENC_8, FAM_L, 3), {}},                                       // l8
    {VZ_CONVERTER_PAIR(ENC_16, FAM_L, 3), {}},                                      // l16
    {VZ_CONVERTER_PAIR(ENC_F, FAM_L, 3), {}},                                       // lf
    {VZ_CONVERTER_PAIR(ENC_8, FAM_L, 3), VZ_CONVERTER_PAIR(ENC_8, FAM_LA, 4)},       // la8
    {VZ_CONVERTER_PAIR(ENC_16, FAM_L, 3), VZ_CONVERTER_PAIR(ENC_16, FAM_LA, 4)},     // la16
    {VZ_CONVERTER_PAIR(ENC_F, FAM_L, 3), VZ_CONVERTER_PAIR(ENC_F, FAM_LA, 4)},       // laf
};

}  // namespace

source_converter_pair three_four_plane_converters(int32_t ptype, int32_t count) {
  if (ptype < 0 || ptype >= N_PTYPES || count < 3 || count > 4) return {};
  return three_four_plane_table[ptype][count - 3];
}
