// The static record of a node type (PluginInfo): its class name, its effect
// definition texts and a few numbers. The registry builds one per node type
// at load and keeps it for the life of the process; the effect node's init
// builds every node of that type from it. A custom-effect record instead
// names a custom effect of the configuration file by its index.
//
// A record never changes after construction and may be read from any thread.
// It does not own the two arrays it is given nor their strings (static data
// of the registry), with one exception: a definition text that has a
// non-empty tail is replaced, in the caller's array, by a new checked copy of
// the text followed by the tail, and that copy belongs to the record.
#pragma once

class PluginInfo {
 public:
  // A node type's record: n_effects texts (texts[n_effects] is null) and as
  // many tails (a null tail or a null tails array counts as empty). Running
  // out of memory while joining a text unwinds with the abort exception,
  // after the copies already made have been freed again.
  PluginInfo(char *name, int n_effects, int group, const char **texts, const char **tails);
  // A custom effect's record: one effect, group 0, no texts.
  PluginInfo(char *name, int custom_index);
  // Frees the joined texts (nothing for a custom record).
  virtual ~PluginInfo();
  PluginInfo(const PluginInfo &) = delete;
  PluginInfo &operator=(const PluginInfo &) = delete;

  char *name;           // "Q_<Node>", or the custom effect's name
  int n_effects;        // definition texts; 1 for a custom record
  int group;            // the node type's group, 0 to 21; copied into the render state only
  bool is_custom;       // the definition lives in the configuration file
  int custom_index;     // index among the configuration file's custom effects; 0 otherwise
  const char **texts;   // n_effects texts and a null pointer; null for a custom record
  const char **tails;   // n_effects tails; null for a custom record (or when none are given)

 private:
  // True when text i was replaced by a joined copy (its tail is not empty).
  bool joined_p(int i) const;
};
