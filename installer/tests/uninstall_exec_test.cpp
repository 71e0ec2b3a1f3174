// uninstall: what runs as the removal pass, and what the user pass makes of
// the pass it ran: the program that started, never another put at its name;
// Success only from a pass that said it finished; its records escaped and
// bounded on this side too.
#include <sys/stat.h>

#include "installer/tests/uninstall_fixture.h"
#include "platform/bundle.h"
#include "platform/installer_ui.h"

using namespace installer_test;

namespace {

// What the user pass made of a stand-in for its removal pass.
struct PassResult {
  int status = -1;      // the child's: 0 when it got as far as the result window
  std::string trace;    // what the windows showed, and what was reported
  std::string errfile;  // the error file
};

class UninstallPass : public Uninstall {
 protected:
  // Runs the user pass's steps, in a child process of this program, on a
  // stand-in removal pass that prints `output` and then runs `ending` (a
  // shell command: "exit 0"), up to its result window.
  PassResult run_with_stand_in(const std::string &output, const std::string &ending) {
    std::string data = above + "/pass-output", stand_in = root + "/stand-in";
    write_text(data, output);
    write_text(stand_in, "#!/bin/sh\ncat '" + data + "'\n" + ending + "\n");
    chmod(stand_in.c_str(), 0755);
    std::string trace = above + "/trace.txt";
    std::string bundle = kProgram.substr(0, kProgram.rfind("/Contents/MacOS/"));
    PassResult r;
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      int t = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (t < 0 || dup2(t, STDERR_FILENO) < 0) _exit(2);
      setenv("VAZADARA_AUTH", "same-user", 1);
      unsetenv("VAZADARA_UI_SCRIPT");
      platform_bundle_set_dir(bundle);
      platform_ui_set_script("command ok\n");
      installer_remove_error_file();
      installer_clear_reports();
      if (!installer_root_usable()) _exit(3);
      if (get_rights(stand_in.c_str()) != 0) _exit(4);
      do_exec_single_arg(stand_in.c_str(), "-r");
      show_final_dialog(nullptr, nullptr);
      _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.trace = read_text(trace);
    r.errfile = read_text(errfile());
    return r;
  }
};

std::string rec(char kind, const std::string &text) { return kind + text + '\0'; }
const std::string kFinished = rec('F', "5 removed, 0 failed, 0 skipped\n");

}  // namespace

TEST_F(UninstallPass, SuccessOnlyFromAPassThatSaidItFinished) {
  const std::string kRaw = "Can't remove /A\x1b[2K\r\a\xc2\x9b\n";
  struct Case {
    const char *what;
    std::string output;
    const char *ending;
    bool success;
    std::string shown;  // in the result window and the error file
  } cases[] = {
      {"it finished", kFinished, "exit 0", true, kSuccess},
      {"status 0, nothing said", "", "exit 0", false,
       "The removal pass ended without saying that it finished: what it removed is not known.\n"},
      {"a remark after its finish", kFinished + rec('I', "a remark\n"), "exit 0", false,
       "The removal pass ended without saying that it finished"},
      {"a finish that counts failures, status 0", rec('F', "4 removed, 1 failed, 0 skipped\n"), "exit 0", false,
       "The removal pass said that 1 failed and 0 were skipped, and ended with status 0 without "
       "saying what.\n"},
      {"an error, status 0", rec('E', "Can't remove /A: Is a directory\n") + kFinished, "exit 0", false,
       "Can't remove /A: Is a directory\n"},
      {"a negative count", rec('F', "5 removed, -1 failed, 1 skipped\n"), "exit 0", false,
       "The removal pass ended without saying that it finished"},
      {"a count with a sign", rec('F', "5 removed, +0 failed, 0 skipped\n"), "exit 0", false,
       "The removal pass ended without saying that it finished"},
      {"a count with a leading zero", rec('F', "5 removed, 00 failed, 0 skipped\n"), "exit 0",
       false, "The removal pass ended without saying that it finished"},
      {"a count beyond range", rec('F', "5 removed, 4294967296 failed, 0 skipped\n"), "exit 0",
       false, "The removal pass ended without saying that it finished"},
      {"counts that overflow their sum", rec('F', "5 removed, 2147483647 failed, 1 skipped\n"),
       "exit 0", false, "The removal pass said that 2147483647 failed and 1 were skipped"},
      {"killed", "", "kill -9 $$", false, "Unexpected status 0x9 from installer tool"},
      {"raw control bytes", rec('E', kRaw) + rec('F', "4 removed, 1 failed, 0 skipped\n"), "exit 2", false,
       "Can't remove /A\\x1b[2K\\r\\x07\\u009b\n"},
      {"a record of 1.6 MB", rec('E', std::string(1600000, 'x') + "\n") + kFinished, "exit 2", false,
       "xxxxxxxx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    new_root();
    PassResult r = run_with_stand_in(c.output, c.ending);
    ASSERT_EQ(r.status, 0) << r.trace.substr(0, 2000);
    EXPECT_EQ(r.trace.find(c.success ? "window \"Failure\"" : "window \"Success\""),
              std::string::npos) << r.trace.substr(0, 2000);
    EXPECT_NE(r.trace.find(c.shown), std::string::npos) << r.trace.substr(0, 2000);
    if (!c.success) {
      EXPECT_NE(r.errfile.find(c.shown), std::string::npos) << r.errfile.substr(0, 2000);
    }
    // What the pass sent is escaped, and kept within the bound of the
    // reports in the error file as in memory.
    for (const char *raw : {"\x1b", "\r", "\a", "\xc2\x9b"}) {
      EXPECT_EQ(r.trace.find(raw), std::string::npos) << installer_shown(raw);
      EXPECT_EQ(r.errfile.find(raw), std::string::npos) << installer_shown(raw);
    }
    EXPECT_LE(r.errfile.size(), size_t(65536));
  }
}

TEST_F(Uninstall, AProgramMovedOntoTheProgramsNameNeverRunsAsItsRemovalPass) {
  // The uninstaller runs from a copy of its bundle; while it asks its first
  // question, a program that prints nothing, exits 0 and leaves a mark is
  // moved onto its name: by another user who owns the program's folder or
  // may write it (the uninstaller refuses to start from there at all), or
  // by the user itself (what runs is the file that started). A program file
  // of another user's is refused too.
  enum Folder { kOtherUsers, kWritableByAll, kOwn, kOtherUsersFile };
  struct Case {
    const char *what;
    Folder folder;
    const char *refusal;  // "" when the removal goes ahead
  } cases[] = {
      {"another user's folder", kOtherUsers, "is owned by another user (uid 65534)"},
      {"a folder all may write", kWritableByAll, "other users may write its folder"},
      {"the user's own folder", kOwn, ""},
      {"another user's program file", kOtherUsersFile, "it is owned by another user (uid 65534)"},
  };
  std::string bundle = kProgram.substr(0, kProgram.rfind("/Contents/MacOS/"));
  std::string nib = read_text(bundle + "/Contents/Resources/uninstaller.nib");
  // Only root may give a file to another user or act as one.
  std::string needs_root;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder != kOwn && geteuid() != 0) {
      needs_root += std::string(needs_root.empty() ? "" : ", ") + c.what;
      continue;
    }
    new_root();
    std::string h = installed("Shake4");
    write_log("/Applications/Shake4/shake.app\n");
    std::string exe = copy_program(kProgram, "uninstaller", nib, "Uninstall.app");
    std::string folder = exe.substr(0, exe.rfind('/'));
    std::string marks = above + "/marks";
    ASSERT_EQ(mkdir(marks.c_str(), 0755), 0);
    ASSERT_EQ(chmod(marks.c_str(), 01777), 0);
    const std::string moved = "#!/bin/sh\nid -u > " + marks + "/ran-as\nexit 0\n";
    if (c.folder == kOtherUsers) {
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    } else if (c.folder == kWritableByAll) {
      ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    } else if (c.folder == kOtherUsersFile) {
      ASSERT_EQ(chown(exe.c_str(), 65534, 65534), 0);
    }
    int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_fd, 0);
    auto move_onto_name = [&](int fd) {
      int f = openat(fd, ".moved", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      bool ok = f >= 0 && write(f, moved.data(), moved.size()) == ssize_t(moved.size()) &&
                fchmod(f, 0755) == 0;
      if (f >= 0) close(f);
      return ok && renameat(fd, ".moved", fd, "uninstall") == 0;
    };
    int answers = -1;
    pid_t pid = start_asking(&answers, exe);
    bool by_other_user = c.folder == kOtherUsers || c.folder == kWritableByAll;
    int status = by_other_user ? as_other_user(folder_fd, move_onto_name)
                               : (move_onto_name(folder_fd) ? 0 : 1);
    close(folder_fd);
    RunResult r = finish(pid, answers, "alert 1\ncommand ok\ncommand ok\n");
    if (status == 77) GTEST_SKIP() << "cannot switch to another user (uid 65534)";
    ASSERT_EQ(status, 0) << r.err;
    ASSERT_GE(answers, 0) << r.err;
    EXPECT_FALSE(exists(marks + "/ran-as")) << read_text(marks + "/ran-as");
    if (*c.refusal) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("alert \"Vazadara Installer Error\": Can't use my program file " +
                           exe + ": "),
                std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("window \"Confirm\""), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("window \"Success\""), std::string::npos) << r.err;
      expect_untouched(h);
      chown(folder.c_str(), 0, 0);  // for the root to be removed
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("window \"Success\""), std::string::npos) << r.err;
      expect_removed(h);
    }
  }
  if (!needs_root.empty())
    GTEST_SKIP() << "not run as root, which alone may act as another user (uid 65534) or give it files: not checked "
                    "for " << needs_root;
}
