// The overlay drawing layer: a stack of eight mat2 transforms kept here, and
// shapes whose points are transformed through the top of that stack in
// software and handed to OpenGL 1.x immediate mode and GLU quadrics. The host
// owns the OpenGL context, its projection and its modelview matrix; this
// layer touches the OpenGL matrix stack only around quadric disks.
//
// Principles shared by these functions:
// - Shapes take coordinates in the space of the stack's top entry.
// - Colour, width and stipple live in OpenGL's state; a drawing pass
//   (gfx_start_drawing .. gfx_end_drawing) saves and restores all of it.
// - A push on the full stack and a pop of the base entry are reported at
//   level 8 and change nothing. Main (user-interface) thread only.
#pragma once

#include "widgets/xform.h"

constexpr int GFX_XFORM_STACK_SIZE = 8;

// --- Transform stack --------------------------------------------------------

void gfx_xform_stack_clear();
void gfx_xform_stack_push();
void gfx_push_matrix();
void gfx_xform_stack_pop();
void gfx_pop_matrix();
mat2 *gfx_xform_stack_top();
// The index of the top entry, 0 to 7.
int gfx_xform_stack_depth();
void gfx_mult_matrix(const mat2 *m);
void gfx_set_matrix(const mat2 *m);
void gfx_set_matrix_identity();
void gfx_translate(float x, float y);
void gfx_scale(float sx, float sy);
void gfx_rotate(float degrees);

// --- Drawing state, passed to OpenGL --------------------------------------------

void gfx_init();
void gfx_set_graphics_context(void *context);
void gfx_end();
void gfx_start_drawing();
void gfx_end_drawing();
void gfx_flush();
void gfx_color_3f(float r, float g, float b);
void gfx_line_width(float w);
void gfx_stipple_on();
void gfx_stipple_off();
void gfx_stipple_pattern(int pattern);
void gfx_get_stipple(int *out);
void gfx_begin_line();
void gfx_begin_line_strip();
void gfx_end_line();
void gfx_end_line_strip();
// One vertex, not transformed by the stack.
void gfx_vertex_2fv(const float *p);

// --- Shapes -----------------------------------------------------------------

void gfx_line(float x0, float y0, float x1, float y1);
// One open strip of n points; n <= 0 emits an empty strip.
void gfx_lines(int n, const float *xs, const float *ys);
void gfx_circle(float cx, float cy, float r);
void gfx_circle_filled(float cx, float cy, float r);
// A filled disk of radius size in output units, whatever the transform.
void gfx_dot(float x, float y, float size);
void gfx_ellipse(float cx, float cy, float rx, float ry, float degrees);
// Axis-aligned in output space even under a rotation. Exported.
void gfx_rect_filled(float x0, float y0, float x1, float y1);

// --- Tessellation counts ------------------------------------------------------
// The slices of a disk of radius R: 5 * sqrt(R) between 11 and max_slices
// (301 for outlines, 41 for filled disks and dots); a NaN or infinite radius
// takes the nearer bound.
int gfx_disk_slices(float R, int max_slices);
// The points of an ellipse whose transform has determinant det:
// 5.1 * sqrt(sqrt(|det|)) between 12 and 79.
int gfx_ellipse_points(float det);
