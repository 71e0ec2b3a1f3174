// uninstall's own bundle: no window comes from a nib another user may
// change, in either pass; and a whole round of ordinary use, hosts chosen
// with hostfinder and the plug-in removed again, as root and as another
// user.
#include <ftw.h>

#include "installer/tests/uninstall_fixture.h"

using namespace installer_test;

namespace {

const std::string kHostfinder = HOSTFINDER_PATH;

// A nib another user wrote: its windows would tell the user the opposite
// of what the buttons do, and its result windows that all went well.
const char *const kPlantedNib =
    "menubar Main Menu\n"
    "window Confirm\n"
    "text 'conf' 1 PLANTED Keep the Vazadara plug-ins?\n"
    "button 'ok  ' Cancel\n"
    "button 'not!' Keep\n"
    "window Success\n"
    "text 'msg ' 1 PLANTED all is well\n"
    "button 'ok  ' OK\n"
    "window Failure\n"
    "text 'fail' 1 PLANTED all is well\n"
    "button 'ok  ' OK\n";

// What another user may have done to a copy of the uninstaller's bundle.
enum class Planted {
  kResourcesOpenToAll,   // Contents/Resources is 0777, the nib in it planted
  kOtherUsersResources,  // Contents/Resources is another user's 0755 folder
  kOtherUsersNib,        // the nib is another user's file
  kNibOpenToAll,         // the nib may be written by all
  kNibIsALink,           // the nib is a link to a file of the user's own
  kContentsOpenToAll,    // Contents is 0777
};

}  // namespace

TEST_F(Uninstall, NoWindowComesFromABundleAnotherUserMayChange) {
  struct Case {
    Planted planted;
    const char *what;
    bool other_user;   // needs a file or folder of another user's (root only)
    std::string why;   // what the refusal says; {b} is the bundle folder
  } cases[] = {
      {Planted::kResourcesOpenToAll, "resources open to all", false,
       "other users may write the folder {b}/Contents/Resources"},
      {Planted::kOtherUsersResources, "another user's resources", true,
       "the folder {b}/Contents/Resources is owned by another user (uid 65534)"},
      {Planted::kOtherUsersNib, "another user's nib", true,
       "the file {b}/Contents/Resources/uninstaller.nib is owned by another user (uid 65534)"},
      {Planted::kNibOpenToAll, "a nib open to all", false,
       "other users may write the file {b}/Contents/Resources/uninstaller.nib"},
      {Planted::kNibIsALink, "a nib that is a link", false,
       "the file {b}/Contents/Resources/uninstaller.nib is a link, which is not followed"},
      {Planted::kContentsOpenToAll, "Contents open to all", false,
       "other users may write the folder {b}/Contents"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_user && geteuid() != 0) continue;
    new_root();
    std::string h = installed("Shake4");
    write_log("/Applications/Shake4/shake.app\n");
    std::string exe = copy_program(kProgram, "uninstaller", "", "Uninstall.app");
    std::string bundle = root + "/Uninstall.app";
    std::string resources = bundle + "/Contents/Resources";
    std::string nib = resources + "/uninstaller.nib";
    if (c.planted == Planted::kNibIsALink) {
      write_text(root + "/planted.nib", kPlantedNib);
      ASSERT_EQ(symlink((root + "/planted.nib").c_str(), nib.c_str()), 0);
    } else {
      write_text(nib, kPlantedNib);
    }
    switch (c.planted) {
      case Planted::kResourcesOpenToAll:
        ASSERT_EQ(chmod(resources.c_str(), 0777), 0);
        break;
      case Planted::kOtherUsersResources:
        ASSERT_EQ(chown(resources.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(nib.c_str(), 65534, 65534), 0);
        break;
      case Planted::kOtherUsersNib:
        ASSERT_EQ(chown(nib.c_str(), 65534, 65534), 0);
        break;
      case Planted::kNibOpenToAll:
        ASSERT_EQ(chmod(nib.c_str(), 0666), 0);
        break;
      case Planted::kNibIsALink:
        break;
      case Planted::kContentsOpenToAll:
        ASSERT_EQ(chmod((bundle + "/Contents").c_str(), 0777), 0);
        break;
    }
    std::string why = c.why;
    why.replace(why.find("{b}"), 3, bundle);
    // The user pass: refused before anything is asked.
    RunResult r = run(exe, {}, "alert 1\ncommand ok\ncommand ok\n");
    EXPECT_EQ(r.status, 1) << r.err;
    // (A folder on the program's way is the program's: so said.)
    std::string what = c.planted == Planted::kContentsOpenToAll ? "program file " + exe
                                                                : "bundle " + bundle;
    EXPECT_NE(r.err.find("alert \"Vazadara Installer Error\": Can't use my " + what + ": " + why),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PLANTED"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("window \""), std::string::npos) << r.err;
    expect_untouched(h);
    // The removal pass reads the nib too: it removes nothing and says why
    // through its pipe, writing no file.
    unlink(errfile().c_str());
    RunResult p = run(exe, {"-r"}, "alert 1\n");
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_NE(p.out.find("ECan't use my bundle " + bundle + ": " + why + ".\n" + '\0'),
              std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("PLANTED"), std::string::npos) << p.out;
    EXPECT_EQ(p.err.find("PLANTED"), std::string::npos) << p.err;
    EXPECT_FALSE(exists(errfile()));
    expect_untouched(h);
    chown(resources.c_str(), 0, 0);  // for the root to be removed
  }
}

TEST_F(Uninstall, TheBundlesNamesAreShownEscaped) {
  std::string name = "Un\x1b[2Kinstall.app";
  std::string exe = copy_program(kProgram, "uninstaller", kPlantedNib, name);
  std::string resources = root + "/" + name + "/Contents/Resources";
  ASSERT_EQ(chmod(resources.c_str(), 0777), 0);
  RunResult r = run(exe, {}, "alert 1\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("other users may write the folder " + root + "/Un\\x1b[2Kinstall.app/"
                       "Contents/Resources."),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\x1b"), std::string::npos) << r.err;
}

namespace {

// A whole round: hostfinder finds the hosts, the installer puts the
// plug-in into the ones chosen and records them in the install log, and
// uninstall removes it again.
class Round : public Uninstall {
 protected:
  // Runs the round as the user `uid` (-1: this process's own), whose the
  // install root's tree then is.
  void round(int uid) {
    // Two hosts without the plug-in, and a folder that is no host.
    std::string kept = app("Shake4") + "/shake.app", chosen = app("Shake5") + "/shake.app";
    for (const std::string &h : {kept, chosen})
      for (const char *k : kKept) make_file(h + "/" + k);
    std::string other = app("Other") + "/shake.app";  // not a "Shake*" folder
    make_dirs(other + "/Contents/MacOS");
    if (uid >= 0) chown_tree(root, uid);
    run_as = uid;
    // Both are found; Shake4 is unticked (its box is the first).
    RunResult found = run(kHostfinder, {}, "check 0\ncommand ok\n");
    ASSERT_NE(found.status, 77) << "cannot switch to another user";
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_EQ(found.out, chosen + "\x01Shake\n") << found.err;
    // The installer's part.
    std::string log;
    size_t end = found.out.find('\x01');
    std::string host = found.out.substr(0, end);
    for (const char *t : kTargets) make_file(host + "/" + t);
    log += "DIR:: " + host.substr(root.size()) + "\n";
    write_log(log);
    if (uid >= 0) chown_tree(root, uid);
    RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
    run_as = -1;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("window \"Success\"\nui:   text 'msg ' 1: " + std::string(kSuccess)),
              std::string::npos) << r.err;
    expect_removed(chosen);
    for (const char *k : kKept) EXPECT_TRUE(exists(kept + "/" + k)) << k;
    EXPECT_FALSE(exists(kept + "/Contents/PlugIns/startup/vazadara_vevez.h"));
    EXPECT_TRUE(exists(other + "/Contents/MacOS"));
    EXPECT_FALSE(exists(app("CorvexaVazadaraShake")));
    if (uid >= 0) chown_tree(root, 0);
  }

  static void chown_tree(const std::string &top, int uid) {
    static int owner;
    owner = uid;
    nftw(top.c_str(),
         [](const char *p, const struct stat *, int, FTW *) {
           return lchown(p, owner, owner), 0;
         },
         16, FTW_PHYS);
  }
};

}  // namespace

TEST_F(Round, HostsChosenWithHostfinderAreRemovedAgain) { round(-1); }

TEST_F(Round, HostsChosenWithHostfinderAreRemovedAgainByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: cannot run the programs as another user";
  std::string unreachable = open_way_for_other_user();
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  round(65534);
}
