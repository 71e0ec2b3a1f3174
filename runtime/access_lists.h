// Access lists beside a file's mode: the POSIX list (system.posix_acl_access)
// and the NFSv4 list (system.nfs4_acl), read from the extended attributes
// and parsed by hand. The engine's trust rule and the installers' rules
// read them through here; the file needs nothing of the runtime but itself,
// so that programs outside the engine link it alone.
//
// Each function looks at what a descriptor holds, or, with `entry` given,
// at that entry of the folder the descriptor holds, never following a link.
// Permissions are in the mode's bits: 4 reading, 2 writing, 1 passing a
// folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One entry of an access list, whatever its kind, with what it grants (or,
// for an entry that denies, takes away).
struct access_list_entry {
  enum whom_kind { owner, user, owning_group, group, others, named } whom;
  uint32_t id = 0;      // the uid or gid of a user or group entry
  std::string name;     // the name of a named NFSv4 entry
  bool denies = false;  // an NFSv4 entry that denies
  unsigned bits = 0;    // what it grants or denies
};

// The entries of an access list, and whether an entry that matches decides
// alone (POSIX: a bit it lacks is kept from whom it names) or others may
// add to it (NFSv4). A POSIX list's mask is applied to the entries it
// bounds, so each entry's bits are what it really grants.
struct access_list {
  std::vector<access_list_entry> entries;
  bool decisive = false;
};

// Reads the access lists of what fd holds (its entry, when given), `group`
// being its owning group, and gives each to judge; the first answer that
// is not "" is the result, to follow the file's or folder's name in a
// message. A list that cannot be read answers "has an access list that
// cannot be read (<reason>)", one that cannot be parsed "has an access list
// <reader> cannot read" (`reader` names the program: "the engine").
// *has_list tells whether it has any list beyond its mode (with a POSIX
// list, the mode's group bits show the list's mask, not the group's own).
std::string access_list_judge(int fd, const char *entry, gid_t group, bool *has_list,
                              const std::function<std::string(const access_list &)> &judge,
                              const char *reader);

// The first entry of the list that lets someone other than `owner` write
// (an entry that denies is left out, and so is a user entry naming the
// owner, and a group entry for which `owners_group` answers true when it
// is given); null when there is none.
const access_list_entry *access_list_writer(const access_list &list, uid_t owner,
                                            bool (*owners_group)(uid_t owner, gid_t group) = nullptr);

// Whom an entry is for, in words: "its owner", "uid 65534", "its group (gid
// 100)", "group gid 100", "others", or the NFSv4 name as shown.
std::string access_list_whom(const access_list_entry &e);

// Test hook: where the extended attributes that hold access lists are read
// from (null restores the file system's). The reader answers for what fd
// holds, or its entry when given: 1 with *value filled, 0 when there is no
// such attribute, -1 with errno set.
typedef int (*attribute_reader_fun)(int fd, const char *entry, const char *name, std::string *value);
void set_attribute_reader(attribute_reader_fun reader);
