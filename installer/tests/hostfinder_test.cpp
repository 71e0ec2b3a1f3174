// hostfinder: its list, its directory window, and the program run on a fake
// install root with its answers scripted.
#include "installer/hostfinder/hostfinder.h"
#include "installer/tests/fixture.h"
#include "platform/bundle.h"
#include "runtime/testing/capture.h"
#include "runtime/testing/scratch.h"

using namespace installer_test;

namespace {

const std::string kProgram = HOSTFINDER_PATH;

std::string line(const std::string &path, const std::string &product) {
  return path + '\x01' + product + '\n';
}

class Hostfinder : public InstallRoot {
 protected:
  std::string host(const std::string &name) {
    std::string p = root + "/Applications/" + name + "/shake.app";
    make_dirs(p + "/Contents/MacOS");
    return p;
  }
};

// The list and its window report what they refuse through the installers'
// error function, which appends to the error file below the install root:
// so they run in a fake root of their own too.
class DirList : public InstallRoot {};
class DirDialog : public InstallRoot {};

}  // namespace

TEST_F(DirList, ChosenItemsInListOrder) {
  dir_list list;
  init_dir_list(&list);
  for (int i = 0; i < 40; ++i)  // more than a 32-bit mask could hold
    ASSERT_EQ(add_dir_to_list(("/a/" + std::to_string(i)).c_str(), i % 2 ? "?" : "Shake", &list), 1);
  EXPECT_EQ(get_n_dir_list_items(&list), 40);
  EXPECT_EQ(count_enabled_dir_list_items(&list), 40);
  for (int i = 0; i < 40; i += 3) disable_dir_list_item(i, &list);
  toggle_dir_list_item(34, &list);  // beyond the 32nd item, independent of item 1
  EXPECT_EQ(dir_list_item_enabled_p(1, &list), 1);
  EXPECT_EQ(dir_list_item_enabled_p(34, &list), 0);
  toggle_dir_list_item(34, &list);
  EXPECT_EQ(dir_list_item_enabled_p(34, &list), 1);
  EXPECT_EQ(count_enabled_dir_list_items(&list), 40 - 14);
  EXPECT_EQ(get_dir_list_enabled_item_n(0, &list), 1);
  EXPECT_EQ(get_dir_list_enabled_item_n(2, &list), 4);
  EXPECT_STREQ(get_dir_list_enabled_item(2, &list), "/a/4");
  EXPECT_STREQ(get_dir_list_enabled_product(0, &list), "?");
  EXPECT_EQ(get_dir_list_enabled_item_n(26, &list), -1);
  EXPECT_EQ(get_dir_list_enabled_item(26, &list), nullptr);
  EXPECT_EQ(get_dir_list_enabled_item_n(-1, &list), -1);
  // Indices outside the list change nothing.
  toggle_dir_list_item(40, &list);
  enable_dir_list_item(-1, &list);
  EXPECT_EQ(count_enabled_dir_list_items(&list), 26);
  EXPECT_EQ(get_dir_list_item(40, &list), nullptr);
  free_dir_list(&list);
  EXPECT_EQ(get_n_dir_list_items(&list), 0);
}

TEST_F(DirList, PathsThatCannotBeOneLineAreRefused) {
  dir_list list;
  init_dir_list(&list);
  const char *bad[] = {"/a\nb", "/a\x01" "b", ""};
  const int errors_before = global_error_count;  // the count is the process's
  vztest::capture_stderr();
  for (const char *p : bad) EXPECT_EQ(add_dir_to_list(p, "Shake", &list), 0) << p;
  std::string err = vztest::captured_stderr();
  EXPECT_NE(err.find("line break or a 0x01 byte"), std::string::npos);
  EXPECT_EQ(get_n_dir_list_items(&list), 0);
  EXPECT_EQ(global_error_count - errors_before, 3);
  EXPECT_EQ(read_text(root + kInstallerErrorFile), err);
}

TEST_F(DirDialog, EveryItemGetsABoxThatLeadsToIt) {
  dir_list list;
  init_dir_list(&list);
  for (int i = 0; i < 12; ++i) add_dir_to_list(("/h/" + std::to_string(i)).c_str(), "Shake", &list);
  disable_dir_list_item(11, &list);
  PlatformUiWindow *w = platform_ui_window_create("Install Dirs");
  PlatformUiControl *help = platform_ui_add_check_box(w, "", 0, 0, 0, 0);
  help->kind = PlatformUiControl::kStaticText;
  help->signature = platform_ui_code("idir");
  help->id = 2;
  dir_dialog_setup(w, &list);
  EXPECT_EQ(help->text, "To add a new location, find your shake application in the file chooser.");
  EXPECT_EQ(hostfinder_check_box_count(), 12);
  EXPECT_EQ(hostfinder_next_check_box_top(), 60 + 30 * 12);
  PlatformUiControl *box11 = platform_ui_find_control(w, platform_ui_code("dirs"), 11);
  ASSERT_NE(box11, nullptr);
  EXPECT_EQ(box11->text, "/h/11");
  EXPECT_EQ(box11->value, 0);
  EXPECT_EQ(box11->command, 111u);
  EXPECT_EQ(box11->top, 60 + 30 * 11);
  EXPECT_EQ(box11->left, 18);
  EXPECT_EQ(box11->bottom, box11->top + 28);
  EXPECT_EQ(box11->right, 520);
  // Box 11's command toggles item 11, past the first ten.
  ModalWindowContext ctx{w, &list};
  dialog_command_handler(111, &ctx);
  EXPECT_EQ(dir_list_item_enabled_p(11, &list), 1);
  dialog_command_handler(150, &ctx);  // no such box: nothing
  EXPECT_EQ(count_enabled_dir_list_items(&list), 12);
  // An added installation is a ticked box 30 units below the last one.
  platform_ui_set_script("choose /\n");
  vztest::capture_stderr();
  dialog_command_handler(platform_ui_code("addf"), &ctx);
  vztest::captured_stderr();
  platform_ui_reset();
  ASSERT_EQ(get_n_dir_list_items(&list), 13);
  EXPECT_STREQ(get_dir_list_enabled_product(12, &list), "?");
  PlatformUiControl *box12 = platform_ui_find_control(w, platform_ui_code("dirs"), 12);
  ASSERT_NE(box12, nullptr);
  EXPECT_EQ(box12->text, "/");
  EXPECT_EQ(box12->value, 1);
  EXPECT_EQ(box12->command, 112u);
  EXPECT_EQ(box12->top, box11->top + 30);
  dialog_command_handler(112, &ctx);
  EXPECT_EQ(dir_list_item_enabled_p(12, &list), 0);
  // Without its list the handler reports and goes on.
  ModalWindowContext bare{w, nullptr};
  vztest::capture_stderr();
  EXPECT_EQ(dialog_command_handler(100, &bare), 0);
  EXPECT_EQ(vztest::captured_stderr(), "handler: Can't get dir list, no data.\n");
  platform_ui_window_dispose(w);
}

TEST_F(DirDialog, ChooserShowsFoldersAndApplicationsOnly) {
  std::string d = vztest::temp_folder("hf-filter-");  // scratch files of this test only
  ASSERT_FALSE(d.empty());
  make_dirs(d + "/folder");
  make_file(d + "/plain.txt");
  make_file(d + "/tool");
  chmod((d + "/tool").c_str(), 0755);
  EXPECT_TRUE(myFilterProc(d + "/folder", nullptr));
  EXPECT_TRUE(myFilterProc(d + "/tool", nullptr));
  EXPECT_FALSE(myFilterProc(d + "/plain.txt", nullptr));
  unlink((d + "/plain.txt").c_str());
  unlink((d + "/tool").c_str());
  rmdir((d + "/folder").c_str());
  rmdir(d.c_str());
}

TEST_F(Hostfinder, TwoInstallationsAcceptedGiveTwoLines) {
  std::string a = host("Shake4"), b = host("Shake5");
  host("Other");  // not a "Shake*" folder
  RunResult r = run(kProgram, {}, "command ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake") + line(b, "Shake"));
  EXPECT_FALSE(exists(root + "/tmp/vazadara-install-errs.txt"));
}

TEST_F(Hostfinder, ConfirmingQuitExitsOneWithNoOutput) {
  host("Shake4");
  std::string out = root + "/out.txt";
  RunResult r = run(kProgram, {"-o", out}, "command not!\ncommand ok\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(out));
}

TEST_F(Hostfinder, DecliningQuitReturnsWithTheTicksKept) {
  std::string a = host("Shake4"), b = host("Shake5");
  std::string out = root + "/out.txt";
  RunResult r = run(kProgram, {"-o", out}, "check 0\ncommand not!\ncommand not!\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(out), line(b, "Shake"));
  // The second showing still has box 0 unticked.
  EXPECT_NE(r.err.rfind("check 0 [ ] " + a), r.err.find("check 0 [ ] " + a));
}

TEST_F(Hostfinder, UntickAndTickAgain) {
  std::string a = host("Shake4"), b = host("Shake5"), c = host("Shake6");
  RunResult r = run(kProgram, {}, "check 1\ncheck 2\ncheck 2\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake") + line(c, "Shake"));
}

TEST_F(Hostfinder, UnwritableOutputExitsTwo) {
  host("Shake4");
  make_dirs(root + "/dir");
  struct Case {
    std::string out;
  } cases[] = {{root + "/no/such/folder/out"}, {root + "/dir"}, {"/dev/full"}};
  for (const Case &c : cases) {
    RunResult r = run(kProgram, {"-o", c.out}, "command ok\n");
    EXPECT_EQ(r.status, 2) << c.out;
    EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
  }
}

TEST_F(Hostfinder, EnvironmentWinsOverTheOption) {
  std::string a = host("Shake4");
  std::string from_option = root + "/o.txt", from_env = root + "/e.txt";
  RunResult r = run(kProgram, {"-o", from_option}, "command ok\n",
                    {"CHOOSE_DIR_OUTFILE=" + from_env});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_text(from_env), line(a, "Shake"));
  EXPECT_FALSE(exists(from_option));
  for (const char *to_stdout : {"", "-"}) {
    r = run(kProgram, {"-o", from_option}, "command ok\n",
            {std::string("CHOOSE_DIR_OUTFILE=") + to_stdout});
    EXPECT_EQ(r.out, line(a, "Shake"));
    EXPECT_FALSE(exists(from_option));
  }
}

TEST_F(Hostfinder, UsageGoesToStandardErrorAndParsingGoesOn) {
  std::string a = host("Shake4");
  std::string out = root + "/out.txt";
  RunResult r = run(kProgram, {"-x", "-psn_0_1234", "-v", "-o", out}, "command ok\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: hostfinder [-o outfile] [-v]\n"), std::string::npos);
  EXPECT_EQ(read_text(out), line(a, "Shake"));
}

TEST_F(Hostfinder, AddedInstallationIsTickedBelowAndWrittenWithQuestionMark) {
  std::string a = host("Shake4");
  std::string extra = root + "/Elsewhere/shake.app";
  make_dirs(extra);
  make_file(root + "/plain.txt");
  std::string bad = root + "/Bad\x01name";
  make_dirs(bad);
  RunResult r = run(kProgram, {},
                    "command addf\nchoose " + root + "/plain.txt\n"  // hidden by the filter
                    "command addf\nchoose\n"                         // cancelled
                    "command addf\nchoose " + bad + "\n"             // cannot be one line
                    "command addf\nchoose " + extra + "\n"
                    "command ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake") + line(extra, "?"));
  EXPECT_NE(r.err.find("line break or a 0x01 byte"), std::string::npos);
  EXPECT_NE(r.err.find("the chooser does not offer " + root + "/plain.txt"), std::string::npos);
}

TEST_F(Hostfinder, NoInstallationFound) {
  // Answered OK, the directory window has no boxes and accepting writes nothing.
  RunResult r = run(kProgram, {}, "alert 1\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No Shake installation dirs found.  If you want to find the Shake plugin "
                       "directory manually, click Continue and then on the next screen click Add "
                       "Another Directory.  Otherwise, please quit this installer now,install "
                       "Shake, and then reinstall Vazadara.  \n"),
            std::string::npos);
  EXPECT_EQ(r.err.find("check 0"), std::string::npos);
  // Answered Quit, the quit window comes next.
  r = run(kProgram, {}, "alert 2\ncommand ok\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("window \"Install Dirs\""), std::string::npos);
}

TEST_F(Hostfinder, NobodyToAnswerEndsWithQuit) {
  host("Shake4");
  RunResult r = run(kProgram, {}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(Hostfinder, NoScriptAndNoTerminalDeclinesEverything) {
  host("Shake4");
  std::string out = root + "/out.txt";
  RunResult r = run(kProgram, {"-o", out}, "", {}, true);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(exists(out));
  r = run(kProgram, {"-o", out}, "", {}, true);  // no installation: the alert is declined too
  EXPECT_EQ(r.status, 1);
}

TEST_F(Hostfinder, AtMostSixFound) {
  for (int i = 0; i < 8; ++i) host("Shake" + std::to_string(i));
  RunResult r = run(kProgram, {}, "command ok\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
}

TEST_F(Hostfinder, NamesThatCannotBeOneLineTakeNoPlaceAmongTheSix) {
  // They sort first; seven of them must not push the real ones out.
  for (int i = 0; i < 7; ++i) host("Shake\n" + std::to_string(i));
  host("Shake\x01" "1");
  std::string a = host("Shake4"), b = host("Shake5");
  RunResult r = run(kProgram, {}, "command ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake") + line(b, "Shake"));
  EXPECT_NE(r.err.find("line break or a 0x01 byte"), std::string::npos);
}

TEST_F(Hostfinder, OutputIsARegularFileOnly) {
  std::string a = host("Shake4");
  // A link at the output's name: neither followed nor its target truncated.
  std::string target = root + "/target.txt";
  write_text(target, "keep");
  std::string link = root + "/link.txt";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // A pipe nobody reads, and one somebody reads: neither is written.
  std::string fifo = root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &out : {link, fifo, std::string("/dev/null")}) {
    RunResult r = run(kProgram, {"-o", out}, "command ok\n");
    EXPECT_EQ(r.status, 2) << out << "\n" << r.err;
    EXPECT_NE(r.err.find("Can't open out file " + out), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_text(target), "keep");
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunResult r = run(kProgram, {"-o", fifo}, "command ok\n");
  EXPECT_EQ(r.status, 2) << r.err;
  char buf[16];
  EXPECT_LE(read(reader, buf, sizeof buf), 0);
  close(reader);
  // A regular file is written over, and standard output still serves.
  std::string file = root + "/out.txt";
  write_text(file, std::string(500, 'o'));
  r = run(kProgram, {"-o", file}, "command ok\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_text(file), line(a, "Shake"));
  r = run(kProgram, {"-o", "-"}, "command ok\n");
  EXPECT_EQ(r.out, line(a, "Shake"));
}

TEST_F(Hostfinder, BrokenResourcesEndWithStatusOne) {
  host("Shake4");
  struct Case {
    std::string nib, message;
  } cases[] = {
      {"", "set_menu_bar: Can't open nib dialogs"},
      {"menubar Main Menu\nwindow Install Dirs\nbutton 'ok  ' OK\n",
       "Can't create window Quit from our bundle nib"},
      {"menubar Main Menu\n", "Can't create window Install Dirs from our bundle nib"},
  };
  for (const Case &c : cases) {
    std::string exe = copy_program(kProgram, "dialogs", c.nib);
    RunResult r = run(exe, {}, "alert 1\ncommand ok\ncommand ok\n");
    EXPECT_EQ(r.status, 1) << c.nib;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't find my resources.  Installation must be corrupt."), std::string::npos);
    unlink((root + "/Broken.app/Contents/Resources/dialogs.nib").c_str());
  }
}

TEST_F(Hostfinder, OutputPlantsAreRefusedWithStatusTwo) {
  // A new file is made; anything already at the name is written only when
  // it is a regular file of the user's own with one link, and the name's
  // folders are reached through no link another user could have put there.
  // Another user's folder above the root refuses the root itself.
  bool skipped = false;
  for (const PlantCase &p : kPlants) {
    if (!p.written_too) continue;
    SCOPED_TRACE(p.what);
    new_root();
    host("Shake4");
    std::string out = root + "/tmp/d/keep.txt";
    make_dirs(root + "/tmp/d");
    ASSERT_EQ(chmod((root + "/tmp").c_str(), 01777), 0);  // shared, as /tmp is
    make_victim();
    int planted = put_plant(p.plant, out, kPlantedText);
    if (planted == 77) {
      skipped = true;
      continue;
    }
    ASSERT_EQ(planted, 0);
    RunResult r = run(kProgram, {}, "alert 1\ncommand ok\n", {"CHOOSE_DIR_OUTFILE=" + out});
    expect_victim_kept();
    if (p.plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(read_text(out), kPlantedText);
    }
    if (p.plant == Plant::kFolderAboveRoot) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("Can't use the install root " + root + ": the folder " + above +
                           " above it is owned by another user (uid 65534)."),
                std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Can't open out file " + out), std::string::npos) << r.err;
    if (p.plant == Plant::kLinkedFolder) {
      EXPECT_NE(r.err.find(": the link " + root + "/tmp/d on its way is owned by another user "
                           "(uid 65534)"),
                std::string::npos) << r.err;
    }
  }
  // A file of the user's own with one link is written over.
  new_root();
  std::string a = host("Shake4");
  std::string out = root + "/out.txt";
  write_text(out, "old");
  RunResult r = run(kProgram, {"-o", out}, "command ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(out), line(a, "Shake"));
  if (skipped) GTEST_SKIP() << "cannot switch to another user (uid 65534) for its file";
}

TEST_F(Hostfinder, HostsReachedThroughALinkAreSkippedAsUninstallSkipsThem) {
  // A link among the folders (another user's) to a host elsewhere, and a
  // host whose application is a link: neither is offered, nor taken when
  // added, for uninstall would never reach them.
  std::string a = host("Shake4");
  std::string elsewhere = root + "/elsewhere/Shake9";
  make_dirs(elsewhere + "/shake.app/Contents/MacOS");
  std::string linked = root + "/Applications/ShakeLink";
  ASSERT_EQ(symlink(elsewhere.c_str(), linked.c_str()), 0);
  if (geteuid() == 0) lchown(linked.c_str(), 65534, 65534);
  make_dirs(root + "/Applications/Shake5");
  std::string app_link = root + "/Applications/Shake5/shake.app";
  ASSERT_EQ(symlink((elsewhere + "/shake.app").c_str(), app_link.c_str()), 0);
  RunResult r = run(kProgram, {},
                    "command addf\nchoose " + linked + "/shake.app\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake"));
  for (const std::string &skipped : {linked + "/shake.app", app_link})
    EXPECT_NE(r.err.find("Skipped " + skipped + ": it is a link, which is not followed.\n"),
              std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Can't use " + linked + "/shake.app: it is a link, which is not followed."),
            std::string::npos) << r.err;
}

TEST_F(Hostfinder, ControlCharactersInFolderNamesAreEscapedOnScreen) {
  // The names that would move the terminal's cursor or rewrite a line: the
  // boxes show them escaped, the output keeps the paths as they are.
  std::vector<std::string> hosts;
  for (const PlantedName &n : kPlantedNames)
    if (!*n.as_pattern) hosts.push_back(host(n.name));
  std::string out = root + "/out.txt";
  RunResult r = run(kProgram, {"-o", out}, "command ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string written = read_text(out);
  for (const std::string &h : hosts) EXPECT_NE(written.find(line(h, "Shake")), std::string::npos);
  for (const PlantedName &n : kPlantedNames) {
    if (*n.as_pattern) continue;
    std::string box = "] " + root + "/Applications/" + n.shown + "/shake.app\n";
    EXPECT_NE(r.err.find(box), std::string::npos) << n.shown << "\n" << r.err;
  }
  for (const char *raw : {"\x1b", "\r", "\xc2\x9b", "\x7f"})
    EXPECT_EQ(r.err.find(raw), std::string::npos) << installer_shown(raw);
}

TEST_F(Hostfinder, AnotherUsersInstallRootIsRefusedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: another user's root is not refused";
  host("Shake4");
  std::string out = root + "/out.txt";
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  RunResult r = run(kProgram, {"-o", out}, "alert 1\ncommand ok\n");
  ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(exists(out));
  EXPECT_NE(r.err.find("Can't use the install root " + root +
                       ": it is owned by another user (uid 65534)."),
            std::string::npos) << r.err;
}

TEST_F(Hostfinder, TheAnswerScriptIsReadWithinItsBound) {
  std::string a = host("Shake4");
  std::string out = root + "/out.txt";
  // An answer beyond the first MiB is not taken: everything is declined.
  std::string script = root + "/big-answers.txt";
  write_text(script, std::string(kMaxAnswerScriptBytes, '\n') + "command ok\n");
  RunResult r = run(kProgram, {"-o", out}, "", {"VAZADARA_UI_SCRIPT=" + script});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(exists(out));
  EXPECT_NE(r.err.find("what follows its first 1048576 bytes is ignored"), std::string::npos)
      << r.err.substr(0, 2000);
  // Within the bound it is taken.
  write_text(script, std::string(kMaxAnswerScriptBytes - 11, '\n') + "command ok\n");
  r = run(kProgram, {"-o", out}, "", {"VAZADARA_UI_SCRIPT=" + script});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(read_text(out), line(a, "Shake"));
  unlink(out.c_str());
  // A folder is no script: refused with a word, and everything declined.
  r = run(kProgram, {"-o", out}, "", {"VAZADARA_UI_SCRIPT=" + root + "/Applications"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(exists(out));
  EXPECT_NE(
      r.err.find("ui: can't read the answer script " + root + "/Applications: it is a folder\n"),
      std::string::npos) << r.err;
  // A pipe without end: read up to the bound, and the run still ends.
  std::string fifo = root + "/endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t writer = fork();
  if (writer == 0) {
    alarm(60);
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    static const char zeros[65536] = {};
    while (fd >= 0 && write(fd, zeros, sizeof zeros) > 0) {
    }
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  r = run(kProgram, {"-o", out}, "", {"VAZADARA_UI_SCRIPT=" + fifo});
  kill(writer, SIGKILL);  // ended already when the program closed the pipe
  int status = 0;
  while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  EXPECT_FALSE(exists(out));
  EXPECT_NE(r.err.find("what follows its first 1048576 bytes is ignored"), std::string::npos);
}

TEST_F(Hostfinder, AnExistingOutputIsWrittenOnlyWhenNoOtherUserMayRewriteIt) {
  // What stands at the output's name already: written over only when it is
  // the user's own regular file with one link that neither group nor others
  // may write; else left as it was, with status 2 and the reason.
  struct Case {
    const char *what;
    mode_t mode;       // the file's mode
    bool second_name;  // a hard link elsewhere
    bool others;       // the file is another user's (uid 65534)
    const char *why;   // "" when it is written
  } cases[] = {
      // what                         mode   second others  why
      {"own file, one link",          0644, false, false, ""},
      {"own file only its owner reads", 0600, false, false, ""},
      {"group may write",             0664, false, false, "other users may write it"},
      {"others may write",            0646, false, false, "other users may write it"},
      {"all may write",               0666, false, false, "other users may write it"},
      {"two links",                   0644, true,  false, "it has more than one link"},
      {"another user's",              0644, false, true,  "it is owned by another user (uid 65534)"},
  };
  std::string a = host("Shake4");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.others && geteuid() != 0) continue;  // cannot give a file away
    std::string out = root + "/out.txt";
    unlink(out.c_str());
    unlink((root + "/second.txt").c_str());
    write_text(out, "earlier list\n");
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    if (c.second_name) {
      ASSERT_EQ(link(out.c_str(), (root + "/second.txt").c_str()), 0);
    }
    if (c.others) {
      ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    RunResult r = run(kProgram, {"-o", out}, "command ok\n");
    if (!*c.why) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_text(out), line(a, "Shake"));
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(read_text(out), "earlier list\n");
    EXPECT_NE(r.err.find("Can't open out file " + out + ": " + c.why + "\n"), std::string::npos)
        << r.err;
  }
  // A file it makes is one that only the user may write, whatever the mask.
  std::string made = root + "/made.txt";
  {
    vztest::ScopedUmask mask(0);
    RunResult r = run(kProgram, {"-o", made}, "command ok\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read_text(made), line(a, "Shake"));
}

TEST_F(Hostfinder, AnOutputInAFolderAnotherUserMayChangeIsRefused) {
  // Whoever may write or replace a folder on the output's way may put
  // another list at its name after it is written. A folder shared as /tmp
  // is (sticky) leaves each file to its owner.
  struct Case {
    const char *folder;  // below the root, made for the case
    mode_t mode;
    bool others;         // the folder is another user's (uid 65534)
    const char *why;     // "" when the list is written
  } cases[] = {
      {"share/out", 0777, false, "other users may write its folder {root}/share/out"},
      {"share/out", 0775, false, "other users may write its folder {root}/share/out"},
      {"share/out", 0755, true, "its folder {root}/share/out is owned by another user (uid 65534)"},
      {"share/out", 01777, false, ""},
      {"share/out", 0755, false, ""},
  };
  std::string a = host("Shake4");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder << " " << std::oct << c.mode << " " << c.others);
    if (c.others && geteuid() != 0) continue;
    std::string folder = root + "/" + c.folder;
    make_dirs(folder);
    std::string out = folder + "/hosts.txt";
    unlink(out.c_str());
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.others ? 65534 : geteuid(), c.others ? 65534 : getegid()),
              0);
    RunResult r = run(kProgram, {"-o", out}, "command ok\n");
    ASSERT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
    if (!*c.why) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_text(out), line(a, "Shake"));
      continue;
    }
    std::string why = c.why;
    why.replace(why.find("{root}"), 6, root);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_NE(r.err.find("Can't open out file " + out + ": " + why + "\n"), std::string::npos)
        << r.err;
  }
  // A folder above it counts as well.
  std::string out = root + "/share/out/hosts.txt";
  ASSERT_EQ(chmod((root + "/share").c_str(), 0777), 0);
  RunResult r = run(kProgram, {"-o", out}, "command ok\n");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Can't open out file " + out + ": other users may write the folder " +
                       root + "/share above it\n"),
            std::string::npos) << r.err;
  ASSERT_EQ(chmod((root + "/share").c_str(), 0755), 0);
}

TEST_F(Hostfinder, ARefusedOutputsOwnFolderIsNamedAsItsFolder) {
  // A relative output in a working folder others may write, or a name
  // whose folder ends in ".": the folder refused is the output's own.
  std::string share = root + "/share";
  make_dirs(share);
  ASSERT_EQ(chmod(share.c_str(), 0777), 0);
  char *real = realpath(share.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string shown = real;
  free(real);
  dir_list list;
  init_dir_list(&list);
  ASSERT_EQ(add_dir_to_list("/h/Shake4/shake.app", "Shake", &list), 1);
  struct Case {
    std::string cwd, name;
  } cases[] = {
      {share, "hosts.txt"},
      {share, "./hosts.txt"},
      {root, "share/./hosts.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    vztest::capture_stderr();
    {
      vztest::ScopedCwd cwd(c.cwd);
      status = write_dir_list(c.name.c_str(), &list);
    }
    std::string err = vztest::captured_stderr();
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("Can't open out file " + c.name + ": other users may write its folder " +
                       shown + "\n"),
              std::string::npos) << err;
    EXPECT_FALSE(exists(share + "/hosts.txt"));
  }
  free_dir_list(&list);
}

TEST_F(Hostfinder, ARefusedFolderIsNamedForWhatItIsToTheOutput) {
  // "share" may be written by all; each name reaches it in another way: as
  // a folder above the output's, as the output's own folder after a step
  // down and back, or as a folder only passed through.
  std::string share = root + "/share";
  make_dirs(share + "/sub");
  make_dirs(share + "/out");
  ASSERT_EQ(chmod(share.c_str(), 0777), 0);
  char *real = realpath(share.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string shown = real;
  free(real);
  dir_list list;
  init_dir_list(&list);
  ASSERT_EQ(add_dir_to_list("/h/Shake4/shake.app", "Shake", &list), 1);
  struct Case {
    std::string name, folder;
  } cases[] = {
      {"share/out/hosts.txt", "the folder " + shown + " above it"},
      {"share/sub/../hosts.txt", "its folder " + shown},
      {"share/../hosts.txt", "the folder " + shown + " it passes through"},
      {"share/sub/../../hosts.txt", "the folder " + shown + " it passes through"},
      {"share/./out/../hosts.txt", "its folder " + shown},
      {"share/none/hosts.txt", "the folder " + shown + " above it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    vztest::capture_stderr();
    {
      vztest::ScopedCwd cwd(root);
      status = write_dir_list(c.name.c_str(), &list);
    }
    std::string err = vztest::captured_stderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "Can't open out file " + c.name + ": other users may write " + c.folder + "\n");
  }
  EXPECT_FALSE(exists(share + "/hosts.txt"));
  EXPECT_FALSE(exists(root + "/hosts.txt"));
  free_dir_list(&list);
}

TEST_F(Hostfinder, NoWindowComesFromABundleAnotherUserMayChange) {
  // A copy of hostfinder whose resources another user may write, with that
  // user's nib in them: its "Cancel" would send 'ok  ' and the list would
  // be written. And one whose nib is a link, and one whose program folder
  // all may write.
  std::string a = host("Shake4");
  const std::string planted =
      "menubar Main Menu\n"
      "window Install Dirs\n"
      "text 'idir' 1 PLANTED Nothing will be installed.\n"
      "button 'ok  ' Cancel\n"
      "window Quit\n"
      "text 'quit' 1 PLANTED\n"
      "button 'ok  ' Go Back\n";
  enum Kind { kResourcesOpenToAll, kNibIsALink, kProgramFolderOpenToAll };
  struct Case {
    Kind kind;
    const char *what;
    std::string why;  // {b} is the bundle
  } cases[] = {
      {kResourcesOpenToAll, "resources open to all",
       "Can't use my bundle {b}: other users may write the folder {b}/Contents/Resources."},
      {kNibIsALink, "a nib that is a link",
       "Can't use my bundle {b}: the file {b}/Contents/Resources/dialogs.nib is a link, which is "
       "not followed."},
      {kProgramFolderOpenToAll, "the program's folder open to all",
       "Can't use my program file {b}/Contents/MacOS/hostfinder: other users may write its folder "
       "{b}/Contents/MacOS."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bundle = root + "/Hostfinder.app";
    std::string exe = copy_program(kProgram, "dialogs", "", "Hostfinder.app");
    std::string nib = bundle + "/Contents/Resources/dialogs.nib";
    unlink(nib.c_str());
    if (c.kind == kNibIsALink) {
      write_text(root + "/planted.nib", planted);
      ASSERT_EQ(symlink((root + "/planted.nib").c_str(), nib.c_str()), 0);
    } else {
      write_text(nib, planted);
    }
    if (c.kind == kResourcesOpenToAll) {
      ASSERT_EQ(chmod((bundle + "/Contents/Resources").c_str(), 0777), 0);
    }
    if (c.kind == kProgramFolderOpenToAll) {
      ASSERT_EQ(chmod((bundle + "/Contents/MacOS").c_str(), 0777), 0);
    }
    std::string why = c.why;
    for (size_t at; (at = why.find("{b}")) != std::string::npos;) why.replace(at, 3, bundle);
    std::string out = root + "/hosts.txt";
    RunResult r = run(exe, {"-o", out}, "alert 1\ncommand ok\ncommand ok\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("alert \"Vazadara Installer Error\": " + why), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PLANTED"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("window \""), std::string::npos) << r.err;
    chmod((bundle + "/Contents/Resources").c_str(), 0755);
    chmod((bundle + "/Contents/MacOS").c_str(), 0755);
    unlink(nib.c_str());
  }
}

TEST_F(Hostfinder, RootsEarlierErrorFileLinkedAsTheOutputIsLeftAsItWas) {
  // Root's earlier run left its error file (mode 0666). Another user (uid
  // 65534) links it into a shared folder at the name root gives as the
  // output. The start-up removes the error file's own name, so the output
  // is root's, with one link: but all may write it, and the list written
  // there would be that user's to rewrite.
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: the earlier file would be the user's own";
  host("Shake4");
  std::string errfile = root + "/tmp/vazadara-install-errs.txt";
  std::string share = root + "/tmp/share";
  make_dirs(share);
  ASSERT_EQ(chmod((root + "/tmp").c_str(), 01777), 0);
  ASSERT_EQ(chmod(share.c_str(), 01777), 0);
  make_file(errfile, "an earlier report\n");
  ASSERT_EQ(chmod(errfile.c_str(), 0666), 0);
  int tmp_fd = open((root + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int share_fd = open(share.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(tmp_fd, 0);
  ASSERT_GE(share_fd, 0);
  int planted = as_other_user(tmp_fd, [&](int fd) {
    return linkat(fd, "vazadara-install-errs.txt", share_fd, "hosts.txt", 0) == 0;
  });
  close(tmp_fd);
  close(share_fd);
  if (planted == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
  ASSERT_EQ(planted, 0);
  std::string out = share + "/hosts.txt";
  RunResult r = run(kProgram, {}, "command ok\n", {"CHOOSE_DIR_OUTFILE=" + out});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(read_text(out), "an earlier report\n");
  EXPECT_NE(r.err.find("Can't open out file " + out + ": other users may write it\n"),
            std::string::npos) << r.err;
}

TEST_F(Hostfinder, HostsWithALinkOnThePlugInsWayInsideAreSkipped) {
  // uninstall walks into a host without following a link, down to the
  // folders the plug-in lies in: a host where a folder on that way is a
  // link (another user's), or no folder, is neither offered nor taken when
  // added. A folder not made yet is no fault.
  std::string a = host("Shake4");
  std::string elsewhere = root + "/elsewhere";
  make_dirs(elsewhere + "/PlugIns/startup/ui");
  make_dirs(elsewhere + "/icons");
  struct Case {
    const char *name;
    const char *link;    // the folder inside the host made a link ("" for none)
    const char *target;  // what it leads to
    const char *file;    // a file in place of a folder ("" for none)
  } cases[] = {
      {"Shake5", "Contents/PlugIns", "PlugIns", ""},
      {"Shake6", "Contents/PlugIns/startup/ui", "PlugIns/startup/ui", ""},
      {"Shake7", "Contents/Resources/icons", "icons", ""},
      {"Shake8", "", "", "Contents/PlugIns/startup"},
  };
  for (const Case &c : cases) {
    std::string h = host(c.name);
    if (*c.link) {
      std::string at = h + "/" + c.link;
      make_dirs(at.substr(0, at.rfind('/')));
      ASSERT_EQ(symlink((elsewhere + "/" + c.target).c_str(), at.c_str()), 0);
      if (geteuid() == 0) lchown(at.c_str(), 65534, 65534);
    } else {
      make_file(h + "/" + c.file);
    }
  }
  std::string bare = root + "/Applications/Shake9/shake.app";  // nothing inside yet
  make_dirs(bare);
  RunResult r = run(kProgram, {}, "command addf\nchoose " + root +
                    "/Applications/Shake5/shake.app\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake") + line(bare, "Shake"));
  for (const Case &c : cases) {
    std::string h = root + "/Applications/" + c.name + "/shake.app";
    std::string why = *c.link ? "its folder " + h + "/" + c.link + " is a link, which is not followed"
                              : "its " + h + "/" + c.file + " is not a folder";
    EXPECT_NE(r.err.find("Skipped " + h + ": " + why + ".\n"), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("Can't use " + root + "/Applications/Shake5/shake.app: its folder " + root +
                       "/Applications/Shake5/shake.app/Contents/PlugIns is a link, which is not "
                       "followed."),
            std::string::npos) << r.err;
}

TEST_F(Hostfinder, HostsInAFolderAnotherUserMayChangeAreSkipped) {
  // uninstall deletes only in folders that no other user may write or
  // replace, from the install root down to the host and on to the plug-in's
  // folders: a host with such a folder on that way is neither offered nor
  // taken when added. Each case below Applications is its own host's.
  struct Case {
    const char *name;    // the host "Applications/<name>/shake.app"
    const char *folder;  // below the root, made for the case
    mode_t mode;
    bool others;         // the folder is another user's (uid 65534)
    const char *why;     // {host} is the host's path, {root} the root's
  } cases[] = {
      {"Shake5", "Applications/Shake5/shake.app", 0777, false, "other users may write it"},
      {"Shake6", "Applications/Shake6", 0775, false,
       "other users may write its folder {root}/Applications/Shake6"},
      {"Shake7", "Applications/Shake7/shake.app/Contents/PlugIns/startup", 0777, false,
       "other users may write its folder {host}/Contents/PlugIns/startup"},
      {"Shake8", "Applications/Shake8/shake.app/Contents/Resources/icons", 0755, true,
       "its folder {host}/Contents/Resources/icons is owned by another user (uid 65534)"},
  };
  std::string a = host("Shake4");
  auto expand = [&](std::string text, const std::string &h) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
    for (size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, h);
    return text;
  };
  std::vector<const Case *> made;
  for (const Case &c : cases) {
    if (c.others && geteuid() != 0) continue;  // cannot give a folder away
    host(c.name);
    std::string folder = root + "/" + c.folder;
    make_dirs(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    // Another group, as a shared folder would have; group write is what counts.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(folder.c_str(), c.others ? 65534 : 0, 65534), 0);
    }
    made.push_back(&c);
  }
  std::string added = root + "/Applications/Shake5/shake.app";
  RunResult r = run(kProgram, {}, "command addf\nchoose " + added + "\ncommand ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, line(a, "Shake"));
  for (const Case *c : made) {
    std::string h = root + "/Applications/" + c->name + "/shake.app";
    EXPECT_NE(r.err.find("Skipped " + h + ": " + expand(c->why, h) + ".\n"), std::string::npos)
        << c->name << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("Can't use " + added + ": other users may write it."), std::string::npos)
      << r.err;
  // A folder above every host counts for each, found or added.
  std::string apps = root + "/Applications";
  ASSERT_EQ(chmod(apps.c_str(), 0775), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(apps.c_str(), 0, 65534), 0);
  }
  r = run(kProgram, {}, "alert 1\ncommand addf\nchoose " + a + "\ncommand ok\n");
  ASSERT_EQ(chmod(apps.c_str(), 0755), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string why = ": other users may write its folder " + apps;
  EXPECT_NE(r.err.find("Skipped " + a + why + ".\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Can't use " + a + why + "."), std::string::npos) << r.err;
}

TEST_F(Hostfinder, AnInstallRootThatCannotBeWalkedIsRefusedWithItsReason) {
  // A file where a folder on the root's way should be (as while a folder is
  // swapped), or no root at all: refused before anything is asked.
  host("Shake4");
  make_file(above + "/file");
  struct Case {
    std::string root, why;
  } cases[] = {
      {above + "/file/root", "a part of it is not a folder"},
      {above + "/gone/root", "No such file or directory"},
  };
  std::string out = root + "/out.txt";
  for (const Case &c : cases) {
    RunResult r = run(kProgram, {"-o", out}, "alert 1\ncommand ok\n",
                      {"VAZADARA_INSTALL_ROOT=" + c.root});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_NE(r.err.find("Can't use the install root " + c.root + ": " + c.why + "."),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("window \"Install Dirs\""), std::string::npos) << r.err;
  }
}
