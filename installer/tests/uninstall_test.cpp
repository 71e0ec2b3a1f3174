// uninstall: the install log, its checks, the removal without a shell, and
// both passes run on a fake install root with their answers scripted.
#include "installer/uninstall/uninstall.h"


#include <algorithm>

#include "installer/tests/access_lists.h"
#include "installer/tests/uninstall_fixture.h"
#include "platform/authorization.h"
#include "platform/bundle.h"

using namespace installer_test;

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
      {"/" + std::string(5000, 'a'), "longer than 1023 bytes"},
      {"/" + std::string(1022, 'a'), ""},
      {"/" + std::string(1023, 'a'), "longer than 1023 bytes"},
      {"/Volumes/*/*/Shake?/shake.app", "more than 2 parts with wildcards"},
      {"/Volumes/*/Applications/*/shake.app", ""},
      {"/*/*/[a-z]*", "more than 2 parts with wildcards"},
  };
  for (const Case &c : cases) EXPECT_EQ(install_log_entry_fault(c.entry), c.fault) << c.entry;
}

TEST_F(Uninstall, LogIsReadWithinItsBounds) {
  std::string longest = "/Applications/" + std::string(1023 - 14, 'x');
  std::string longer = longest + "y";
  std::string text = "DIR:: /a/b\r\n/c/*/d\r\r\n\n" + longest + "\r\n" + longer + "\n" +
                     "DIR:: " + longer + "\n" + std::string(300000, 'z') + "\n";
  for (int i = 7; i < 100; ++i) text += "/e/" + std::to_string(i) + "\n";
  std::string path = root + "/log.txt";
  struct Case {
    std::string tail;
    size_t count;
    bool cut;
  } cases[] = {
      {"", 100, false},
      {"\n\r\n", 100, false},
      {"\n/f/101", 100, true},
      {"DIR:: /f/100\n/f/101\n", 100, true},
  };
  for (const Case &c : cases) {
    write_text(path, text + c.tail);
    std::vector<std::string> entries;
    bool cut = !c.cut;
    ASSERT_TRUE(read_install_log(path, &entries, &cut));
    ASSERT_EQ(entries.size(), c.count);
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(entries[0], "/a/b");
    EXPECT_EQ(entries[1], "/c/*/d");
    EXPECT_EQ(entries[2], "");
    EXPECT_EQ(entries[3], longest);
    EXPECT_EQ(install_log_entry_fault(entries[3]), "");
    // Longer lines come back cut one byte over the bound, and are refused.
    for (int i : {4, 5, 6}) {
      EXPECT_EQ(entries[i].size(), 1024u) << i;
      EXPECT_EQ(install_log_entry_fault(entries[i]), "longer than 1023 bytes") << i;
    }
    EXPECT_EQ(entries[99], "/e/99");
  }
  // A last line without its line end; a log of more than a MiB is cut.
  write_text(path, "DIR:: last");
  std::vector<std::string> entries;
  bool cut = true;
  ASSERT_TRUE(read_install_log(path, &entries, &cut));
  EXPECT_EQ(entries, std::vector<std::string>{"last"});
  EXPECT_FALSE(cut);
  write_text(path, "/a\n" + std::string(3 << 20, 'z') + "\n/b\n");
  ASSERT_TRUE(read_install_log(path, &entries, &cut));
  EXPECT_TRUE(cut);
  ASSERT_EQ(entries.size(), 1u);
  // A log reached through a link, or that is no regular file, is not read.
  std::string link = root + "/link.txt";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(read_install_log(link, &entries));
  EXPECT_FALSE(read_install_log(root + "/none.txt", &entries));
  std::string fifo = root + "/fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_install_log(fifo, &entries));
  EXPECT_FALSE(read_install_log(root, &entries));
  // Nor one that has another name (a hard link), while it has.
  std::string other_name = root + "/other-name.txt";
  write_text(path, "/a\n");
  ASSERT_EQ(::link(path.c_str(), other_name.c_str()), 0);
  std::string why;
  EXPECT_FALSE(read_install_log(path, &entries, nullptr, &why));
  EXPECT_EQ(why, "it has more than one link");
  unlink(other_name.c_str());
  EXPECT_TRUE(read_install_log(path, &entries, nullptr, &why));
  EXPECT_EQ(entries, std::vector<std::string>{"/a"});
}

// An install log whose access list lets another user write it is not read,
// as one its group or others may write by the mode is not; one whose list
// names only its owner, or gives others only reading, is read.
TEST_F(Uninstall, ALogAnotherUserMayWriteThroughItsAccessListIsNotRead) {
  const std::string cannot = vztest::access_lists_unsupported(root);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  const std::string path = root + "/log.txt";
  for (const ListCase &c : list_cases(0)) {
    SCOPED_TRACE(c.what);
    write_text(path, "/a\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(vztest::set_access_list(path, c.list), 0);
    std::vector<std::string> entries;
    std::string why;
    EXPECT_EQ(read_install_log(path, &entries, nullptr, &why), !c.refused);
    EXPECT_EQ(why, c.refused ? "other users may write it through its access list" : "");
    if (!c.refused) { EXPECT_EQ(entries, std::vector<std::string>{"/a"}); }
    unlink(path.c_str());
  }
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
            "/Applications/Shake[59]/shake.app\r\n"
            "/Applications/Shake\"*/shake.app\n"
            "/Applications/Shake4/../Decoy/shake.app\n"
            "Applications/Decoy/shake.app\n"
            "~/Decoy\n"
            "/Applications/{..,x}/Applications/Decoy/shake.app\n"
            "/Applications/Linked/shake.app\n"
            "/Applications/IconLink/shake.app\n" +
            over_long + "\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2) << r.err;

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
  // Each rejected entry is reported.
  for (const char *why : {"line 4 ignored (holds \"..\")", "line 5 ignored (not an absolute path)",
                          "line 6 ignored (not an absolute path)",
                          "Linked/shake.app: it is a link, which is not followed.",
                          "icons/Corvexa.*.nri: it is a link, which is not followed."})
    EXPECT_NE(r.err.find(why), std::string::npos) << why << "\n" << r.err;
  // What was skipped is no success: the result says what and why.
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos) << r.err;
  size_t failure = r.err.find("window \"Failure\"\nui:   text 'fail' 1: Install log line 4 ignored");
  ASSERT_NE(failure, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Skipped " + app("Linked") + "/shake.app: it is a link", failure),
            std::string::npos) << r.err;
}

TEST_F(Uninstall, RefusedRightsRemoveNothingAndSayWhy) {
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  struct Case {
    std::string auth, why;
  } cases[] = {
      {"refuse", "VAZADARA_AUTH is refuse, which refuses every request"},
      {"bogus\x1b[2K", "VAZADARA_AUTH is bogus\\x1b[2K, which names no way to get them"},
  };
  for (const Case &c : cases) {
    RunResult r = run(kProgram, {}, "command ok\ncommand ok\n", {"VAZADARA_AUTH=" + c.auth});
    EXPECT_EQ(r.status, 1);
    expect_untouched(h);
    EXPECT_TRUE(exists(root + "/Applications/CorvexaVazadaraShake/config/install_dirs.txt"));
    EXPECT_EQ(r.err.find("window \"Confirm\""), std::string::npos);
    EXPECT_NE(r.err.find("alert \"Vazadara Installer Error\": Can't get administrator rights: " +
                         c.why),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

TEST_F(Uninstall, WithNeitherPkexecNorSudoTheUserIsTold) {
  // A user (uid 65534) on a system without either: the rights cannot be
  // had, and the alert says so.
  std::string unreachable = open_way_for_other_user();
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  std::string empty = root + "/bin";
  make_dirs(empty);
  std::string bundle = kProgram.substr(0, kProgram.rfind("/Contents/MacOS/"));
  std::string trace = root + "/trace.txt";
  int trace_fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(trace_fd, 0);
  int status = as_other_user(-1, [&](int) {
    if (dup2(trace_fd, STDERR_FILENO) < 0) return false;
    unsetenv("VAZADARA_AUTH");
    unsetenv("VAZADARA_UI_SCRIPT");
    platform_auth_set_program_folders({empty});
    platform_bundle_set_dir(bundle);
    platform_ui_set_script("alert 1\ncommand ok\ncommand ok\n");
    char name[] = "uninstall";
    char *argv[] = {name, nullptr};
    return uninstall_main(1, argv) == 1;
  });
  close(trace_fd);
  std::string err = read_text(trace);
  if (status == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("alert \"Vazadara Installer Error\": Can't get administrator rights: neither "
                     "pkexec nor sudo is installed in " + empty + "."),
            std::string::npos) << err;
  EXPECT_EQ(err.find("window \"Confirm\""), std::string::npos) << err;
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
  // Success, naming each host the default pattern reached.
  EXPECT_NE(r.err.find("window \"Success\"\nui:   text 'msg ' 1: " + std::string(kSuccess) +
                       "\n\nThe default pattern /Applications/*/shake.app reached " + b + ".\n"
                       "The default pattern /Applications/*/shake.app reached " + a + ".\n"),
            std::string::npos) << r.err;
}

TEST_F(Uninstall, FailuresAreReportedAndShownInTheFailureWindow) {
  std::string h = installed("Shake4");
  // A folder where a file is to be removed cannot be removed as a file.
  std::string header = h + "/Contents/PlugIns/startup/ui/vazadara_vevez_UI.h";
  unlink(header.c_str());
  make_file(header + "/inside");
  write_log("/Applications/Shake4/shake.app\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2);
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
  EXPECT_EQ(r.status, kRemovalFailedStatus);  // something failed: its status says so too
  EXPECT_FALSE(exists(errfile()));
  // Its reports are records on standard output: an error and a notice.
  EXPECT_NE(r.out.find(std::string("ECan't remove " + header + ": Is a directory\n") + '\0'),
            std::string::npos);
  EXPECT_NE(r.out.find(std::string("NInstall log line 2 ignored (not an absolute path).\n") + '\0'),
            std::string::npos);
  // Nor when its resources are broken: that, too, reaches the user pass.
  std::string exe = copy_program(kProgram, "uninstaller", "");
  RunResult b = run(exe, {"-r"}, "alert 1\n");
  EXPECT_EQ(b.status, 1);
  EXPECT_FALSE(exists(errfile()));
  EXPECT_NE(b.out.find(std::string("ECan't find my resources.  Installation must be corrupt.\n") + '\0'),
            std::string::npos) << b.out;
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

TEST_F(Uninstall, AnotherUsersErrorFileIsNeitherBelievedNorWritten) {
  // While the program waits for its first answer, another user plants its
  // own file at the error file's name (or another name of the user's file,
  // a link to its folder), or takes the folder above the root.
  int n = 0;
  for (const PlantCase &p : kPlants) {
    if (!p.written_too) continue;
    for (bool fails : {false, true}) {  // whether the removal meets an error
      SCOPED_TRACE(testing::Message() << p.what << ", fails " << fails);
      new_root();
      // The error file's folder is shared by all users, as /tmp is.
      ASSERT_EQ(chmod((root + "/tmp").c_str(), 01777), 0);
      make_victim();
      std::string host = "Shake" + std::to_string(++n);
      std::string h = installed(host);
      std::string header = h + "/Contents/PlugIns/startup/ui/vazadara_vevez_UI.h";
      if (fails) {
        unlink(header.c_str());
        make_file(header + "/inside");
      }
      write_log("/Applications/" + host + "/shake.app\n");
      int answers = -1;
      pid_t pid = start_asking(&answers);
      int planted = put_plant(p.plant, errfile(), kPlantedText);
      RunResult r = finish(pid, answers, "command ok\ncommand ok\n");
      if (planted == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
      ASSERT_GE(answers, 0) << r.err;
      ASSERT_EQ(planted, 0);
      if (p.plant == Plant::kFolderAboveRoot) {
        // The removal pass refuses the root that another user may now swap.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: Can't open the install "
                             "root " + root + ": the folder " + above +
                             " above it is owned by another user (uid 65534)\n"),
                  std::string::npos) << r.err;
        expect_untouched(h);
      } else if (fails) {
        EXPECT_EQ(r.status, 2) << r.err;  // -1: it hung and was killed
        EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: Can't remove " + header +
                             ": Is a directory\n"),
                  std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("window \"Success\"\nui:   text 'msg ' 1: " + std::string(kSuccess)),
                  std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find(kPlantedText), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("SECRETHASH"), std::string::npos) << r.err;
      // The user's reports never go into the other user's file, nor into
      // the file a link leads to, whose mode stays as it was.
      if (p.plant == Plant::kOtherUsersFile) {
        EXPECT_EQ(read_text(errfile()), kPlantedText);
      }
      expect_victim_kept();
    }
  }
}

TEST_F(Uninstall, SkippedHostsAreNamedInTheResult) {
  std::string h = installed("Shake4");
  std::string far = installed("../outside/Far");  // lies in outside/Far
  ASSERT_EQ(symlink((root + "/outside/Far").c_str(), app("Linked").c_str()), 0);
  write_log("/Applications/Shake4/shake.app\n/Applications/Linked/shake.app\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2);
  expect_removed(h);
  expect_untouched(root + "/outside/Far/shake.app");
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("completed successfully"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: Skipped " + app("Linked") +
                       "/shake.app: it is a link, which is not followed.\n"),
            std::string::npos) << r.err;
}

TEST_F(Uninstall, OnlyABoundedLogOfPlainPatternsSteersTheRemoval) {
  std::string plain = installed("Shake4");
  std::string five = installed("Shake5");        // only brace expansion would name it
  std::string braced = installed("Shake{5,9}");  // the entry names it as it is
  std::string late = installed("Late");          // named after line 100
  const std::string header = "/shake.app/Contents/PlugIns/startup/vazadara_vevez.h";
  for (int i = 0; i <= kMaxMatches; ++i) make_file(app("Many" + std::to_string(i)) + header);
  std::string log = "/Applications/Shake4/shake.app\n"
                    "/Applications/Shake{5,9}/shake.app\n"
                    "/Applications/Many*/shake.app\n"
                    "/Applications/*/*/*\n";
  for (int i = 5; i <= kMaxLogLines; ++i) log += "/Applications/None" + std::to_string(i) + "\n";
  log += "/Applications/Late/shake.app\n";
  write_log(log);
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2);
  expect_removed(plain);
  expect_removed(braced);
  expect_untouched(five);
  expect_untouched(late);
  for (int i = 0; i <= kMaxMatches; ++i) EXPECT_TRUE(exists(app("Many" + std::to_string(i)) + header));
  for (const char *why : {"line 3 ignored (matches more than 100 folders)",
                          "line 4 ignored (more than 2 parts with wildcards)",
                          "install_dirs.txt: lines after line 100 (or beyond 1048576 bytes) ignored."})
    EXPECT_NE(r.err.find(why), std::string::npos) << why << "\n" << r.err;
  EXPECT_NE(r.err.find("window \"Failure\""), std::string::npos);
}

TEST_F(Uninstall, ALogReachedThroughALinkIsNotRead) {
  // The install folder is a link to another tree, whose log names a host
  // the default entry does not.
  std::string decoy = root + "/Other/Decoy/shake.app";
  for (const char *t : kTargets) make_file(decoy + "/" + t);
  for (const char *k : kKept) make_file(decoy + "/" + k);
  make_file(root + "/elsewhere/config/install_dirs.txt", "/Other/Decoy/shake.app\n");
  ASSERT_EQ(symlink((root + "/elsewhere").c_str(), app("CorvexaVazadaraShake").c_str()), 0);
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2);
  expect_untouched(decoy);
  EXPECT_NE(r.err.find("Can't open install log file " + app("CorvexaVazadaraShake") +
                       "/config/install_dirs.txt: it is a link, which is not followed (using "
                       "default locations)"),
            std::string::npos) << r.err;
  EXPECT_FALSE(exists(app("CorvexaVazadaraShake")));  // the link goes, not its target
  EXPECT_TRUE(exists(root + "/elsewhere/config/install_dirs.txt"));
}

TEST_F(Uninstall, ALogThatIsNoFileOfThePassesOwnIsNotBelieved) {
  // At the log's name: another name of a file of the user's own (in the
  // form of a password file), another user's file, a link, a pipe, a file
  // all may write; a link in place of its folder; or the root in another
  // user's folder. None is read; none of their lines reaches the window,
  // which says why.
  bool skipped = false;
  for (const PlantCase &p : kPlants) {
    SCOPED_TRACE(p.what);
    new_root();
    std::string h = installed("Shake4");
    write_log("");
    std::string config = app("CorvexaVazadaraShake/config");
    unlink((config + "/install_dirs.txt").c_str());
    make_victim();
    int planted = put_plant(p.plant, config + "/install_dirs.txt", kPlantedText);
    if (planted == 77) {
      skipped = true;
      continue;
    }
    ASSERT_EQ(planted, 0);
    RunResult r = run(kProgram, {}, "alert 1\ncommand ok\ncommand ok\n");
    for (const char *secret : {"SECRETHASH", "/victim/line", "planted by another user"})
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
    expect_victim_kept();
    if (p.plant == Plant::kFolderAboveRoot) {
      // That user could swap the root, and with it the log: nothing is done.
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("Can't use the install root " + root + ": the folder " + above +
                           " above it is owned by another user (uid 65534)."),
                std::string::npos) << r.err;
      expect_untouched(h);
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    const char *why = p.plant == Plant::kLink           ? "it is a link, which is not followed"
                      : p.plant == Plant::kHardLink     ? "it has more than one link"
                      : p.plant == Plant::kFifo         ? "it is not a regular file"
                      : p.plant == Plant::kWritableFile ? "other users may write it"
                      : p.plant == Plant::kLinkedFolder ? "it is a link, which is not followed"
                                                        : "it is owned by another user (uid 65534)";
    EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: Can't open install log file " +
                         config + "/install_dirs.txt: " + why + " (using default locations)\n"),
              std::string::npos) << r.err;
    expect_removed(h);  // by the default entry
    EXPECT_FALSE(exists(app("CorvexaVazadaraShake")));
  }
  if (skipped) GTEST_SKIP() << "cannot switch to another user (uid 65534) for its file";
}

TEST_F(Uninstall, ALogInAFolderOthersMayWriteIsNotBelieved) {
  // Whoever may write a folder on the log's way may put another log there.
  // A folder shared as /tmp is (sticky) leaves the log to its owner.
  struct Case {
    const char *folder;
    mode_t mode;
    bool believed;
  } cases[] = {
      {"CorvexaVazadaraShake/config", 0777, false},
      {"CorvexaVazadaraShake/config", 0775, false},
      {"CorvexaVazadaraShake", 0757, false},
      {"CorvexaVazadaraShake/config", 01777, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    new_root();
    std::string named = installed("Named"), other = installed("Other");
    write_log("/Applications/Named/shake.app\n");
    std::string folder = app(c.folder);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
    expect_removed(named);
    if (c.believed) {
      EXPECT_EQ(r.status, 0) << r.err;
      expect_untouched(other);
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    expect_removed(other);  // by the default entry
    EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: Can't open install log file " +
                         app("CorvexaVazadaraShake/config/install_dirs.txt") +
                         ": other users may write its folder " + folder +
                         " (using default locations)\n"),
              std::string::npos) << r.err;
  }
}

TEST_F(Uninstall, AnEarlierErrorFileLinkedAsTheLogIsNotBelieved) {
  // Another user (uid 65534) may write the config folder. Root's earlier
  // run left its error file (mode 0666); that user links it as the log and
  // writes an entry. The start-up removes the error file's own name, so the
  // log has one link and is root's: but all may write it.
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: the earlier file would be the user's own";
  std::string named = installed("Named"), decoy = installed("Decoy");
  write_log("/Applications/Named/shake.app\n");
  std::string config = app("CorvexaVazadaraShake/config");
  ASSERT_EQ(unlink((config + "/install_dirs.txt").c_str()), 0);
  ASSERT_EQ(chmod(config.c_str(), 01777), 0);
  ASSERT_EQ(chmod((root + "/tmp").c_str(), 01777), 0);
  make_file(errfile(), "an earlier report\n");
  ASSERT_EQ(chmod(errfile().c_str(), 0666), 0);
  int tmp_fd = open((root + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int config_fd = open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(tmp_fd, 0);
  ASSERT_GE(config_fd, 0);
  int planted = as_other_user(tmp_fd, [&](int fd) {
    if (linkat(fd, "vazadara-install-errs.txt", config_fd, "install_dirs.txt", 0) != 0)
      return false;
    int f = openat(config_fd, "install_dirs.txt", O_WRONLY | O_TRUNC | O_CLOEXEC);
    std::string entry = "/Applications/Decoy/shake.app\n";
    bool ok = f >= 0 && write(f, entry.data(), entry.size()) == ssize_t(entry.size());
    if (f >= 0) close(f);
    return ok;
  });
  close(tmp_fd);
  close(config_fd);
  if (planted == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
  ASSERT_EQ(planted, 0);
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2) << r.err;
  expect_removed(named);  // by the default entry, as without a log
  EXPECT_NE(r.err.find("Can't open install log file " + config +
                       "/install_dirs.txt: other users may write it (using default locations)"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos) << r.err;
}

TEST_F(Uninstall, PlantedNamesAreTakenAsWrittenAndShownEscaped) {
  // Every host's icons folder holds a folder where a file is to go, so that
  // each host's name appears in a failure; the first also an icon named to
  // make the window look like a success.
  const std::string fake_icon =
      "Corvexa.\x1b[1A\x1b[2K\rVazadara Plug-ins installation completed successfully.\x1b[8m.nri";
  std::string log;
  for (const PlantedName &n : kPlantedNames) {
    std::string h = installed(n.name);
    make_file(h + "/Contents/Resources/icons/Corvexa.Fail.nri/inside");
    if (*n.as_pattern) installed(n.as_pattern);
    log += std::string("/Applications/") + n.name + "/shake.app\n";
  }
  make_file(app(kPlantedNames[0].name) + "/shake.app/Contents/Resources/icons/" + fake_icon +
            "/inside");
  write_log(log);
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2) << r.err;
  for (const PlantedName &n : kPlantedNames) {
    SCOPED_TRACE(n.shown);
    expect_removed(app(n.name) + "/shake.app");
    if (*n.as_pattern) expect_untouched(app(n.as_pattern) + "/shake.app");
    EXPECT_NE(r.err.find("Can't remove " + root + "/Applications/" + n.shown +
                         "/shake.app/Contents/Resources/icons/Corvexa.Fail.nri: Is a directory\n"),
              std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("window \"Failure\""), std::string::npos);
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos);
  EXPECT_NE(r.err.find("/Contents/Resources/icons/" + installer_shown(fake_icon) +
                       ": Is a directory\n"),
            std::string::npos) << r.err;
  for (const char *raw : {"\x1b", "\r", "\xc2\x9b", "\x7f"})
    EXPECT_EQ(r.err.find(raw), std::string::npos) << installer_shown(raw);
}

TEST_F(Uninstall, EntriesThatMatchNothingAreNamedInTheResult) {
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n"
            "/Applications/Shake\\5/shake.app\n"
            "/Applications/Gone*/shake.app\n"
            "\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2) << r.err;
  expect_removed(h);
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: "
                       "Install log line 2 matched nothing: /Applications/Shake\\\\5/shake.app\n"
                       "Install log line 3 matched nothing: /Applications/Gone*/shake.app\n"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("line 4"), std::string::npos) << r.err;  // an empty line is no entry
}

TEST_F(Uninstall, HostsAPatternReachedAreNamedInTheResult) {
  // The log named "Shake[1]" as it was; that folder is gone, and its name
  // as a pattern reaches "Shake1". The result says so, success or not.
  std::string reached = installed("Shake1"), named = installed("Shake4");
  write_log("/Applications/Shake[1]/shake.app\n/Applications/Shake4/shake.app\n");
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_removed(reached);
  expect_removed(named);
  EXPECT_NE(r.err.find("window \"Success\"\nui:   text 'msg ' 1: " + std::string(kSuccess) +
                       "\n\nInstall log line 1, taken as a pattern, reached " + reached + ".\n"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("reached " + named), std::string::npos) << r.err;  // taken as written
}

TEST_F(Uninstall, AnotherUsersInstallRootIsRefusedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: another user's root is not refused";
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  RunResult r = run(kProgram, {}, "alert 1\ncommand ok\ncommand ok\n");
  ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
  // Refused before anything is asked: that user could choose what goes.
  EXPECT_EQ(r.status, 1) << r.err;
  expect_untouched(h);
  EXPECT_TRUE(exists(app("CorvexaVazadaraShake/config/install_dirs.txt")));
  EXPECT_NE(r.err.find("alert \"Vazadara Installer Error\": Can't use the install root " + root +
                       ": it is owned by another user (uid 65534)."),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("window \"Confirm\""), std::string::npos) << r.err;
  EXPECT_FALSE(exists(errfile()));
}

namespace {

// A tree of root's alone (mode 0700) with the plug-in in a host and the
// install folder, a settings file beside the log included.
const char *kPrivateTree[] = {
    "Applications/Shake4/shake.app/Contents/PlugIns/startup/vazadara_vevez.h",
    "Applications/Shake4/shake.app/Contents/PlugIns/startup/VazadaraVEvez.bundle/Info.plist",
    "Applications/Shake4/shake.app/Contents/Resources/icons/Corvexa.Glow.nri",
    "Applications/CorvexaVazadaraShake/config/install_dirs.txt",
    "Applications/CorvexaVazadaraShake/config/settings",
};

}  // namespace

TEST_F(Uninstall, ARootOnlyTreeReachedBySwappingAFolderAboveTheRootKeepsEveryFile) {
  // The root is root's; the folder holding it another user's (uid 65534).
  // While the uninstaller asks its first question, that user moves the root
  // aside and puts a link to a tree of root's alone in its place.
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  std::string tree = above + "/private";
  for (const char *f : kPrivateTree) make_file(tree + "/" + f, "/Applications/Shake4/shake.app\n");
  ASSERT_EQ(chmod(tree.c_str(), 0700), 0);
  int planted = put_plant(Plant::kFolderAboveRoot, root, "");
  if (planted == 77) GTEST_SKIP() << "cannot give the folder to another user (uid 65534)";
  ASSERT_EQ(planted, 0);
  int above_fd = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(above_fd, 0);
  int answers = -1;
  pid_t pid = start_asking(&answers);
  int swapped = as_other_user(above_fd, [&](int fd) {
    return renameat(fd, "root", fd, "root.away") == 0 && symlinkat(tree.c_str(), fd, "root") == 0;
  });
  close(above_fd);
  RunResult r = finish(pid, answers, "alert 1\ncommand ok\ncommand ok\n");
  ASSERT_EQ(swapped, 0) << r.err;
  for (const char *f : kPrivateTree) EXPECT_TRUE(exists(tree + "/" + f)) << f;
  expect_untouched(above + "/root.away/Applications/Shake4/shake.app");
  EXPECT_TRUE(exists(above + "/root.away" + kInstallLog));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Can't use the install root " + root + ": the folder " + above +
                       " above it is owned by another user (uid 65534)."),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("completed successfully"), std::string::npos) << r.err;
}

TEST_F(Uninstall, TheRemovalWorksOnTheRootTheUserPassOpened) {
  // While the uninstaller asks its first question, another tree is put at
  // the root's name (by the user itself: none other may). The removal pass
  // is started on the name, and refuses the tree it finds there.
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  std::string other = above + "/other";
  for (const char *f : kPrivateTree) make_file(other + "/" + f, "/Applications/Shake4/shake.app\n");
  int answers = -1;
  pid_t pid = start_asking(&answers);
  bool swapped = rename(root.c_str(), (above + "/root.away").c_str()) == 0 &&
                 rename(other.c_str(), root.c_str()) == 0;
  RunResult r = finish(pid, answers, "command ok\ncommand ok\n");
  ASSERT_TRUE(swapped);
  for (const char *f : kPrivateTree) EXPECT_TRUE(exists(root + "/" + f)) << f;
  expect_untouched(above + "/root.away/Applications/Shake4/shake.app");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: Can't open the install root " +
                       root + ": it is no longer the folder the installer started with (another "
                       "was put in its place)\n"),
            std::string::npos) << r.err;
}

TEST_F(Uninstall, TheInstallRootIsNotDroppedAcrossAChangeOfUser) {
  // A user (uid 65534) with an install root whose rights come through sudo:
  // the removal pass would run as root without the root, on the machine's
  // own "/". The user pass refuses before anything is asked or started.
  // The stand-in for sudo is an empty file: were it run, it could not start.
  std::string unreachable = open_way_for_other_user();
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  std::string bin = root + "/bin";
  make_dirs(bin);
  write_text(bin + "/sudo", "");
  ASSERT_EQ(chmod((bin + "/sudo").c_str(), 0755), 0);
  int bin_fd = open(bin.c_str(), O_RDONLY | O_DIRECTORY);  // kept across the switch
  ASSERT_GE(bin_fd, 0);
  std::string bundle = kProgram.substr(0, kProgram.rfind("/Contents/MacOS/"));
  std::string trace = root + "/trace.txt";
  int trace_fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(trace_fd, 0);
  int status = as_other_user(bin_fd, [&](int fd) {
    if (dup2(trace_fd, STDERR_FILENO) < 0) return false;
    setenv("VAZADARA_AUTH", "sudo", 1);
    unsetenv("VAZADARA_UI_SCRIPT");
    platform_auth_set_program_folders({"/proc/self/fd/" + std::to_string(fd)});
    platform_bundle_set_dir(bundle);
    platform_ui_set_script("alert 1\ncommand ok\ncommand ok\n");
    char name[] = "uninstall";
    char *argv[] = {name, nullptr};
    return uninstall_main(1, argv) == 1;
  });
  close(trace_fd);
  close(bin_fd);
  std::string err = read_text(trace);
  if (status == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("Can't use the install root " + root +
                     ": the removal pass runs as another user and does not get "
                     "VAZADARA_INSTALL_ROOT.  Unset it, or run the uninstaller as the "
                     "administrator."),
            std::string::npos) << err;
  EXPECT_EQ(err.find("window \"Confirm\""), std::string::npos) << err;
  EXPECT_EQ(err.find("Can't run installer"), std::string::npos) << err;
}

TEST_F(Uninstall, SwappingTheRootAfterTheLogIsReadChangesNothingElsewhere) {
  // The removal pass reads the log, then reports its first line as refused
  // into a pipe that is full: it waits there, before removing anything,
  // while the install root's folder is swapped for another tree. The
  // removal still works in the tree whose log it read.
  std::string h = installed("Shake4");
  write_log("relative\n/Applications/Shake4/shake.app\n");
  std::string moved = root + ".moved", other = root + ".other";
  std::string decoy = other + "/Applications/Shake4/shake.app";
  for (const char *t : kTargets) make_file(decoy + "/" + t);
  make_file(other + "/Applications/CorvexaVazadaraShake/config/install_dirs.txt", "/Other\n");

  PausedRemoval removal;
  ASSERT_TRUE(removal.start(app("CorvexaVazadaraShake/config/install_dirs.txt")));
  bool swapped = removal.log_read() && rename(root.c_str(), moved.c_str()) == 0 &&
                 rename(other.c_str(), root.c_str()) == 0;
  int status = 0;
  std::string records = removal.finish(&status);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(records, std::string("NInstall log line 1 ignored (not an absolute path).\n") + '\0');
  // The tree whose log was read lost the plug-in; the tree put in its place
  // kept everything.
  expect_removed(moved + "/Applications/Shake4/shake.app");
  EXPECT_FALSE(exists(moved + "/Applications/CorvexaVazadaraShake"));
  for (const char *t : kTargets)
    EXPECT_TRUE(exists(root + "/Applications/Shake4/shake.app/" + t)) << t;
  EXPECT_TRUE(exists(root + "/Applications/CorvexaVazadaraShake/config/install_dirs.txt"));
  // Back as they were, for the root to be removed.
  ASSERT_EQ(rename(root.c_str(), other.c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), root.c_str()), 0);
  vztest::remove_tree(other);
  EXPECT_FALSE(exists(other));
}

TEST_F(Uninstall, TheRemovalPassStatusSaysWhetherAnythingFailedOrWasSkipped) {
  // Its reports may not all reach the user pass: its exit status is a
  // witness of its own. A pass that ran to its end says so in its last
  // record, with how many names it removed and how much failed and was
  // skipped. Each case from a fresh root.
  struct Case {
    const char *what;
    std::string log;
    std::vector<std::string> env;
    int status;
    std::string last;  // its last record ("" for none)
  } cases[] = {
      {"clean", "/Applications/Shake4/shake.app\n", {}, 0,
       std::string("F15 removed, 0 failed, 0 skipped\n") + '\0'},
      {"a failure", "/Applications/Shake4/shake.app\n", {}, kRemovalFailedStatus,
       std::string("F14 removed, 1 failed, 0 skipped\n") + '\0'},
      {"a line skipped", "/Applications/Shake4/shake.app\nrelative\n", {}, kRemovalFailedStatus,
       std::string("F15 removed, 0 failed, 1 skipped\n") + '\0'},
      {"no identity", "/Applications/Shake4/shake.app\n",
       {std::string(kInstallerRootIdentityVariable) + "=bogus"}, kRemovalFailedStatus, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    new_root();
    std::string h = installed("Shake4");
    if (std::string(c.what) == "a failure") {
      std::string header = h + "/Contents/PlugIns/startup/vazadara_vevez.h";
      unlink(header.c_str());
      make_file(header + "/inside");
    }
    write_log(c.log);
    RunResult r = run(kProgram, {"-r"}, "", c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.last.empty()) {
      EXPECT_EQ(r.out.find(" skipped\n"), std::string::npos) << r.out;
    } else {
      ASSERT_GE(r.out.size(), c.last.size());
      EXPECT_EQ(r.out.substr(r.out.size() - c.last.size()), c.last) << r.out;
    }
  }
}

TEST_F(Uninstall, AFailureAfterALongReportIsStillAFailure) {
  // Patterns that reach many hosts with long names: the remarks naming them
  // pass the bound of the removal pass's report that the user pass takes,
  // before the line about a host where a file cannot be removed. The result
  // is Failure, and says the report was cut.
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(240, static_cast<char>('a' + i));
  const int kHosts = 50, kLines = 30;
  for (int i = 0; i < kHosts; ++i)
    make_dirs(app("Deep" + std::to_string(i)) + deep + "/shake.app/Contents");
  std::string failing = installed("Failing");
  std::string header = failing + "/Contents/PlugIns/startup/ui/vazadara_vevez_UI.h";
  unlink(header.c_str());
  make_file(header + "/inside");
  std::string pattern = "/Applications/Deep*" + deep + "/shake.app";
  ASSERT_EQ(install_log_entry_fault(pattern), "");
  std::string log;
  for (int i = 0; i < kLines; ++i) log += pattern + "\n";
  log += "/Applications/Failing/shake.app\n";
  write_log(log);
  // The remarks alone pass the bound.
  size_t remark = std::string("Install log line 30, taken as a pattern, reached " + root +
                              "/Applications/Deep0" + deep + "/shake.app.\n")
                      .size();
  ASSERT_GT(remark * kHosts * kLines, size_t(1) << 20);
  RunResult r = run(kProgram, {}, "command ok\ncommand ok\n");
  EXPECT_EQ(r.status, 2) << r.err.substr(0, 2000);
  EXPECT_TRUE(exists(header + "/inside"));
  EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos);
  EXPECT_NE(r.err.find("window \"Failure\"\nui:   text 'fail' 1: The removal pass's report was "
                       "cut at 1048576 bytes: what it said after that (failures among it) is not "
                       "shown.\n"),
            std::string::npos)
      << r.err.substr(r.err.find("window \"") == std::string::npos ? 0 : r.err.find("window \""),
                      2000);
}

TEST_F(Uninstall, AnInstallRootThatCannotBeWalkedIsRefusedBeforeConfirm) {
  // A file where a folder on the root's way should be (as while a folder is
  // swapped): refused with its reason before anything is asked, so that no
  // removal pass starts without the root's identity.
  std::string h = installed("Shake4");
  write_log("/Applications/Shake4/shake.app\n");
  make_file(above + "/file");
  std::string bad = above + "/file/root";
  RunResult r = run(kProgram, {}, "alert 1\ncommand ok\ncommand ok\n",
                    {"VAZADARA_INSTALL_ROOT=" + bad});
  EXPECT_EQ(r.status, 1) << r.err;
  expect_untouched(h);
  EXPECT_NE(r.err.find("alert \"Vazadara Installer Error\": Can't use the install root " + bad +
                       ": a part of it is not a folder."),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("window \"Confirm\""), std::string::npos) << r.err;
}
