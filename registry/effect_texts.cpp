// The node-type table and the look-ups that join it to the embedded texts
// (effect_texts.h). The table is the fixed list of the plug-in's node types;
// the texts come from the generated effect_texts_data.cpp.
#include "registry/effect_texts.h"

#include <cstring>

// Node type, image inputs (* optional), definitions, effect names, group,
// single transition.
const RegistryNodeType registry_node_types[REGISTRY_N_NODE_TYPES] = {
    {"Q_LensFlare", "Background Track*", 4, 2, 0, 0},
    {"Q_SpotLight", "Background", 1, 1, 0, 0},
    {"Q_Glint", "Source Background* Mask*", 8, 2, 2, 0},
    {"Q_Glare", "Source Background* Mask*", 4, 1, 2, 0},
    {"Q_Glows", "Source Background* Mask*", 36, 9, 3, 0},
    {"Q_Streaks", "Source Mask*", 2, 1, 3, 0},
    {"Q_EdgeRays", "Source Background* Mask*", 4, 1, 3, 0},
    {"Q_Rays", "Source Background* Mask*", 4, 1, 3, 0},
    {"Q_DropShadow", "Foreground Background* Matte*", 4, 1, 3, 0},
    {"Q_DogVision", "Source", 1, 1, 3, 0},
    {"Q_Vignette", "Source", 1, 1, 3, 0},
    {"Q_FilmDamage", "Source", 1, 1, 3, 0},
    {"Q_Posterize", "Source", 1, 1, 3, 0},
    {"Q_Cartoon", "Source", 2, 2, 3, 0},
    {"Q_BleachBypass", "Source", 1, 1, 3, 0},
    {"Q_AutoPaint", "Source", 5, 5, 3, 0},
    {"Q_Mosaic", "Source Mask*", 2, 1, 3, 0},
    {"Q_HalfTone", "Source", 4, 4, 3, 0},
    {"Q_ScanLines", "Source", 2, 2, 3, 0},
    {"Q_JpegDamage", "Source", 1, 1, 3, 0},
    {"Q_Wipes", "From To", 20, 20, 3, 0},
    {"Q_WipeLine", "From To", 1, 1, 3, 1},
    {"Q_WipeCircle", "From To", 1, 1, 3, 1},
    {"Q_WipeRectangle", "From To", 1, 1, 3, 1},
    {"Q_WipeStar", "From To", 1, 1, 3, 1},
    {"Q_WipeClock", "From To", 1, 1, 3, 1},
    {"Q_WipeWedge", "From To", 1, 1, 3, 1},
    {"Q_WipeDoubleWedge", "From To", 1, 1, 3, 1},
    {"Q_WipeFourWedges", "From To", 1, 1, 3, 1},
    {"Q_WipeDots", "From To", 1, 1, 3, 1},
    {"Q_WipeChecker", "From To", 1, 1, 3, 1},
    {"Q_WipeStripes", "From To", 1, 1, 3, 1},
    {"Q_WipeBlobs", "From To", 1, 1, 3, 1},
    {"Q_WipeCells", "From To", 1, 1, 3, 1},
    {"Q_WipePixelate", "From To", 1, 1, 3, 1},
    {"Q_WipeDiffuse", "From To", 1, 1, 3, 1},
    {"Q_WipeBubble", "From To", 1, 1, 3, 1},
    {"Q_WipeClouds", "From To", 1, 1, 3, 1},
    {"Q_WipeRings", "From To", 1, 1, 3, 1},
    {"Q_WipeTiles", "From To", 1, 1, 3, 1},
    {"Q_SwishPan", "From To", 1, 1, 3, 1},
    {"Q_Dissolves", "From To", 11, 11, 6, 0},
    {"Q_DissolveStatic", "From To", 1, 1, 6, 1},
    {"Q_DissolveSpeckle", "From To", 1, 1, 6, 1},
    {"Q_DissolveDiffuse", "From To", 1, 1, 6, 1},
    {"Q_DissolveBubble", "From To", 1, 1, 6, 1},
    {"Q_DissolveWaves", "From To", 1, 1, 6, 1},
    {"Q_DissolvePuddle", "From To", 1, 1, 6, 1},
    {"Q_DissolveVortex", "From To", 1, 1, 6, 1},
    {"Q_DissolveBlur", "From To", 1, 1, 6, 1},
    {"Q_DissolveLuma", "From To", 1, 1, 6, 1},
    {"Q_DissolveFilm", "From To", 1, 1, 6, 1},
    {"Q_DissolveGlow", "From To", 1, 1, 6, 1},
    {"Q_Warps", "Source Mask*", 28, 14, 6, 0},
    {"Q_WarpDrops", "Source Centers Mask*", 2, 1, 6, 0},
    {"Q_Shake", "Source", 1, 1, 6, 0},
    {"Q_Distort", "Source Lens Mask*", 8, 4, 8, 0},
    {"Q_Kaleido", "Source", 5, 5, 9, 0},
    {"Q_FlysEye", "Source", 3, 3, 9, 0},
    {"Q_Blurs", "Source Mask*", 6, 3, 10, 0},
    {"Q_RackDefocus", "Source", 2, 2, 10, 0},
    {"Q_RackDfComp", "Foreground Background Matte*", 2, 1, 10, 0},
    {"Q_BlurMotion", "Source Mask*", 2, 1, 10, 0},
    {"Q_BlurMoCurves", "Source", 2, 2, 10, 0},
    {"Q_SoftFocus", "Source", 1, 1, 10, 0},
    {"Q_EdgeBlur", "Source Matte*", 2, 1, 10, 0},
    {"Q_Sharpen", "Source", 1, 1, 10, 0},
    {"Q_ZDepthCueBlur", "Source ZBuffer", 1, 1, 10, 0},
    {"Q_EdgeDetect", "Source", 6, 6, 11, 0},
    {"Q_BandPass", "Source", 1, 1, 11, 0},
    {"Q_Emboss", "Source Bumps Mask*", 8, 4, 12, 0},
    {"Q_Grain", "Source", 3, 3, 13, 0},
    {"Q_Diffuse", "Source Mask*", 2, 1, 13, 0},
    {"Q_FilmEffect", "Source", 1, 1, 13, 0},
    {"Q_Psyko", "Source", 4, 4, 13, 0},
    {"Q_Clouds", "Background", 6, 6, 14, 0},
    {"Q_Textures", "Background", 9, 9, 15, 0},
    {"Q_Sparkles", "Background Mask*", 4, 2, 15, 0},
    {"Q_Gradient", "Background", 2, 2, 15, 0},
    {"Q_Grid", "Background", 1, 1, 15, 0},
    {"Q_ZFog", "Source ZBuffer", 2, 2, 16, 0},
    {"Q_EdgeFlash", "Foreground Background Matte*", 2, 1, 16, 0},
    {"Q_MatteOps", "Source", 1, 1, 17, 0},
    {"Q_MatteOpsComp", "Foreground Background Matte*", 2, 1, 17, 0},
    {"Q_MathOps", "SourceA SourceB", 17, 17, 17, 0},
    {"Q_Layer", "Foreground Background Matte*", 48, 24, 17, 0},
    {"Q_ColorOps", "Source", 13, 13, 18, 0},
    {"Q_Feedback", "Source", 5, 5, 19, 0},
    {"Q_FeedbackDistort", "Source Lens", 1, 1, 19, 0},
    {"Q_Flicker", "Source", 1, 1, 20, 0},
    {"Q_FlickerRemove", "Source", 2, 2, 20, 0},
    {"Q_FlickerMatch", "Source Match", 2, 2, 20, 0},
    {"Q_FlickerRmMatte", "Source Matte*", 4, 2, 20, 0},
    {"Q_FlickerMchMatte", "Source Match Matte*", 4, 2, 20, 0},
    {"Q_Zap", "Background", 1, 1, 21, 0},
    {"Q_ZapTo", "ToObject Background*", 2, 1, 21, 0},
    {"Q_ZapFrom", "FromObject Background* Mask*", 4, 1, 21, 0},
};

// Linear scan with an exact, case-sensitive match, so "Q_Wipe" does not find "Q_Wipes". The result
// points into the constant table: it stays valid for the life of the process and the caller must
// not free it.
const RegistryNodeType *registry_find_node_type(const char *name) {
  // strcmp may not be given a null pointer, so a null name counts as not found.
  if (!name) return nullptr;
  // The reference matters: the address of t is returned, and a by-value loop variable would leave
  // the caller with a dangling pointer.
  for (const RegistryNodeType &t : registry_node_types)
    if (strcmp(t.name, name) == 0) return &t;
  // The look-ups below accept this null, so a find can be passed straight to them without a check
  // in between.
  return nullptr;
}

// Joins the table row to its embedded entry by name, not by position, so the two lists need not
// have the same order or length. The array is returned as embedded and may still have null slots
// between written ones.
const char *const *registry_texts(const RegistryNodeType *type) {
  if (!type) return nullptr;
  // The count leaves out the closing entry with the null name, so strcmp never receives that null.
  for (int i = 0; i < registry_n_embedded_texts; i++) {
    const RegistryEmbeddedTexts &e = registry_embedded_texts[i];
    // A text file that declares another count than the table is a build
    // fault the tests catch; its array is not handed out with a wrong length.
    if (strcmp(e.name, type->name) == 0)
      return e.n_definitions == type->n_definitions && registry_n_texts_written(type) > 0 ? e.texts
                                                                                        : nullptr;
  }
  // A node type without an embedded entry gives the same null as one with no text written or with
  // a differing count; callers cannot tell these cases apart.
  return nullptr;
}

// Finds the entry by the same name match as registry_texts, which relies on this count to refuse
// an array with nothing in it.
int registry_n_texts_written(const RegistryNodeType *type) {
  if (!type) return 0;
  for (int i = 0; i < registry_n_embedded_texts; i++) {
    const RegistryEmbeddedTexts &e = registry_embedded_texts[i];
    if (strcmp(e.name, type->name) != 0) continue;
    // With differing counts the slots cannot be matched to the row, so the result is 0 even if
    // texts exist. Every row has at least one definition, so this 0 also makes
    // registry_texts_complete_p false.
    if (e.n_definitions != type->n_definitions) return 0;
    int n = 0;
    // Goes through all slots instead of stopping at the first null, because #slot can leave gaps:
    // with slots 1 and 3 of 4 written, the result is 2. A slot shared through #same holds a
    // non-null pointer and counts as written.
    for (int k = 0; k < e.n_definitions; k++)
      if (e.texts[k]) n++;
    return n;
  }
  return 0;
}

// A null type gives 0, as the && stops before the row is read.
int registry_texts_complete_p(const RegistryNodeType *type) {
  return type && registry_n_texts_written(type) == type->n_definitions;
}

// Counts the places where a word starts, so a run of blanks separates only once and a trailing '*'
// belongs to its word. "Source Background* Mask*" starts words at S, B and M and gives 3.
int registry_n_inputs(const RegistryNodeType *type) {
  if (!type) return 0;
  int n = 0;
  bool in_word = false;
  for (const char *c = type->inputs; *c; c++) {
    if (*c != ' ' && !in_word) n++;
    // Must come after the test above, which needs the state of the previous character; updated
    // first, it would hide every word start and the count would stay 0.
    in_word = *c != ' ';
  }
  return n;
}
