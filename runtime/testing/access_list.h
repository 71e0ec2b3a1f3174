// Test support: POSIX access lists set straight through the file's extended
// attributes, in the form the kernel keeps them (what setfacl writes), so
// that the tests need no library nor program for them. Header only.
//   set_access_list(path, entries)          the file's or folder's list
//   set_default_access_list(path, entries)  a folder's list for new files
//   access_lists_unsupported(folder)        why lists cannot be set there
#pragma once

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vztest {

// One entry: the kind, its permissions (4 read, 2 write, 1 pass) and the
// uid or gid of a named entry.
struct AclEntry {
  enum : uint16_t { owner = 0x01, user = 0x02, owning_group = 0x04, group = 0x08, mask = 0x10, others = 0x20 };
  uint16_t tag;
  uint16_t perm;
  uint32_t id = 0;
};

// The attribute's bytes: version 2, then each entry little-endian, in the
// order the kernel asks for (by kind, then id).
inline std::string access_list_bytes(const std::vector<AclEntry> &entries) {
  std::string b;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back((char)(v >> (8 * i)));
  };
  put(2, 4);
  for (const AclEntry &e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.tag == AclEntry::user || e.tag == AclEntry::group ? e.id : 0xffffffffu, 4);
  }
  return b;
}

// 0, or the errno of the failed setxattr.
// An NFSv4 access list as the file system gives it in system.nfs4_acl (XDR,
// big-endian): a count (the entries' own unless given), then entries of
// type (0 allows, 1 denies), flags, access mask and whom it is for.
struct Nfs4Entry {
  uint32_t type, flags, access;
  std::string who;
};
inline std::string nfs4_list_bytes(const std::vector<Nfs4Entry> &entries, int count = -1) {
  std::string b;
  auto put = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back((char)(v >> shift));
  };
  put(count < 0 ? (uint32_t)entries.size() : (uint32_t)count);
  for (const Nfs4Entry &e : entries) {
    put(e.type);
    put(e.flags);
    put(e.access);
    put((uint32_t)e.who.size());
    b += e.who;
    b.append((4 - e.who.size() % 4) % 4, '\0');
  }
  return b;
}

inline int set_access_list(const std::string &path, const std::vector<AclEntry> &entries) {
  const std::string b = access_list_bytes(entries);
  return setxattr(path.c_str(), "system.posix_acl_access", b.data(), b.size(), 0) == 0 ? 0 : errno;
}
inline int set_default_access_list(const std::string &path, const std::vector<AclEntry> &entries) {
  const std::string b = access_list_bytes(entries);
  return setxattr(path.c_str(), "system.posix_acl_default", b.data(), b.size(), 0) == 0 ? 0 : errno;
}

// Why no access list can be set on a file in folder ("" when one can).
inline std::string access_lists_unsupported(const std::string &folder) {
  const std::string probe = folder + "/.vz-acl-probe";
  if (FILE *f = fopen(probe.c_str(), "w")) fclose(f);
  const int e = set_access_list(probe, {{AclEntry::owner, 6},
                                        {AclEntry::user, 4, 65534},
                                        {AclEntry::owning_group, 4},
                                        {AclEntry::mask, 4},
                                        {AclEntry::others, 4}});
  unlink(probe.c_str());
  if (e == 0) return "";
  return "the file system of " + folder + " keeps no access lists (" + strerror(e) + ")";
}

}  // namespace vztest
