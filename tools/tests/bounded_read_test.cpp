// Reads in a child process held to the memory limit (vz_read_bounded): the
// child's image or message comes back as it gave them; a child that aborts,
// crashes, ends or runs out of memory gives a message naming the file; an
// interrupt, or the end of the process that waits, ends the child; no child
// is left behind.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/nrihost/nrisys.h"
#include "runtime/testing/scratch.h"
#include "runtime/testing/testing.h"
#include "tools/bounded_read.h"

namespace {

const std::string kPath = "pic.tif";
const std::string kFailed = "pic.tif: cannot read the TIFF file";
const std::string kOutOfMemory =
    "not enough memory: pic.tif needs more than the 64 MB that VAZADARA_MAX_MEMORY_MB allows";

using Read = std::function<bool(VzImage *, std::string *)>;

// Whether this process has no child left, running or ended.
bool no_child_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Whether process pid is gone: no such process, or one that has ended and
// waits for a parent that is not this process to collect it.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat;
  if (FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buf[256] = "";
    stat = fgets(buf, sizeof buf, f) ? buf : "";
    fclose(f);
  }
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

// A picture of w x h pixels of 3 channels of a byte, its samples counting up.
VzImage picture(int w, int h) {
  VzImage image;
  image.width = w;
  image.height = h;
  image.channels = 3;
  image.bytes = 1;
  image.samples.resize(image.rowBytes() * h);
  for (size_t i = 0; i < image.samples.size(); i++) image.samples[i] = (unsigned char)(i * 7 + i / 251);
  return image;
}

TEST(BoundedRead, TheChildsImageOrMessageComesBackAsItGaveThem) {
  // One pixel, and 6 MB: more than a pipe holds.
  for (int side : {1, 1448}) {
    SCOPED_TRACE(side);
    const VzImage want = picture(side, side);
    VzImage got;
    std::string error;
    ASSERT_TRUE(vz_read_bounded(
        kPath, kFailed, [&](VzImage *image, std::string *) { return *image = picture(side, side), true; }, &got,
        &error))
        << error;
    EXPECT_EQ(got.width, side);
    EXPECT_EQ(got.height, side);
    EXPECT_EQ(got.channels, 3);
    EXPECT_EQ(got.bytes, 1);
    EXPECT_TRUE(got.samples == want.samples);
  }
  // A child whose memory this process may not look into (one that is not
  // dumpable, to a process without the right to trace it) sends its
  // samples instead.
  const pid_t untraced = fork();
  ASSERT_GE(untraced, 0);
  if (untraced == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    VzImage got;
    std::string error;
    const bool read = vz_read_bounded(
        kPath, kFailed,
        [](VzImage *image, std::string *) {
          prctl(PR_SET_DUMPABLE, 0);
          return *image = picture(1448, 1448), true;
        },
        &got, &error);
    _exit(read && got.samples == picture(1448, 1448).samples ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(untraced, &status, 0), untraced);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  VzImage got;
  std::string error;
  EXPECT_FALSE(vz_read_bounded(
      kPath, kFailed, [](VzImage *, std::string *why) { return *why = "pic.tif: the picture is 0 x 0 pixels", false; },
      &got, &error));
  EXPECT_EQ(error, "pic.tif: the picture is 0 x 0 pixels");
  EXPECT_TRUE(no_child_left());
}

// How a child ends without its image: what a signal ends (abort, a crash),
// an exit of its own, and a failed allocation (a library that aborts or
// crashes at once when it gets no memory, one that throws, a reader that
// fails after it).
TEST(BoundedRead, AChildThatEndsWithoutItsImageSaysHow) {
  vztest::ScopedEnv limit("VAZADARA_MAX_MEMORY_MB", "64");
  auto ending = [](std::function<void()> end) -> Read {
    return [end](VzImage *, std::string *) { return end(), true; };
  };
  const struct {
    const char *name;
    Read read;
    std::string message;
  } cases[] = {
      {"abort", ending([] { errno = 0, abort(); }), kFailed + ": its decoder was killed by signal 6 (abort)"},
      {"crash", ending([] { errno = 0, raise(SIGSEGV); }),
       kFailed + ": its decoder was killed by signal 11 (segmentation fault)"},
      {"exit", ending([] { _exit(3); }), kFailed + ": its decoder ended with status 3"},
      {"abort for memory", ending([] { errno = ENOMEM, abort(); }), kOutOfMemory},
      {"crash for memory", ending([] { errno = ENOMEM, raise(SIGSEGV); }), kOutOfMemory},
      {"bad_alloc", ending([] { throw std::bad_alloc(); }), kOutOfMemory},
      {"refusal for memory",
       [](VzImage *, std::string *why) { return errno = ENOMEM, *why = kFailed + ": Unrecognized error.", false; },
       kOutOfMemory},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VzImage got;
    std::string error;
    EXPECT_FALSE(vz_read_bounded(kPath, kFailed, c.read, &got, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(no_child_left());
  }
}

// What the child allocates is held to the memory limit by the kernel: an
// allocation past it fails, whether the reader then aborts (as libjbig does)
// or throws. Not under AddressSanitizer, whose reserved memory no
// address-space limit can be set beside; the plain build runs this test.
TEST(BoundedRead, AChildAllocatingPastTheLimitRunsOutOfMemory) {
  if (VZ_HAS_ASAN) GTEST_SKIP() << "AddressSanitizer: no address-space limit; the plain build runs this test";
  vztest::ScopedEnv limit("VAZADARA_MAX_MEMORY_MB", "64");
  const struct {
    const char *name;
    Read read;
  } cases[] = {
      {"malloc, touched, then abort",
       [](VzImage *, std::string *) {
         for (int mb = 0; mb < 1024; mb++) {
           void *p = malloc(1u << 20);
           if (!p) abort();
           memset(p, 1, 1u << 20);
         }
         return false;
       }},
      {"one large vector",
       [](VzImage *image, std::string *) {
         image->samples.resize(256u << 20);
         return false;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VzImage got;
    std::string error;
    EXPECT_FALSE(vz_read_bounded(kPath, kFailed, c.read, &got, &error));
    EXPECT_EQ(error, kOutOfMemory);
    EXPECT_TRUE(no_child_left());
  }
  // Within the limit, the same takes what it needs.
  VzImage got;
  std::string error;
  EXPECT_TRUE(vz_read_bounded(
      kPath, kFailed,
      [](VzImage *image, std::string *) {
        image->samples.assign(32u << 20, 5);
        image->width = 4096, image->height = 4096, image->channels = 2, image->bytes = 1;
        return true;
      },
      &got, &error))
      << error;
  EXPECT_EQ(got.samples.size(), 32u << 20);
}

// A child that writes its process id where the test finds it, and then
// waits for ever.
Read waits_for_ever(const std::string &pidFile) {
  return [pidFile](VzImage *, std::string *) {
    if (FILE *f = fopen(pidFile.c_str(), "w")) {
      fprintf(f, "%d\n", (int)getpid());
      fclose(f);
    }
    for (;;) pause();
    return false;
  };
}

// The process id written at pidFile, waiting for it (a minute at most: a
// hang, not a time, is what this looks for).
pid_t pid_written(const std::string &pidFile) {
  for (int i = 0; i < 6000; i++) {
    int pid = 0;
    if (FILE *f = fopen(pidFile.c_str(), "r")) {
      const bool got = fscanf(f, "%d", &pid) == 1;
      fclose(f);
      if (got && pid > 0) return pid;
    }
    usleep(10000);
  }
  return -1;
}

// A child that never ends is killed at an interrupt, and the wait ends then;
// an interrupt that came before starts no child. The process that waits
// ending (as vzhost does at once at an interrupt while it reads its inputs)
// ends the child too.
TEST(BoundedRead, AnInterruptOrTheEndOfTheWaitingProcessEndsTheChild) {
  const std::string dir = vztest::temp_folder("bounded_read_");
  ASSERT_FALSE(dir.empty());
  {
    const std::string pidFile = dir + "/interrupted.pid";
    std::thread interrupter([&] {
      pid_written(pidFile);
      NRiSys::setInterrupt(1);
    });
    VzImage got;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool read = vz_read_bounded(kPath, kFailed, waits_for_ever(pidFile), &got, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    interrupter.join();
    // Already interrupted: no child at all.
    std::string before;
    const bool readBefore = vz_read_bounded(kPath, kFailed, waits_for_ever(dir + "/never.pid"), &got, &before);
    NRiSys::setInterrupt(0);
    EXPECT_FALSE(read);
    EXPECT_EQ(error, "pic.tif: the read was interrupted");
    EXPECT_LT(took, std::chrono::seconds(60));  // a hang, not a time
    EXPECT_FALSE(readBefore);
    EXPECT_EQ(before, "pic.tif: the read was interrupted");
    EXPECT_NE(access((dir + "/never.pid").c_str(), F_OK), 0);
    const pid_t child = pid_written(pidFile);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
    EXPECT_TRUE(no_child_left());
  }
  {
    const std::string pidFile = dir + "/orphaned.pid";
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      VzImage got;
      std::string error;
      vz_read_bounded(kPath, kFailed, waits_for_ever(pidFile), &got, &error);
      _exit(0);
    }
    const pid_t child = pid_written(pidFile);
    kill(waiter, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    ASSERT_GT(child, 0);
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; i++) {  // a minute at most: a hang, not a time
      ended = gone(child);
      if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended);
    if (!ended) kill(child, SIGKILL);
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
