// Reads in a child process held to the memory limit (vz_read_bounded): the
// child's image or message comes back as it gave them; a child that aborts,
// crashes, ends or runs out of memory gives a message naming the file; an
// interrupt, or the end of the process that waits, ends the child; no child
// is left behind; the picture is held once across the two processes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// The shade of pixel (x, y) of the grey test picture.
unsigned char shade(uint32_t x, uint32_t y) { return (unsigned char)(x * 7 + y * 3 + ((x ^ y) >> 4)); }

// Writes a side x side grey picture of 8 bits in Deflate strips of 64 rows.
bool write_grey_deflate(const std::string &file, uint32_t side) {
  TIFF *t = TIFFOpen(file.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, (uint16_t)PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, (uint16_t)PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, (uint16_t)COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)64);
  std::vector<unsigned char> row(side);
  bool ok = true;
  for (uint32_t y = 0; ok && y < side; y++) {
    for (uint32_t x = 0; x < side; x++) row[x] = shade(x, y);
    ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  }
  TIFFClose(t);
  return ok;
}

// Whether image is the grey test picture of side x side.
bool is_grey_picture(const VzImage &image, uint32_t side) {
  if (image.width != (int)side || image.height != (int)side || image.channels != 1 || image.bytes != 1 ||
      image.samples.size() != (size_t)side * side)
    return false;
  for (uint32_t y = 0; y < side; y++)
    for (uint32_t x = 0; x < side; x++)
      if (image.samples[(size_t)y * side + x] != shade(x, y)) return false;
  return true;
}

// The memory of this process and all that descend from it, summed: their
// proportional set sizes (Pss: a page shared by n processes counts 1/n in
// each), so that what a child shares with its parent counts once. Sampled
// on a thread of its own, as often as it can, from its start to stop().
class TreeMemory {
 public:
  TreeMemory() : start_(now()), sampler_([this] {
    while (!stopped_) peak_ = std::max(peak_.load(), now());
  }) {}
  ~TreeMemory() { stop(); }
  // The most taken at one moment beyond what was taken at the start, in
  // MB.
  double stop() {
    if (sampler_.joinable()) {
      stopped_ = true;
      sampler_.join();
    }
    return peak_ > start_ ? (double)(peak_ - start_) / (1 << 20) : 0.0;
  }
  // Whether the memory of a process could not be looked at (another
  // user's, without the right to).
  bool unreadable() const { return unreadable_; }

 private:
  // Process pid's Pss and that of all that descend from it, in bytes.
  uint64_t now(pid_t pid = getpid()) {
    uint64_t sum = 0;
    if (FILE *f = fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r")) {
      char line[256];
      unsigned long long kb = 0;
      while (fgets(line, sizeof line, f))
        if (sscanf(line, "Pss: %llu kB", &kb) == 1) break;
      fclose(f);
      sum += kb << 10;
    } else if (errno == EACCES || errno == EPERM) {
      unreadable_ = true;
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(tasks.c_str())) {
      while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (FILE *f = fopen((tasks + "/" + e->d_name + "/children").c_str(), "r")) {
          int child = 0;
          while (fscanf(f, "%d", &child) == 1) sum += now(child);
          fclose(f);
        }
      }
      closedir(d);
    }
    return sum;
  }

  const uint64_t start_;
  std::atomic<uint64_t> peak_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> unreadable_{false};
  std::thread sampler_;
};

// The picture is held once across this process and the child that reads
// it: the samples come over a piece at a time, each let go of in the child
// once taken, whether copied out of the child's memory or sent by it. The
// two processes' memory, sampled together while a picture near the limit
// of 64 MB is read (a 7000 x 7000 grey Deflate file: 47 MB), stays within
// the limit and a few MB (held twice, it came to 95 MB). The samples sent
// are looked at as another user (uid 65534), for whom the child's memory
// is closed, by this process as root, which may look at both. Not under
// AddressSanitizer (no address-space limit, and an allocator that keeps
// what is freed); the plain build runs this test.
TEST(BoundedRead, APictureNearTheLimitIsHeldOnceAcrossBothProcesses) {
  if (VZ_HAS_ASAN) GTEST_SKIP() << "AddressSanitizer: no address-space limit; the plain build runs this test";
  vztest::ScopedEnv limit("VAZADARA_MAX_MEMORY_MB", "64");
  const std::string dir = vztest::temp_folder("bounded_read_");
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/grey.tif";
  constexpr uint32_t kSide = 7000;
  ASSERT_TRUE(write_grey_deflate(file, kSide));
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent by the child" : "copied out of the child");
    if (sent && geteuid() != 0) {
      printf("the samples sent are looked at only when the test runs as root\n");
      continue;
    }
    TreeMemory tree;
    if (!sent) {
      VzImage got;
      std::string error;
      EXPECT_TRUE(vz_read_tiff(file, &got, &error)) << error;
      EXPECT_TRUE(is_grey_picture(got, kSide));
    } else {
      const pid_t waiter = fork();
      ASSERT_GE(waiter, 0);
      if (waiter == 0) {
        // Opened as root: the file is read through this descriptor, whatever
        // folders lead to it.
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        VzImage got;
        std::string error;
        const bool read = vz_read_bounded(
            kPath, kFailed,
            [&](VzImage *image, std::string *why) {
              const bool ok = vz_read_tiff_here(opened, image, why);
              prctl(PR_SET_DUMPABLE, 0);
              return ok;
            },
            &got, &error);
        _exit(read && is_grey_picture(got, kSide) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const double peak = tree.stop();
    EXPECT_FALSE(tree.unreadable());
    EXPECT_LE(peak, 64 + 4) << "MB";
    printf("at most %.1f MB at one moment\n", peak);
  }
  EXPECT_TRUE(no_child_left());
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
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
