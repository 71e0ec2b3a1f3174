// The parameter and control plugs of an effect node. Every parameter value
// of every effect the node type hosts has a holder plug on the parameter
// holder node (made once, when the node is built); the engine reads its
// values from there. The values of the selected effect also have visible
// plugs on the node itself, rebuilt whenever the selection changes to an
// effect with other parameters; each holder plug follows its visible plug,
// so what the user edits reaches the engine. Beside them the node has its
// control plugs: clip mode, load defaults, help, and the hold-level button.
//
// The state these operations share is the EffectNodePlugs record, which the
// effect node class derives from: its fields are the node's members of the
// same names, and its two hooks are the node's answers that live elsewhere
// (the selected genotype index and the render descriptor writer). The
// operations are plain functions over the record, named like the node's
// operations that call them.
//
// Principles:
// - Writes to the node's own plugs that must not be taken for the user's are
//   made with quiet_set raised (the node's notify then only passes them on).
// - Host calls are trusted; nothing here reports errors or catches the
//   abort exception.
// - Main thread only; no render runs while these operations do.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "language/plugs.h"
#include "platform/nrihost/nri.h"

struct Param;
struct genotype;
struct Globals;
class MyNadic;

// The name of the load-defaults button; the overlay control looks it up by
// the same constant.
extern const char *const LOAD_DEFAULTS_PLUG_NAME;
// Host versions below this one have the integer help button "VazadaraHelp";
// later ones the hidden string plug "_helpURL" with the page address.
constexpr double HELP_URL_HOST_VERSION = 2.9;

// A host plug seen by the parameter model (language/plugs.h).
class HostParamPlug : public ParamPlug {
 public:
  explicit HostParamPlug(NRiPlug *plug) : plug_(plug) {}
  NRiPlug *plug() const { return plug_; }
  int plug_type() const override { return plug_->getType(); }
  float get_float() override { return plug_->asFloat(); }
  int get_int() override { return plug_->asInt(); }
  std::string get_string() override { return plug_->asString().c_str(); }
  float get_float_at(float frame) override { return plug_->asFloat(frame); }
  void set_float(float v) override { plug_->set(v); }
  void set_int(int v) override { plug_->set(v); }
  void set_string(const char *text) override { plug_->set(text ? text : ""); }
  void set_expression(const char *text) override { plug_->set(text ? text : ""); }

 private:
  NRiPlug *plug_;  // the host's; outlives this wrapper's use
};

// The effect node's plug state. The node class derives from it and fills
// effect_node, globals and its own plugs as it builds itself.
class EffectNodePlugs {
 public:
  EffectNodePlugs() = default;
  virtual ~EffectNodePlugs();
  EffectNodePlugs(const EffectNodePlugs &) = delete;
  EffectNodePlugs &operator=(const EffectNodePlugs &) = delete;

  // --- Answers of the node that this state needs. ---
  // The genotype index that the current selection and inputs give
  // (the node's get_genotype_index).
  virtual int plugs_genotype_index() = 0;
  // Writes the process-wide render descriptor for the output plug over the
  // box x0, y0, x1, y1 (inclusive), as the node's shake_set_render_info.
  virtual void plugs_set_render_info(NRiIPlug *output, int x0, int y0, int x1, int y1) = 0;

  // --- The node's members. ---
  MyNadic *effect_node = nullptr;    // the node itself
  Globals *globals = nullptr;        // its render state
  NRiNode *param_node = nullptr;     // the parameter holder (a child of the node)
  genotype *shown_genotype = nullptr;  // whose parameters the visible plugs show
  NRiVArray node_plugs;              // the visible parameter plugs (NRiPlug*), owned through the node
  NRiPlug *effect_plug = nullptr;    // the effect selector
  NRiPlug *custom_name_plug = nullptr;  // "customName" (custom effect nodes)
  NRiPlug *version_plug = nullptr;   // "version"
  NRiPlug *help_plug = nullptr;      // "VazadaraHelp" (old hosts) or "_helpURL"
  NRiPlug *load_defaults_plug = nullptr;
  NRiPlug *clip_mode_plug = nullptr;    // "clipMode", once an effect offered it
  NRiPlug *hold_level_plug = nullptr;   // the visible plug of the hold-level button
  int clip_mode = -1;                // the clip mode last applied; none yet
  bool effect_is_index = false;      // the selector holds a popup index, not a name
  bool quiet_set = false;            // the node is writing one of its own plugs
  bool hold_ready = false;           // a tile was rendered with the selected effect
  bool in_script_call = false;       // init's first selection or a script call runs
  float x_pixel_scale = 1.0f;        // the host node's pixel scales
  float y_pixel_scale = 1.0f;

  // --- Wrappers the parameters point at. ---
  // Holder plugs' wrappers: live as long as the node.
  std::vector<std::unique_ptr<HostParamPlug>> holder_wrappers;
  // Visible plugs' wrappers, and the parameter value each one serves; replaced
  // with every rebuild (the parameters' pointers are cleared first).
  std::vector<std::unique_ptr<HostParamPlug>> visible_wrappers;
  std::vector<std::pair<Param *, int>> visible_values;
};

// Raises quiet_set for a scope.
class QuietSet {
 public:
  explicit QuietSet(EffectNodePlugs &s) : s_(s), old_(s.quiet_set) { s_.quiet_set = true; }
  ~QuietSet() { s_.quiet_set = old_; }
  QuietSet(const QuietSet &) = delete;
  QuietSet &operator=(const QuietSet &) = delete;

 private:
  EffectNodePlugs &s_;
  bool old_;
};

// The suffix of value j of p: "Red", "Green", "Blue", "Alpha" for a colour;
// "X", "Y", "Z", "W" for a parameter of several values; "" otherwise.
const char *param_value_suffix(const Param *p, int j);

// Makes the holder plugs of p on the parameter holder, named E_P<suffix>
// (E the title of the current render state's selected genotype's name, empty
// without one; P the title of p's name), sets them to their defaults and
// records them in p. Nothing for null p, a parameter without values, or one
// whose holder plugs exist.
void create_shake_params(EffectNodePlugs &s, Param *p);
// The callback form for foreach_param; user is the EffectNodePlugs record.
void create_shake_params_callback(Param *p, void *user);

// Rebuilds the visible and control plugs for the genotype now selected
// (plugs_genotype_index of the render state); see the file comment.
void notify_effect_popup(EffectNodePlugs &s);
// Applies the clip-mode selector to the output's width and height.
void set_clip_mode(EffectNodePlugs &s);
// Resets the selected genotype's parameters to their defaults, the clip mode
// to 0, and bumps the host's three interaction-sync globals.
void load_defaults(EffectNodePlugs &s);
// Opens the selected effect's help page.
void notify_help_plug(EffectNodePlugs &s);
// Copies the measured flicker level into the hold-level parameter, once a
// tile has been rendered with the selected effect.
void notify_set_hold_level_plug(EffectNodePlugs &s);

// The help page address of g: "<no doc available>" without g; the page
// "Custom" for a custom effect node, else the effect's documentation stem;
// "%s/docs/%s.html" (configuration folder, page) for hosts older than 2.9,
// else "file://localhost%s/../docs/%s.html".
std::string make_help_url(EffectNodePlugs &s, genotype *g);
// Adds 1 to "gui._beginInteractSync", "gui._inInteractSync" and
// "gui._endInteractSync", in that order (each defined as 0 when missing).
void bump_interact_sync_plugs();

// The measured-flicker copy of the effect routines (set_hold_value_for_flicker);
// the plug-in installs it at start-up. Null: the hold-level button does
// nothing.
extern void (*hold_level_copy_fun)();
