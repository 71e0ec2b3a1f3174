// The module's own unit. Everything the module holds comes from the
// subsystems' libraries; its load is module_load.cpp, linked last.
namespace {
[[maybe_unused]] const char module_name[] = "VazadaraVEvez";
}  // namespace
