// uninstall: the folders the removal deletes in, or deletes whole, against
// another user (uid 65534) who may write or rename in one of them; and the
// log entries it refuses, with why.

#include <algorithm>

#include "installer/tests/uninstall_fixture.h"

using namespace installer_test;

namespace {

const std::string kHost = "Applications/Shake4/shake.app";
const char *kAnswers = "command ok\ncommand ok\n";

// The plug-in in the host and the install folder, below the root.
const char *kInstalled[] = {
    "Applications/Shake4/shake.app/Contents/PlugIns/startup/VazadaraVEvez.bundle/Contents/"
    "Info.plist",
    "Applications/Shake4/shake.app/Contents/PlugIns/startup/vazadara_vevez.h",
    "Applications/Shake4/shake.app/Contents/Resources/icons/vazadara/Glow.nri",
    "Applications/Shake4/shake.app/Contents/Resources/icons/Corvexa.Glow.nri",
    "Applications/CorvexaVazadaraShake/README.txt",
};
// Root's own data: files in a folder of root's (mode 0755), which another
// user can neither empty nor move to another folder.
const char *kRootData[] = {"settings.txt", "inner/secret.txt"};

class UninstallFolders : public InstallRoot {
 protected:
  std::string at(const std::string &rel) { return root + "/" + rel; }

  // The plug-in installed, with a log naming its host.
  void install() {
    for (const char *f : kInstalled) make_file(at(f));
    make_file(at(kInstallLog + 1), "/" + kHost + "\n");
  }
  // Root's data in the folder `folder` (below the root), named `name`.
  void make_root_data(const std::string &folder, const std::string &name) {
    for (const char *f : kRootData) make_file(at(folder + "/" + name + "/" + f), f);
  }
  void expect_root_data(const std::string &path) {
    for (const char *f : kRootData) EXPECT_EQ(read_text(path + "/" + f), f) << path << "/" << f;
  }
  // Opens `folder` (below the root) to another user: mode `mode`, and
  // with `group` that user's group (gid 65534), as a folder an admin group
  // shares is.
  void open_to_other(const std::string &folder, mode_t mode, bool group) {
    ASSERT_EQ(chown(at(folder).c_str(), 0, group ? 65534 : 0), 0);
    ASSERT_EQ(chmod(at(folder).c_str(), mode), 0);
  }
  // The result window's text after "Failure" (or "" when there is none).
  static std::string failure(const RunResult &r) {
    size_t at = r.err.find("window \"Failure\"");
    return at == std::string::npos ? "" : r.err.substr(at);
  }
};

}  // namespace

TEST_F(UninstallFolders, ATreeAnotherUserRenamedToATargetsNameIsLeftWhole) {
  // The folder holding what the removal deletes whole may be written by
  // another user, who cannot empty root's folder RootData beside it, but
  // renames the target away and RootData to the target's name.
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: the data would be the user's own";
  struct Case {
    const char *folder;  // below the root
    const char *target;  // the name in it the removal deletes whole
    mode_t mode;
    bool group;          // the folder's group is the other user's
  } cases[] = {
      {"Applications", "CorvexaVazadaraShake", 0777, false},
      {"Applications", "CorvexaVazadaraShake", 0775, true},
      {"Applications/Shake4/shake.app/Contents/PlugIns/startup", "VazadaraVEvez.bundle", 0777,
       false},
      {"Applications/Shake4/shake.app/Contents/Resources/icons", "vazadara", 0775, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder << " " << std::oct << c.mode);
    new_root();
    install();
    make_root_data(c.folder, "RootData");
    open_to_other(c.folder, c.mode, c.group);
    int fd = open(at(c.folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string away = std::string(c.target) + ".away";
    int swapped = as_other_user(fd, [&](int dir) {
      // Root's folder cannot be emptied by that user.
      bool kept = unlinkat(dir, (std::string("RootData/") + kRootData[0]).c_str(), 0) != 0 &&
                  errno == EACCES;
      return kept && renameat(dir, c.target, dir, away.c_str()) == 0 &&
             renameat(dir, "RootData", dir, c.target) == 0;
    });
    close(fd);
    if (swapped == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
    ASSERT_EQ(swapped, 0);
    RunResult r = run(kProgram, {}, kAnswers);
    expect_root_data(at(c.folder) + "/" + c.target);
    EXPECT_TRUE(exists(at(c.folder) + "/" + away));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(failure(r).find("Skipped " + at(c.folder) + "/" + c.target +
                              ": other users may write its folder " + at(c.folder) + ".\n"),
              std::string::npos) << r.err;
  }
}

TEST_F(UninstallFolders, FoldersOthersMayWriteOrOwnAreLeftAndNamed) {
  // A folder on a host's way, or inside a tree that goes whole, that
  // another user may write or owns: that user could have moved a file of
  // root's into it. It is left, with why; a folder shared as /tmp is
  // (sticky) leaves each entry to its owner, and goes.
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: every folder would be the user's own";
  const std::string bundle = kHost + "/Contents/PlugIns/startup/VazadaraVEvez.bundle";
  struct Case {
    std::string folder;  // below the root
    mode_t mode;
    uid_t owner;
    std::string left;  // what is named as left, below the root ("": all goes)
    const char *why;
  } cases[] = {
      {kHost, 0777, 0, kHost, "other users may write it"},
      {"Applications/Shake4", 0775, 0, kHost,
       "other users may write its folder {root}/Applications/Shake4"},
      {bundle + "/Contents", 0777, 0, bundle + "/Contents", "other users may write it"},
      {kHost + "/Contents/Resources/icons/vazadara", 0755, 65534,
       kHost + "/Contents/Resources/icons/vazadara", "it is owned by another user (uid 65534)"},
      {"Applications/CorvexaVazadaraShake/config", 01777, 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    new_root();
    install();
    ASSERT_EQ(chmod(at(c.folder).c_str(), c.mode), 0);
    ASSERT_EQ(chown(at(c.folder).c_str(), c.owner, c.owner), 0);
    RunResult r = run(kProgram, {}, kAnswers);
    if (c.left.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      for (const char *f : kInstalled) EXPECT_FALSE(exists(at(f))) << f;
      EXPECT_FALSE(exists(at("Applications/CorvexaVazadaraShake")));
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(exists(at(c.folder)));
    std::string why = c.why;
    if (why.find("{root}") != std::string::npos) why.replace(why.find("{root}"), 6, root);
    EXPECT_NE(failure(r).find("Skipped " + at(c.left) + ": " + why + ".\n"), std::string::npos)
        << r.err;
  }
}

TEST_F(UninstallFolders, OnlyTheInstallFolderWhoseLogWasReadGoesFromAFolderOthersMayWrite) {
  // The removal pass reads the log, then waits on a full pipe to report
  // its first line as refused. Meanwhile Applications is opened to all;
  // in the second case another user then renames the install folder away
  // and root's folder RootData to its name. The folder whose log was read
  // is known by its identity: it goes, and RootData stays.
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: the data would be the user's own";
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "kept");
    new_root();
    install();
    make_file(at(kInstallLog + 1), "relative\n/" + kHost + "\n");
    make_root_data("Applications", "RootData");
    PausedRemoval removal;
    ASSERT_TRUE(removal.start(at(kInstallLog + 1)));
    bool opened = removal.log_read() && chmod(at("Applications").c_str(), 0777) == 0;
    int swapped = 0;
    if (opened && swap) {
      int fd = open(at("Applications").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      swapped = as_other_user(fd, [](int dir) {
        return renameat(dir, "CorvexaVazadaraShake", dir, "CorvexaVazadaraShake.away") == 0 &&
               renameat(dir, "RootData", dir, "CorvexaVazadaraShake") == 0;
      });
      close(fd);
    }
    int status = 0;
    std::string records = removal.finish(&status);
    if (swapped == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
    ASSERT_TRUE(opened);
    ASSERT_EQ(swapped, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The host lies in the folder all may now write: it is left.
    EXPECT_TRUE(exists(at(kInstalled[1])));
    EXPECT_NE(records.find("NSkipped " + at(kHost) + ": other users may write its folder " +
                           at("Applications") + ".\n"),
              std::string::npos) << records;
    if (!swap) {
      EXPECT_FALSE(exists(at("Applications/CorvexaVazadaraShake")));
      expect_root_data(at("Applications/RootData"));
      continue;
    }
    expect_root_data(at("Applications/CorvexaVazadaraShake"));
    EXPECT_TRUE(exists(at("Applications/CorvexaVazadaraShake.away/README.txt")));
    EXPECT_NE(records.find("NSkipped " + at("Applications/CorvexaVazadaraShake") +
                           ": other users may write its folder " + at("Applications") + ".\n"),
              std::string::npos) << records;
  }
}

TEST(InstallLogEntry, APartThatIsADotIsNamed) {
  EXPECT_EQ(install_log_entry_fault("/Applications/./Shake1/shake.app"), "holds \".\"");
  EXPECT_EQ(install_log_entry_fault("/Applications/Shake1/shake.app/."), "holds \".\"");
  EXPECT_EQ(install_log_entry_fault("/Applications/.Shake1/shake.app"), "");
  EXPECT_EQ(install_log_entry_fault("/Applications/Shake1/shake.app/"), "");
}

TEST_F(UninstallFolders, AnEntryWithADotSaysWhatIsWrongWithIt) {
  install();
  make_file(at(kInstallLog + 1), "/Applications/./Shake4/shake.app\n");
  RunResult r = run(kProgram, {}, kAnswers);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(exists(at(kInstalled[1])));
  EXPECT_NE(failure(r).find("Install log line 1 ignored (holds \".\").\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Invalid argument"), std::string::npos) << r.err;
}
