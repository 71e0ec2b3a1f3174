// Access lists in the installers' rules: an install root, a folder above
// it, a nib or hostfinder's output whose access list lets a user or group
// other than its owner write it is refused as a group- or other-writable
// one is, naming the list; one whose list names only its owner, or gives
// others only reading, is taken. POSIX lists are set straight through the
// extended attribute; NFSv4 lists come through the reader hook.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "installer/hostfinder/hostfinder.h"
#include "installer/tests/access_lists.h"
#include "installer/tests/fixture.h"
#include "platform/bundle.h"
#include "runtime/access_lists.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/scratch.h"

using namespace installer_test;

namespace {

using E = vztest::AclEntry;

class InstallerAccessLists : public InstallRoot {
 protected:
  // Why the tests cannot set POSIX lists here ("" when they can).
  std::string unsupported() { return vztest::access_lists_unsupported(root); }
};

// The installer's words for the root as installer_open_root gives them
// ("" when it opens).
std::string root_refusal() {
  std::string why;
  int fd = installer_open_root(&why);
  if (fd >= 0) close(fd);
  return fd >= 0 ? "" : why;
}

// While a ScopedNfs4List is in scope, the file or folder of that device and
// inode shows that NFSv4 list (and no POSIX one); every other shows none.
struct ScopedNfs4List {
  static inline dev_t dev = 0;
  static inline ino_t ino = 0;
  static inline std::string bytes;
  ScopedNfs4List(const std::string &path, std::string list) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) dev = st.st_dev, ino = st.st_ino;
    bytes = std::move(list);
    set_attribute_reader(reader);
  }
  ~ScopedNfs4List() { set_attribute_reader(nullptr); }
  static int reader(int fd, const char *entry, const char *name, std::string *value) {
    struct stat st;
    const int got = entry ? fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) : fstat(fd, &st);
    if (got != 0 || st.st_dev != dev || st.st_ino != ino || strcmp(name, "system.nfs4_acl") != 0)
      return 0;
    *value = bytes;
    return 1;
  }
};

}  // namespace

TEST_F(InstallerAccessLists, TheRootAndTheFoldersAboveCountTheirLists) {
  const std::string cannot = unsupported();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  struct Case {
    std::string what;
    bool on_root;  // the list is the root's, else the folder above's
    mode_t mode;   // set before the list
    std::vector<E> list;
    std::string why;  // ABOVE stands for the folder above
  };
  std::vector<Case> cases;
  for (const ListCase &c : list_cases(1))
    cases.push_back({c.what, true, 0755, c.list,
                     c.refused ? "other users may write it through its access list" : ""});
  const std::vector<E> writers = list_cases(1)[0].list;
  cases.push_back({"another user may write the folder above", false, 0755, writers,
                   "other users may write the folder ABOVE above it through its access list"});
  cases.push_back({"another user may write the folder above, shared as /tmp is", false, 01755,
                   writers, ""});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    new_root();
    const std::string target = c.on_root ? root : above;
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    ASSERT_EQ(vztest::set_access_list(target, c.list), 0);
    std::string why = c.why;
    if (size_t at = why.find("ABOVE"); at != std::string::npos) why.replace(at, 5, above);
    EXPECT_EQ(root_refusal(), why);
    vztest::set_access_list(target, {{E::owner, 7}, {E::owning_group, 5}, {E::others, 5}});
    chmod(target.c_str(), 0755);
  }
}

TEST_F(InstallerAccessLists, Nfs4ListsAreReadConservatively) {
  constexpr uint32_t kAllow = 0, kDeny = 1, kInheritOnly = 0x8, kReadData = 0x1, kWriteData = 0x2,
                     kWriteAcl = 0x40000;
  const vztest::Nfs4Entry owner{kAllow, 0, kReadData | kWriteData | kWriteAcl, "OWNER@"};
  const vztest::Nfs4Entry all_read{kAllow, 0, kReadData, "EVERYONE@"};
  struct Case {
    const char *what;
    std::vector<vztest::Nfs4Entry> list;
    uint32_t count;  // 0: the entries' count
    const char *why;
  } cases[] = {
      {"as the mode gives it", {owner, all_read}, 0, ""},
      {"a named user may write",
       {owner, {kAllow, 0, kWriteData, "alice@example.org"}, all_read},
       0,
       "other users may write it through its access list"},
      {"another user may change the list, after one that denies",
       {owner,
        {kDeny, 0, kWriteData, "bob@example.org"},
        {kAllow, 0, kWriteAcl, "bob@example.org"}},
       0,
       "other users may write it through its access list"},
      {"its group may write",
       {owner, {kAllow, 0, kWriteData, "GROUP@"}},
       0,
       "other users may write it through its access list"},
      {"for new files only",
       {owner, {kAllow, kInheritOnly, kWriteData, "carol@example.org"}},
       0,
       ""},
      {"cut short", {owner}, 3, "it has an access list the installer cannot read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    new_root();
    ScopedNfs4List list(root, vztest::nfs4_list_bytes(c.list, c.count ? (int)c.count : -1));
    EXPECT_EQ(root_refusal(), c.why);
  }
}

TEST_F(InstallerAccessLists, ANibCountsItsList) {
  const std::string cannot = unsupported();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  const std::string bundle = root + "/Test.app";
  const std::string nib = bundle + "/Contents/Resources/test.nib";
  make_file(nib, "window Ask\nbutton 'ok  ' OK\n");
  ASSERT_EQ(chmod(nib.c_str(), 0644), 0);
  platform_bundle_set_dir(bundle);
  platform_ui_reset();
  for (const ListCase &c : list_cases(0)) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(vztest::set_access_list(nib, c.list), 0);
    global_error_count = 0;
    vztest::capture_stderr();
    PlatformUiWindow *w = create_window_from_nib("test", "Ask");
    const std::string err = vztest::captured_stderr();
    if (c.refused) {
      EXPECT_EQ(w, nullptr);
      EXPECT_EQ(err, "create_window: Can't open nib test: other users may write the file " + nib +
                         " through its access list.\n");
    } else {
      EXPECT_NE(w, nullptr) << err;
      EXPECT_EQ(global_error_count, 0);
    }
    if (w) platform_ui_window_dispose(w);
  }
  platform_bundle_set_dir("");
}

TEST_F(InstallerAccessLists, HostfindersOutputCountsItsList) {
  const std::string cannot = unsupported();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  dir_list list;
  init_dir_list(&list);
  ASSERT_EQ(add_dir_to_list("/h/Shake4/shake.app", "Shake", &list), 1);
  const std::string out = root + "/hosts.txt";
  for (const ListCase &c : list_cases(0)) {
    SCOPED_TRACE(c.what);
    write_text(out, "kept\n");
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    ASSERT_EQ(vztest::set_access_list(out, c.list), 0);
    vztest::capture_stderr();
    const int status = write_dir_list(out.c_str(), &list);
    const std::string err = vztest::captured_stderr();
    if (c.refused) {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "Can't open out file " + out +
                         ": other users may write it through its access list\n");
      EXPECT_EQ(read_text(out), "kept\n");
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(read_text(out), "/h/Shake4/shake.app\x01Shake\n");
    }
    unlink(out.c_str());
  }
  free_dir_list(&list);
}
