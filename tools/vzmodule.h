// What vzhost knows of a plug-in module and its node types.
//
// A node type is learnt from a probe node: vzhost calls the type's entry
// function with stand-in image arguments that stop the call at the first
// input connection (the node is complete by then) and reads the node's
// plugs. The entry function's variadic arguments are all pointers, so vzhost
// calls it with a fixed, long list and lets the count say how many count.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"

typedef NRiIPlug *(*VzEntry)(int, ...);

// Opens the module (its static initialisers run); null with a message.
void *vz_open_module(const std::string &path, std::string *error);
// The entry function of a node type, or null.
VzEntry vz_find_entry(void *module, const std::string &node);

// The string at p (at most max bytes before its terminator) read without
// trusting the address: false when some byte up to the terminator lies in
// memory the process cannot read, or no terminator comes within max.
bool vz_read_string(const char *p, size_t max, std::string *out);

// Builds a node of the type without connecting or setting anything. Null
// with a message when the entry function fails.
NRiNode *vz_probe_node(VzEntry entry, const std::string &nodeName, std::string *error);

// The image inputs of a node, in order (its output excluded).
std::vector<NRiIPlug *> vz_node_inputs(NRiNode *node);
// The effect selector: the plug after "version"; null when there is none.
NRiPlug *vz_node_selector(NRiNode *node);

// One parameter as the node shows it: the plugs of its values, in order.
struct VzParam {
  std::string name;              // plug name without the value ending
  std::vector<NRiPlug *> plugs;  // one per value
};
// The visible parameter plugs of a node (after the selector; hidden plugs
// and control plugs such as "clipMode" and the buttons left out), grouped by
// parameter: plugs
// ending in X, Y, Z, W or Red, Green, Blue, Alpha in that order form one.
std::vector<VzParam> vz_node_params(NRiNode *node);

// The title form of a parameter name, as the node names its plugs:
// "scale_widths" gives "scaleWidths".
std::string vz_param_title(const std::string &name);

// A parameter as a definition text writes it: "neg_film = 1 (neg_film_names)".
struct VzParamText {
  std::string name;                  // as the text writes it ("neg_film")
  std::string value;                 // the default as written ("1", "[1 1 1]", "\".2*width\"")
  std::vector<std::string> options;  // the words in the parentheses after it
};

// The data files whose entries fill popups: the popup's kind as the module's
// vazadara_get_file_popup_names takes it, the option word that asks for it
// in a definition and the file it reads in the configuration folder.
struct VzFilePopup {
  int kind;
  const char *option;
  const char *file;
};
// The four kinds: lens flares, glares, negative films, print films.
const std::vector<VzFilePopup> &vz_file_popups();

// What the definition texts of a node type say, when the module lets vzhost
// read them.
struct VzCatalogue {
  bool known = false;
  std::vector<std::string> effects;   // effect names in selector order
  std::vector<std::string> inputs;    // the first definition's input names
  std::vector<bool> optional;         // per input: left out by some definition
  // Every definition's effect name and input names, in the texts' order.
  std::vector<std::pair<std::string, std::vector<std::string>>> definitions;
  std::map<std::string, std::vector<std::string>> items;  // parameter title -> popup or radio items
  std::map<std::string, int> filePopups;  // parameter title -> data-file popup kind (see vz_file_popups)
  // Per definition (in the order of definitions): its parameters as written.
  std::vector<std::vector<VzParamText>> params;
  // Per definition: its text.
  std::vector<std::string> texts;
};
// Whether a node's input plug (such as "Q_Mask") and an input name of the
// definitions (such as "Mask") are the same input: equal but for case and a
// "Q_" before the plug's name.
bool vz_same_input(const std::string &plug, const std::string &name);

// The inputs of the node (plug names) that the effect cannot do without:
// those that every definition of the effect names. Empty when the
// catalogue has no definition of the effect.
std::vector<std::string> vz_required_inputs(const VzCatalogue &cat, const std::string &effect,
                                            const std::vector<std::string> &plugs);
// Whether some definition of the node type leaves out the input plug.
bool vz_optional_input(const VzCatalogue &cat, const std::string &plug);

// Reads the catalogue from the module's record of the node type; false when
// the module does not expose it.
bool vz_read_catalogue(void *module, const std::string &node, VzCatalogue *cat);
// The same from definition texts.
bool vz_parse_definitions(const std::vector<std::string> &texts, VzCatalogue *cat);

// Calls the entry function with the image arguments and then the texts; the
// count passed first is their total. At most 4 images and 400 texts.
NRiIPlug *vz_call_entry(VzEntry entry, const std::vector<NRiIPlug *> &images, const std::vector<std::string> &texts);
