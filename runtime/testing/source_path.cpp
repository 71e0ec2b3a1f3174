// Where a test program finds the files of its source tree (see
// source_path.h): a library of its own, so that the programs that do not
// link the engine (the command-line host's tests) find them the same way.
#include "runtime/testing/source_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vztest {

std::string source_path(const std::string &relative) {
  const char *root = getenv("VZ_SOURCE_DIR");
  return std::string(root && *root ? root : VZ_BUILT_SOURCE_DIR) + "/" + relative;
}

const std::vector<std::string> &shipped_config_files() {
  // What git holds in config/; a file the project comes to ship there is
  // added here.
  static const std::vector<std::string> files{
      "q_config.text",
      "q_filmtypes.text",
      "q_glares.text",
      "q_lensflares.text",
      "stamps/dust/dust.gmi",
      "stamps/film-stains/film-stains.gmi",
      "stamps/hairs/hairs.gmi",
  };
  return files;
}

std::string copy_shipped_config(const std::string &folder, const std::vector<std::string> &only) {
  // The shipped files that only takes: each of its names is a file, or a
  // folder that takes the files below it.
  auto takes = [](const std::string &o, const std::string &name) { return name == o || name.rfind(o + "/", 0) == 0; };
  std::vector<std::string> files;
  for (const std::string &name : shipped_config_files())
    if (only.empty() || std::any_of(only.begin(), only.end(), [&](auto &o) { return takes(o, name); }))
      files.push_back(name);
  for (const std::string &o : only)
    if (std::none_of(files.begin(), files.end(), [&](auto &name) { return takes(o, name); }))
      return "the project ships no config/" + o;
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return "cannot make " + folder + ": " + strerror(errno);
  for (const std::string &name : files) {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string sub = folder + "/" + name.substr(0, slash);
      if (mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST) return "cannot make " + sub + ": " + strerror(errno);
    }
    const std::string from = source_path("config/" + name), to = folder + "/" + name;
    std::ifstream in(from, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) return "cannot read " + from;
    const std::string data = bytes.str();
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot make " + to + ": " + strerror(errno);
    const bool whole = write(fd, data.data(), data.size()) == (ssize_t)data.size();
    if (close(fd) != 0 || !whole) return "cannot write " + to;
  }
  return "";
}

}  // namespace vztest
