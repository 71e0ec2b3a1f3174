// Test support for the kernels: one kernel call on a node built from line
// and constant arguments, run with a given line length, and a scope that
// saves and restores the render context the getters read.
//
//   KernelCall call(4, {L({{1, 2}, {3, 4}, {5, 6}}), C({4096})}, 2);
//   call.run(add_xx);
//   call.line(0)  -> {4097, 4098}
//
// A line argument gives one vector of pixels per element; a constant gives
// one value per element. With a line length of 1 every node's lines point at
// its value cells, as under constant folding; otherwise the result lines are
// fresh blocks with guard cells after the last pixel, so a write past the
// line shows up in wrote_past_end().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

#include "evaluator/render_context.h"
#include "kernels/kernel.h"
#include "runtime/fixmath.h"
#include "runtime/random.h"

namespace ktest {

// Fills the lookup tables the kernels read (square root, sine, atan, random).
inline void ensure_kernel_tables() {
  static bool done = false;
  if (done) return;
  fill_sqrt_tables();
  fill_sin_table();
  fill_atan_table();
  fill_rand_table();
  done = true;
}

// One argument of a kernel call.
struct Arg {
  std::vector<std::vector<fix>> lines;  // per element: pixels, or one value for a constant
  bool constant;
};
// A line argument: one pixel vector per element.
inline Arg L(std::vector<std::vector<fix>> lines) { return {std::move(lines), false}; }
// A constant argument: one value per element.
inline Arg C(std::vector<fix> value) {
  Arg a{{}, true};
  for (fix v : value) a.lines.push_back({v});
  return a;
}
// A line argument of one element.
inline Arg L1(std::vector<fix> pixels) { return L({std::move(pixels)}); }

constexpr fix GUARD = 0x5A5A5A5A;  // what unwritten cells hold
constexpr int GUARD_CELLS = 8;

// Sets n_pixels for the scope, then back to what it was.
class ScopedNPixels {
 public:
  explicit ScopedNPixels(int np) : old_(n_pixels) { n_pixels = np; }
  ~ScopedNPixels() { n_pixels = old_; }
  ScopedNPixels(const ScopedNPixels &) = delete;
  ScopedNPixels &operator=(const ScopedNPixels &) = delete;

 private:
  int32_t old_;
};

class KernelCall {
 public:
  // A function node of `elnum` elements over `args`, to be run with line
  // length np (>= 0).
  KernelCall(int elnum, std::vector<Arg> args, int np) : np_(np) {
    ensure_kernel_tables();
    for (Arg &a : args) make_arg(a);
    node &f = nodes_.emplace_back();
    f.name = const_cast<char *>("_kernel");
    f.type = NODE_FUNCTION;
    f.elnum = static_cast<int8_t>(elnum);
    f.arg_number = static_cast<int8_t>(args.size());
    for (size_t k = 0; k < args.size(); ++k) {
      f.args[k] = &nodes_[k];
      f.arg_lines[k] = nodes_[k].line;
      f.arg_values[k] = nodes_[k].value;
    }
    for (int e = 0; e < 4; ++e) f.value[e] = GUARD;
    if (np == 1) {
      for (int e = 0; e < 4; ++e) f.line[e] = &f.value[e];
    } else {
      for (int e = 0; e < 4; ++e) {
        out_.emplace_back(static_cast<size_t>(np) + GUARD_CELLS, GUARD);
        f.line[e] = out_.back().data();
      }
    }
    fun_ = &f;
  }

  // Runs kernel k with n_pixels set to the line length for the call.
  KernelCall &run(node_line_fun k) {
    ScopedNPixels scope(np_);
    k(fun_);
    return *this;
  }

  node &n() { return *fun_; }
  node &arg(int k) { return nodes_[k]; }

  // Pixels 0 .. np - 1 of result line e.
  std::vector<fix> line(int e) const {
    std::vector<fix> v;
    for (int k = 0; k < np_; ++k) v.push_back(fun_->line[e][k]);
    return v;
  }
  // All result lines up to the node's elnum, pixel k of each.
  std::vector<fix> pixel(int k) const {
    std::vector<fix> v;
    for (int e = 0; e < fun_->elnum; ++e) v.push_back(fun_->line[e][k]);
    return v;
  }
  // The four value cells.
  std::vector<fix> value() const {
    return {fun_->value[0], fun_->value[1], fun_->value[2], fun_->value[3]};
  }
  // Whether anything was written outside lines 0 .. elnum - 1, pixels
  // 0 .. np - 1 (np > 1), or outside value cells 0 .. elnum - 1 (np == 1).
  bool wrote_past_end() const {
    if (np_ == 1) {
      for (int e = fun_->elnum; e < 4; ++e)
        if (fun_->value[e] != GUARD) return true;
      return false;
    }
    for (int e = 0; e < 4; ++e) {
      const int from = e < fun_->elnum ? np_ : 0;
      for (size_t k = static_cast<size_t>(from); k < out_[e].size(); ++k)
        if (out_[e][k] != GUARD) return true;
    }
    return false;
  }

 private:
  void make_arg(const Arg &a) {
    node &m = nodes_.emplace_back();
    m.name = const_cast<char *>("arg");
    m.elnum = static_cast<int8_t>(a.lines.size());
    if (a.constant) {
      m.type = NODE_CONSTANT;
      m.flags = NODE_CONSTANT_P;
      for (size_t e = 0; e < a.lines.size(); ++e) m.value[e] = a.lines[e][0];
      // Cells beyond the element count: 1.0 for a missing alpha of three,
      // else the last element repeated.
      for (size_t e = a.lines.size(); e < 4; ++e)
        m.value[e] = a.lines.size() == 3 ? FIX_ONE : m.value[a.lines.size() - 1];
      for (int e = 0; e < 4; ++e) m.line[e] = &m.value[e];
    } else if (np_ == 1) {
      m.type = NODE_FUNCTION;
      for (size_t e = 0; e < a.lines.size(); ++e) m.value[e] = a.lines[e].at(0);
      for (int e = 0; e < 4; ++e) m.line[e] = &m.value[e];
    } else {
      m.type = NODE_FUNCTION;
      for (size_t e = 0; e < a.lines.size(); ++e) {
        EXPECT_GE(a.lines[e].size(), static_cast<size_t>(np_)) << "argument line too short";
        in_.push_back(std::make_unique<std::vector<fix>>(a.lines[e]));
        in_.back()->resize(static_cast<size_t>(np_ > 0 ? np_ : 0) + GUARD_CELLS, GUARD);
        m.line[e] = in_.back()->data();
      }
      for (size_t e = a.lines.size(); e < 4; ++e) m.line[e] = nullptr;
    }
  }

  int np_;
  std::deque<node> nodes_;  // the arguments, then the function node
  node *fun_ = nullptr;
  std::vector<std::vector<fix>> out_;
  std::vector<std::unique_ptr<std::vector<fix>>> in_;
};

// Every variable of the render context, saved on entry and put back at the
// end of the scope, so a test may set any of them.
class ScopedRenderContext {
 public:
  ScopedRenderContext() { save(); }
  ~ScopedRenderContext() { restore(); }
  ScopedRenderContext(const ScopedRenderContext &) = delete;
  ScopedRenderContext &operator=(const ScopedRenderContext &) = delete;

  // Sets the frame size (the internal images the same size), as the host
  // adapter's display set-up would with square pixels.
  void set_frame(int width, int height) {
    frame_width = display_width = temp_width = width;
    frame_height = display_height = temp_height = height;
    temp_pixel_count = width * height;
    frame_aspect = static_cast<float>(height) / static_cast<float>(width);
    set_pixel_aspect(y_scale);
  }
  // Sets the pixel aspect and the values derived from it and the frame aspect.
  void set_pixel_aspect(float ys) {
    y_scale = ys;
    inv_y_scale = 1.0f / ys;
    y_scale_fix = float_to_fix_round(ys);
    inv_y_scale_fix = float_to_fix_round(inv_y_scale);
    aspect_y_scale_fix = float_to_fix_round(frame_aspect * ys);
    inv_aspect_y_scale_fix = float_to_fix_round(1.0f / (frame_aspect * ys));
  }
  // Sets the time of a frame in a range start .. end, as the host adapter would.
  void set_time(float frame, float start, float end, float fps) {
    frames_per_second = fps;
    frame_number = frame;
    total_frames = end - start + 1.0f;
    frame_time = frame * (1.0f / fps);
    total_time = total_frames / fps;
    if (end - start > 0.0f) {
      float p = (frame - start) / (end - start);
      percent_time = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
    } else {
      percent_time = start < frame ? 1.0f : 0.0f;
    }
  }

 private:
  struct Saved {
    float frame_number, total_frames, frames_per_second, frame_time, total_time, percent_time;
    int32_t static_frame_offset;
    int32_t temp_width, temp_height, temp_pixel_count, display_width, display_height;
    int32_t frame_width, frame_height;
    float frame_aspect;
    fix frame_aspect_fix, inv_frame_aspect_fix;
    float y_scale, inv_y_scale;
    fix y_scale_fix, inv_y_scale_fix, aspect_y_scale_fix, inv_aspect_y_scale_fix;
    int32_t nonsquare_pixels_p, anamorphic_p;
    Q_RasterInfo inputs[N_INPUT_RASTERS];
    Q_RenderInfo render;
    Q_RenderInfo *render_ptr;
    curve_value_fun curve_hook;
  } s_;

  void save() {
    s_ = {frame_number, total_frames, frames_per_second, frame_time, total_time, percent_time,
          static_frame_offset, temp_width, temp_height, temp_pixel_count, display_width,
          display_height, frame_width, frame_height, frame_aspect, frame_aspect_fix,
          inv_frame_aspect_fix, y_scale, inv_y_scale, y_scale_fix, inv_y_scale_fix,
          aspect_y_scale_fix, inv_aspect_y_scale_fix, nonsquare_pixels_p, anamorphic_p, {},
          *render_info, render_info, curve_value_at_rel_frame_hook};
    for (int i = 0; i < N_INPUT_RASTERS; ++i) s_.inputs[i] = input_raster_infos[i];
  }
  void restore() {
    frame_number = s_.frame_number;
    total_frames = s_.total_frames;
    frames_per_second = s_.frames_per_second;
    frame_time = s_.frame_time;
    total_time = s_.total_time;
    percent_time = s_.percent_time;
    static_frame_offset = s_.static_frame_offset;
    temp_width = s_.temp_width;
    temp_height = s_.temp_height;
    temp_pixel_count = s_.temp_pixel_count;
    display_width = s_.display_width;
    display_height = s_.display_height;
    frame_width = s_.frame_width;
    frame_height = s_.frame_height;
    frame_aspect = s_.frame_aspect;
    frame_aspect_fix = s_.frame_aspect_fix;
    inv_frame_aspect_fix = s_.inv_frame_aspect_fix;
    y_scale = s_.y_scale;
    inv_y_scale = s_.inv_y_scale;
    y_scale_fix = s_.y_scale_fix;
    inv_y_scale_fix = s_.inv_y_scale_fix;
    aspect_y_scale_fix = s_.aspect_y_scale_fix;
    inv_aspect_y_scale_fix = s_.inv_aspect_y_scale_fix;
    nonsquare_pixels_p = s_.nonsquare_pixels_p;
    anamorphic_p = s_.anamorphic_p;
    for (int i = 0; i < N_INPUT_RASTERS; ++i) input_raster_infos[i] = s_.inputs[i];
    render_info = s_.render_ptr;
    *render_info = s_.render;
    curve_value_at_rel_frame_hook = s_.curve_hook;
  }
};

}  // namespace ktest
