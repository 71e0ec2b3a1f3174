// The command-line host's own nodes and its render loop.
//
// Host buffers hold four samples per pixel, alpha, blue, green, red (slots 0
// to 3), of the image's bytes per channel; grey images use the green slot.
// Frame rows count from the bottom; image files store the top row first.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/nrihost/nri.h"
#include "platform/pages.h"
#include "tools/imagefile.h"

// Host pixels of a whole image or frame: samples left as they come, for
// whoever makes them writes every one (a fresh block's pages are the
// system's zero pages until then). Whole frames are large blocks written
// once (see platform/pages.h).
template <typename T>
struct VzNoInit : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = VzNoInit<U>;
  };
  T *allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void *p = platform_alloc_block(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t) noexcept { free(p); }
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
using VzHostPixels = std::vector<unsigned char, VzNoInit<unsigned char>>;

// A node that shows an image file: its output answers the image's size,
// bytes, channels and box, and fills any rows asked of it (pixels outside
// the image are zero). An image without alpha (grey or colour only) counts
// as opaque, as image tools take it: its output has no alpha channel and
// its background pixel's alpha is 1, which stands for the missing channel.
class VzReadNode : public NRiNode {
 public:
  // The node keeps the image in host pixels (the file's samples are let go).
  VzReadNode(VzImage &&image, const std::string &path);
  NRiIPlug *getOutput() override { return m_out; }
  // Makes the node show a numbered sequence: the file of frame N (pattern
  // with its number replaced, see vz_frame_path) for frame N asked of its
  // output. The image given at construction is frame `frame`'s; every frame
  // must have its size, channels and sample size. A frame whose file is
  // missing or differs makes no pixels, with a message on standard error.
  void setSequence(const std::string &pattern, const std::string &label, int frame);
  // Makes an image without alpha (grey or colour only) show an alpha
  // channel: opaque over its own pixels, and a transparent background pixel
  // elsewhere. For an image that does not cover the frame, so that the
  // rest of the frame shows what lies under it.
  void addAlpha();
  int eval(NRiPlug *plug) override;
  // Channels of an image with n channels: 4 luminance, 5 with alpha, 14 RGB,
  // 15 with alpha.
  static int activeFor(int channels);

 private:
  // Fills the rows asked, shared among the host's workers when there are
  // enough of them.
  void fill(const NRiIBuf &buf);
  // `stream`: rows written past the caches (see copy_streaming).
  void fillRows(const NRiIBuf &buf, const NRiIRect &roi, int rowBegin, int rowEnd, bool stream) const;
  // Loads the file of frame f of a sequence; false with a message.
  bool loadFrame(int f);
  // m_image's samples into m_pixels, then let go.
  void toHost();
  // Where row y (from the bottom) of the image starts in m_pixels.
  size_t hostRow(int y) const;

  VzImage m_image;        // the image's size and samples; no samples once in m_pixels
  // The image in host pixels, bottom row first, from a few bytes in (see
  // kHostSkew): fills copy its rows.
  VzHostPixels m_pixels;
  NRiIPlug *m_out;
  NRiIRect m_dod;                       // the image's box
  float m_bpixel[5] = {0, 0, 0, 0, 0};  // alpha, blue, green, red, depth
  std::string m_pattern;                // a sequence's file names; empty: one image
  std::string m_label;                  // "input NAME", for messages
  int m_frame = 0;                      // the frame m_image holds
  bool m_addAlpha = false;              // alpha made opaque over the image (see addAlpha)
};

// How to render a frame.
struct VzRenderSetup {
  // 0: bands of the host's choosing (with one worker, about 128 KiB of
  // output rows each, which stay in the core's cache; with several, the
  // whole region in one band).
  int tileRows = 0;
  bool descending = false;  // top band first
  bool haveRoi = false;
  NRiIRect roi;  // when haveRoi
  // 0: whole frames. 1 or 2: two renders a frame with the script's field
  // rendering on, current field 0 then 1; the first gives the rows of even
  // (1) or odd (2) index counted from the frame's top row, the second the rest.
  int fields = 0;
};

// The script's field rendering on ("script.fieldRendering" 1) while it
// lives, with the current field ("script.currentField") as set; then both
// as they were found. A frame rendered as two fields, and the value check
// that reads values as those renders do, hold one.
class VzFieldScope {
 public:
  VzFieldScope();
  ~VzFieldScope();
  VzFieldScope(const VzFieldScope &) = delete;
  VzFieldScope &operator=(const VzFieldScope &) = delete;
  // Field 0 (the first) or 1.
  void set(int field);

 private:
  NRiPlug *rendering_, *current_;
  int wasRendering_, wasCurrent_;  // what they held before
};

// A rendered frame as the host holds it: four samples a pixel, bottom row
// first, and which of them make the channels of its image file.
struct VzFrame {
  int width = 0, height = 0;
  int bytes = 0;     // per sample: 1, 2 or 4 (float)
  int channels = 0;  // of the image file: 1 grey, 2 with alpha, 3 colour, 4 with alpha
  int slots[4] = {0, 0, 0, 0};         // the host slot of each file channel
  using Pixels = VzHostPixels;
  Pixels pixels;  // height rows of width * 4 samples

  // The frame as an image, top row first, for writing.
  VzSampleView view() const;
};

// The memory a reading node takes for an image: its copy in host pixels.
uint64_t vz_host_copy_bytes(const VzImage &image);
// The memory vz_render_frame takes for a frame of w x h pixels of `bytes` a
// channel, beside what the node takes: the region's buffer (of the --roi, or
// the whole frame), the first field's copy when it renders fields, and the
// part inside the frame of a region that reaches beyond it.
uint64_t vz_frame_memory(int w, int h, int bytes, const VzRenderSetup &setup);

// What a node's output answers for a frame, asked as the render asks it
// before any pixel: the frame's size, its sample size, its channels and its
// background pixel.
struct VzFrameAnswers {
  int active = 0, bytes = 0;
  int width = 0, height = 0;
  float background[5] = {0, 0, 0, 0, 0};
};
// Sets the time to frame and asks the node's output what it is, in the
// host's order (its cache name, channels, sample size, area, background,
// size). The node sets itself up for the frame as it answers (a node with
// several inputs takes its frame's size by its clip mode then), so a value
// read after it reads what the render gives it.
void vz_ask_frame(NRiIPlug *out, int frame, VzFrameAnswers *answers);
// vz_ask_frame, then the node let go as after a render, so that the render
// of that frame later sets it up anew: for a look at a frame that renders
// nothing.
void vz_look_at_frame(NRiIPlug *out, int frame, VzFrameAnswers *answers);

// Renders one frame of the node's output plug: sets the time, asks the
// output what it is, asks for its pixels band by band between bgnExec and
// endExec. False with a message when the node fails, when a --roi lies
// wholly outside the frame, or when the frame would take more memory than
// the machine has (vz_frame_memory, checked before anything is allocated).
bool vz_render_frame(NRiIPlug *out, int frame, const VzRenderSetup &setup, VzFrame *result, std::string *error);
