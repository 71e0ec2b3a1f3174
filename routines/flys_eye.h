// Fly's eye: the frame tiled with hexagonal cells, each showing its own copy
// of the image zoomed (and optionally turned) about the cell's centre, the
// copies of neighbouring cells blended over a soft edge.
//
// Principles shared by these functions:
// - Positions are normalised frame coordinates (the xy variable / 4096).
// - The constants are process-wide; flys_eye_x sets them (and the mipmap's
//   top level) on the evaluating thread, the per-line functions only read
//   them on the workers.
#pragma once

#include <cstdint>

struct node;

// Constants of the running kernel (set by set_flys_eye_constants).
struct flys_eye_constants {
  float fx, fy;          // cells per frame unit, never 0
  float inv_fx, inv_fy;  // cell periods
  float sx, sy;          // lattice origin, frame units
  int rotate_p;          // tile rotation
  float cos_t, sin_t;
  float inside_zdist;    // zoom of each cell's copy about its centre
  int inside_rotate_p;   // rotation of each copy
  float cos_i, sin_i;
  float overall_zdist;   // zoom of the cell centres' sampling positions
  float inv_edge;        // 1 / edge width (cell units)
};
extern flys_eye_constants flys_eye_k;

// Sets flys_eye_k from the kernel's arguments as fix values: frequency and
// shift (x, y), the angles in degrees, the zooms, the edge softness (0 .. 1)
// and the frame width in pixels. A frequency of 0 is taken as the smallest
// positive one (1 / 8192 cells per frame unit).
void set_flys_eye_constants(const int32_t frequency[2], const int32_t shift[2], int32_t rotate,
                            int32_t inside_zdist, int32_t inside_rotate, int32_t overall_zdist,
                            int32_t edge_softness, int32_t width);
// The three cells around (x, y): sampling positions (u_k, v_k) and weights
// w_k (k = 0: the cell of the lattice triangle's lower corner). Weights sum
// to at most 1; positions of cells with weight 0 are left unwritten.
void set_flys_eye_uv(float x, float y, float *u, float *v, float *w);

void flys_eye_1_process_pixel(node *n);
void flys_eye_2_process_pixel(node *n);
void flys_eye_3_process_pixel(node *n);
void flys_eye_4_process_pixel(node *n);
