// The node-type families: class records, parameter holders, records built
// from the registry's texts, entry functions and transition mixer types.
#include "registry/node_types.h"

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "host/abort.h"
#include "host/plugin.h"
#include "registry/effect_texts.h"

namespace {

// Number of mixer objects built.
int n_mixers = 0;

// A node type's text array, owned here: the record may replace texts in it.
std::vector<const char *> *texts_of(const char *type_name, int *n_out) {
  // Kept until exit, after every record that points into them is gone.
  static std::deque<std::vector<const char *>> arrays;
  // A deque's emplace_back leaves earlier elements where they are, so the pointer returned for one
  // type stays valid as later types add theirs. The first call here precedes the first atexit of a
  // register function, so the arrays' destructor is registered earlier and runs later than the
  // records' teardown.
  std::vector<const char *> *texts = &arrays.emplace_back();
  const RegistryNodeType *row = registry_find_node_type(type_name);
  // An unknown type name and a row without texts both give null here, which leads to a count of 0
  // and an array holding just the terminator.
  const char *const *t = row ? registry_texts(row) : nullptr;
  int n = 0;
  // Stops at n_definitions or at the first null text, whichever comes first: with n_definitions 3
  // and a null at index 1, n ends as 1. A non-null t implies a non-null row.
  if (t)
    while (n < row->n_definitions && t[n]) texts->push_back(t[n++]);
  // The terminator is not counted in n_out. It is the last push, so the data() pointer handed to
  // the record is not moved by later growth.
  texts->push_back(nullptr);
  *n_out = n;
  return texts;
}

// Looked up by name on each call of an entry function, not stored at load; an unknown name counts
// as 0 inputs.
int n_inputs_of(const char *type_name) {
  const RegistryNodeType *row = registry_find_node_type(type_name);
  return row ? registry_n_inputs(row) : 0;
}

// Read once per type, while its record is built; an unknown name falls back to group 0.
int group_of(const char *type_name) {
  const RegistryNodeType *row = registry_find_node_type(type_name);
  return row ? row->group : 0;
}

}  // namespace

// Records and mixers are placement-built in static bytes, so nothing destroys them unless the
// atexit handlers do. Handlers run in reverse order: a type's mixer goes before its record, and
// its record before those of earlier types. The QS_ constructor passes pinfo to init, so the
// register function must have run before a node is made. Each type gets a mixer class and storage,
// but the object is built and counted only where mixer is 1.
#define VZ_NODE_FAMILY_DEF(Node, mixer)                                                         \
  NRiClassName Q_##Node##_plugs::thisClassName = {nullptr};                                     \
  NRiClassName QS_##Node::thisClassName = {nullptr};                                            \
  PluginInfoStorage QS_##Node::pinfo;                                                           \
  NRiNode *QS_##Node::newInstance() {                                                           \
    return host_catch_abort(static_cast<NRiNode *>(nullptr), [] { return new QS_##Node; });     \
  }                                                                                             \
  namespace {                                                                                   \
  class NRiQ_##Node##Mixer : public NRiMixerType {                                             \
   public:                                                                                      \
    NRiQ_##Node##Mixer() { setName("Q_" #Node); }                                               \
    NRiNode *newNode() override {                                                               \
      return host_catch_abort(static_cast<NRiNode *>(nullptr), [] { return new QS_##Node; });   \
    }                                                                                           \
  };                                                                                            \
  alignas(NRiQ_##Node##Mixer) unsigned char Node##_mixer[sizeof(NRiQ_##Node##Mixer)];           \
  void destroy_##Node##_pinfo() { QS_##Node::pinfo.get()->~PluginInfo(); }                      \
  void destroy_##Node##_mixer() {                                                               \
    reinterpret_cast<NRiQ_##Node##Mixer *>(Node##_mixer)->~NRiQ_##Node##Mixer();                \
  }                                                                                             \
  void register_##Node() {                                                                      \
    Q_##Node##_plugs::thisClassName = NRiClassName::registerClassName("Q_" #Node "_plugs", "NRiNode"); \
    int n = 0;                                                                                  \
    std::vector<const char *> *texts = texts_of("Q_" #Node, &n);                                \
    static char name[] = "Q_" #Node;                                                            \
    new (QS_##Node::pinfo.bytes) PluginInfo(name, n, group_of(name), texts->data(), nullptr);   \
    atexit(destroy_##Node##_pinfo);                                                             \
    QS_##Node::thisClassName = NRiClassName::registerClassName("Q_" #Node, "Q_VazadaraBase");   \
    if (mixer) {                                                                                \
      new (Node##_mixer) NRiQ_##Node##Mixer;                                                    \
      atexit(destroy_##Node##_mixer);                                                           \
      n_mixers++;                                                                               \
    }                                                                                           \
  }                                                                                             \
  }                                                                                             \
  extern "C" __attribute__((visibility("default"))) NRiIPlug *Q_##Node(int n, ...) {            \
    va_list ap;                                                                                 \
    va_start(ap, n);                                                                            \
    NRiIPlug *out = vazadara_entry<QS_##Node>(n, n_inputs_of("Q_" #Node), ap);                  \
    va_end(ap);                                                                                 \
    return out;                                                                                 \
  }

// Expanded at file scope because it defines static members and exported functions, and ahead of
// the function below, which calls the register functions it creates.
VZ_NODE_TYPES(VZ_NODE_FAMILY_DEF)

#define VZ_NODE_REGISTER(Node, mixer) register_##Node();

void registry_register_node_types() {
  static bool done = false;
  if (done) return;
  // Set before the work, so even a nested call returns at once. A second pass would build new
  // records over live ones and queue each destructor twice.
  done = true;
  // Becomes one call per list entry, from LensFlare to ZapFrom, so teardown at exit begins with
  // ZapFrom.
  VZ_NODE_TYPES(VZ_NODE_REGISTER)
}

// Gives 0 before registration; teardown does not lower it.
int registry_n_mixers() { return n_mixers; }
