// Access lists: read from a file's extended attributes and parsed by hand,
// for the engine's trust rule (runtime/files.cpp) and the installers'. Only
// libc and the platform's shown text.
#include "runtime/access_lists.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shown.h"

namespace {

// The system's text for errno value err (either strerror_r flavour).
[[maybe_unused]] const char *pick_error_text(char *result, char *) { return result; }
[[maybe_unused]] const char *pick_error_text(int result, char *buffer) {
  return result == 0 ? buffer : "Unknown error";
}
const char *error_text(int err, char *buffer, size_t size) {
  return pick_error_text(strerror_r(err, buffer, size), buffer);
}

// Reads the extended attribute name of what fd holds, or, with entry
// given, of that entry of the folder fd holds (not following a link).
// Descriptors opened O_PATH answer no attribute calls, so those (and
// entries) are read through their /proc names; where /proc is not there,
// through a descriptor opened for reading (the folder, or the entry, which
// callers have found a regular file). 1 with *value filled, 0 when there
// is no such attribute (or the file system keeps none), -1 with errno set.
attribute_reader_fun attribute_reader = nullptr;  // the test hook's reader, if any

int read_attribute(int fd, const char *entry, const char *name, std::string *value) {
  if (attribute_reader) return attribute_reader(fd, entry, name, value);
  const std::string proc = "/proc/self/fd/" + std::to_string(fd) + (entry ? std::string("/") + entry : "");
  const bool have_proc = access("/proc/self/fd", X_OK) == 0;
  struct reopened {
    int fd = -1;
    ~reopened() {
      if (fd >= 0) close(fd);
    }
  } own;
  auto get = [&](void *buffer, size_t size) -> ssize_t {
    if (!entry) {
      const ssize_t n = fgetxattr(fd, name, buffer, size);
      if (n >= 0 || errno != EBADF) return n;
    }
    if (have_proc)
      return entry ? lgetxattr(proc.c_str(), name, buffer, size) : getxattr(proc.c_str(), name, buffer, size);
    if (own.fd < 0)
      own.fd = entry ? openat(fd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                     : openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return own.fd < 0 ? -1 : fgetxattr(own.fd, name, buffer, size);
  };
  for (int tries = 0; tries < 4; tries++) {
    ssize_t n = get(nullptr, 0);
    if (n >= 0) {
      value->assign((size_t)n, '\0');
      n = get(value->data(), value->size());
    }
    if (n >= 0) {
      value->resize((size_t)n);
      return 1;
    }
    if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return 0;
    if (errno != ERANGE) return -1;  // ERANGE: the list grew between the calls
  }
  return -1;
}

uint32_t little_endian(const unsigned char *p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
uint32_t big_endian32(const unsigned char *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// A POSIX access list as the kernel stores it in system.posix_acl_access:
// a 4-byte version (2), then 8-byte entries of tag, permissions (both 16
// bits) and id (32 bits), little-endian. The mask bounds what named
// entries and the owning group's entry grant (the mode's group bits show
// the mask, not the group's own).
bool read_posix_acl(const unsigned char *p, size_t size, gid_t group, access_list *list) {
  enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
  if (size < 4 || (size - 4) % 8 != 0 || little_endian(p, 4) != 2) return false;
  list->decisive = true;
  unsigned mask = 7;
  for (size_t at = 4; at < size; at += 8)
    if (little_endian(p + at, 2) == kMask) mask = little_endian(p + at + 2, 2) & 7;
  for (size_t at = 4; at < size; at += 8) {
    const uint16_t tag = (uint16_t)little_endian(p + at, 2);
    access_list_entry e;
    e.id = little_endian(p + at + 4, 4);
    e.bits = little_endian(p + at + 2, 2) & 7;
    if (tag == kUserObj) e.whom = access_list_entry::owner;
    else if (tag == kUser) e.whom = access_list_entry::user;
    else if (tag == kGroupObj) e.whom = access_list_entry::owning_group, e.id = group;
    else if (tag == kGroup) e.whom = access_list_entry::group;
    else if (tag == kOther) e.whom = access_list_entry::others;
    else if (tag == kMask) continue;
    else return false;
    if (tag != kUserObj && tag != kOther) e.bits &= mask;
    list->entries.push_back(e);
  }
  return true;
}

// An NFSv4 access list as system.nfs4_acl gives it (XDR, big-endian): a
// count, then entries of type (0 allows, 1 denies), flags, access mask and
// the name of whom it is for. Entries that only pass to new files are left
// out; every kind of change (data, entries, the list itself, the owner)
// counts as writing.
bool read_nfs4_acl(const unsigned char *p, size_t size, gid_t group, access_list *list) {
  constexpr uint32_t kInheritOnly = 0x8, kRead = 0x1, kExecute = 0x20;
  constexpr uint32_t kWrites = 0x2 | 0x4 | 0x40 | 0x10000 | 0x40000 | 0x80000;
  if (size < 4) return false;
  const uint32_t count = big_endian32(p);
  size_t at = 4;
  for (uint32_t i = 0; i < count; i++) {
    if (size - at < 16) return false;
    const uint32_t type = big_endian32(p + at), flags = big_endian32(p + at + 4);
    const uint32_t access = big_endian32(p + at + 8), length = big_endian32(p + at + 12);
    at += 16;
    const size_t padded = ((size_t)length + 3) & ~(size_t)3;
    if (type > 1 || padded > size - at || length > padded) return false;
    access_list_entry e;
    e.name.assign(reinterpret_cast<const char *>(p + at), length);
    at += padded;
    if (flags & kInheritOnly) continue;
    e.denies = type == 1;
    e.bits = (access & kRead ? 4 : 0) | (access & kWrites ? 2 : 0) | (access & kExecute ? 1 : 0);
    if (e.name == "OWNER@") e.whom = access_list_entry::owner;
    else if (e.name == "GROUP@") e.whom = access_list_entry::owning_group, e.id = group;
    else if (e.name == "EVERYONE@") e.whom = access_list_entry::others;
    else e.whom = access_list_entry::named;
    list->entries.push_back(e);
  }
  return true;
}

// The access lists a file system may keep beside the mode, and their
// readers. Other kinds are not looked for.
// attribute                 reader
const struct {
  const char *attribute;
  bool (*read)(const unsigned char *, size_t, gid_t, access_list *);
} kAccessLists[] = {
    {"system.posix_acl_access", read_posix_acl},
    {"system.nfs4_acl", read_nfs4_acl},
};

}  // namespace

std::string access_list_judge(int fd, const char *entry, gid_t group, bool *has_list,
                              const std::function<std::string(const access_list &)> &judge,
                              const char *reader) {
  *has_list = false;
  for (const auto &kind : kAccessLists) {
    std::string value;
    const int got = read_attribute(fd, entry, kind.attribute, &value);
    if (got == 0) continue;
    *has_list = true;
    char buffer[256];
    if (got < 0)
      return "has an access list that cannot be read (" + std::string(error_text(errno, buffer, sizeof buffer)) + ")";
    access_list list;
    if (!kind.read(reinterpret_cast<const unsigned char *>(value.data()), value.size(), group, &list))
      return "has an access list " + std::string(reader) + " cannot read";
    std::string answer = judge(list);
    if (!answer.empty()) return answer;
  }
  return "";
}

const access_list_entry *access_list_writer(const access_list &list, uid_t owner,
                                            bool (*owners_group)(uid_t owner, gid_t group)) {
  for (const access_list_entry &e : list.entries) {
    if (e.denies || !(e.bits & 2) || e.whom == access_list_entry::owner) continue;
    if (e.whom == access_list_entry::user && e.id == owner) continue;
    const bool group = e.whom == access_list_entry::owning_group || e.whom == access_list_entry::group;
    if (group && owners_group && owners_group(owner, e.id)) continue;
    return &e;
  }
  return nullptr;
}

std::string access_list_whom(const access_list_entry &e) {
  switch (e.whom) {
    case access_list_entry::owner: return "its owner";
    case access_list_entry::user: return "uid " + std::to_string(e.id);
    case access_list_entry::owning_group: return "its group (gid " + std::to_string(e.id) + ")";
    case access_list_entry::group: return "group gid " + std::to_string(e.id);
    case access_list_entry::others: return "others";
    case access_list_entry::named: return platform_shown(e.name);
  }
  return "";
}

void set_attribute_reader(attribute_reader_fun reader) { attribute_reader = reader; }
