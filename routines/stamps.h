// Stamp collections: small greyscale mattes (dust specks, hairs, stains) that
// the film-damage node functions composite over an image. Each collection is
// a folder "<config>/stamps/<name>" of JPEG files (one stamp each) and GMI
// stamp files (any number each). A collection is loaded on first use and kept
// until free_all_stamp_collections. Every stamp carries 2:1 reduced copies
// (levels) and a transposed copy (its twin).
//
// The GMI stamp file: a 16-byte header ("GMIF", a version byte, 11 reserved
// bytes), then records of a 13-byte little-endian header (encoding int8: 0
// raw, 1 run-length, others skipped; width, height, x density, y density as
// uint16; data length as uint32) and their data. Raw data is one byte a
// sample; run-length data starts with an escape byte E, after which E n v
// stands for n copies of v and any other byte for itself.
#pragma once

#include <cstdint>

constexpr int STAMP_MAX_STAMPS = 350;  // loaded stamps per collection (plus as many twins)
constexpr int STAMP_MAX_FILES = 350;   // paths listed from one folder
constexpr int STAMP_MAX_LEVELS = 10;   // level columns and rows
// The largest stamp accepted, in pixels: larger ones are skipped with a
// message (a stamp is a speck or a hair, never a picture).
constexpr int64_t STAMP_MAX_PIXELS = 4096 * 4096;
// The most memory the stamps of one collection may take, their levels and
// their twins' counted: a stamp that would take the collection past it is
// skipped with a message. One stamp of STAMP_MAX_PIXELS fits.
constexpr int64_t STAMP_MAX_COLLECTION_BYTES = (int64_t)256 << 20;
// The most bytes a stamp file may hold: a larger one is skipped unread.
constexpr int64_t STAMP_MAX_FILE_BYTES = STAMP_MAX_COLLECTION_BYTES;

struct StampLevel {
  int32_t width;
  int32_t height;
  int16_t *plane;  // width * height samples inside the stamp's buffer
};

struct StampImage {
  int32_t width;
  int32_t height;
  float x_scale;  // 100 / horizontal density; 1 when the density is unknown or 0
  float y_scale;
  float size_norm;  // the collection's mean width + height over this stamp's
  int32_t n_x_levels;
  int32_t n_y_levels;
  StampLevel levels[STAMP_MAX_LEVELS][STAMP_MAX_LEVELS];  // [x level][y level]
  int16_t *buffer;   // owns the planes of all levels
  StampImage *twin;  // the transposed copy; null for a twin
};

struct StampCollection {
  const char *name;  // the caller's string, not copied
  int32_t n_stamps;
  StampImage stamps[2 * STAMP_MAX_STAMPS];  // loaded stamps, then their twins
  float mean_size;
};

struct StampFileList {
  int32_t count;
  char *paths[STAMP_MAX_FILES];
};

// The collection of the folder stamps/<name> of the configuration folder,
// loaded on first use and kept. A load that a user abort interrupts is
// given up: the result holds no stamps and is not kept. Whatever the folder
// and its files hold, a load shows at most nine messages and then one that
// counts the rest.
StampCollection *load_stamp_collection(const char *name);
void free_all_stamp_collections();
// Registers free_all_stamp_collections with the caches freed at unload.
void install_stamp_hooks();
void list_stamp_file(const char *path, StampFileList *list);
int compare_stamp_paths(const void *a, const void *b);
int is_jpeg(const char *name);
int is_gmi(const char *name);
// 0 when the stamp was read; 1 when the file would not open or decode (the
// stamp then holds no buffer and a level-7 or 8 message was given).
// A stamp whose levels and twin would take more than bytes_allowed is
// skipped with a level-7 message.
int load_stamp_from_jpeg(const char *path, StampImage *stamp, int64_t bytes_allowed = INT64_MAX);
// A record whose data decodes to fewer samples than its width * height, or
// whose stamp would take the collection's stamps past
// STAMP_MAX_COLLECTION_BYTES, is skipped with a level-7 message (one of each
// kind per file). Read on its own (not for a collection's load), a file's
// messages are held to ten lines as a collection's are.
int load_stamps_from_gmi(const char *path, StampCollection *collection);
void layout_stamp_levels(StampImage *stamp);
void build_stamp_mip_levels(StampImage *stamp);
// The bytes a stamp of width x height takes: its levels and its twin's.
int64_t stamp_memory(int width, int height);
// The bytes that the first n stamps of a collection take (see stamp_memory).
int64_t collection_memory(const StampCollection *collection, int n);
// How many samples a GMI record's data decodes to, counting no further than
// limit.
int64_t gmi_sample_count(int encoding, const unsigned char *data, int64_t length, int64_t limit);
// Decodes a GMI record's data into exactly width * height samples (the rest
// of a short record is 0, the excess of a long one ignored).
void decode_gmi_samples(int encoding, const unsigned char *data, int64_t length, int16_t *top, int64_t samples);
