// The module's dynamic symbol table holds exactly what the plug-in exports:
// one script entry function Q_<Node> per node type, the node types' records
// QS_<Node>::pinfo (vzhost reads a node type's texts from them), the plug-in
// object, the user-interface entry points, the version data and the host
// services the engine's callers reach by name. Nothing of the engine leaks
// out. The set is read with nm from the built module and compared whole.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "registry/effect_texts.h"

namespace {

// Runs a shell command; its standard output and exit status.
std::string run(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool nm_available() {
  int status = 0;
  run("command -v nm >/dev/null 2>&1", &status);
  return status == 0;
}

// The defined dynamic symbols of the module, demangled and without their
// parameter lists, each with its nm type letter.
std::map<std::string, char> exported_symbols() {
  int status = 0;
  std::string out = run(std::string("nm -D --defined-only -C '") + VZMODULE_PATH + "'", &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, char> symbols;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type;
    if (!(fields >> address >> type)) continue;
    std::string name;
    std::getline(fields, name);
    size_t start = name.find_first_not_of(' ');
    name = start == std::string::npos ? "" : name.substr(start);
    size_t paren = name.find('(');
    if (paren != std::string::npos) name = name.substr(0, paren);
    EXPECT_TRUE(symbols.emplace(name, type[0]).second) << "exported twice: " << name;
  }
  return symbols;
}

// Exported besides the node types' entry functions and records.
const char *const kOtherExports[] = {
    // The plug-in object, the user-interface entry points, the version data.
    "vazadaraPlugin", "vazadara_init_ui", "do_vazadara_init_ui", "vazadara_get_file_popup_names",
    "Vazadara_version_name", "Vazadara_version_num",
    // Host services.
    "shake_malloc", "shake_free", "shake_check_abort", "get_shake_field_rendering", "get_shake_current_field",
    "is_tremor_gui_p", "get_script", "script_default_width", "script_default_height", "script_pixel_aspect_plug",
    "script_pixel_aspect_ratio", "render_node_p", "write_host_info_to_log", "write_host_info_fun",
    "get_curve_value_at_rel_frame", "param_set_values", "param_get_from_buttons",
    // The frame hooks.
    "node_temp_image_dirty_p", "get_altframe_buffer_ptr", "release_altframe_buffer_ptr",
    "load_other_frame_into_buffer"};

// Exported by the overlay control and the widgets' drawing layer; present
// when the build has the overlay widgets.
const char *const kOverlayExports[] = {"transform_cursor", "xform_get_view_scale_inv", "gfx_rect_filled"};

TEST(ModuleExports, DynamicSymbolsAreExactlyThePluginsExports) {
  if (!nm_available()) GTEST_SKIP() << "nm is not installed";
  std::map<std::string, char> got = exported_symbols();
  std::set<std::string> want;
  for (const RegistryNodeType &t : registry_node_types) {
    std::string node = std::string(t.name).substr(2);  // without "Q_"
    want.insert(t.name);
    want.insert("QS_" + node + "::pinfo");
  }
  for (const char *name : kOtherExports) want.insert(name);
  if (VZ_OVERLAY_WIDGETS_BUILT)
    for (const char *name : kOverlayExports) want.insert(name);
  std::set<std::string> names;
  for (const auto &s : got) names.insert(s.first);
  std::vector<std::string> missing, extra;
  for (const std::string &n : want)
    if (!names.count(n)) missing.push_back(n);
  for (const std::string &n : names)
    if (!want.count(n)) extra.push_back(n);
  std::string m, e;
  for (const std::string &n : missing) m += " " + n;
  for (const std::string &n : extra) e += " " + n;
  EXPECT_TRUE(missing.empty()) << "not exported:" << m;
  EXPECT_TRUE(extra.empty()) << "exported but not the plug-in's:" << e;
}

TEST(ModuleExports, EntryFunctionsAreNinetySevenPlainFunctions) {
  if (!nm_available()) GTEST_SKIP() << "nm is not installed";
  std::map<std::string, char> got = exported_symbols();
  int entries = 0;
  for (const auto &s : got) {
    if (s.first.rfind("Q_", 0) != 0) continue;
    entries++;
    EXPECT_EQ(s.second, 'T') << s.first << " is a function in the code section";
    EXPECT_NE(registry_find_node_type(s.first.c_str()), nullptr) << s.first << " is no node type";
  }
  EXPECT_EQ(entries, 97);
  // Records are data; the plug-in object and the pointer to the log writer too.
  for (const char *name : {"QS_Layer::pinfo", "QS_ZapFrom::pinfo", "vazadaraPlugin", "write_host_info_fun"}) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_TRUE(got[name] == 'B' || got[name] == 'D') << name << ": " << got[name];
  }
  // Services the engine keeps to itself.
  for (const char *name : {"shake_bg_p", "is_tremor_p", "Q_error", "abort_to_top_level_cxx", "registry_node_types"})
    EXPECT_FALSE(got.count(name)) << name;
}

}  // namespace
