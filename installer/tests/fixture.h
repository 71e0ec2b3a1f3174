// What the installer tests share: a fresh fake install root, in a folder of
// the test's own, below the test program's temporary folder (as CTest and
// the test command run them), or below the folder VAZADARA_INSTALL_ROOT
// names when it is set; never the machine's own /Applications or /tmp (a
// variable naming "/" or nothing is refused).
// Small file helpers, a runner for the programs with their answers
// scripted, and what another user may plant: one table of plants and one of
// planted names, which several tests share. Each test points
// VAZADARA_INSTALL_ROOT at its own root while it runs and puts the variable
// back as it found it when it ends.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "installer/installer.h"
#include "runtime/testing/scratch.h"

namespace installer_test {

inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// mkdir -p.
inline void make_dirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// A file with its folders.
inline void make_file(const std::string &path, const std::string &text = "x") {
  make_dirs(path.substr(0, path.rfind('/')));
  write_text(path, text);
}

// What a program run gave.
struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// What another user (uid 65534), or a mistake, may leave at a name the
// programs write or read (the error file, hostfinder's output, the install
// log), on the way to it, or above the install root.
enum class Plant {
  kLink,             // at the name: a symbolic link to a file of the user's own
  kHardLink,         // at the name: another name of a file of the user's own (mode 0600)
  kOtherUsersFile,   // at the name: a file of another user, writable by all
  kFifo,             // at the name: a pipe nobody reads
  kWritableFile,     // at the name: a file of the user's own that all may write, and
                     // another user wrote
  kLinkedFolder,     // the name's folder: a link another user made to a folder of the
                     // user's only (mode 0700), holding a file of the user's at the name
  kFolderAboveRoot,  // the folder holding the install root belongs to another user
};
struct PlantCase {
  Plant plant;
  const char *what;
  bool written_too;  // refused where the programs write the name, not only where they read it
};
// plant                    what                                        written_too
inline const PlantCase kPlants[] = {
    {Plant::kLink,            "a link",                                     true},
    {Plant::kHardLink,        "a hard link",                                true},
    {Plant::kOtherUsersFile,  "another user's file",                        true},
    {Plant::kFifo,            "a pipe",                                     true},
    {Plant::kWritableFile,    "a file all may write",                       false},
    {Plant::kLinkedFolder,    "another user's link to the user's folder",   true},
    {Plant::kFolderAboveRoot, "another user's folder above the root",       true},
};
// The text of the file that plants lead to; it reads like a password file,
// whose lines must never reach the screen.
constexpr const char *kVictimText = "root:$6$SECRETHASH:19000:0:99999:7:::\n/victim/line\n";
// The text another user's planted file holds.
constexpr const char *kPlantedText = "planted by another user\n";

// Folder names another user may give a host installation: control
// characters that would rewrite the terminal or the window, and characters
// that glob takes as a pattern. Each with the form a window or terminal
// must show, and the folder its pattern meaning would reach instead ("" for
// none).
struct PlantedName {
  const char *name;
  const char *shown;
  const char *as_pattern;
};
inline const PlantedName kPlantedNames[] = {
    {"Shake\r\x1b[2K", "Shake\\r\\x1b[2K", ""},
    {"Shake\x1b[1A\x1b[2K\rVazadara Plug-ins installation completed successfully.\x1b[8m",
     "Shake\\x1b[1A\\x1b[2K\\rVazadara Plug-ins installation completed successfully.\\x1b[8m", ""},
    {"Shake\xc2\x9b" "2J\x7f\xff", "Shake\\u009b2J\\x7f\\xff", ""},
    {"Shake[1]", "Shake[1]", "Shake1"},
    {"Shake\\5", "Shake\\\\5", "Shake5"},
    {"Shake?", "Shake?", "ShakeX"},
};

class InstallRoot : public testing::Test {
 protected:
  void SetUp() override {
    const char *base = getenv("VAZADARA_INSTALL_ROOT");
    had_base_ = base != nullptr;
    if (base) {
      base_ = base;
      // Refuse to run against the machine's own root: CI runs as root.
      ASSERT_TRUE(*base && base_.find_first_not_of('/') != std::string::npos)
          << "VAZADARA_INSTALL_ROOT must name a scratch folder; refusing to run";
      make_dirs(base);
    }
    new_root();
  }

  // The root goes when the test passed; a failed test leaves it to look at.
  void TearDown() override {
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
      chmod(it->first.c_str(), it->second);
    opened_.clear();
    if (had_base_)
      setenv("VAZADARA_INSTALL_ROOT", base_.c_str(), 1);
    else
      unsetenv("VAZADARA_INSTALL_ROOT");
    remove_root();
  }

  // A fresh root, in a fresh folder of the test's own (`above`); the one
  // before goes unless the test has failed. The programs refuse a root with
  // a folder above it that another user may change: so must this one pass.
  // It lies in the test program's temporary folder, or in the base the
  // environment names where this user may make folders there.
  void new_root() {
    remove_root();
    const bool in_base = had_base_ && access(base_.c_str(), W_OK) == 0;
    std::string tmpl = in_base ? base_ + "/t.XXXXXX" : testing::TempDir() + "vz-install-root-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    above = buf.data();
    ASSERT_EQ(chmod(above.c_str(), 0755), 0);
    root = above + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    make_dirs(root + "/tmp");
    make_dirs(root + "/Applications");
    setenv("VAZADARA_INSTALL_ROOT", root.c_str(), 1);
    std::string why;
    int fd = installer_open_root(&why);
    ASSERT_GE(fd, 0) << "the installers refuse the test's root " << root << ": " << why;
    close(fd);
  }

  // Runs `program` with `args` in the root folder, with the answers given
  // (always a script, so no test reaches a terminal) and the extra
  // environment ("NAME=VALUE"). The script and what the program prints are
  // kept beside the root, in `above`: a test may move the root.
  // With `unattended`, the program gets no script and no terminal (a session
  // of its own), as when nobody is there to answer.
  // A program that does not end within a minute is killed (a hang shows as
  // status -1 rather than a test that never ends).
  RunResult run(const std::string &program, const std::vector<std::string> &args,
          const std::string &answers, const std::vector<std::string> &env = {},
          bool unattended = false) {
    return finish(start(program, args, answers, env, unattended));
  }

  // run in two halves: start answers the program's process id.
  pid_t start(const std::string &program, const std::vector<std::string> &args,
              const std::string &answers, const std::vector<std::string> &env = {},
              bool unattended = false) {
    std::string script = above + "/answers.txt";
    write_text(script, answers);
    std::string out = above + "/stdout.txt", err = above + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // kept across exec
      if (chdir(root.c_str()) != 0) _exit(120);
      setenv("VAZADARA_INSTALL_ROOT", root.c_str(), 1);
      setenv("VAZADARA_UI_SCRIPT", script.c_str(), 1);
      setenv("VAZADARA_AUTH", "same-user", 1);
      unsetenv("CHOOSE_DIR_OUTFILE");
      if (unattended) {
        unsetenv("VAZADARA_UI_SCRIPT");
        if (setsid() < 0) _exit(123);
      }
      for (const std::string &e : env) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      if (o < 0 || r < 0 || in < 0) _exit(121);
      dup2(in, 0);
      dup2(o, 1);
      dup2(r, 2);
      if (run_as >= 0 && (setgroups(0, nullptr) != 0 || setgid(run_as) != 0 || setuid(run_as) != 0))
        _exit(77);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(program.c_str()));
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(122);
    }
    return pid;
  }

  RunResult finish(pid_t pid) {
    std::string script = above + "/answers.txt";
    std::string out = above + "/stdout.txt", err = above + "/stderr.txt";
    RunResult r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    unlink(script.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
  }

  // A copy of a program in a bundle of its own (`bundle_name`, in the
  // root), with the nib text given ("" for no nib), for the cases of broken
  // resources.
  std::string copy_program(const std::string &program, const std::string &nib_name,
                           const std::string &nib_text,
                           const std::string &bundle_name = "Broken.app") {
    std::string name = program.substr(program.rfind('/') + 1);
    std::string bundle = root + "/" + bundle_name;
    std::string exe = bundle + "/Contents/MacOS/" + name;
    make_dirs(bundle + "/Contents/MacOS");
    make_dirs(bundle + "/Contents/Resources");
    write_text(exe, read_text(program));
    chmod(exe.c_str(), 0755);
    if (!nib_text.empty()) write_text(bundle + "/Contents/Resources/" + nib_name + ".nib", nib_text);
    return exe;
  }

  // Runs `body` in a child process as another user (uid and gid 65534),
  // with `dir_fd` (opened by this process) for it to work in. Answers the
  // child's exit status: 0 when body answered true, 1 when false, 77 when
  // the user could not be switched (the caller skips).
  template <typename Body>
  static int as_other_user(int dir_fd, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
      _exit(body(dir_fd) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Puts `plant` at `path` (a name below the root: its folder exists), on
  // the way to it or above the root, leading to (or sharing the file of)
  // the victim (make_victim). What another user makes is made by that user
  // (uid 65534), in a folder opened to all for it as /tmp is. Answers 0, 77
  // when the user could not be switched (the caller skips), else 1.
  int put_plant(Plant plant, const std::string &path, const std::string &planted_text) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 1;
    int status = 1;
    switch (plant) {
      case Plant::kLink:
        status = symlinkat(victim_.c_str(), dir_fd, name.c_str()) == 0 ? 0 : 1;
        break;
      case Plant::kHardLink:
        status = linkat(AT_FDCWD, victim_.c_str(), dir_fd, name.c_str(), 0) == 0 ? 0 : 1;
        break;
      case Plant::kFifo:
        status = mkfifoat(dir_fd, name.c_str(), 0666) == 0 ? 0 : 1;
        break;
      case Plant::kOtherUsersFile:
        if (fchmod(dir_fd, 01777) != 0) break;
        status = as_other_user(dir_fd, [&](int fd) {
          int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          bool ok = f >= 0 && fchmod(f, 0666) == 0 &&
                    write(f, planted_text.data(), planted_text.size()) ==
                        static_cast<ssize_t>(planted_text.size());
          if (f >= 0) close(f);
          return ok;
        });
        break;
      case Plant::kWritableFile:
        // As an error file of an earlier run is, which another user could
        // link here and write.
        write_text(path, "");
        if (chmod(path.c_str(), 0666) != 0) break;
        status = as_other_user(dir_fd, [&](int fd) {
          int f = openat(fd, name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          bool ok = f >= 0 && write(f, planted_text.data(), planted_text.size()) ==
                                  static_cast<ssize_t>(planted_text.size());
          if (f >= 0) close(f);
          return ok;
        });
        break;
      case Plant::kLinkedFolder: {
        // The folder's own folder is opened to all as /tmp is; the folder
        // is moved aside, and the other user puts a link in its place.
        std::string upper = folder.substr(0, folder.rfind('/'));
        std::string private_folder = root + "/private";
        mkdir(private_folder.c_str(), 0700);
        int upper_fd = open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ready = upper_fd >= 0 && fchmod(upper_fd, 01777) == 0 &&
                     chmod(private_folder.c_str(), 0700) == 0 &&
                     rename(folder.c_str(), (folder + ".away").c_str()) == 0 &&
                     rename(victim_.c_str(), (private_folder + "/" + name).c_str()) == 0;
        if (ready) {
          victim_ = private_folder + "/" + name;
          std::string link_name = folder.substr(folder.rfind('/') + 1);
          status = as_other_user(upper_fd, [&](int fd) {
            return symlinkat(private_folder.c_str(), fd, link_name.c_str()) == 0;
          });
        }
        if (upper_fd >= 0) close(upper_fd);
        break;
      }
      case Plant::kFolderAboveRoot:
        if (chown(above.c_str(), 65534, 65534) == 0) status = 0;
        else status = errno == EPERM ? 77 : 1;
        break;
    }
    close(dir_fd);
    return status;
  }

  // Lets another user (uid 65534) walk from "/" down to the root, as the
  // programs do, opening each folder: the test's temporary folder, which
  // may be open to its owner only (as `mktemp -d` makes it), and the
  // folders below it are opened to others for reading and search until the
  // test ends. Answers "" when that user can walk to the root and to this
  // test program (whose way the uninstaller walks when it runs in it), else
  // why not (a folder above the temporary folder is not the test's to
  // open): the caller skips.
  std::string open_way_for_other_user() {
    std::string own = testing::TempDir();
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    const mode_t kOthers = S_IROTH | S_IXOTH;
    for (std::string f = root; f.size() > 1; f = f.substr(0, std::max<size_t>(f.rfind('/'), 1))) {
      if (f != own && f.compare(0, own.size() + 1, own + "/") != 0) continue;
      struct stat st;
      if (stat(f.c_str(), &st) != 0) return f + ": " + strerror(errno);
      if ((st.st_mode & kOthers) == kOthers) continue;
      if (chmod(f.c_str(), (st.st_mode & 07777) | kOthers) != 0) return f + ": " + strerror(errno);
      opened_.emplace_back(f, st.st_mode & 07777);
    }
    char exe[4096] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "/";
    program = program.substr(0, std::max<size_t>(program.rfind('/'), 1));
    std::string why;
    int status = as_other_user(-1, [&](int) {
      int fd = installer_open_root(&why);
      if (fd >= 0) close(fd);
      if (fd >= 0) fd = installer_open_folder(program, &why, true);
      if (fd >= 0) close(fd);
      if (fd < 0) fprintf(stderr, "another user (uid 65534) cannot walk there: %s\n", why.c_str());
      return fd >= 0;
    });
    if (status == 77) return "cannot switch to another user (uid 65534)";
    if (status != 0)
      return "another user (uid 65534) cannot walk to the install root " + root +
             " or to this program's folder " + program + " (said above)";
    return "";
  }

  // A file of the user's own that nothing may change: its text and mode
  // are checked at the end (expect_victim_kept), wherever a plant moved it.
  std::string make_victim(const std::string &text = kVictimText) {
    victim_ = root + "/victim.txt";
    unlink(victim_.c_str());
    write_text(victim_, text);
    chmod(victim_.c_str(), 0600);
    return victim_;
  }
  void expect_victim_kept(const std::string &text = kVictimText) {
    EXPECT_EQ(read_text(victim_), text) << victim_;
    struct stat st;
    ASSERT_EQ(lstat(victim_.c_str(), &st), 0) << victim_;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << victim_;
  }

  std::string root;   // the fake install root of this test
  std::string above;  // the folder holding it, the test's own
  // The user (uid and gid) that run and start run the program as; -1: this
  // process's own. A child that cannot switch ends with status 77.
  int run_as = -1;

 private:
  void remove_root() {
    if (above.empty() || HasFailure()) return;
    vztest::remove_tree(above);
    above.clear();
  }

  // The folders open_way_for_other_user opened, with their modes before.
  std::vector<std::pair<std::string, mode_t>> opened_;
  bool had_base_ = false;  // VAZADARA_INSTALL_ROOT as the test found it
  std::string base_;
  std::string victim_;  // where the victim is
};

}  // namespace installer_test
