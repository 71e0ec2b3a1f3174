// The overlay drawing layer over OpenGL 1.x and GLU (see gfx.h).
#include "widgets/gfx.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <vector>

#include "runtime/errors.h"

namespace {
// The transform stack: entries 0 .. top; only the top one is current.
mat2 xform_stack[GFX_XFORM_STACK_SIZE] = {{1, 0, 0, 1, 0, 0}};
// This is an index, not a count: it stays within 0 to 7, and entry 0 always exists. Entries above
// it hold leftovers that a push overwrites before they are used.
int xform_top = 0;

// The reference is tied to the entry that is current now; after a push or pop it still names that
// entry, not the new top.
mat2 &top() { return xform_stack[xform_top]; }

// A GLU disk of outer radius R centred on the output point (px, py).
void disk(float px, float py, float R, int slices, GLenum style) {
  GLUquadric *q = gluNewQuadric();
  // Without a quadric the disk is silently left out.
  if (!q) return;
  gluQuadricDrawStyle(q, style);
  // The translation goes onto the host's matrix, so it is undone before returning; the next disk
  // would otherwise start from this one's centre.
  glPushMatrix();
  glTranslatef(px, py, 0);
  gluDisk(q, 0, R, slices, 1);
  glPopMatrix();
  gluDeleteQuadric(q);
}
}  // namespace

// --- Transform stack --------------------------------------------------------

void gfx_xform_stack_clear() {
  xform_top = 0;
  xform_identity2(&xform_stack[0]);
}

void gfx_xform_stack_push() {
  if (xform_top >= GFX_XFORM_STACK_SIZE - 1) {
    Q_error(8, "gfx_xform_stack_push: stack is full (%d entries).", GFX_XFORM_STACK_SIZE - 1);
    return;
  }
  // The copy is made before the index moves, so the new entry starts as the caller's transform and
  // later changes build on it while the entry below keeps the old value.
  xform_stack[xform_top + 1] = xform_stack[xform_top];
  xform_top++;
}

void gfx_push_matrix() { gfx_xform_stack_push(); }

void gfx_xform_stack_pop() {
  if (xform_top <= 0) {
    Q_error(8, "gfx_xform_stack_pop: stack is empty.");
    return;
  }
  xform_top--;
}

void gfx_pop_matrix() { gfx_xform_stack_pop(); }

mat2 *gfx_xform_stack_top() { return &top(); }
int gfx_xform_stack_depth() { return xform_top; }
void gfx_mult_matrix(const mat2 *m) { xform_concat2(m, &top()); }
void gfx_set_matrix(const mat2 *m) { top() = *m; }
void gfx_set_matrix_identity() { xform_identity2(&top()); }
void gfx_translate(float x, float y) { xform_translate2(&top(), x, y); }
void gfx_scale(float sx, float sy) { xform_scale2(&top(), sx, sy); }
void gfx_rotate(float degrees) { xform_rotate2(&top(), degrees); }

// --- Drawing state ------------------------------------------------------------

void gfx_init() {}
void gfx_set_graphics_context(void *) {}
void gfx_end() {}
// Must be paired with gfx_end_drawing, which pops the attributes saved here.
void gfx_start_drawing() { glPushAttrib(GL_ALL_ATTRIB_BITS); }
void gfx_end_drawing() {
  glPopAttrib();
  glFlush();
}
void gfx_flush() { glFlush(); }
void gfx_color_3f(float r, float g, float b) { glColor3f(r, g, b); }
void gfx_line_width(float w) { glLineWidth(w); }
void gfx_stipple_on() { glEnable(GL_LINE_STIPPLE); }
void gfx_stipple_off() { glDisable(GL_LINE_STIPPLE); }
// The repeat factor 1 makes each pattern bit cover one pixel; bits above the low 16 are dropped,
// so 0x1F0F0 acts as 0xF0F0.
void gfx_stipple_pattern(int pattern) { glLineStipple(1, (GLushort)(pattern & 0xffff)); }
void gfx_get_stipple(int *out) {
  GLint v = 0;
  glGetIntegerv(GL_LINE_STIPPLE_PATTERN, &v);
  *out = v;
}
void gfx_begin_line() { glBegin(GL_LINE_STRIP); }
void gfx_begin_line_strip() { glBegin(GL_LINE_STRIP); }
void gfx_end_line() { glEnd(); }
void gfx_end_line_strip() { glEnd(); }
void gfx_vertex_2fv(const float *p) { glVertex2fv(p); }

// --- Shapes -------------------------------------------------------------------

int gfx_disk_slices(float R, int max_slices) {
  // A radius of 16 gives 20 slices and a radius of 4 gives 10, raised to 11. At 100 the result is
  // 50, which a filled disk cuts to 41 and an outline keeps.
  float s = 5.0f * std::sqrt(R);
  // Written as a negated comparison because a NaN fails every ordered test; a negative R gives a
  // NaN root and ends here too.
  if (!(s >= 11)) s = 11;  // also NaN
  if (s > (float)max_slices) s = (float)max_slices;
  return (int)s;
}

int gfx_ellipse_points(float det) {
  float n = 5.1f * std::sqrt(std::sqrt(std::fabs(det)));
  if (!(n >= 12)) n = 12;
  // The cap equals the size of the point arrays in gfx_ellipse, so both must change together. A
  // circle of radius 100 has a determinant of 10000 and gets 51 points.
  if (n > 79) n = 79;
  return (int)n;
}

void gfx_line(float x0, float y0, float x1, float y1) {
  float p[2], q[2];
  xform_xform2(&top(), x0, y0, &p[0], &p[1]);
  xform_xform2(&top(), x1, y1, &q[0], &q[1]);
  glBegin(GL_LINE_STRIP);
  glVertex2fv(p);
  glVertex2fv(q);
  glEnd();
}

void gfx_lines(int n, const float *xs, const float *ys) {
  // A negative count cast to size_t would ask for an enormous vector.
  if (n < 0) n = 0;
  std::vector<float> ox((size_t)n), oy((size_t)n);
  xform_xform_vf2(&top(), n, xs, ys, ox.data(), oy.data());
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < n; i++) glVertex2f(ox[(size_t)i], oy[(size_t)i]);
  glEnd();
}

void gfx_circle(float cx, float cy, float r) {
  if (r < 0) r = 0;
  float px, py, ex, ey;
  xform_xform2(&top(), cx, cy, &px, &py);
  // The output radius is measured from one transformed rim point along x, so the shape stays round
  // under uneven scaling: with scales 2 and 3, r = 5 gives R = 10.
  xform_xform2(&top(), cx + r, cy, &ex, &ey);
  float R = dist_between_pts(ex, ey, px, py);
  disk(px, py, R, gfx_disk_slices(R, 301), GLU_SILHOUETTE);
}

void gfx_circle_filled(float cx, float cy, float r) {
  float px, py, ex, ey;
  xform_xform2(&top(), cx, cy, &px, &py);
  xform_xform2(&top(), cx + r, cy, &ex, &ey);
  float R = dist_between_pts(ex, ey, px, py);
  disk(px, py, R, gfx_disk_slices(R, 41), GLU_FILL);
}

void gfx_dot(float x, float y, float size) {
  float px, py;
  xform_xform2(&top(), x, y, &px, &py);
  // Only the centre goes through the transform; size is used directly as the output radius.
  disk(px, py, size, gfx_disk_slices(size, 41), GLU_FILL);
}

void gfx_rect_filled(float x0, float y0, float x1, float y1) {
  float px, py, qx, qy;
  xform_xform2(&top(), x0, y0, &px, &py);
  xform_xform2(&top(), x1, y1, &qx, &qy);
  glBegin(GL_POLYGON);
  glVertex2f(px, py);
  glVertex2f(px, qy);
  glVertex2f(qx, qy);
  glVertex2f(qx, py);
  glEnd();
}

void gfx_ellipse(float cx, float cy, float rx, float ry, float degrees) {
  // The shape needs an entry of its own; on a full stack it is not drawn.
  if (xform_top >= GFX_XFORM_STACK_SIZE - 1) {
    // This push is certain to fail and is made for its error report. Returning here also avoids
    // the pop below, which would remove the caller's entry.
    gfx_xform_stack_push();
    return;
  }
  gfx_xform_stack_push();
  gfx_translate(cx, cy);
  gfx_rotate(degrees);
  // With this scale on top, the points computed below can lie on a plain unit circle; the
  // transform turns them into the placed, rotated ellipse.
  gfx_scale(rx, ry);
  int n = gfx_ellipse_points(xform_det(&top()));
  float xs[79], ys[79];
  const double two_pi = 6.283185307179586;
  for (int i = 0; i < n; i++) {
    // The angle stops one step short of a full turn: 12 points are 30 degrees apart and end at
    // 330.
    float phi = (float)((double)i * two_pi * (1.0 / n));
    xs[i] = std::cos(phi);
    ys[i] = std::sin(phi);
  }
  gfx_lines(n, xs, ys);
  // gfx_lines leaves the strip open, so this segment joins the last point to the first. The index
  // n - 1 is valid because n is at least 12.
  gfx_line(xs[n - 1], ys[n - 1], xs[0], ys[0]);
  gfx_xform_stack_pop();
}
