// Bundle folders for the installers: derived from the executable's path by
// the usual "<name>.app/Contents/MacOS" layout.
#include "platform/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The folder set by platform_bundle_set_dir; "" when none.
std::string g_bundle_override;

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string platform_bundle_executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

int platform_bundle_open_executable() { return open("/proc/self/exe", O_RDONLY | O_CLOEXEC); }

std::string platform_bundle_dir() {
  if (!g_bundle_override.empty()) return g_bundle_override;
  std::string exe = platform_bundle_executable_path();
  size_t slash = exe.rfind('/');
  if (exe.empty() || slash == std::string::npos) return "";
  std::string folder = slash == 0 ? "/" : exe.substr(0, slash);
  if (ends_with(folder, "/Contents/MacOS")) return folder.substr(0, folder.size() - 15);
  return folder;
}

std::string platform_bundle_resource(const std::string &bundle_dir, const std::string &name) {
  if (bundle_dir.empty() || name.empty() || name.find('/') != std::string::npos || name == "." ||
      name == "..")
    return "";
  // Every step below the bundle folder must be what it says, not a link
  // that could lead anywhere.
  std::string path = bundle_dir;
  for (const std::string &step : {std::string("Contents"), std::string("Resources"), name}) {
    path += "/" + step;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return "";
    if (step != name && !S_ISDIR(st.st_mode)) return "";
  }
  return path;
}

void platform_bundle_set_dir(const std::string &dir) { g_bundle_override = dir; }
