// Whose configuration the engine takes: open_config_file and the folder walk
// follow a name one folder at a time without a link, and take a file read as
// configuration only when it and the folders on its way are root's or the
// running user's, written by neither group nor others, on a disk's file
// system and within the size bound; the logs stay any user's. The
// configuration folder itself and the way to it are judged the same way. Cases
// that give a file to another user need root (the tests run as root).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/testing/access_list.h"
#include "runtime/testing/other_user.h"
#include "runtime/testing/testing.h"

using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScratchConfigDir;

namespace {

constexpr uid_t kOther = 65534;  // another user of the machine

std::string uid_text() { return std::to_string(geteuid()); }

// True when the running user's primary group holds that user alone.
bool own_group_is_private() {
  struct passwd *pw = getpwuid(geteuid());
  if (!pw) return false;
  const std::string name = pw->pw_name;
  const gid_t gid = pw->pw_gid;
  struct group *gr = getgrgid(gid);
  if (!gr || name != gr->gr_name) return false;
  for (char **m = gr->gr_mem; m && *m; m++)
    if (name != *m) return false;
  return true;
}

// Ends the program (SIGALRM) when the scope lasts longer than 20 seconds.
struct HangGuard {
  HangGuard() { alarm(20); }
  ~HangGuard() { alarm(0); }
};

struct TrustCase {
  const char *what;
  // Makes the file (and its folders) in the folder; returns the path to open.
  std::function<std::string(ScratchConfigDir &)> make;
  // The reason of the refusal after the path, or "" when the file is taken.
  std::function<std::string(ScratchConfigDir &)> why;
};

std::string make_in(ScratchConfigDir &dir, const char *folder, mode_t folder_mode, uid_t folder_owner) {
  std::string sub = dir.file(folder);
  EXPECT_EQ(mkdir(sub.c_str(), 0755), 0);
  EXPECT_EQ(chown(sub.c_str(), folder_owner, (gid_t)-1), 0);
  EXPECT_EQ(chmod(sub.c_str(), folder_mode), 0);
  return dir.write_file(std::string(folder) + "/q_data.text", "text\n");
}

std::string with_mode(ScratchConfigDir &dir, mode_t mode, uid_t owner, gid_t group) {
  std::string p = dir.write_file("q_data.text", "text\n");
  EXPECT_EQ(chown(p.c_str(), owner, group), 0);
  EXPECT_EQ(chmod(p.c_str(), mode), 0);
  return p;
}

// Makes the case's file and opens it as configuration: taken, or refused
// with a level-7 message naming it and saying why.
void expect_trust_case(const TrustCase &c) {
  SCOPED_TRACE(c.what);
  ScratchConfigDir dir;
  const std::string path = c.make(dir);
  const std::string why = c.why(dir);
  ErrorCapture errors;
  FILE *f = open_config_file(path.c_str(), "r", 0);
  if (why.empty()) {
    ASSERT_NE(f, nullptr) << (errors.count() ? errors.texts()[0] : "");
    char text[8] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 5u);
    close_file(f);
    EXPECT_EQ(errors.count(), 0u);
  } else {
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{7, "Open of " + path + " failed: " + why + "\n"}}));
    std::string got;
    bool refused = false;
    EXPECT_EQ(open_config_file(path.c_str(), "r", 0, &got, &refused), nullptr);
    EXPECT_EQ(got, why);
    EXPECT_TRUE(refused);
  }
}

}  // namespace

// Each file read as configuration: taken, or refused with a level-7
// message naming it and saying why (the owner's uid where that is why).
TEST(ConfigTrust, OnlyTrustedFilesAreReadAsConfiguration) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  HangGuard guard;
  const std::string others = "it may be written by others";
  const std::vector<TrustCase> cases = {
      {"own file", [](ScratchConfigDir &d) { return with_mode(d, 0644, geteuid(), getegid()); },
       [](ScratchConfigDir &) { return std::string(); }},
      {"another user's file", [](ScratchConfigDir &d) { return with_mode(d, 0644, kOther, kOther); },
       [](ScratchConfigDir &) {
         return "it belongs to uid 65534, neither root nor this user (uid " + uid_text() + ")";
       }},
      {"others may write", [](ScratchConfigDir &d) { return with_mode(d, 0646, geteuid(), getegid()); },
       [&](ScratchConfigDir &) { return others; }},
      {"a shared group may write", [](ScratchConfigDir &d) { return with_mode(d, 0664, geteuid(), kOther); },
       [](ScratchConfigDir &) { return std::string("it may be written by its group (gid 65534)"); }},
      {"folder others may write", [](ScratchConfigDir &d) { return make_in(d, "sub", 0777, geteuid()); },
       [](ScratchConfigDir &d) { return "its folder " + d.file("sub") + " may be written by others"; }},
      {"sticky folder", [](ScratchConfigDir &d) { return make_in(d, "sub", 01777, geteuid()); },
       [](ScratchConfigDir &) { return std::string(); }},
      {"another user's folder", [](ScratchConfigDir &d) { return make_in(d, "sub", 0755, kOther); },
       [](ScratchConfigDir &d) {
         return "its folder " + d.file("sub") + " belongs to uid 65534, neither root nor this user (uid " +
                uid_text() + ")";
       }},
      {"folder that is a link",
       [](ScratchConfigDir &d) {
         make_in(d, "real", 0755, geteuid());
         EXPECT_EQ(symlink(d.file("real").c_str(), d.file("sub").c_str()), 0);
         return d.file("sub/q_data.text");
       },
       [](ScratchConfigDir &d) { return "its folder " + d.file("sub") + " is a link, which is not followed"; }},
      {"1 GB sparse file",
       [](ScratchConfigDir &d) {
         std::string p = d.write_file("q_data.text", "");
         EXPECT_EQ(truncate(p.c_str(), (off_t)1 << 30), 0);
         return p;
       },
       [](ScratchConfigDir &) {
         return "it holds 1073741824 bytes, more than the " + std::to_string(CONFIG_TEXT_MAX_BYTES) +
                " such a file may hold";
       }},
  };
  for (const TrustCase &c : cases) expect_trust_case(c);
}

// A group that holds its owner alone may write the file (a user-private
// group under umask 002).
TEST(ConfigTrust, OwnPrivateGroupMayWrite) {
  if (!own_group_is_private()) GTEST_SKIP() << "the running user's group is not a user-private group";
  ScratchConfigDir dir;
  std::string p = with_mode(dir, 0664, geteuid(), getpwuid(geteuid())->pw_gid);
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0775), 0);
  ASSERT_EQ(chmod(sub.c_str(), 02775), 0);
  dir.write_file("sub/q_data.text", "text\n");
  for (const std::string &name : {p, dir.file("sub/q_data.text")}) {
    ErrorCapture errors;
    FILE *f = open_config_file(name.c_str(), "r", 0);
    EXPECT_NE(f, nullptr) << name;
    close_file(f);
    EXPECT_EQ(errors.count(), 0u);
  }
}

// An access list beside the mode counts as the mode does: a list that lets
// another user or group write the file, or a folder on its way, is
// refused naming the list, whatever the mode's group bits (with a list,
// they are its mask); one that names only the owner, gives others only
// reading, or whose mask takes the writing away, is taken.
TEST(ConfigTrust, AccessListsCountAsTheModeDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another group";
  {
    ScratchConfigDir probe;
    const std::string unsupported = vztest::access_lists_unsupported(probe.path());
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
  }
  using E = vztest::AclEntry;
  // A file of the running user's, its group gid 65534 where asked, with
  // the list given.
  auto listed = [](std::vector<E> list, gid_t group = (gid_t)-1) {
    return [list, group](ScratchConfigDir &d) {
      std::string p = with_mode(d, 0644, geteuid(), group == (gid_t)-1 ? getegid() : group);
      EXPECT_EQ(vztest::set_access_list(p, list), 0);
      return p;
    };
  };
  auto because = [](const char *why) { return [why](ScratchConfigDir &) { return std::string(why); }; };
  const std::vector<TrustCase> cases = {
      {"another user may write", listed({{E::owner, 6}, {E::user, 6, kOther}, {E::owning_group, 4}, {E::mask, 6},
                                         {E::others, 4}}),
       because("it may be written by uid 65534 through its access list")},
      {"another group may write", listed({{E::owner, 6}, {E::owning_group, 4}, {E::group, 6, kOther}, {E::mask, 6},
                                          {E::others, 4}}),
       because("it may be written by group gid 65534 through its access list")},
      {"its group's own entry may write",
       listed({{E::owner, 6}, {E::user, 4, kOther}, {E::owning_group, 6}, {E::mask, 6}, {E::others, 4}}, kOther),
       because("it may be written by its group (gid 65534) through its access list")},
      {"another user may only read",
       listed({{E::owner, 6}, {E::user, 4, kOther}, {E::owning_group, 4}, {E::mask, 4}, {E::others, 4}}),
       because("")},
      {"the list names its owner alone; the mask shows writing",
       listed({{E::owner, 6}, {E::user, 6, 0}, {E::owning_group, 4}, {E::mask, 6}, {E::others, 4}}, kOther),
       because("")},
      {"the mask takes another user's writing away",
       listed({{E::owner, 6}, {E::user, 6, kOther}, {E::owning_group, 4}, {E::mask, 4}, {E::others, 4}}),
       because("")},
      {"a folder on the way another user may write",
       [](ScratchConfigDir &d) {
         std::string p = make_in(d, "sub", 0755, geteuid());
         EXPECT_EQ(vztest::set_access_list(d.file("sub"), {{E::owner, 7}, {E::user, 7, kOther}, {E::owning_group, 5},
                                                           {E::mask, 7}, {E::others, 5}}),
                   0);
         return p;
       },
       [](ScratchConfigDir &d) {
         return "its folder " + d.file("sub") + " may be written by uid 65534 through its access list";
       }},
      {"a folder's list for new files alone",
       [](ScratchConfigDir &d) {
         std::string p = make_in(d, "sub", 0755, geteuid());
         EXPECT_EQ(vztest::set_default_access_list(
                       d.file("sub"), {{E::owner, 7}, {E::user, 7, kOther}, {E::owning_group, 5}, {E::mask, 7},
                                       {E::others, 5}}),
                   0);
         return p;
       },
       because("")},
  };
  for (const TrustCase &c : cases) expect_trust_case(c);
  // The stamp folders' entries are judged by the same rule.
  ScratchConfigDir dir;
  ASSERT_EQ(mkdir(dir.file("stamps").c_str(), 0755), 0);
  const std::string stamp = dir.write_file("stamps/a.jpg", "x");
  ASSERT_EQ(vztest::set_access_list(stamp, {{E::owner, 6}, {E::user, 6, kOther}, {E::owning_group, 4},
                                            {E::mask, 6}, {E::others, 4}}),
            0);
  std::vector<std::string> faults;
  std::string why;
  EXPECT_EQ(visit_config_folder(
                dir.file("stamps").c_str(),
                [](const config_entry &e, void *user) {
                  static_cast<std::vector<std::string> *>(user)->push_back(config_entry_fault(e));
                  return 1;
                },
                &faults, &why, nullptr),
            0)
      << why;
  EXPECT_EQ(faults, (std::vector<std::string>{"it may be written by uid 65534 through its access list"}));
}

// The same for an ordinary user whose group holds it alone: its own file
// its group may write is taken (the user-private group's allowance), and
// so is one whose list gives that group writing; a list that lets another
// user write it is refused. Run as that user, from the scratch folder.
TEST(ConfigTrust, AccessListsOfAnOrdinaryUsersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::optional<vztest::MachineUser> user = vztest::private_group_user();
  if (!user) GTEST_SKIP() << "no user of this machine has a user-private group";
  ScratchConfigDir dir;
  const std::string unsupported = vztest::access_lists_unsupported(dir.path());
  if (!unsupported.empty()) GTEST_SKIP() << unsupported;
  using E = vztest::AclEntry;
  struct Case {
    const char *name;
    std::vector<E> list;  // none: the mode 0664 alone
    const char *why;
  } cases[] = {
      {"own.text", {}, ""},
      {"writers.text", {{E::owner, 6}, {E::user, 6, kOther}, {E::owning_group, 6}, {E::mask, 6}, {E::others, 4}},
       "it may be written by uid 65534 through its access list"},
      {"group.text", {{E::owner, 6}, {E::user, 4, kOther}, {E::owning_group, 6}, {E::mask, 6}, {E::others, 4}}, ""},
  };
  ASSERT_EQ(chown(dir.path().c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string want;
  for (const Case &c : cases) {
    const std::string p = with_mode(dir, 0664, user->uid, user->gid);
    ASSERT_EQ(rename(p.c_str(), dir.file(c.name).c_str()), 0);
    if (!c.list.empty()) { ASSERT_EQ(vztest::set_access_list(dir.file(c.name), c.list), 0); }
    want += std::string(c.name) + ": " + c.why + "\n";
  }
  const std::string seen = vztest::as_user(user->uid, user->gid, dir.path(), [&] {
    std::string answer;
    for (const Case &c : cases) {
      std::string why;
      FILE *f = open_config_file(c.name, "r", 0, &why);
      if (f) close_file(f);
      answer += std::string(c.name) + ": " + why + "\n";
    }
    return answer;
  });
  EXPECT_EQ(seen, want) << "as " << user->name;
  ASSERT_EQ(chown(dir.path().c_str(), geteuid(), getegid()), 0);
}

namespace {

// The NFSv4 list every regular file read in a test shows (no POSIX list;
// folders show none), while a ScopedNfs4Lists is in scope.
std::string nfs4_shown;
int nfs4_reader(int fd, const char *entry, const char *name, std::string *value) {
  struct stat st;
  if (fstatat(fd, entry ? entry : "", &st, AT_SYMLINK_NOFOLLOW | (entry ? 0 : AT_EMPTY_PATH)) != 0 ||
      !S_ISREG(st.st_mode))
    return 0;
  if (strcmp(name, "system.nfs4_acl") != 0) return 0;
  *value = nfs4_shown;
  return 1;
}
struct ScopedNfs4Lists {
  ScopedNfs4Lists() { set_attribute_reader(nfs4_reader); }
  ~ScopedNfs4Lists() { set_attribute_reader(nullptr); }
};

}  // namespace

// An NFSv4 list is read conservatively: an entry that lets anyone but the
// owner write (its data, its entries, the list, the owner) counts, however
// an entry that denies may come before it; one only for new files does
// not; a list that cannot be read is refused. The diagnostic log leaves out
// a file whose list denies reading to someone.
TEST(ConfigTrust, Nfs4AccessListsAreReadConservatively) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another group";
  ScopedNfs4Lists lists;
  constexpr uint32_t kAllow = 0, kDeny = 1, kInheritOnly = 0x8, kReadData = 0x1, kWriteData = 0x2,
                     kWriteAcl = 0x40000, kReadAttrs = 0x80;
  const vztest::Nfs4Entry owner{kAllow, 0, kReadData | kWriteData | kWriteAcl, "OWNER@"};
  const vztest::Nfs4Entry group_reads{kAllow, 0, kReadData, "GROUP@"}, all_read{kAllow, 0, kReadData | kReadAttrs, "EVERYONE@"};
  struct Case {
    const char *what;
    std::vector<vztest::Nfs4Entry> list;
    int count;  // -1: the entries' count
    std::string why;
  } cases[] = {
      {"as the mode gives it", {owner, group_reads, all_read}, -1, ""},
      {"a named user may write",
       {owner, {kDeny, 0, kWriteData, "alice@example.org"}, {kAllow, 0, kWriteData, "alice@example.org"}, all_read},
       -1, "it may be written by alice@example.org through its access list"},
      {"another user may change the list", {owner, {kAllow, 0, kWriteAcl, "bob@example.org"}}, -1,
       "it may be written by bob@example.org through its access list"},
      {"its group, of others, may write", {owner, {kAllow, 0, kWriteData, "GROUP@"}}, -1,
       "it may be written by its group (gid 65534) through its access list"},
      {"for new files only", {owner, {kAllow, kInheritOnly, kWriteData, "carol@example.org"}}, -1, ""},
      {"cut short", {owner}, 3, "it has an access list the engine cannot read"},
  };
  for (const Case &c : cases) {
    nfs4_shown = vztest::nfs4_list_bytes(c.list, c.count);
    expect_trust_case({c.what, [](ScratchConfigDir &d) { return with_mode(d, 0644, geteuid(), kOther); },
                       [&](ScratchConfigDir &) { return c.why; }});
  }
  ScratchConfigDir dir;
  const std::string file = dir.write_file("install.log", "SECRET-TOKEN\n");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  nfs4_shown = vztest::nfs4_list_bytes({owner, {kDeny, 0, kReadData, "dave@example.org"}, all_read});
  std::string why;
  bool refused = false;
  EXPECT_EQ(open_config_file(file.c_str(), "r", OPEN_FILE_SHARED | OPEN_FILE_PUBLIC, &why, &refused), nullptr);
  EXPECT_EQ(why, "it may not be read by every user (its access list leaves out dave@example.org)");
  EXPECT_TRUE(refused);
}

// A name a data file gives, outside the configuration folder: followed
// from "/" (or from the current folder) with every folder checked, and the
// kernel's file systems are refused before anything on them is opened, so
// that nothing waits.
TEST(ConfigTrust, NamesOutsideTheFolderAreFollowedFromTheRoot) {
  HangGuard guard;
  ScratchConfigDir dir;
  struct statfs sfs;
  if (statfs("/proc", &sfs) == 0 && (uint32_t)sfs.f_type == 0x9fa0u) {
    for (const char *name : {"/proc/kmsg", "/proc/self/status"}) {
      std::string why;
      bool refused = false;
      EXPECT_EQ(open_config_file(name, "r", 0, &why, &refused), nullptr);
      EXPECT_EQ(why, "its folder /proc is on the kernel's file system procfs, not a disk's") << name;
      EXPECT_TRUE(refused);
    }
  }
  // A folder others may write outside the configuration folder, named by
  // its whole name and from the current folder.
  std::string outside = vztest::temp_folder("vz-outside-");
  ASSERT_EQ(mkdir((outside + "/open").c_str(), 0755), 0);
  ASSERT_EQ(chmod((outside + "/open").c_str(), 0777), 0);
  vztest::write_whole_file(outside + "/open/lut", "lut: 0 2\n0 4095\n");
  vztest::write_whole_file(outside + "/lut", "lut: 0 2\n0 4095\n");
  {
    std::string why;
    EXPECT_EQ(open_config_file((outside + "/open/lut").c_str(), "r", 0, &why), nullptr);
    EXPECT_EQ(why, "its folder " + outside + "/open may be written by others");
    FILE *f = open_config_file((outside + "/lut").c_str(), "r", 0);
    EXPECT_NE(f, nullptr);
    close_file(f);
  }
  {
    vztest::ScopedCwd cwd(outside);
    std::string why;
    EXPECT_EQ(open_config_file("open/lut", "r", 0, &why), nullptr);
    EXPECT_EQ(why, "its folder open may be written by others");
    FILE *f = open_config_file("lut", "r", 0);
    EXPECT_NE(f, nullptr);
    close_file(f);
  }
  unlink((outside + "/open/lut").c_str());
  unlink((outside + "/lut").c_str());
  rmdir((outside + "/open").c_str());
  rmdir(outside.c_str());
}

// The logs are written by several users by design: any user's log, one
// others may write, is appended to and copied (not a link nor a pipe).
TEST(ConfigTrust, LogsStayAnyUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ScratchConfigDir dir;
  std::string log = with_mode(dir, 0666, kOther, kOther);
  ErrorCapture errors;
  FILE *f = open_config_file(log.c_str(), "a", 0);
  ASSERT_NE(f, nullptr);
  fputs("more\n", f);
  close_file(f);
  f = open_config_file(log.c_str(), "r", OPEN_FILE_SHARED);
  ASSERT_NE(f, nullptr);
  close_file(f);
  EXPECT_EQ(dir.read_file("q_data.text").value_or(""), "text\nmore\n");
  EXPECT_EQ(errors.count(), 0u);
}

// A folder walk: the folder reached as a file is, and each entry's fault.
TEST(ConfigTrust, FolderWalkFollowsNoLinkAndNamesEachFault) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ScratchConfigDir dir;
  ASSERT_EQ(mkdir(dir.file("stamps").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("stamps/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("stamps/real").c_str(), dir.file("stamps/link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("stamps/open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("stamps/open").c_str(), 0777), 0);
  struct Visited {
    std::vector<std::string> names, faults;
  };
  auto visit = [](const config_entry &e, void *user) {
    Visited *v = static_cast<Visited *>(user);
    v->names.push_back(e.name);
    v->faults.push_back(config_entry_fault(e));
    return 1;
  };
  for (const char *folder : {"stamps/link", "stamps/open"}) {
    SCOPED_TRACE(folder);
    Visited v;
    std::string why;
    bool refused = false;
    EXPECT_EQ(visit_config_folder(dir.file(folder).c_str(), visit, &v, &why, &refused), -1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(why, "its folder " + dir.file(folder) +
                       (folder[7] == 'l' ? " is a link, which is not followed" : " may be written by others"));
    EXPECT_TRUE(v.names.empty());
  }
  std::string real = dir.file("stamps/real");
  vztest::write_whole_file(real + "/a.jpg", "x");
  vztest::write_whole_file(real + "/theirs.jpg", "x");
  ASSERT_EQ(chown((real + "/theirs.jpg").c_str(), kOther, kOther), 0);
  vztest::write_whole_file(real + "/open.jpg", "x");
  ASSERT_EQ(chmod((real + "/open.jpg").c_str(), 0666), 0);
  ASSERT_EQ(symlink((real + "/a.jpg").c_str(), (real + "/l.jpg").c_str()), 0);
  ASSERT_EQ(mkfifo((real + "/p.jpg").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((real + "/d.jpg").c_str(), 0755), 0);
  Visited v;
  std::string why;
  EXPECT_EQ(visit_config_folder(real.c_str(), visit, &v, &why, nullptr), 0) << why;
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i < v.names.size(); i++) got.emplace_back(v.names[i], v.faults[i]);
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a.jpg", ""},
      {"d.jpg", "it is a folder, not a file"},
      {"l.jpg", "it is a link, which is not followed"},
      {"open.jpg", "it may be written by others"},
      {"p.jpg", "it is a named pipe, not a regular file"},
      {"theirs.jpg", "it belongs to uid 65534, neither root nor this user (uid " + uid_text() + ")"},
  };
  EXPECT_EQ(got, want);
  // A visit that answers 0 ends the walk.
  int seen = 0;
  EXPECT_EQ(visit_config_folder(
                real.c_str(), [](const config_entry &, void *user) { return ++*static_cast<int *>(user), 0; }, &seen,
                &why, nullptr),
            0);
  EXPECT_EQ(seen, 1);
}

namespace {

constexpr uid_t kStranger = 4242;  // a user the machine need not know

// How the configuration folder is found, for the user that runs (me),
// another user (other) and the names' prefix (the base folder and a slash
// for whole names, "" for names relative to it).
struct Way {
  uid_t me, other;
  std::string prefix;
};

// A way to the configuration folder under a base folder and what the
// engine makes of it.
struct WayCase {
  const char *what;
  // Makes the folders and links under base; returns the configuration
  // folder's name relative to base.
  std::function<std::string(const std::string &base, const Way &)> make;
  // Why the folder is not used ("" when it is).
  std::function<std::string(const Way &)> why;
};

// A folder under base (its parent made already), its owner, group and mode.
void folder_at(const std::string &base, const std::string &name, uid_t owner, gid_t group, mode_t mode) {
  const std::string p = base + "/" + name;
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(chown(p.c_str(), owner, group), 0) << p;
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

// A link under base to target, and its owner.
void link_at(const std::string &base, const std::string &name, const std::string &target, uid_t owner) {
  const std::string p = base + "/" + name;
  ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
  ASSERT_EQ(lchown(p.c_str(), owner, owner), 0) << p;
}

// The configuration file of the folder: the running user's.
void settings_in(const std::string &base, const std::string &folder, uid_t owner, const char *text) {
  const std::string p = base + "/" + folder + "/q_data.text";
  vztest::write_whole_file(p, text);
  ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
}

// The whole text of a file ("" when it cannot be read).
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the engine makes of the configuration folder config, in words: the
// file it reads there, or how the read failed, what it told (twice asked),
// and whether a message made an error log there.
std::string what_the_engine_does(const std::string &config) {
  std::string seen;
  {
    ErrorCapture errors;
    for (int i = 0; i < 2; i++) {
      std::string why;
      bool refused = true;
      FILE *f = open_config_file((config + "/q_data.text").c_str(), "r", 0, &why, &refused);
      const int e = errno;
      if (f) {
        char text[16] = {};
        seen += "read " + std::string(text, fread(text, 1, sizeof text - 1, f));
        close_file(f);
      } else {
        seen += "failed: " + why + (e == ENOENT ? " (ENOENT)" : "") + (refused ? " (refused)" : "") + "\n";
      }
    }
    for (const ErrorRecord &r : errors.records()) seen += "told at " + std::to_string(r.level) + ": " + r.text;
    Q_error(7, "A message the log would take\n");
  }
  // A log written over: only in a folder that is used.
  FILE *w = open_config_file((config + "/q_data.text").c_str(), "w", 0);
  seen += w ? "written\n" : "not written\n";
  close_file(w);
  struct stat st;
  if (lstat((config + "/q_error_log.txt").c_str(), &st) == 0) seen += "an error log was made there\n";
  return seen;
}

// What what_the_engine_does gives for a folder that is used (why "") or not.
std::string expected_of(const std::string &config, const std::string &why) {
  if (why.empty()) return "read text\nread text\nwritten\nan error log was made there\n";
  const std::string missing = "failed: No such file or directory (ENOENT)\n";
  return missing + missing + "told at 7: The configuration folder " + config + " is not used: " + why +
         "\nnot written\n";
}

}  // namespace

// The configuration folder itself, and every folder and link on the way to
// it (as named and where a link leads), is judged as the folders below it
// are: root's or the running user's, and written by no one else (by its
// mode or an access list) unless it has its sticky bit. A folder that is
// not is as good as missing: nothing is read or made in it, and the user is
// told once why. Run as root with whole names, and as another user (uid
// 65534) from the base folder with names relative to it.
TEST(ConfigTrust, TheConfigurationFolderAndTheWayToItAreJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  HangGuard guard;
  const std::string probe = vztest::temp_folder("vz-lists-");
  const bool lists = vztest::access_lists_unsupported(probe).empty();
  rmdir(probe.c_str());
  using E = vztest::AclEntry;
  auto mine = [](const std::string &b, const Way &w, const std::string &name, mode_t mode) {
    folder_at(b, name, w.me, w.me, mode);
  };
  auto none = [](const Way &) { return std::string(); };
  auto belongs = [](const Way &w, const std::string &subject) {
    return subject + " belongs to uid " + std::to_string(w.other) + ", neither root nor this user (uid " +
           std::to_string(w.me) + ")";
  };
  const std::vector<WayCase> cases = {
      {"its own folder", [&](const std::string &b, const Way &w) { return mine(b, w, "cfg", 0755), "cfg"; }, none},
      {"its own sticky folder", [&](const std::string &b, const Way &w) { return mine(b, w, "cfg", 01777), "cfg"; },
       none},
      {"its own folder others may write",
       [&](const std::string &b, const Way &w) { return mine(b, w, "cfg", 0777), "cfg"; },
       [](const Way &) { return std::string("it may be written by others"); }},
      {"a sticky folder of another user's",
       [](const std::string &b, const Way &w) { return folder_at(b, "cfg", w.other, w.other, 01777), "cfg"; },
       [&](const Way &w) { return belongs(w, "it"); }},
      {"its own folder a shared group may write",
       [](const std::string &b, const Way &w) { return folder_at(b, "cfg", w.me, kStranger, 0775), "cfg"; },
       [](const Way &) { return "it may be written by its group (gid " + std::to_string(kStranger) + ")"; }},
      {"its own folder another user's access list lets write",
       [&](const std::string &b, const Way &w) {
         mine(b, w, "cfg", 0755);
         EXPECT_EQ(vztest::set_access_list(b + "/cfg", {{E::owner, 7}, {E::user, 7, w.other}, {E::owning_group, 5},
                                                        {E::mask, 7}, {E::others, 5}}),
                   0);
         return "cfg";
       },
       [](const Way &w) { return "it may be written by uid " + std::to_string(w.other) + " through its access list"; }},
      {"a folder above of another user's",
       [&](const std::string &b, const Way &w) {
         folder_at(b, "home", w.other, w.other, 0755);
         mine(b, w, "home/a", 0755);
         mine(b, w, "home/a/cfg", 0755);
         return "home/a/cfg";
       },
       [&](const Way &w) { return belongs(w, "its folder " + w.prefix + "home"); }},
      {"the folder above swapped by its owner for a link to a private folder",
       [&](const std::string &b, const Way &w) {
         mine(b, w, "private", 0700);
         settings_in(b, "private", w.me, "SECRET\n");
         folder_at(b, "home", w.other, w.other, 0755);
         folder_at(b, "home/a", w.other, w.other, 0755);
         link_at(b, "home/a/cfg", "../../private", w.other);
         return "home/a/cfg";
       },
       [&](const Way &w) { return belongs(w, "its folder " + w.prefix + "home"); }},
      {"a folder above others may write",
       [&](const std::string &b, const Way &w) {
         mine(b, w, "open", 0777);
         mine(b, w, "open/cfg", 0755);
         return "open/cfg";
       },
       [](const Way &w) { return "its folder " + w.prefix + "open may be written by others"; }},
      {"a sticky folder above, root's",
       [&](const std::string &b, const Way &w) {
         folder_at(b, "tmp", 0, 0, 01777);
         mine(b, w, "tmp/cfg", 0755);
         return "tmp/cfg";
       },
       none},
      {"another user's link in a sticky folder",
       [&](const std::string &b, const Way &w) {
         folder_at(b, "tmp", 0, 0, 01777);
         mine(b, w, "real", 0755);
         link_at(b, "tmp/cfg", "../real", w.other);
         return "tmp/cfg";
       },
       [&](const Way &w) { return belongs(w, "its link " + w.prefix + "tmp/cfg"); }},
      {"its own link to its own folder",
       [&](const std::string &b, const Way &w) {
         folder_at(b, "tmp", 0, 0, 01777);
         mine(b, w, "real", 0755);
         link_at(b, "tmp/cfg", "../real", w.me);
         return "tmp/cfg";
       },
       none},
      {"its own link on the way to a folder others may write",
       [&](const std::string &b, const Way &w) {
         mine(b, w, "opened", 0777);
         mine(b, w, "opened/cfg", 0755);
         mine(b, w, "mine", 0755);
         link_at(b, "mine/way", "../opened", w.me);
         return "mine/way/cfg";
       },
       [](const Way &w) { return "its folder " + w.prefix + "mine/../opened may be written by others"; }},
  };
  for (const bool as_root : {true, false}) {
    const Way way{as_root ? 0 : kOther, as_root ? kOther : kStranger, ""};
    for (const WayCase &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (as_root ? ", as root" : ", as uid 65534"));
      if (strstr(c.what, "access list") && !lists) continue;
      const std::string base = std::filesystem::path(vztest::temp_folder("vz-way-")).lexically_normal().string();
      ASSERT_EQ(chmod(base.c_str(), 0755), 0);
      Way w = way;
      if (as_root) w.prefix = base + "/";
      const std::string name = c.make(base, w);
      if (access((base + "/" + name).c_str(), F_OK) == 0 && strstr(c.what, "swapped") == nullptr)
        settings_in(base, name, w.me, "text\n");
      const std::string config = w.prefix + name;
      const std::string want = expected_of(config, c.why(w));
      std::string seen;
      if (as_root) {
        vztest::ScopedEnv env("DODADIVA_DOROD_ADO", config);
        reset_config_dir_cache();
        seen = what_the_engine_does(config);
        reset_config_dir_cache();
      } else {
        seen = vztest::as_user(kOther, kOther, base, [&] {
          setenv("DODADIVA_DOROD_ADO", config.c_str(), 1);
          reset_config_dir_cache();
          return what_the_engine_does(config);
        });
      }
      EXPECT_EQ(seen, want);
      if (!c.why(w).empty()) {
        EXPECT_EQ(file_text(base + "/" + (strstr(c.what, "swapped") ? "private" : name) + "/q_data.text"),
                  strstr(c.what, "swapped") ? "SECRET\n" : "text\n");
      }
      struct stat st;
      EXPECT_NE(lstat((base + "/private/q_error_log.txt").c_str(), &st), 0) << "a log was made in the private folder";
      std::filesystem::remove_all(base);
    }
  }
  // A relative name starts at the current folder, which is judged too.
  const std::string base = std::filesystem::path(vztest::temp_folder("vz-way-")).lexically_normal().string();
  folder_at(base, "theirs", kOther, kOther, 0755);
  folder_at(base, "theirs/cfg", 0, 0, 0755);
  settings_in(base, "theirs/cfg", 0, "text\n");
  {
    vztest::ScopedCwd cwd(base + "/theirs");
    vztest::ScopedEnv env("DODADIVA_DOROD_ADO", std::string("cfg"));
    reset_config_dir_cache();
    EXPECT_EQ(what_the_engine_does("cfg"),
              expected_of("cfg", "the current folder belongs to uid 65534, neither root nor this user (uid 0)"));
    reset_config_dir_cache();
  }
  std::filesystem::remove_all(base);
}
