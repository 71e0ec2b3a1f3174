// Q_VazadaraBase: the base class of every effect node. Each node type's
// generated class derives from it and adds only its records and the factory
// of its parameter holder; everything an effect node does in the host's
// graph is done here:
//   vazadara_base.cpp  construction (init), the effect selector, the dispatch
//                      of notifications, saving, destruction, the engine's
//                      error and message handlers;
//   descriptors.cpp    the raster and render descriptors filled from the
//                      host's image plugs and buffers;
//   render_exec.cpp    the exec (bgnExec .. endExec), the input fetches, the
//                      per-frame set-up and the source images;
//   answers.cpp        eval: active channels, bounding box, bytes, background
//                      pixel, cache id and each input's ROI and channels.
// The plug operations (parameter plugs, clip mode, buttons) are the plain
// functions of plugs.h over the EffectNodePlugs state this class derives
// from; the script-call protocol is script_call.h.
//
// Principles shared by the operations of this class:
// - The node keeps its engine state in its own render state (globals). Every
//   operation that calls into the engine first makes that record current.
// - The host-facing entry points (eval, bgnExec, endExec, preFillBufferHook,
//   fillInputBuffers, fillOutputBuffer) never let an exception out: the
//   engine's abort and a failed allocation become the neutral answer (0 or
//   -1). The saved current record is put back on every way out of eval.
// - Main thread only: the engine's workers run only inside the render
//   driver's start and output-tile steps.
#pragma once

#include <cstdint>

#include "evaluator/render_context.h"
#include "evaluator/render_vars.h"
#include "host/my_nadic.h"
#include "host/plugs.h"
#include "platform/nrihost/nri.h"

class PluginInfo;
struct EffectTable;
struct genotype;
struct Globals;

// Channel bits of the host's image plugs.
constexpr int HOST_CHAN_A = 0x1;
constexpr int HOST_CHAN_B = 0x2;
constexpr int HOST_CHAN_G = 0x4;  // also the one channel of a luminance image
constexpr int HOST_CHAN_R = 0x8;
constexpr int HOST_CHAN_Z = 0x10;
constexpr int HOST_CHAN_RGB = 0xe;

// The version the node's "version" plug holds and the text of the loaded
// message.
constexpr float VAZADARA_NODE_VERSION = 2.03f;

// Time that last_prefill_time holds before the first tile.
constexpr float NO_PREFILL_TIME = -100000.0f;

class Q_VazadaraBase : public MyNadic, public EffectNodePlugs {
 public:
  Q_VazadaraBase();
  ~Q_VazadaraBase() override;

  // --- Construction and the effect selector (vazadara_base.cpp) --------
  // Builds the node from its node type's record; called once, right after
  // construction, by every creation path. An abort (a definition that does
  // not compile, no memory) leaves init; the creating path destroys the node.
  void init(PluginInfo *info);
  // A new, empty parameter holder of the node type.
  virtual NRiNode *newPlugsNode() = 0;
  // The popup index the effect selector names (0 when it names none).
  int get_effect_popup();
  // Makes genotype effect_i the selected one and sets the input-fetch mode.
  void shake_select_effect_i(int effect_i, int force);
  int notify(NRiPlug *plug) override;
  int serialize(NRiFile &file, int indent) override;

  // --- Raster and render descriptors (descriptors.cpp) -----------------
  void shake_set_raster_info_from_roi(Q_RasterInfo *info, NRiIPlug *plug, NRiIBuf *buf,
                                      bool rows_from_roi, bool is_output, bool keep_types,
                                      int index);
  void shake_set_raster_info_from_dod(Q_RasterInfo *info, NRiIPlug *plug, NRiIBuf *buf,
                                      bool rows_from_dod, bool is_output, int index);
  void shake_set_raster_info_common(Q_RasterInfo *info, NRiIPlug *plug, NRiIBuf *buf,
                                    bool is_output, int index);
  void shake_set_raster_info_rptypes(Q_RasterInfo *info, NRiIPlug *plug, bool is_output, int index);
  int set_dest_rinfo();
  int set_input_rinfos(bool rows_from_roi);
  int set_input_rinfos_bpixel_and_rptypes();
  void shake_compute_temp_rinfo(const Q_RenderInfo *ri, Q_RasterInfo *temp);
  void shake_set_render_info(Q_RenderInfo *ri, NRiIPlug *plug, int x0, int y0, int x1, int y1);
  void shake_set_display_info(const Q_RenderInfo *ri, const Q_RasterInfo *rinfo, bool set_dims);

  // --- Render execution (render_exec.cpp) --------------------------------
  int bgnExec() override;
  int endExec() override;
  int preFillBufferHook() override;
  int fillInputBuffers() override;
  int fillOutputBuffer() override;
  int get_genotype_index();
  void set_time();
  int setup_inputs_and_temps(bool first);
  void setup_effect_and_init_for_frame();
  int init_source_images(bool probe);

  // --- Answers (answers.cpp) ---------------------------------------------
  int eval(NRiPlug *plug) override;
  void set_out_active(EffectTable *table, genotype *g, NRiPlug *plug);
  void set_out_dod(EffectTable *table, genotype *g, NRiPlug *plug);
  void set_out_bytes(EffectTable *table, genotype *g, NRiPlug *plug);
  void set_out_bpixel(EffectTable *table, genotype *g, NRiPlug *plug);
  void set_out_cache_id(EffectTable *table, genotype *g, NRiPlug *plug);
  void set_in_roi(EffectTable *table, genotype *g, NRiPlug *plug, int i);
  void set_in_mask(EffectTable *table, genotype *g, NRiPlug *plug, int i);
  int get_input_channel_mask(int input, int available, int requested);
  int get_input_mask();
  void do_setup_for_need_rects(unsigned flags);

  // --- Hooks of the plug state -------------------------------------------
  int plugs_genotype_index() override { return get_genotype_index(); }
  void plugs_set_render_info(NRiIPlug *output, int x0, int y0, int x1, int y1) override;

  // --- Helpers shared by the files of this class ---------------------------
  // Input i is present: it has channels, a background pixel that is not all
  // zero, or a bounding box that is not empty.
  bool input_present_p(int i);
  // The effect table of the render state, or null.
  EffectTable *table() const;
  // The selected genotype of the render state, or null.
  genotype *selected_genotype() const;
  // Makes the node's render state current.
  void make_current();
  // The slot among the present (or required) inputs that input i takes in
  // the input descriptors, or -1 when it takes none.
  int input_slot(int i);

  // --- Members -----------------------------------------------------------
  Q_RenderInfo node_render_info{};   // geometry of the exec over the output's full ROI
  bool exec_prepared = false;        // the first tile of the exec has been rendered
  bool inputs_ready = false;         // setup_inputs_and_temps completed in this exec
  bool bpixel_ready = false;         // the background pixel was answered in this exec
  bool rendered = false;             // the exec rendered at least one tile
  bool exec_active = false;          // between bgnExec and endExec
  bool frame_ready = false;          // setup_effect_and_init_for_frame ran in this exec
  bool start_failed = false;         // the start step failed in this exec: tiles are skipped
  bool use_requested_channels = true;  // input descriptors typed for the output's request
  int input_elnums[4] = {0, 0, 0, 0};  // per input, the cached source-image element count
  render_vars saved_render_vars{};     // the node's save block of the render context
  int background_input = 0;          // index of the selected effect's background input
  float bpixel_answer[5] = {0, 0, 0, 0, 0};  // last background pixel: a, b, g, r, z
  NRiIRect dod_answer;               // last bounding box answered
  NRiHashTable<NRiPlug *> plug_table{277};  // kept for the host; nothing reads it
  int group = -1;                    // the node type's group (copied, never read)
  int64_t temp_image_bytes = 0;      // temp width x height x 2 when the temp images were sized
  float prev_reset_time = 0.0f;      // output time at which the previous frame was last invalidated
  float last_prefill_time = NO_PREFILL_TIME;  // output time preFillBufferHook saw last
};

// The engine's error handler: the level-formatted text to the host's error
// output. install_shake_handlers installs it and the message handler once
// per process.
int shake_error_handler(int level, const char *text);
int shake_message_handler(const char *message, const char *title);
void install_shake_handlers();

// A pointer into a string of 64 blanks such that n blanks remain (n is kept
// within 0 .. 64).
const char *blank_string(int n);

// The constant colour of a descriptor from the plug's background pixel.
void shake_set_raster_info_bpixel(Q_RasterInfo *info, NRiIPlug *plug);

// The element count of input i's source image (see render_exec.cpp).
int source_image_elnum(genotype *g, Globals *state, int i, int k, const float *bp, bool *used);
// Whether input i is skipped for its low default vector length.
bool input_low_vlen_p(genotype *g, Globals *state, int i, bool strict);

// Non-zero while the bounding-box answer propagates need rects (the glare
// rule reads the evaluator's computing_out_dod, which follows it).
extern int dod_pass;

// --- Test support ---------------------------------------------------------
// Re-arms the once-per-process flags of init (configuration summary, loaded
// message) and endExec (diagnostic log).
void reset_vazadara_base_once_flags_for_testing();
// Re-arms endExec's once-per-process diagnostic log.
void reset_render_exec_once_flags_for_testing();
