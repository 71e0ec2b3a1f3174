// The render state of one effect node instance (Globals): the node type's
// definition texts, the compiled genotypes and the selected one, the element
// counts of its inputs, the temp image pools, the image nodes in evaluation
// order, the previous-frame records and the effect table.
//
// Principles shared by this record:
// - Every node instance owns one record. Nearly all of the engine reaches the
//   record of the instance being worked on through one process-wide pointer,
//   current_globals, which the host adapter points at its node's record on
//   entry to every host call; engine functions take no record argument.
// - The record is plain data and lives here because the compiler, the
//   effect table and the render driver read it as well as the evaluator. Its
//   life-cycle operations that touch image memory (init_globals,
//   free_globals, the temp pools, the idle list) belong to the evaluator.
// - Main thread only: workers read the record that was current when they
//   were started, and nothing re-points current_globals while they run.
#pragma once

#include <cstdint>

#include "language/genotype.h"

struct EffectTable;

constexpr int MAX_GLOBALS_EFFECTS = 49;          // definition texts and genotypes per record
constexpr int MAX_TEMP_IMAGES = 100;             // ordinary temp image pool
constexpr int MAX_PRESERVE_TEMP_IMAGES = 20;     // preserved temp image pool
constexpr int MAX_EVAL_IMAGE_NODES = 100;        // image nodes in evaluation order
constexpr int N_GLOBALS_VARS = 7;                // input variables: x, y, xy, source images 1 to 4

// Time of a previous-frame record that holds no frame.
constexpr float PREV_DEST_NO_TIME = -1000000.0f;

// The previous frame's output, kept for feedback effects (get_prev_dest).
struct prev_dest_info {
  int16_t allocated_width;   // size of the planes as allocated
  int16_t allocated_height;
  int16_t wanted_width;      // size asked for by the last assignment
  int16_t wanted_height;
  int8_t n_planes;           // planes allocated: 0, 3 or 4
  int8_t valid;              // non-zero once the planes were initialised
  float time;                // PREV_DEST_NO_TIME when no frame is held
  short *planes[4];          // allocated_width x allocated_height samples each; owned
};

// Bits of Globals::flags.
constexpr uint8_t GLOBALS_IMAGE_NODES_SET = 0x01;  // eval_image_nodes_array is built
constexpr uint8_t GLOBALS_IN_RENDER = 0x20;        // between render set-up and finish

// Bits of Globals::kind_flags.
constexpr uint8_t GLOBALS_CUSTOM_EFFECT = 0x04;    // the instance is a custom effect

struct Globals {
  const char *name;                                // "Q_<Node>" or the custom effect's name; not owned
  const char *effect_strings[MAX_GLOBALS_EFFECTS]; // definition texts; not owned
  int16_t n_effects;                               // texts and genotypes
  int16_t effect_i;                                // selected genotype; -1 after loading
  uint8_t default_image_elnum;                     // element count of output references: 4 or 3
  uint8_t var_elnums[N_GLOBALS_VARS];              // per var_index: 1, 1, 2, 3, 3, 3, 3
  genotype *effect_genotype;                       // the selected genotype, or null
  genotype *genotypes[MAX_GLOBALS_EFFECTS];        // compiled from effect_strings; owned
  genotype *temp_images_genotype;                  // whose image nodes last got temp planes
  int16_t max_n_inputs;                            // largest input count of the genotypes
  int32_t effect_n_inputs;                         // input count of the selection; -1 before one
  short *temp_image_array[MAX_TEMP_IMAGES];        // ordinary temp planes; owned
  short *preserve_temp_image_array[MAX_PRESERVE_TEMP_IMAGES];  // preserved temp planes; owned
  node *eval_image_nodes_array[MAX_EVAL_IMAGE_NODES];  // image nodes of the selection, in order
  int32_t eval_image_nodes_count;
  uint8_t var_changes[N_GLOBALS_VARS];             // bit 0: the variable changes between renders
  uint8_t flags;                                   // GLOBALS_IMAGE_NODES_SET, GLOBALS_IN_RENDER
  uint8_t kind_flags;                              // GLOBALS_CUSTOM_EFFECT
  struct prev_dest_info prev_dest_info[2];         // previous-frame records
  struct prev_dest_info *prev_dest;                // &prev_dest_info[0]
  void *owner_node;                                // the host node owning the record; not owned
  float cached_y_scale;                            // last pixel aspect given to the render set-up
  EffectTable *effect_table;                       // the node type's table; one reference held
  int32_t reserved_word;                           // tested by some image routines; always 0
};

// The record of the instance being worked on; null until the first record
// is made current.
extern Globals *current_globals;

// Zeroes g, then sets the defaults: effect_n_inputs -1, default_image_elnum
// 4, var_elnums 1, 1, 2, 3, 3, 3, 3, var_changes 0, 0, 0, 1, 1, 1, 1, both
// previous-frame times PREV_DEST_NO_TIME and prev_dest at the first record.
void init_globals_members(Globals *g);

// The record the compiler works on: current_globals, or a process-wide
// record holding the defaults while no record is current (tools and tests
// that compile definitions outside a node instance). Never null.
Globals *globals_or_defaults();

// Makes g current for the scope and puts the previous record back at the
// end, also when an abort unwinds through it.
class globals_scope {
 public:
  explicit globals_scope(Globals *g) : previous_(current_globals) { current_globals = g; }
  ~globals_scope() { current_globals = previous_; }
  globals_scope(const globals_scope &) = delete;
  globals_scope &operator=(const globals_scope &) = delete;

 private:
  Globals *previous_;
};
