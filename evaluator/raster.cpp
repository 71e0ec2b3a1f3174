// Raster descriptors: the pixel-type and channel-set tables, the channel
// operations the host adapter applies while it derives a descriptor from the
// host's buffers, the wrap box, and the descriptor printer.
#include "evaluator/raster.h"

#include <cstdio>
#include <string>

#include "runtime/debug.h"

// name, bytes per channel, channel flags, without alpha (0: unchanged)
const ptype_entry ptype_table[N_PTYPES] = {
    {"   ?", 1, 0, 0},
    {"a8", 1, CHANNEL_ALPHA, 1},
    {"rgb8", 1, CHANNEL_RGB, 2},
    {"bgr8", 1, CHANNEL_RGB, 3},
    {"rgba8", 1, CHANNEL_RGB | CHANNEL_ALPHA, 2},
    {"bgra8", 1, CHANNEL_RGB | CHANNEL_ALPHA, 3},
    {"a16", 2, CHANNEL_ALPHA, 6},
    {"rgb16", 2, CHANNEL_RGB, 7},
    {"rgba16", 2, CHANNEL_RGB | CHANNEL_ALPHA, 7},
    {"bgra16", 2, CHANNEL_RGB | CHANNEL_ALPHA, 9},
    {"argb16", 2, CHANNEL_RGB | CHANNEL_ALPHA, 7},
    {"af", 4, CHANNEL_ALPHA, 11},
    {"rgbf", 4, CHANNEL_RGB, 12},
    {"rgbaf", 4, CHANNEL_RGB | CHANNEL_ALPHA, 12},
    {"rgba16z", 2, CHANNEL_RGB | CHANNEL_ALPHA | CHANNEL_Z, 14},
    {"l8", 1, CHANNEL_LUMA, 15},
    {"l16", 2, CHANNEL_LUMA, 16},
    {"lf", 4, CHANNEL_LUMA, 17},
    {"la8", 1, CHANNEL_LUMA | CHANNEL_ALPHA, 15},
    {"la16", 2, CHANNEL_LUMA | CHANNEL_ALPHA, 16},
    {"laf", 4, CHANNEL_LUMA | CHANNEL_ALPHA, 17},
};

// name, channel flags
const channel_set_entry channel_set_table[N_CHANNEL_SETS] = {
    {"  ?", 0},
    {"rgb", CHANNEL_RGB},
    {"rgba", CHANNEL_RGB | CHANNEL_ALPHA},
    {"a", CHANNEL_ALPHA},
    {"rgbaz", CHANNEL_RGB | CHANNEL_ALPHA | CHANNEL_Z},
    {"l", CHANNEL_LUMA},
    {"la", CHANNEL_LUMA | CHANNEL_ALPHA},
};

// Static storage starts zeroed, so until the host adapter fills them both descriptors read as type
// 0, set 0 and an empty size, and the pointers below can be followed at any time.
static Q_RasterInfo the_dest_raster_info = {};
static Q_RasterInfo the_temp_raster_info = {};
Q_RasterInfo *dest_raster_info = &the_dest_raster_info;
Q_RasterInfo *temp_raster_info = &the_temp_raster_info;

// Names of values outside a table, one buffer per table and thread, so that
// workers printing at the same time never share one.
static thread_local char unknown_ptype_name[16];
static thread_local char unknown_channel_set_name[16];

const char *ptype_to_str(unsigned ptype) {
  if (ptype < static_cast<unsigned>(N_PTYPES)) return ptype_table[ptype].name;
  snprintf(unknown_ptype_name, sizeof unknown_ptype_name, "%x??", ptype);
  return unknown_ptype_name;
}

static const char *channel_set_to_str(unsigned set) {
  if (set < static_cast<unsigned>(N_CHANNEL_SETS)) return channel_set_table[set].name;
  snprintf(unknown_channel_set_name, sizeof unknown_channel_set_name, "%x??", set);
  return unknown_channel_set_name;
}

static int channel_set_flags(int32_t set) {
  // N_CHANNEL_SETS, which change_channel leaves when no row matches, reads as no channels here, so
  // the guarded remove operations then do nothing.
  return set >= 0 && set < N_CHANNEL_SETS ? channel_set_table[set].channel_flags : 0;
}

int raster_channels(Q_RasterInfo *info) { return channel_set_flags(info->channel_set); }

int pixel_remove_alpha(int ptype) {
  if (ptype < 0 || ptype >= N_PTYPES) return ptype;
  // For bgra8 the table answers bgr8, whereas raster_remove_alpha turns the same type into rgb8
  // because it takes the first matching row.
  int without = ptype_table[ptype].without_alpha;
  return without != 0 ? without : ptype;
}

// Sets (add) or clears (remove) the channel bit in the descriptor's channel
// set and pixel type, each becoming the first table row that matches. The
// search runs even when nothing changes, so bgr8 plus rgb becomes rgb8.
static void change_channel(Q_RasterInfo *info, uint8_t bit, bool add) {
  int flags = channel_set_flags(info->channel_set);
  // Removing alpha from rgba turns flags 3 into 1, which finds rgb. Removing rgb from rgb wants 0,
  // which finds row 0, the unknown set.
  int want = add ? (flags | bit) : (flags & ~bit);
  int set = N_CHANNEL_SETS;
  for (int k = 0; k < N_CHANNEL_SETS; k++)
    if (channel_set_table[k].channel_flags == want) {
      set = k;
      break;
    }
  info->channel_set = set;

  // Remains N_PTYPES when the old type is outside the table or no row fits. Removing rgb from
  // rgb16 ends that way, since the one row without channels has one-byte slots, while rgb8 becomes
  // row 0.
  int type = N_PTYPES;
  int32_t p = info->ptype;
  if (p >= 0 && p < N_PTYPES) {
    // The new type is worked out from the type's own flags, not from the channel set chosen above.
    int pflags = ptype_table[p].channel_flags;
    int pwant = add ? (pflags | bit) : (pflags & ~bit);
    for (int k = 0; k < N_PTYPES; k++)
      if (ptype_table[k].channel_flags == pwant &&
          ptype_table[k].bytes_per_channel == ptype_table[p].bytes_per_channel) {
        type = k;
        break;
      }
  }
  info->ptype = type;
}

void raster_add_rgb(Q_RasterInfo *info) {
  // No row of channel_set_table combines rgb with luminance, so going on would leave the set at
  // N_CHANNEL_SETS.
  if (raster_channels(info) & CHANNEL_LUMA) return;
  change_channel(info, CHANNEL_RGB, true);
}

void raster_remove_rgb(Q_RasterInfo *info) {
  if (!(raster_channels(info) & CHANNEL_RGB)) return;
  change_channel(info, CHANNEL_RGB, false);
}

// Having no guard, this also normalises a descriptor that already has alpha: bgra8 becomes rgba8
// and argb16 becomes rgba16.
void raster_add_alpha(Q_RasterInfo *info) { change_channel(info, CHANNEL_ALPHA, true); }

void raster_remove_alpha(Q_RasterInfo *info) {
  if (!(raster_channels(info) & CHANNEL_ALPHA)) return;
  change_channel(info, CHANNEL_ALPHA, false);
}

void raster_add_luma(Q_RasterInfo *info) {
  if (raster_channels(info) & CHANNEL_RGB) return;
  change_channel(info, CHANNEL_LUMA, true);
}

void raster_remove_luma(Q_RasterInfo *info) {
  if (!(raster_channels(info) & CHANNEL_LUMA)) return;
  change_channel(info, CHANNEL_LUMA, false);
}

// Keeps one wrap coordinate inside [lo, hi - size + 1], the low bound first.
static int32_t clamp_wrap_start(int32_t start, int32_t size, int32_t lo, int32_t hi) {
  if (start < lo) return lo;
  // hi is the last coordinate inside the box, hence the + 1: with a box of 0..99 and a size of 30
  // the last start is 70.
  int32_t last_start = hi - size + 1;
  return start < last_start ? start : last_start;
}

int raster_set_wrap_dims(Q_RasterInfo *info, int x, int w, int y, int h, int scale) {
  info->wrap_x = x * scale;
  info->wrap_width = w * scale;
  info->wrap_y = y * scale;
  info->wrap_height = h * scale;
  // Has to come before the clamping, which computes the last start from the final size.
  if (info->wrap_width <= 0) info->wrap_width = 1;
  if (info->wrap_height <= 0) info->wrap_height = 1;
  // With x = 40, w = 15, scale = 2 and a box of 0..99, the scaled start 80 with size 30 moves back
  // to 70. Only the start is moved; the size stays as it is.
  info->wrap_x = clamp_wrap_start(info->wrap_x, info->wrap_width, info->x0, info->x1);
  info->wrap_y = clamp_wrap_start(info->wrap_y, info->wrap_height, info->y0, info->y1);
  info->wrap_x2 = info->wrap_x;
  info->wrap_y2 = info->wrap_y;
  info->wrap_width2 = info->wrap_width;
  info->wrap_height2 = info->wrap_height;
  // Tests the arguments as passed in, so neither the scaling nor the clamping above affects the
  // answer. For a box of 0..99, x = 0 with w = 100 covers it, while w = 90 ends at 89 and gives 1.
  info->wrap_outside =
      (info->x0 < x || x + w - 1 < info->x1 || info->y0 < y || y + h - 1 < info->y1) ? 1 : 0;
  return info->wrap_outside;
}

void print_raster_info(const char *label, Q_RasterInfo *info) {
  if (info == nullptr) {
    print_dbg(" %s rinfo: NULL.\n", label);
    return;
  }
  const char *ptype_name = ptype_to_str(static_cast<unsigned>(info->ptype));
  const char *set_name = channel_set_to_str(static_cast<unsigned>(info->channel_set));
  const char *format = "%s rinfo: %s,%dbit %s (%d B), %dx%d (%d,%d->%d,%d)";
  // A first pass only measures the text, so a long label is not cut off; both calls must therefore
  // get the same arguments.
  int len = snprintf(nullptr, 0, format, label, ptype_name, info->bits_per_channel, set_name,
                     info->bytes_per_pixel, info->width, info->height, info->x0, info->y0,
                     info->x1, info->y1);
  std::string text(len > 0 ? len : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own. A failed measurement
  // leaves an empty text.
  snprintf(text.data(), text.size() + 1, format, label, ptype_name, info->bits_per_channel,
           set_name, info->bytes_per_pixel, info->width, info->height, info->x0, info->y0,
           info->x1, info->y1);
  if (info->stride != 0) text += ", stride=" + std::to_string(info->stride);
  if (info->constbg != 0) {
    // The constant channels as letters, in the order alpha, luminance, colour.
    text += ", constbg=";
    // A constbg of 5 therefore prints as ARGB: A for alpha, then RGB for colour.
    if (info->constbg & CONSTBG_ALPHA) text += "A";
    if (info->constbg & CONSTBG_LUMA) text += "L";
    if (info->constbg & CONSTBG_RGB) text += "RGB";
  }
  // Passed as an argument rather than as the format, so a percent sign in the label is printed as
  // it stands.
  print_dbg(" %s\n", text.c_str());
}
