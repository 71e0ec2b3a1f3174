// The overlay widgets: the on-screen controls of effect parameters, drawn
// over the host's viewer with OpenGL. The front door includes every part:
//   xform.h           2-D transforms and widget geometry
//   gfx.h             the drawing layer over OpenGL 1.x and GLU
//   glyphs.h          colours, primitives, glyphs and the glyph library
//   widget.h          the widget base class and the part-name tables
//   widget_classes.h  the twelve widget classes
//   dispatcher.h      the dispatcher and its mouse events
//   requests.h        gathering widget requests and creating widgets
#pragma once

#include "widgets/dispatcher.h"
#include "widgets/gfx.h"
#include "widgets/glyphs.h"
#include "widgets/requests.h"
#include "widgets/widget.h"
#include "widgets/widget_classes.h"
#include "widgets/xform.h"
