// uninstall: the install log, its checks, the removal without a shell, and
// both passes run on a fake install root with their answers scripted.
#include "installer/uninstall/uninstall.h"

#include <algorithm>

#include "installer/tests/fixture.h"

using namespace installer_test;

namespace {

const std::string kProgram = UNINSTALL_PATH;
const char *kSuccess =
    "Vazadara Plug-ins installation completed successfully.\nRestart your Shake and you should "
    "find your plug-ins in the Corvexa tab.";

// The plug-in's files in a host installation, and files beside them that
// are not the plug-in's.
const char *kTargets[] = {
    "Contents/PlugIns/startup/VazadaraVEvez.bundle/Contents/MacOS/VazadaraVEvez",
    "Contents/PlugIns/startup/VazadaraVEvez.bundle/Contents/Info.plist",
    "Contents/PlugIns/startup/vazadara_vevez.h",
    "Contents/PlugIns/startup/ui/vazadara_vevez_UI.h",
    "Contents/Resources/icons/vazadara/Glow.nri",
    "Contents/Resources/icons/Corvexa.Glow.nri",
    "Contents/Resources/icons/Corvexa.Blur.nri",
};
const char *kGone[] = {
    "Contents/PlugIns/startup/VazadaraVEvez.bundle",
    "Contents/PlugIns/startup/vazadara_vevez.h",
    "Contents/PlugIns/startup/ui/vazadara_vevez_UI.h",
    "Contents/Resources/icons/vazadara",
    "Contents/Resources/icons/Corvexa.Glow.nri",
    "Contents/Resources/icons/Corvexa.Blur.nri",
};
const char *kKept[] = {
    "Contents/PlugIns/startup/other_plugin.h",
    "Contents/PlugIns/startup/ui/other_UI.h",
    "Contents/Resources/icons/Other.nri",
    "Contents/Resources/icons/Corvexa.nri",  // not "Corvexa.*.nri"
    "Contents/MacOS/shake",
};

class Uninstall : public InstallRoot {
 protected:
  std::string app(const std::string &name) { return root + "/Applications/" + name; }

  // A host installation with the plug-in installed.
  std::string installed(const std::string &folder) {
    std::string h = app(folder) + "/shake.app";
    for (const char *t : kTargets) make_file(h + "/" + t);
    for (const char *k : kKept) make_file(h + "/" + k);
    return h;
  }
  void expect_removed(const std::string &h) {
    for (const char *g : kGone) EXPECT_FALSE(exists(h + "/" + g)) << h << "/" << g;
    for (const char *k : kKept) EXPECT_TRUE(exists(h + "/" + k)) << h << "/" << k;
  }
  void expect_untouched(const std::string &h) {
    for (const char *t : kTargets) EXPECT_TRUE(exists(h + "/" + t)) << h << "/" << t;
    for (const char *k : kKept) EXPECT_TRUE(exists(h + "/" + k)) << h << "/" << k;
  }
  void write_log(const std::string &text) {
    make_file(root + "/Applications/CorvexaVazadaraShake/config/install_dirs.txt", text);
    make_file(root + "/Applications/CorvexaVazadaraShake/README.txt");
  }
  std::string errfile() { return root + "/tmp/vazadara-install-errs.txt"; }
};

}  // namespace

TEST(InstallLog, EntryFaults) {
  struct Case {
    std::string entry, fault;
  } cases[] = {
      {"/Applications/Shake4/shake.app", ""},
      {"/Applications/{Shake4,Shake5}/shake.app", ""},
      {"/Applications/*/shake.app", ""},
      {"Applications/Shake4/shake.app", "not an absolute path"},
      {"../etc", "not an absolute path"},
      {"~/Applications/shake.app", "not an absolute path"},
      {"~root", "not an absolute path"},
      {"/Applications/{~root,x}", "holds \"~\""},
      {"/Applications/../etc", "holds \"..\""},
      {"/Applications/..", "holds \"..\""},
      {"/Applications/Shake..4/shake.app", ""},
      {"/" + std::string(5000, 'a'), "longer than a path may be"},
  };
  for (const Case &c : cases) EXPECT_EQ(install_log_entry_fault(c.entry), c.fault) << c.entry;
}

TEST_F(Uninstall, LogLinesAreReadWholeWithoutALimit) {
  std::string long_line = "/Applications/" + std::string(3000, 'x');
  std::string text = "DIR:: /a/b\r\n/c/*/d\r\r\n\n" + long_line + "\n";
  for (int i = 0; i < 150; ++i) text += "/e/" + std::to_string(i) + "\n";
  text += "DIR:: last";  // no line end
  std::string path = root + "/log.txt";
  write_text(path, text);
  std::vector<std::string> entries;
  ASSERT_TRUE(read_install_log(path, &entries));
  ASSERT_EQ(entries.size(), 155u);
  EXPECT_EQ(entries[0], "/a/b");
  EXPECT_EQ(entries[1], "/c/*/d");
  EXPECT_EQ(entries[2], "");
  EXPECT_EQ(entries[3], long_line);
  EXPECT_EQ(entries[153], "/e/149");
  EXPECT_EQ(entries[154], "last");
  // A log reached through a link is not read.
  std::string link = root + "/link.txt";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(read_install_log(link, &entries));
  EXPECT_FALSE(read_install_log(root + "/none.txt", &entries));
}

TEST_F(Uninstall, RemovesExactlyTheTargetsAndRunsNoShell) {
  std::string plain = installed("Shake4");
  std::string braced = installed("Shake5");
  // A folder whose name a shell would run: quotes, ";" and "$(...)".
  std::string weird = installed("Shake\"; touch marker1; echo \"$(touch marker2)`touch marker3`");
  // A link to a file outside the tree where a target was, and inside the
  // bundle that goes: the links go, their targets stay.
  std::string outside = root + "/outside";
  make_file(outside + "/keep.h", "keep");
  make_file(outside + "/inner.txt", "inner");
  unlink((braced + "/Contents/PlugIns/startup/vazadara_vevez.h").c_str());
  ASSERT_EQ(symlink((outside + "/keep.h").c_str(),
                    (braced + "/Contents/PlugIns/startup/vazadara_vevez.h").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(),
                    (braced + "/Contents/PlugIns/startup/VazadaraVEvez.bundle/linked").c_str()), 0);
  // A linked installation folder is not followed.
  std::string far = installed("../outside/Far");  // lies in outside/Far
  ASSERT_EQ(symlink((outside + "/Far").c_str(), app("Linked").c_str()), 0);
  // A host whose icons folder is a link.
  std::string iconlink = app("IconLink") + "/shake.app";
  make_dirs(iconlink + "/Contents/Resources");
  make_file(outside + "/icons/Corvexa.Keep.nri");
  ASSERT_EQ(symlink((outside + "/icons").c_str(), (iconlink + "/Contents/Resources/icons").c_str()), 0);
  // Decoys only bad entries name.
  std::string decoy = installed("Decoy");
  std::string over_long = "/Applications/Decoy/shake.app" + std::string(1100, '/') + "gone";
  write_log("DIR:: /Applications/Shake4/shake.app\r\n"
            "/Applications/Shake{5,9}/shake.app\r\n"
            "/Applications/Shake\"*/shake.app\n"
            "/Applications/Shake4/../Decoy/shake.app\n"
            "Applications/Decoy/shake.app\n"
            "~/Decoy\n"
            "/Applications/{..,x}/Applications/Decoy/shake.app\n"
            "/Applications/Linked/shake.app\n"
            "/Applications/IconLink/shake.app\n" +
            over_long + "\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;

  expect_removed(plain);
  expect_removed(braced);
  expect_removed(weird);
  expect_untouched(decoy);
  expect_untouched(outside + "/Far/shake.app");
  EXPECT_EQ(read_text(outside + "/keep.h"), "keep");
  EXPECT_EQ(read_text(outside + "/inner.txt"), "inner");
  EXPECT_TRUE(exists(outside + "/icons/Corvexa.Keep.nri"));
  EXPECT_FALSE(exists(root + "/Applications/CorvexaVazadaraShake"));
  for (const char *m : {"marker1", "marker2", "marker3"}) {
    EXPECT_FALSE(exists(root + "/" + m)) << m;
    EXPECT_FALSE(exists(root + "/Applications/" + m)) << m;
  }
  // Each rejected entry is reported, and the result is a success.
  for (const char *why : {"line 4 ignored (holds \"..\")", "line 5 ignored (not an absolute path)",
                          "line 6 ignored (not an absolute path)", "line 7: match",
                          "Linked/shake.app: it is a link, which is not followed.",
                          "icons/Corvexa.*.nri: it is a link, which is not followed."})
    EXPECT_NE(r.err.find(why), std::string::npos) << why << "\n" << r.err;
  EXPECT_NE(r.err.find("window \"Success\"\nui:   text 'msg ' 1: " + std::string(kSuccess)),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("window \"Failure\""), std::string::npos) << r.err;
}

TEST_F(Uninstall, RefusedRightsRemoveNothing) {
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n", {"VAZADARA_AUTH=refuse"});
  EXPECT_EQ(r.status, 1);
  expect_untouched(h);
  EXPECT_TRUE(exists(root + "/Applications/CorvexaVazadaraShake/config/install_dirs.txt"));
  EXPECT_EQ(r.err.find("window \"Confirm\""), std::string::npos);
}

TEST_F(Uninstall, DecliningRemovesNothingAndShowsNoResult) {
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  for (const char *answers : {"command not!\n", "command quit\n", ""}) {
    RunResult r = run(kProgram, {}, answers);
    EXPECT_EQ(r.status, 0);
    expect_untouched(h);
    EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos);
    EXPECT_EQ(r.err.find("window \"Failure\""), std::string::npos);
  }
}

TEST_F(Uninstall, NoScriptAndNoTerminalRemovesNothing) {
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  RunResult r = run(kProgram, {}, "", {}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_untouched(h);
  EXPECT_TRUE(exists(root + "/Applications/CorvexaVazadaraShake/config/install_dirs.txt"));
}

TEST_F(Uninstall, WithoutALogEveryHostIsCleaned) {
  std::string a = installed("Shake4"), b = installed("Other Host");
  make_dirs(root + "/Applications/CorvexaVazadaraShake/config");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 0);
  expect_removed(a);
  expect_removed(b);
  EXPECT_NE(r.err.find("Can't open install log file " + root +
                       "/Applications/CorvexaVazadaraShake/config/install_dirs.txt: No such file "
                       "or directory (using default locations)\n"),
            std::string::npos);
  EXPECT_FALSE(exists(root + "/Applications/CorvexaVazadaraShake"));
  EXPECT_NE(r.err.find(kSuccess), std::string::npos);
}

TEST_F(Uninstall, FailuresAreReportedAndShownInTheFailureWindow) {
  std::string h = installed("Shake4");
  // A folder where a file is to be removed cannot be removed as a file.
  std::string header = h + "/Contents/PlugIns/startup/ui/vazadara_vevez_UI.h";
  unlink(header.c_str());
  make_file(header + "/inside");
  write_log("/Applications/Shake4/shake.app\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 0);
  std::string message = "Can't remove " + header + ": Is a directory\n";
  EXPECT_EQ(read_text(errfile()), message);
  // The error file is the user's own, readable and writable by all.
  struct stat st;
  ASSERT_EQ(lstat(errfile().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: " + message), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos);
  // The rest went.
  EXPECT_FALSE(exists(h + "/Contents/PlugIns/startup/VazadaraVEvez.bundle"));
}

TEST_F(Uninstall, TheAdministratorPassWritesNoFile) {
  std::string h = installed("Shake4");
  std::string header = h + "/Contents/PlugIns/startup/vazadara_vevez.h";
  unlink(header.c_str());
  make_file(header + "/inside");
  write_log("/Applications/Shake4/shake.app\nrelative\n");
  RunResult r = run(kProgram, {"-r"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(errfile()));
  // Its reports are records on standard output: an error and a notice.
  EXPECT_NE(r.out.find(std::string("ECan't remove " + header + ": Is a directory\n") + '\0'),
            std::string::npos);
  EXPECT_NE(r.out.find(std::string("NInstall log line 2 ignored (not an absolute path): relative\n") +
                       '\0'),
            std::string::npos);
}

TEST_F(Uninstall, BrokenResourcesEndWithStatusOne) {
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  struct Case {
    std::string nib, message;
  } cases[] = {
      {"", "set_menu_bar: Can't open nib uninstaller"},
      {"menubar Main Menu\nwindow Success\nwindow Failure\n",
       "Can't create window Confirm from our bundle nib"},
      {"window Confirm\nwindow Success\nwindow Failure\n", "Can't set menu bar Main Menu"},
  };
  for (const Case &c : cases) {
    std::string exe = copy_program(kProgram, "uninstaller", c.nib);
    RunResult r = run(exe, {}, "alert 1\ncommand ok\ncommand ok\n");
    EXPECT_EQ(r.status, 1) << c.nib;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't find my resources.  Installation must be corrupt."), std::string::npos);
    expect_untouched(h);
    unlink((root + "/Broken.app/Contents/Resources/uninstaller.nib").c_str());
  }
}

TEST_F(Uninstall, UsageGoesToStandardError) {
  RunResult r = run(kProgram, {"-x", "-psn_0_42", "-v"}, "command not!\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: uninstall [-v]\n"), std::string::npos);
}
