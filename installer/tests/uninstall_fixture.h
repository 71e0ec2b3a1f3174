// What the uninstall tests share: the plug-in's files in a host
// installation and the files beside them, and a fixture that makes hosts
// and install logs on a fake install root and runs the program with its
// answers coming while it asks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "installer/tests/fixture.h"
#include "installer/uninstall/uninstall.h"

namespace installer_test {

inline const std::string kProgram = UNINSTALL_PATH;
inline const char *const kSuccess =
    "Vazadara Plug-ins installation completed successfully.\nRestart your Shake and you should "
    "find your plug-ins in the Corvexa tab.";

// The plug-in's files in a host installation, and files beside them that
// are not the plug-in's.
inline const char *const kTargets[] = {
    "Contents/PlugIns/startup/VazadaraVEvez.bundle/Contents/MacOS/VazadaraVEvez",
    "Contents/PlugIns/startup/VazadaraVEvez.bundle/Contents/Info.plist",
    "Contents/PlugIns/startup/vazadara_vevez.h",
    "Contents/PlugIns/startup/ui/vazadara_vevez_UI.h",
    "Contents/Resources/icons/vazadara/Glow.nri",
    "Contents/Resources/icons/Corvexa.Glow.nri",
    "Contents/Resources/icons/Corvexa.Blur.nri",
};
inline const char *const kGone[] = {
    "Contents/PlugIns/startup/VazadaraVEvez.bundle",
    "Contents/PlugIns/startup/vazadara_vevez.h",
    "Contents/PlugIns/startup/ui/vazadara_vevez_UI.h",
    "Contents/Resources/icons/vazadara",
    "Contents/Resources/icons/Corvexa.Glow.nri",
    "Contents/Resources/icons/Corvexa.Blur.nri",
};
inline const char *const kKept[] = {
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

  // Starts the program (`program`, kProgram when empty) with its answers
  // coming through a pipe, and waits until it opens the pipe to ask its
  // first question; *answers is then the pipe's writing end (-1 when it
  // never asked). finish sends the answers.
  pid_t start_asking(int *answers, const std::string &program = "") {
    std::string fifo = above + "/answers.fifo";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    pid_t pid = start(program.empty() ? kProgram : program, {}, "", {"VAZADARA_UI_SCRIPT=" + fifo});
    *answers = -1;
    for (int i = 0; i < 6000 && *answers < 0; ++i) {
      *answers = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (*answers < 0) usleep(10000);
    }
    unlink(fifo.c_str());
    return pid;
  }
  RunResult finish(pid_t pid, int answers, const std::string &text) {
    if (answers >= 0) {
      if (write(answers, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE();
      close(answers);
    }
    return InstallRoot::finish(pid);
  }
  using InstallRoot::finish;
};

// The removal pass's do_uninstall in a child process, held after it has
// read the log: its first report (a refused line the log begins with) waits
// on a full pipe until finish reads the pipe. What runs meanwhile happens
// between the reading of the log and the removal.
class PausedRemoval {
 public:
  ~PausedRemoval() {
    if (pid_ > 0) finish(nullptr);
  }
  // Starts the pass and waits (up to the child's own alarm) until the log
  // at `log` (its path) has been read and closed.
  bool start(const std::string &log) {
    int inotify = inotify_init1(IN_CLOEXEC);
    int fds[2];
    if (inotify < 0 || inotify_add_watch(inotify, log.c_str(), IN_CLOSE_NOWRITE) < 0 ||
        pipe2(fds, O_CLOEXEC) != 0) {
      if (inotify >= 0) close(inotify);
      return false;
    }
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string filler(4096, 'F');
    for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;) filled_ += n;
    fcntl(fds[1], F_SETFL, 0);
    pid_ = fork();
    if (pid_ == 0) {
      alarm(60);
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      installer_set_report_fd(fds[1]);
      do_uninstall(kInstallLog);
      _exit(0);
    }
    close(fds[1]);
    reports_ = fds[0];
    char event[sizeof(struct inotify_event) + 256];
    pollfd ready{inotify, POLLIN, 0};
    log_read_ = pid_ > 0 && poll(&ready, 1, 60000) == 1 && read(inotify, event, sizeof event) > 0;
    close(inotify);
    return pid_ > 0;
  }
  bool log_read() const { return log_read_; }
  // Lets the pass go on and waits for its end: its records, after the
  // filler, and its wait status in *status (when given).
  std::string finish(int *status) {
    std::string records;
    char buf[4096];
    for (ssize_t n; (n = read(reports_, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      records.append(buf, n);
    }
    close(reports_);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (status) *status = st;
    return records.substr(std::min(filled_, records.size()));
  }

 private:
  pid_t pid_ = -1;
  int reports_ = -1;
  size_t filled_ = 0;  // bytes of filler put into the pipe first
  bool log_read_ = false;
};

}  // namespace installer_test
