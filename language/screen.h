// Screen-mode conversions of position-like parameters. A parameter with a
// screen mode (bits 0-2 of mode_flags) stores a value that does not depend on
// the frame size or the proxy scale, while the host's plugs and the overlay
// widgets work in pixels of the current render. Channel 1 is the vertical
// (y) channel; every other channel is horizontal (x).
//
// Modes: 0 the value itself; 1 "screen" pixels times the axis scale; 2
// "screen_center" pixels from the frame centre; 3 "screen_center0" pixels
// times the positive axis scale; 4 "normalize" -1 at the left edge, +1 at the
// right, y in the same unit times the pixel aspect; 5 "normalize_scale" a
// size in that unit times normalize_scale; 6 "screen_to_norm" x from -1 to 1,
// y from -g to g; 7 "screen_center_to_norm" distance from the centre, 0 to 1
// over half the width.
//
// Inputs: the value v, the frame width w and height h in pixels, the pixel
// aspect a, the axis scales sx and sy, and flags, of which bit 0 applies the
// axis scales in modes 1 and 2. Everything is computed in single precision.
// Modes 4 to 7 need a frame: with a width (or, in modes 6 and 7, a height)
// that is not above 0 the value is returned unconverted, and so is any value
// whose conversion would not be finite (a zero aspect or normalize_scale).
#pragma once

#include "language/param.h"

// A pixel value of channel i to parameter units.
float screen_to_param_value(const Param *p, int i, float v, float w, float h, float a, float sx,
                            float sy, int flags);
// A parameter value of channel i to pixels.
float param_value_to_screen(const Param *p, int i, float v, float w, float h, float a, float sx,
                            float sy, int flags);

// What the overlay widgets call, with the current render geometry
// (get_param_context): a widget's pixel position to the value to store
// (clamped to [min, max]; a boolean toggles, an int and a popup round) ...
float param_xform_screen_to_param(const Param *p, int i, float x);
// ... and a stored value to the widget's pixel position (not clamped).
float param_xform_param_to_screen(const Param *p, int i, float x);
