// MyNadic: the host's one-input node (NRiMonadic) extended to any number of
// named image inputs, added one by one after construction. It answers the
// output's sub-plugs that follow directly from the inputs (active channels,
// bounding box, and each input's requested channels and region of interest),
// keeps one cache record and one buffer request per input, and produces the
// output's pixels by calling three fill operations that the effect node base
// class implements. The base class sets its own answers before it hands a
// plug to MyNadic::eval; an answer already set is kept.
//
// Fetch modes: 0 and 1 fetch the inputs per output tile; 2 fetches them as
// whole images kept between execs. Invalidating an input's cache means:
// its next_line becomes INPUT_CACHE_NOTHING_FETCHED and inputs_fetched 0
// (the buffers keep their memory).
//
// Everything runs on the host's evaluation thread; nothing is locked.
#pragma once

#include "platform/nrihost/nri.h"

// next_line of an input cache that holds nothing.
constexpr int INPUT_CACHE_NOTHING_FETCHED = -100000;

// What is kept of one input between fetches.
struct InputCache {
  NRiName cache_id;                       // the input's cache id when last validated
  NRiBuffer rgba_buffer;                  // its alpha and colour samples
  NRiBuffer z_buffer;                     // its depth samples
  NRiIRect roi = NRiIRect::nullIRect;     // its ROI as last answered
  NRiIRect fetched_roi = NRiIRect::nullIRect;  // the ROI the whole-image fetch was started for
  int next_line = INPUT_CACHE_NOTHING_FETCHED;  // first row not yet fetched (whole-image mode)
  int fetched_active = 0;                 // the input's active channels when fetched
};

class MyNadic : public NRiMonadic {
 public:
  MyNadic();
  ~MyNadic() override;

  // Adds an image input named name: the first one renames the node's own
  // input plug, later ones are new plugs.
  void addInput(NRiName const &name);
  // Input plug i, or null when i is not below the number of inputs.
  virtual NRiIPlug *getInput(unsigned int i);
  // The same for the host's signed index (negative: null).
  NRiIPlug *getInput(int i) override;
  int getNbInputs() const { return input_plugs.getLength(); }
  // Sets fetch_mode; see the file comment for what a change invalidates.
  void setMode(int mode);

  int eval(NRiPlug *plug) override;
  int bgnExec() override;
  // The fill operations: 0 on success. Here they all fail (-1), so a bare
  // MyNadic never produces pixels.
  virtual int fillOutputBuffer();
  virtual int fillInputBuffers();
  virtual int preFillBufferHook();

  NRiNode *newInstance() override;
  const NRiClassName *getClassName() override;

  // The record registered under "MyNadic" with the base "NRiMonadic".
  static NRiClassName thisClassName;

  NRiPArray<NRiIPlug> input_plugs;        // the inputs in order; the node owns the plugs
  NRiIPlug *output_plug;                  // NRiMonadic's output plug
  NRiPArray<NRiIBuf> fetch_requests;      // one buffer request per input; owned
  NRiIRect dod_box;                       // the bounding box of this class's last answer
  int fetch_mode = 0;                     // 0, 1 or 2
  int inputs_fetched = 0;                 // the inputs' buffers hold what the exec needs
  NRiPArray<InputCache> input_caches;     // one per input; owned

 protected:
  // Invalidates input i's cache (see the file comment).
  void invalidate_input_cache(int i);

 private:
  // Evaluates the output's cache id, which validates the input caches.
  void refresh();
};

// Registers MyNadic with the host's class registry (once; later calls do
// nothing) and fills MyNadic::thisClassName. Part of the plug-in's load.
void my_nadic_register_class();
