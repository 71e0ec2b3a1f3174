// The POSIX access lists the installer tests give a file or folder, one row
// a kind, with whether the installers refuse what bears it: a list that lets
// a user or group other than the owner write is refused, one that names
// only the owner, gives others only reading, or whose mask takes their
// writing away is taken (with the mode's group bits, which show the mask,
// writable or not).
#pragma once

#include <unistd.h>

#include <vector>

#include "runtime/testing/access_list.h"

namespace installer_test {

struct ListCase {
  const char *what;
  std::vector<vztest::AclEntry> list;
  bool refused;
};

// The rows for a file (`pass` 0) or a folder (`pass` 1, the bit that lets
// one pass it, given with every right).
inline std::vector<ListCase> list_cases(uint16_t pass) {
  using E = vztest::AclEntry;
  const uint16_t rw = 6 | pass, r = 4 | pass;
  const uint32_t me = geteuid(), other = 65534;
  // what                                list (in the kernel's order: by kind, then id)                                        refused
  return {
      {"another user may write it",         {{E::owner, rw}, {E::user, rw, other}, {E::owning_group, r}, {E::mask, rw}, {E::others, r}}, true},
      {"another group may write it",        {{E::owner, rw}, {E::owning_group, r}, {E::group, rw, other}, {E::mask, rw}, {E::others, r}}, true},
      {"its group's own entry may write it", {{E::owner, rw}, {E::user, r, other}, {E::owning_group, rw}, {E::mask, rw}, {E::others, r}}, true},
      {"another user may only read it",     {{E::owner, rw}, {E::user, r, other}, {E::owning_group, r}, {E::mask, r}, {E::others, r}}, false},
      {"its list names its owner alone",    {{E::owner, rw}, {E::user, rw, me}, {E::owning_group, r}, {E::mask, rw}, {E::others, r}}, false},
      {"its mask takes the writing away",   {{E::owner, rw}, {E::user, rw, other}, {E::owning_group, r}, {E::mask, r}, {E::others, r}}, false},
  };
}

}  // namespace installer_test
