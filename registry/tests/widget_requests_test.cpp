// The widget requests of every written effect text: each text, compiled
// alone, gathers its widgets and creates them without a complaint about
// part names, missing parts, widget types, mismatched types or conflicting
// defaults, and every created widget has its key part bound. A node built
// through its entry function gathers with its effect table's masks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "host/vazadara_base.h"
#include "language/globals.h"
#include "language/language.h"
#include "language/loading.h"
#include "nodefuns/testing/full_catalogue.h"
#include "registry/effect_texts.h"
#include "registry/node_types.h"
#include "runtime/testing/testing.h"
#include "widgets/requests.h"
#include "widgets/widget_classes.h"

extern "C" NRiIPlug *Q_WipeLine(int n, ...);

namespace {

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};

const char *const kComplaints[] = {"Bad part name", "missing part", "No such widget type", "Mismatched",
                                   "Conflicting"};

// The complaints among the captured messages.
std::vector<std::string> complaints(const vztest::ErrorCapture &capture) {
  std::vector<std::string> out;
  for (const vztest::ErrorRecord &r : capture.records())
    for (const char *c : kComplaints)
      if (r.text.find(c) != std::string::npos) out.push_back(r.text);
  return out;
}

// Checks that every widget of the dispatcher has its key part bound; the
// widgets follow the records that make one, in order.
void expect_key_parts_bound(genotype *g, widgets::WidgetDispatcher *d, const std::string &where) {
  int n = 0;
  widget_info *recs = get_genotype_widgets_info(g, &n);
  size_t w = 0;
  for (int i = 0; i < n; i++) {
    const char *base = get_widget_base_type_name(recs[i].type_name);
    if (!base || strcmp(base, "center") == 0) continue;
    ASSERT_LT(w, d->widgets.size()) << where;
    const widgets::widget_creation_row *row = widgets::get_widget_creation_info_elt(base);
    const char *key = row->key_part ? row->key_part : "radius";
    EXPECT_NE(d->widgets[w]->part(key), nullptr) << where << ": widget " << i << " (" << recs[i].type_name
                                                 << ") has no " << key;
    EXPECT_NE(d->widgets[w]->get_enable(), nullptr) << where;
    w++;
  }
  EXPECT_EQ(w, d->widgets.size()) << where;
}

TEST(WidgetRequests, EveryWrittenTextGathersAndCreatesCleanly) {
  vztest::use_full_catalogue();
  int texts = 0, with_widgets = 0, widgets_made = 0;
  for (const RegistryNodeType &t : registry_node_types) {
    const char *const *list = registry_texts(&t);
    if (!list) continue;
    for (int k = 0; k < t.n_definitions; k++) {
      if (!list[k]) continue;
      texts++;
      std::string where = std::string(t.name) + " text " + std::to_string(k + 1);
      std::unique_ptr<genotype, genotype_deleter> g;
      {
        vztest::ErrorCapture quiet;
        g.reset(make_genotype_from_string(list[k]));
      }
      ASSERT_NE(g, nullptr) << where;
      vztest::ErrorCapture capture;
      int n = get_all_widgets_info(g.get());
      create_wenable_params_for_genotype(g.get());
      std::unique_ptr<widgets::WidgetDispatcher> d(create_widgets_for_genotype(g.get(), nullptr));
      EXPECT_EQ(complaints(capture), std::vector<std::string>{}) << where;
      if (n > 0) with_widgets++;
      widgets_made += (int)d->widgets.size();
      expect_key_parts_bound(g.get(), d.get(), where);
    }
  }
  // What is written today: the count grows as the texts are written.
  EXPECT_GE(texts, 94);
  EXPECT_LE(texts, 374);
  EXPECT_GE(with_widgets, 7);
  EXPECT_GE(widgets_made, 7);
}

TEST(WidgetRequests, NodeGathersWithItsEffectTable) {
  vztest::ScratchConfigDir config;
  config.write_file("q_config.text", "multi_process_enable: 0\n");
  vazadara_plugin_static_init();
  my_nadic_register_class();
  registry_register_node_types();
  NRiIPlug *none = nullptr;
  NRiIPlug *out = Q_WipeLine(3, none, none, "2.03");
  ASSERT_NE(out, nullptr);
  std::unique_ptr<Q_VazadaraBase> node(dynamic_cast<Q_VazadaraBase *>(out->getOwner()));
  ASSERT_NE(node, nullptr);
  globals_scope scope(node->globals);
  genotype *g = node->globals->genotypes[0];
  vztest::ErrorCapture capture;
  ASSERT_GT(get_all_widgets_info(g), 0);
  create_wenable_params_for_genotype(g);
  std::unique_ptr<widgets::WidgetDispatcher> d(create_widgets_for_genotype(g, nullptr));
  EXPECT_EQ(complaints(capture), std::vector<std::string>{});
  ASSERT_EQ(d->widgets.size(), 1u);
  auto *wipe = dynamic_cast<widgets::WipeWidget *>(d->widgets[0]);
  ASSERT_NE(wipe, nullptr);
  EXPECT_TRUE(wipe->with_edge);
  EXPECT_NE(wipe->part("wipe_amount"), nullptr);
  EXPECT_NE(wipe->part("grad_add"), nullptr);
  EXPECT_NE(wipe->part("grad_angle"), nullptr);
  expect_key_parts_bound(g, d.get(), "Q_WipeLine");
}

}  // namespace
