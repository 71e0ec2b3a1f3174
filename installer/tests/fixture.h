// What the installer tests share: a fresh fake install root below the one
// CTest names in VAZADARA_INSTALL_ROOT, or, when the variable is unset (the
// program run straight from its build folder), below the test program's
// temporary folder; never the machine's own /Applications or /tmp (a
// variable naming "/" or nothing is refused). Small file helpers, a runner
// for the programs with their answers scripted, and what another user may
// plant: one table of planted files and one of planted names, which several
// tests share. Each test points VAZADARA_INSTALL_ROOT at its own root while
// it runs and puts the variable back as it found it when it ends.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// What another user, or a mistake, may leave at a name the programs write
// or read (the error file, hostfinder's output, the install log).
enum class Plant {
  kLink,            // a symbolic link to a file of the user's own
  kHardLink,        // another name of a file of the user's own (mode 0600)
  kOtherUsersFile,  // a file of another user, writable by all
  kFifo,            // a pipe nobody reads
};
struct PlantCase {
  Plant plant;
  const char *what;
};
inline const PlantCase kPlants[] = {
    {Plant::kLink, "a link"},
    {Plant::kHardLink, "a hard link"},
    {Plant::kOtherUsersFile, "another user's file"},
    {Plant::kFifo, "a pipe"},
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
    std::string tmpl;
    if (base) {
      base_ = base;
      // Refuse to run against the machine's own root: CI runs as root.
      ASSERT_TRUE(*base && base_.find_first_not_of('/') != std::string::npos)
          << "VAZADARA_INSTALL_ROOT must name a scratch folder; refusing to run";
      make_dirs(base);
      tmpl = std::string(base) + "/t.XXXXXX";
    } else {
      tmpl = testing::TempDir() + "vz-install-root-XXXXXX";
    }
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    root = buf.data();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    make_dirs(root + "/tmp");
    make_dirs(root + "/Applications");
    setenv("VAZADARA_INSTALL_ROOT", root.c_str(), 1);
  }

  // The root goes when the test passed; a failed test leaves it to look at.
  void TearDown() override {
    if (had_base_)
      setenv("VAZADARA_INSTALL_ROOT", base_.c_str(), 1);
    else
      unsetenv("VAZADARA_INSTALL_ROOT");
    if (root.empty() || HasFailure()) return;
    nftw(root.c_str(),
         [](const char *path, const struct stat *, int type, FTW *) {
           return type == FTW_DP ? rmdir(path) : unlink(path), 0;
         },
         16, FTW_DEPTH | FTW_PHYS);
  }

  // Runs `program` with `args` in the root folder, with the answers given
  // (always a script, so no test reaches a terminal) and the extra
  // environment ("NAME=VALUE").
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
    std::string script = root + "/answers.txt";
    write_text(script, answers);
    std::string out = root + "/stdout.txt", err = root + "/stderr.txt";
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
    std::string script = root + "/answers.txt";
    std::string out = root + "/stdout.txt", err = root + "/stderr.txt";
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

  // A copy of a program in a bundle of its own, with the nib text given
  // ("" for no nib), for the cases of broken resources.
  std::string copy_program(const std::string &program, const std::string &nib_name,
                           const std::string &nib_text) {
    std::string name = program.substr(program.rfind('/') + 1);
    std::string bundle = root + "/Broken.app";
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

  // Puts `plant` at `name` in the open folder `dir_fd`, leading to (or
  // sharing the file of) `victim`. Another user's file is made by that user
  // (uid 65534), in the folder opened to all for it as /tmp is. Answers 0,
  // 77 when the user could not be switched (the caller skips), else 1.
  static int put_plant(Plant plant, int dir_fd, const std::string &name, const std::string &victim,
                       const std::string &planted_text) {
    switch (plant) {
      case Plant::kLink:
        return symlinkat(victim.c_str(), dir_fd, name.c_str()) == 0 ? 0 : 1;
      case Plant::kHardLink:
        return linkat(AT_FDCWD, victim.c_str(), dir_fd, name.c_str(), 0) == 0 ? 0 : 1;
      case Plant::kFifo:
        return mkfifoat(dir_fd, name.c_str(), 0666) == 0 ? 0 : 1;
      case Plant::kOtherUsersFile:
        if (fchmod(dir_fd, 01777) != 0) return 1;
        return as_other_user(dir_fd, [&](int fd) {
          int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          bool ok = f >= 0 && fchmod(f, 0666) == 0 &&
                    write(f, planted_text.data(), planted_text.size()) ==
                        static_cast<ssize_t>(planted_text.size());
          if (f >= 0) close(f);
          return ok;
        });
    }
    return 1;
  }

  // A file of the user's own that nothing may change: its text and mode
  // are checked at the end (expect_victim_kept).
  std::string make_victim(const std::string &text = kVictimText) {
    std::string v = root + "/victim.txt";
    unlink(v.c_str());
    write_text(v, text);
    chmod(v.c_str(), 0600);
    return v;
  }
  void expect_victim_kept(const std::string &text = kVictimText) {
    std::string v = root + "/victim.txt";
    EXPECT_EQ(read_text(v), text);
    struct stat st;
    ASSERT_EQ(lstat(v.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  std::string root;  // the fake install root of this test

 private:
  bool had_base_ = false;  // VAZADARA_INSTALL_ROOT as the test found it
  std::string base_;
};

}  // namespace installer_test
