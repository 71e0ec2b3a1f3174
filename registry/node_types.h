// The node-type families of the plug-in: for each of the 97 node types, the
// node class QS_<Node> (with its record pinfo and class record), the
// parameter-holder class Q_<Node>_plugs, the exported script entry function
// Q_<Node> and, for the 31 single transitions, the mixer type
// NRiQ_<Node>Mixer. All of them come from one pattern (VZ_NODE_FAMILY) over
// one list (VZ_NODE_TYPES); the node types differ only in their records,
// which registry_register_node_types builds at load from the registry's
// table and texts.
//
// Principles:
// - The records and mixer objects are built at load in the list's order and
//   torn down at exit in the reverse order; class records are never torn
//   down.
// - The entry functions, newInstance and a mixer's newNode never let the
//   engine's abort or a failed allocation out to the host: they answer null
//   and leave no half-built node.
#pragma once

#include <cstdarg>

#include "host/plugin_info.h"
#include "host/vazadara_base.h"
#include "platform/nrihost/nri.h"

// X(Node, mixer): mixer is 1 for the single transitions.
#define VZ_NODE_TYPES(X)                                                                                    \
  X(LensFlare, 0) X(SpotLight, 0) X(Glint, 0) X(Glare, 0) X(Glows, 0) X(Streaks, 0) X(EdgeRays, 0)            \
  X(Rays, 0) X(DropShadow, 0) X(DogVision, 0) X(Vignette, 0) X(FilmDamage, 0) X(Posterize, 0) X(Cartoon, 0)   \
  X(BleachBypass, 0) X(AutoPaint, 0) X(Mosaic, 0) X(HalfTone, 0) X(ScanLines, 0) X(JpegDamage, 0) X(Wipes, 0) \
  X(WipeLine, 1) X(WipeCircle, 1) X(WipeRectangle, 1) X(WipeStar, 1) X(WipeClock, 1) X(WipeWedge, 1)          \
  X(WipeDoubleWedge, 1) X(WipeFourWedges, 1) X(WipeDots, 1) X(WipeChecker, 1) X(WipeStripes, 1)               \
  X(WipeBlobs, 1) X(WipeCells, 1) X(WipePixelate, 1) X(WipeDiffuse, 1) X(WipeBubble, 1) X(WipeClouds, 1)      \
  X(WipeRings, 1) X(WipeTiles, 1) X(SwishPan, 1) X(Dissolves, 0) X(DissolveStatic, 1) X(DissolveSpeckle, 1)   \
  X(DissolveDiffuse, 1) X(DissolveBubble, 1) X(DissolveWaves, 1) X(DissolvePuddle, 1) X(DissolveVortex, 1)    \
  X(DissolveBlur, 1) X(DissolveLuma, 1) X(DissolveFilm, 1) X(DissolveGlow, 1) X(Warps, 0) X(WarpDrops, 0)     \
  X(Shake, 0) X(Distort, 0) X(Kaleido, 0) X(FlysEye, 0) X(Blurs, 0) X(RackDefocus, 0) X(RackDfComp, 0)        \
  X(BlurMotion, 0) X(BlurMoCurves, 0) X(SoftFocus, 0) X(EdgeBlur, 0) X(Sharpen, 0) X(ZDepthCueBlur, 0)        \
  X(EdgeDetect, 0) X(BandPass, 0) X(Emboss, 0) X(Grain, 0) X(Diffuse, 0) X(FilmEffect, 0) X(Psyko, 0)         \
  X(Clouds, 0) X(Textures, 0) X(Sparkles, 0) X(Gradient, 0) X(Grid, 0) X(ZFog, 0) X(EdgeFlash, 0)             \
  X(MatteOps, 0) X(MatteOpsComp, 0) X(MathOps, 0) X(Layer, 0) X(ColorOps, 0) X(Feedback, 0)                   \
  X(FeedbackDistort, 0) X(Flicker, 0) X(FlickerRemove, 0) X(FlickerMatch, 0) X(FlickerRmMatte, 0)             \
  X(FlickerMchMatte, 0) X(Zap, 0) X(ZapTo, 0) X(ZapFrom, 0)

// The storage of a node type's record: the record itself once the registry
// has built it. Its symbol is QS_<Node>::pinfo.
struct PluginInfoStorage {
  alignas(PluginInfo) unsigned char bytes[sizeof(PluginInfo)];
  PluginInfo *get() { return reinterpret_cast<PluginInfo *>(bytes); }
};

#define VZ_NODE_FAMILY_DECL(Node, mixer)                                   \
  class Q_##Node##_plugs : public NRiNode {                                \
   public:                                                                 \
    static NRiClassName thisClassName;                                     \
    NRiNode *newInstance() override { return new Q_##Node##_plugs; }       \
    const NRiClassName *getClassName() override { return &thisClassName; } \
  };                                                                       \
  class QS_##Node : public Q_VazadaraBase {                                \
   public:                                                                 \
    QS_##Node() { init(pinfo.get()); }                                     \
    static PluginInfoStorage pinfo;                                        \
    static NRiClassName thisClassName;                                     \
    NRiNode *newInstance() override;                                       \
    const NRiClassName *getClassName() override { return &thisClassName; } \
    NRiNode *newPlugsNode() override { return new Q_##Node##_plugs; }      \
  };

VZ_NODE_TYPES(VZ_NODE_FAMILY_DECL)

// Builds every node type's record, class records and mixer object, in the
// list's order, and registers their teardown at exit. Runs once; later calls
// do nothing. The fourth of the module's load steps.
void registry_register_node_types();

// The number of mixer objects built (31 after the load).
int registry_n_mixers();
