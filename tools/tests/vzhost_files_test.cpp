// vzhost and the files other tools read and write: alpha as PAM and TIFF
// files mean it (against ImageMagick's composite), TIFF samples taken by
// their roles and turned by their Orientation, TIFF layouts read as their
// tags say, damaged compressed TIFF strips and files that claim more than
// they hold, PAM tuple types, netpbm header comments, inputs that are not
// regular files, and outputs that keep what they replace (links, names,
// permissions, long names, writes that were killed or interrupted, part
// files of writers elsewhere).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"
#include "tools/testing/small_disk.h"
#include "tools/testing/vzhost_run.h"

namespace {

using vztest::program_output;
using vztest::read_file;
using vztest::RunResult;

constexpr const char *kConvert = "/usr/bin/convert";
constexpr const char *kComposite = "/usr/bin/composite";
constexpr const char *kTime = "/usr/bin/time";
constexpr const char *kTimeout = "/usr/bin/timeout";

void write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// A PAM file of straight samples (as netpbm writes them), big-endian.
std::string pam_bytes(int w, int h, int depth, int maxval, const char *tupltype, const std::vector<int> &samples) {
  std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                  std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tupltype +
                  "\nENDHDR\n";
  for (int v : samples) {
    if (maxval > 255) s += (char)(v >> 8);
    s += (char)(v & 0xff);
  }
  return s;
}

// A TIFF file through libtiff: samples interleaved, spp a pixel, of 8 or 16
// bits, or floats of 32 (format IEEEFP: each given sample / 256); extras:
// the ExtraSamples kinds (none: no such tag); planar: one plane a sample;
// subfile: the NewSubfileType (1: a reduced-resolution copy).
struct TiffSpec {
  int w = 1, h = 1, spp = 1, bps = 8;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::vector<uint16_t> extras = {};
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool planar = false;
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  uint32_t subfile = 0;
};

// One directory of a TIFF file: its layout and its samples.
struct TiffPage {
  TiffSpec spec;
  std::vector<int> samples;
};

bool write_tiff_pages(const std::string &path, const std::vector<TiffPage> &pages) {
  TIFF *f = TIFFOpen(path.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  for (const TiffPage &page : pages) {
    const TiffSpec &t = page.spec;
    TIFFSetField(f, TIFFTAG_IMAGEWIDTH, (uint32_t)t.w);
    TIFFSetField(f, TIFFTAG_IMAGELENGTH, (uint32_t)t.h);
    TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)t.spp);
    TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, (uint16_t)t.bps);
    TIFFSetField(f, TIFFTAG_SAMPLEFORMAT, t.format);
    TIFFSetField(f, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(f, TIFFTAG_PLANARCONFIG, (uint16_t)(t.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(f, TIFFTAG_ORIENTATION, t.orientation);
    TIFFSetField(f, TIFFTAG_COMPRESSION, t.compression);
    if (t.predictor != PREDICTOR_NONE) TIFFSetField(f, TIFFTAG_PREDICTOR, t.predictor);
    if (t.subfile) TIFFSetField(f, TIFFTAG_SUBFILETYPE, t.subfile);
    TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, (uint32_t)t.h);
    if (!t.extras.empty()) TIFFSetField(f, TIFFTAG_EXTRASAMPLES, (uint16_t)t.extras.size(), t.extras.data());
    if (t.photometric == PHOTOMETRIC_PALETTE) {
      // Entry i: red i * 4000, green 65535 - i * 3000, blue i * 1000 * (i % 3).
      std::vector<uint16_t> r(256), g(256), b(256);
      for (int i = 0; i < 256; i++) {
        r[i] = (uint16_t)std::min(65535, i * 4000);
        g[i] = (uint16_t)std::max(0, 65535 - i * 3000);
        b[i] = (uint16_t)std::min(65535, i * 1000 * (i % 3));
      }
      TIFFSetField(f, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const int bytes = t.bps / 8;
    const int planes = t.planar ? t.spp : 1, per = t.planar ? 1 : t.spp;
    std::vector<unsigned char> row((size_t)t.w * per * bytes);
    for (int p = 0; ok && p < planes; p++)
      for (int y = 0; ok && y < t.h; y++) {
        for (int x = 0; x < t.w; x++)
          for (int s = 0; s < per; s++) {
            int v = page.samples[((size_t)y * t.w + x) * t.spp + (t.planar ? p : s)];
            unsigned char *o = &row[((size_t)x * per + s) * bytes];
            if (bytes == 1) {
              *o = (unsigned char)v;
            } else if (bytes == 2) {
              uint16_t u = (uint16_t)v;
              memcpy(o, &u, 2);
            } else {
              float u = (float)v / 256.0f;
              memcpy(o, &u, 4);
            }
          }
        ok = TIFFWriteScanline(f, row.data(), (uint32_t)y, (uint16_t)p) >= 0;
      }
    ok = ok && TIFFWriteDirectory(f);
  }
  TIFFClose(f);
  return ok;
}

bool write_tiff(const std::string &path, const TiffSpec &t, const std::vector<int> &samples) {
  return write_tiff_pages(path, {{t, samples}});
}

// A picture of w x h 8-bit RGB samples: gradients, a checkerboard and noise
// (that compresses poorly).
std::vector<int> noisy_rgb(int w, int h) {
  std::vector<int> rgb;
  unsigned noise = 7;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int n = (int)((noise = noise * 1664525u + 1013904223u) >> 26);  // 0 .. 63
      rgb.push_back((x * 190) / w + n);
      rgb.push_back((y * 190) / h + n);
      rgb.push_back(((x / 16 + y / 16) % 2) * 150 + 20 + n);
    }
  return rgb;
}

// Where the first strip of a TIFF file lies: its offset and byte count.
bool first_strip(const std::string &path, uint64_t *offset, uint64_t *count) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  *offset = TIFFGetStrileOffset(t, 0);
  *count = TIFFGetStrileByteCount(t, 0);
  TIFFClose(t);
  return true;
}

// The image of a file; an empty one (and a test failure) when it cannot be
// read.
VzImage read_image(const std::string &path) {
  VzImage img;
  std::string err;
  EXPECT_TRUE(vz_read_image(path, &img, &err)) << err;
  return img;
}

// An integer sample of an image.
int sample(const VzImage &img, size_t i) {
  if (img.bytes == 1) return img.samples[i];
  uint16_t v;
  memcpy(&v, &img.samples[i * 2], 2);
  return v;
}

// The largest difference of two images' samples, in levels of 8 bits; 1e9
// when their sizes or channels differ.
double max_difference8(const VzImage &a, const VzImage &b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 1e9;
  const double sa = a.bytes == 1 ? 1.0 : 255.0 / 65535.0, sb = b.bytes == 1 ? 1.0 : 255.0 / 65535.0;
  double d = 0;
  for (size_t i = 0; i < (size_t)a.width * a.height * a.channels; i++)
    d = std::max(d, std::fabs(sample(a, i) * sa - sample(b, i) * sb));
  return d;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A program started in the background with this process's environment,
// its output in files of dir.
struct Child {
  pid_t pid = -1;
  std::string dir;

  Child(const std::vector<std::string> &args, const std::string &folder) : dir(folder) {
    std::vector<std::string> a = args;
    std::vector<char *> argv;
    for (std::string &s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char **e = environ; *e; e++) env_s.push_back(*e);
    std::vector<char *> envp;
    for (std::string &s : env_s) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/child_out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/child_err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Waits for the end: the exit status (128 + the signal when killed) and
  // standard error.
  int wait(std::string *err) {
    int st = 0;
    waitpid(pid, &st, 0);
    *err = read_file(dir + "/child_err.txt");
    unlink((dir + "/child_out.txt").c_str());
    unlink((dir + "/child_err.txt").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // As wait, with a guard against hangs: a child still running after two
  // minutes is killed.
  int wait_guarded(std::string *err) {
    int st = 0;
    for (int waited = 0; waitpid(pid, &st, WNOHANG) != pid; waited++) {
      if (waited == 12000) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      usleep(10000);
    }
    *err = read_file(dir + "/child_err.txt");
    unlink((dir + "/child_out.txt").c_str());
    unlink((dir + "/child_err.txt").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

// A message of one byte that carries one descriptor over a Unix socket.
struct FdMessage {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  FdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
};

// A vzhost run that writes through named part files, as on a file system
// without unnamed files (its opens of them fail as such a file system's
// do), and is held at its first fsync: its part file is then written, not
// yet renamed. Optionally it runs in a PID namespace of its own, under a
// PID that no process of this namespace has. Set up through seccomp: the
// opens are refused by a filter, the fsync waits on a notification that
// this process answers.
class HeldWriter {
 public:
  // Starts args[0] with args; false (and why) where this system does not
  // allow the filter or the namespace.
  bool start(const std::vector<std::string> &args, const std::string &dir, bool ownPidNamespace, std::string *why) {
    dir_ = dir;
#if defined(__x86_64__)
    const uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    *why = "no seccomp filter for this machine";
    return false;
#endif
    const uint32_t unnamed = O_TMPFILE & ~O_DIRECTORY;
    static_assert(sizeof(int) == 4, "args are read as their low 32 bits");
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{(unsigned short)(sizeof code / sizeof code[0]), code};
    std::vector<std::string> a = args;
    std::vector<char *> argv;
    for (std::string &x : a) argv.push_back(&x[0]);
    argv.push_back(nullptr);
    const std::string out = dir + "/held_out.txt", err = dir + "/held_err.txt";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      *why = "no socket pair";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(sv[0]);
      if (ownPidNamespace) {
        // This process stays here to wait; its next child is the first of
        // the new namespace, which makes writers until one's PID is free
        // in this namespace.
        if (unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
        pid_t init = fork();
        if (init < 0) _exit(kNoNamespace);
        if (init > 0) _exit(wait_status(init));
        for (int tries = 0; tries < 5000; tries++) {
          pid_t c = fork();
          if (c < 0) _exit(kNoNamespace);
          if (c == 0) {
            char self[32];
            snprintf(self, sizeof self, "/proc/%d", (int)getpid());  // this namespace's PID, asked of the outer /proc
            if (access(self, F_OK) == 0) _exit(kTaken);
            break;
          }
          const int st = wait_status(c);
          if (st != kTaken) _exit(st);
        }
        // A /proc of its own, as a container has, in a mount namespace of
        // its own.
        if (getpid() == 1 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
          _exit(kNoNamespace);
      }
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(kNoFilter);
      const int listener = (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
      if (listener < 0) _exit(kNoFilter);
      FdMessage m;
      cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &listener, sizeof(int));
      if (sendmsg(sv[1], &m.msg, 0) != 1) _exit(kNoFilter);
      close(listener);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    close(sv[1]);
    if (pid_ < 0) {
      close(sv[0]);
      *why = "cannot fork";
      return false;
    }
    FdMessage m;
    const bool got = recvmsg(sv[0], &m.msg, 0) == 1 && CMSG_FIRSTHDR(&m.msg);
    close(sv[0]);
    if (!got) {
      const int st = wait_status(pid_);
      pid_ = -1;
      if (st == kNoNamespace)
        *why = std::string("no PID namespace of its own here") + (geteuid() != 0 ? " (making one needs root)" : "");
      else
        *why = st == kNoFilter ? "no seccomp notifications here" : "the writer did not start";
      return false;
    }
    memcpy(&listener_, CMSG_DATA(CMSG_FIRSTHDR(&m.msg)), sizeof(int));
    return true;
  }

  // Waits until the writer calls fsync; false when it ends first.
  bool wait_held() {
    pollfd p{listener_, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    if (!(p.revents & POLLIN)) return false;
    seccomp_notif req{};
    if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return false;
    held_ = req.id;
    return true;
  }

  // Lets the held fsync go on, and every later one.
  void release() {
    seccomp_notif_resp resp{};
    resp.id = held_;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &resp);
    close(listener_);  // later ones fail (the folder's fsync, whose result is not looked at)
    listener_ = -1;
  }

  // The writer's exit status (128 + the signal when killed) and standard
  // error.
  int wait(std::string *err) {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    const int st = wait_status(pid_);
    pid_ = -1;
    *err = vztest::read_file(dir_ + "/held_err.txt");
    unlink((dir_ + "/held_out.txt").c_str());
    unlink((dir_ + "/held_err.txt").c_str());
    return st;
  }

  pid_t pid() const { return pid_; }

  ~HeldWriter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      std::string err;
      wait(&err);
    }
  }

 private:
  static constexpr int kNoNamespace = 201, kNoFilter = 202, kTaken = 203;
  static int wait_status(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  pid_t pid_ = -1;
  int listener_ = -1;
  uint64_t held_ = 0;
  std::string dir_;
};

// The names in a folder that are part files.
std::vector<std::string> part_files_in(const std::string &folder) {
  std::vector<std::string> parts;
  for (const std::string &n : names_in(folder))
    if (n.rfind(".vzpart-", 0) == 0) parts.push_back(n);
  return parts;
}

class VzhostFilesTest : public ::testing::Test {
 protected:
  std::string dir;
  vztest::ShippedConfigFolder config;  // vzhost's configuration folder

  void SetUp() override {
    dir = vztest::temp_folder("vzhost_files_");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // vzhost with the copying test module, run in dir.
  RunResult copy(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugin", VZCOPY_PATH, "--node", "Q_Copy"});
    return vztest::run_program(VZHOST_PATH, args, {}, dir);
  }
  std::vector<std::string> copy_args(const std::vector<std::string> &more) const {
    std::vector<std::string> a{VZHOST_PATH, "--plugin", VZCOPY_PATH, "--node", "Q_Copy"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

#ifdef VZMODULE_PATH
  // vzhost with the plug-in module and a configuration folder of defaults.
  RunResult module(std::vector<std::string> args) {
    if (access(path("q_config.text").c_str(), F_OK) != 0)
      write_file(path("q_config.text"),
                 "multi_process_enable: 1\ntemp_mem_threshold_kbytes: 32768\nscale_pixel_aspect_ratio: 0\n");
    args.insert(args.begin(), {"--plugin", VZMODULE_PATH});
    return vztest::run_program(VZHOST_PATH, args, {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  }

  // A crop of a sample photograph: w x h pixels of 8-bit RGB from (x0, y0).
  std::vector<int> photo(const char *name, int x0, int y0, int w, int h) {
    VzImage src = read_image(vztest::source_path("samples") + "/" + name);
    std::vector<int> out;
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++)
        for (int c = 0; c < 3; c++) out.push_back(src.samples[((size_t)y * src.width + x) * 3 + c]);
    return out;
  }
#endif
};

}  // namespace

#ifdef VZMODULE_PATH

// Layer Normal of a semi-transparent foreground over an opaque photograph
// gives what ImageMagick's composite gives for the same files: straight
// alpha in PAM files (8 and 16 bits, colour and grey) and in TIFF files that
// say unassociated, premultiplied colour in a TIFF that says associated;
// the associated and the unassociated file of one picture render the same.
TEST_F(VzhostFilesTest, LayerNormalOfSemiTransparentFilesAgreesWithImageMagick) {
  if (access(kComposite, X_OK) != 0 || access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const int w = 48, h = 40;
  const std::vector<int> fg = photo("astronaut.ppm", 300, 320, w, h), bg = photo("coffee.ppm", 150, 120, w, h);
  {
    std::string b = "P6\n48 40\n255\n";
    for (int v : bg) b += (char)v;
    write_file(path("bg.ppm"), b);
  }
  // Alpha from 0 to 255 across, with opaque and clear columns at the edges.
  std::vector<int> rgba, rgba16, ga;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int a = x < 4 ? 0 : x >= w - 4 ? 255 : (x * 255 + y * 97) % 256;
      const size_t i = ((size_t)y * w + x) * 3;
      for (int c = 0; c < 3; c++) rgba.push_back(fg[i + c]);
      rgba.push_back(a);
      for (int c = 0; c < 3; c++) rgba16.push_back(fg[i + c] * 257 + (x * 37 + y) % 257);
      rgba16.push_back(a * 257);
      ga.push_back(fg[i + 1]);
      ga.push_back(a);
    }
  write_file(path("fg.pam"), pam_bytes(w, h, 4, 255, "RGB_ALPHA", rgba));
  write_file(path("fg16.pam"), pam_bytes(w, h, 4, 65535, "RGB_ALPHA", rgba16));
  write_file(path("fg_ga.pam"), pam_bytes(w, h, 2, 255, "GRAYSCALE_ALPHA", ga));
  int status = 0;
  for (const char *kind : {"unassociated", "associated"})
    for (const char *name : {"fg", "fg16"}) {
      const std::string cmd = std::string(kConvert) + " '" + path(std::string(name) + ".pam") +
                              "' -define tiff:alpha=" + kind + " '" + path(std::string(name) + "_" + kind + ".tif") +
                              "' 2>&1";
      program_output(cmd, &status);
      ASSERT_EQ(status, 0) << cmd;
    }
  const std::string info = program_output("tiffinfo '" + path("fg_associated.tif") + "' 2>&1", &status);
  ASSERT_NE(info.find("assoc-alpha"), std::string::npos) << info;
  const char *files[] = {"fg.pam",           "fg16.pam",       "fg_ga.pam",           "fg_unassociated.tif",
                         "fg_associated.tif", "fg16_unassociated.tif", "fg16_associated.tif"};
  for (const char *f : files) {
    SCOPED_TRACE(f);
    RunResult r = module({"--node", "Q_Layer", "--effect", "Normal", "--input", "Foreground=" + path(f), "--input",
                          "Background=" + path("bg.ppm"), "--out", path(std::string(f) + ".out.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cmd = std::string(kComposite) + " '" + path(f) + "' '" + path("bg.ppm") + "' '" +
                            path(std::string(f) + ".im.ppm") + "' 2>&1";
    program_output(cmd, &status);
    ASSERT_EQ(status, 0) << cmd;
    const VzImage got = read_image(path(std::string(f) + ".out.ppm"));
    const VzImage want = read_image(path(std::string(f) + ".im.ppm"));
    EXPECT_LE(max_difference8(got, want), 1.0);
    // The foreground shows: the result is not the background.
    EXPECT_GT(max_difference8(got, read_image(path("bg.ppm"))), 40.0);
  }
  // One picture, associated or not: one render.
  for (const char *name : {"fg", "fg16"}) {
    const std::string s = name;
    EXPECT_LE(max_difference8(read_image(path(s + "_associated.tif.out.ppm")),
                              read_image(path(s + "_unassociated.tif.out.ppm"))),
              1.0)
        << name;
    EXPECT_LE(max_difference8(read_image(path(s + ".pam.out.ppm")), read_image(path(s + "_unassociated.tif.out.ppm"))),
              1.0)
        << name;
  }
}

// A blurred matte (opaque grey 200 on a clear field) written as TIFF or
// PAM, laid over white by ImageMagick, shows no fringe: no pixel darker
// than grey 200, the darker of the two colours it blends.
TEST_F(VzhostFilesTest, SoftMatteOutputsFlattenOverWhiteWithoutAFringe) {
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << kConvert << " is not installed";
  const int n = 40;
  for (int maxval : {255, 65535}) {
    std::vector<int> ga;
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const bool inside = x >= 12 && x < 28 && y >= 12 && y < 28;
        ga.push_back(inside ? 200 * maxval / 255 : 0);
        ga.push_back(inside ? maxval : 0);
      }
    write_file(path("matte.pam"), pam_bytes(n, n, 2, maxval, "GRAYSCALE_ALPHA", ga));
    for (const char *out : {"soft.tif", "soft.pam"}) {
      SCOPED_TRACE(std::string(out) + " of maximum " + std::to_string(maxval));
      RunResult r = module({"--node", "Q_Blurs", "--effect", "Blur", "--input", "Source=" + path("matte.pam"), "--set",
                            "blur_amount=12", "--out", path(out)});
      ASSERT_EQ(r.status, 0) << r.err;
      int status = 0;
      const std::string cmd = std::string(kConvert) + " '" + path(out) + "' -background white -flatten -depth 8 '" +
                              path("flat.pgm") + "' 2>&1";
      program_output(cmd, &status);
      ASSERT_EQ(status, 0) << cmd;
      const VzImage flat = read_image(path("flat.pgm"));
      ASSERT_EQ(flat.width, n);
      int darkest = 255, partial = 0;
      for (int i = 0; i < n * n; i++) darkest = std::min(darkest, sample(flat, (size_t)i * flat.channels));
      // The soft edge is there: semi-transparent pixels in the output.
      const VzImage soft = read_image(path(out));
      for (int i = 0; i < n * n; i++) {
        const int a = sample(soft, (size_t)i * 2 + 1);
        partial += a > 0 && a < (soft.bytes == 1 ? 255 : 65535);
      }
      EXPECT_GT(partial, 100);
      EXPECT_GE(darkest, 199);
    }
  }
  int status = 0;
  const std::string info = program_output("tiffinfo '" + path("soft.tif") + "' 2>&1", &status);
  EXPECT_NE(info.find("unassoc-alpha"), std::string::npos) << info;
}

#endif  // VZMODULE_PATH

// A semi-transparent 16-bit PAM file rendered without change comes back
// within 1 level (alpha of at least half), its opaque pixels exactly, and a
// float TIFF with alpha comes back exactly (associated, as it is held).
TEST_F(VzhostFilesTest, IdentityRenderGivesSemiTransparentSamplesBack) {
  const int w = 64, h = 32;
  std::vector<int> s;
  unsigned x = 12345;
  for (int i = 0; i < w * h; i++) {
    const bool opaque = i % 5 == 0;
    for (int c = 0; c < 3; c++) s.push_back((int)((x = x * 1664525u + 1013904223u) >> 16));
    s.push_back(opaque ? 65535 : 32768 + (int)((x = x * 1664525u + 1013904223u) >> 17));
  }
  write_file(path("in.pam"), pam_bytes(w, h, 4, 65535, "RGB_ALPHA", s));
  for (const char *out : {"out.pam", "out.tif"}) {
    RunResult r = copy({"--input", "In=" + path("in.pam"), "--out", path(out)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int status = 0;
  program_output(std::string(kConvert) + " '" + path("out.tif") + "' '" + path("tif.pam") + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  for (const char *out : {"out.pam", "tif.pam"}) {
    SCOPED_TRACE(out);
    const std::string bytes = read_file(path(out));
    const size_t at = bytes.find("ENDHDR\n") + 7;
    ASSERT_EQ(bytes.size(), at + s.size() * 2);
    ASSERT_NE(bytes.find("MAXVAL 65535\n"), std::string::npos);
    int worst = 0;
    for (size_t i = 0; i < s.size(); i++) {
      const int got = (unsigned char)bytes[at + 2 * i] << 8 | (unsigned char)bytes[at + 2 * i + 1];
      worst = std::max(worst, std::abs(got - s[i]));
      if (s[i | 3] == 65535) {
        ASSERT_EQ(got, s[i]) << "opaque sample " << i;
      }
    }
    EXPECT_LE(worst, 1);
  }
}

// TIFF files with extra samples: the colour and the first alpha are read by
// their roles, extra samples of no stated use are left out; each file gives
// the image of the same picture without the extra samples.
TEST_F(VzhostFilesTest, TiffExtraSamplesAreReadByTheirRoles) {
  const int w = 6, h = 4;
  std::vector<int> rgb, alpha, noise;
  for (int i = 0; i < w * h; i++) {
    for (int c = 0; c < 3; c++) rgb.push_back((i * 41 + c * 70) % 256);
    alpha.push_back(i % 4 == 0 ? 255 : (i * 53) % 256);
    noise.push_back((i * 97 + 11) % 256);
  }
  // Samples of a pixel, from lists of per-pixel sample groups.
  auto interleave = [&](std::vector<std::pair<const std::vector<int> *, int>> parts) {
    std::vector<int> out;
    for (int i = 0; i < w * h; i++)
      for (auto &p : parts)
        for (int k = 0; k < p.second; k++) out.push_back((*p.first)[(size_t)i * p.second + k]);
    return out;
  };
  std::vector<int> grey;
  for (int i = 0; i < w * h; i++) grey.push_back(rgb[(size_t)i * 3]);
  const uint16_t U = EXTRASAMPLE_UNSPECIFIED, UA = EXTRASAMPLE_UNASSALPHA, AA = EXTRASAMPLE_ASSOCALPHA;
  const uint16_t RGB = PHOTOMETRIC_RGB, GREY = PHOTOMETRIC_MINISBLACK;
  struct Case {
    const char *file, *same_as;
    TiffSpec spec;
    std::vector<int> samples;
  };
  const Case cases[] = {
      {"rgba.tif", nullptr, {w, h, 4, 8, RGB, {UA}}, interleave({{&rgb, 3}, {&alpha, 1}})},
      {"rgba_x.tif", "rgba.tif", {w, h, 5, 8, RGB, {UA, U}}, interleave({{&rgb, 3}, {&alpha, 1}, {&noise, 1}})},
      {"rgba_x_planes.tif", "rgba.tif", {w, h, 5, 8, RGB, {UA, U}, 1, true},
       interleave({{&rgb, 3}, {&alpha, 1}, {&noise, 1}})},
      {"rgb_x_a.tif", "rgba.tif", {w, h, 5, 8, RGB, {U, UA}}, interleave({{&rgb, 3}, {&noise, 1}, {&alpha, 1}})},
      {"rgb.tif", nullptr, {w, h, 3, 8, RGB, {}}, rgb},
      {"rgb_x.tif", "rgb.tif", {w, h, 4, 8, RGB, {U}}, interleave({{&rgb, 3}, {&noise, 1}})},
      {"ga.tif", nullptr, {w, h, 2, 8, GREY, {UA}}, interleave({{&grey, 1}, {&alpha, 1}})},
      {"ga_x.tif", "ga.tif", {w, h, 3, 8, GREY, {UA, U}}, interleave({{&grey, 1}, {&alpha, 1}, {&noise, 1}})},
      {"g_x_aa.tif", "ga.tif", {w, h, 3, 8, GREY, {U, AA}}, {}},
  };
  for (const Case &c : cases) {
    std::vector<int> samples = c.samples;
    if (samples.empty()) {
      // Grey, noise and alpha with the grey multiplied in (associated).
      for (int i = 0; i < w * h; i++) {
        samples.push_back((int)vz_premultiply((unsigned)grey[(size_t)i], (unsigned)alpha[(size_t)i], 255));
        samples.push_back(noise[(size_t)i]);
        samples.push_back(alpha[(size_t)i]);
      }
    }
    ASSERT_TRUE(write_tiff(path(c.file), c.spec, samples)) << c.file;
    RunResult r = copy({"--input", "In=" + path(c.file), "--out", path(std::string(c.file) + ".pam")});
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
  }
  for (const Case &c : cases) {
    if (c.same_as) {
      EXPECT_EQ(read_file(path(std::string(c.file) + ".pam")), read_file(path(std::string(c.same_as) + ".pam")))
          << c.file << " is read as " << c.same_as;
    }
  }
  // The reference files come out as the same straight samples in a PAM file do.
  write_file(path("rgba.pam"), pam_bytes(w, h, 4, 255, "RGB_ALPHA", cases[0].samples));
  write_file(path("ga.pam"), pam_bytes(w, h, 2, 255, "GRAYSCALE_ALPHA", cases[6].samples));
  for (const char *f : {"rgba", "ga"}) {
    const std::string name = f;
    RunResult r = copy({"--input", "In=" + path(name + ".pam"), "--out", path(name + ".pam.pam")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path(name + ".tif.pam")), read_file(path(name + ".pam.pam"))) << f;
  }
}

// The Orientation tag is applied: every orientation, of a file read
// directly and of a palette file read through libtiff's RGBA reader, gives
// what ImageMagick's -auto-orient gives.
TEST_F(VzhostFilesTest, TiffOrientationIsApplied) {
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << kConvert << " is not installed";
  const int w = 5, h = 3;
  std::vector<int> rgb, index;
  for (int i = 0; i < w * h; i++) {
    for (int c = 0; c < 3; c++) rgb.push_back(i * 16 + c * 5);
    index.push_back(i * 3 + 1);
  }
  for (int o = ORIENTATION_TOPLEFT; o <= ORIENTATION_LEFTBOT; o++)
    for (bool palette : {false, true}) {
      const std::string name = std::string(palette ? "pal" : "rgb") + std::to_string(o);
      SCOPED_TRACE(name);
      TiffSpec spec{w, h, palette ? 1 : 3, 8, (uint16_t)(palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB), {}};
      spec.orientation = (uint16_t)o;
      ASSERT_TRUE(write_tiff(path(name + ".tif"), spec, palette ? index : rgb));
      RunResult r = copy({"--input", "In=" + path(name + ".tif"), "--out", path(name + ".ppm")});
      ASSERT_EQ(r.status, 0) << r.err;
      int status = 0;
      program_output(std::string(kConvert) + " '" + path(name + ".tif") + "' -auto-orient -depth 8 '" + path(name + ".im.ppm") +
                "' 2>&1",
            &status);
      ASSERT_EQ(status, 0);
      const VzImage got = read_image(path(name + ".ppm")), want = read_image(path(name + ".im.ppm"));
      EXPECT_EQ(got.width, o >= ORIENTATION_LEFTTOP ? h : w);
      EXPECT_LE(max_difference8(got, want), palette ? 1.0 : 0.0);  // a 16-bit colour map made 8-bit
    }
}

// TIFF layouts that were misread: each is read as its tags say, giving the
// image that a reference file of the same picture in a plain layout gives,
// or is refused with a message that names the file and says what is read.
// Samples beyond the colour that no ExtraSamples tag names are alpha,
// unassociated (as ImageMagick reads them); a reduced-resolution first page
// (a thumbnail) is passed over for the picture itself; min-is-white floats
// are turned over as integers are; signed samples are refused.
TEST_F(VzhostFilesTest, TiffLayoutsAreReadAsTheirTagsSayOrRefused) {
  const int w = 64, h = 48;
  std::vector<int> rgb, rgba, ga16, thumb, grey, white, pa, qa, s8, s16;
  unsigned x = 99;
  auto next = [&](int n) { return (int)((x = x * 1664525u + 1013904223u) >> 8) % n; };
  for (int i = 0; i < w * h; i++) {
    const int r = next(256), g = next(256), b = next(256), a = 128 + next(128);
    for (int v : {r, g, b}) rgb.push_back(v);
    for (int v : {r, g, b, a}) rgba.push_back(v);
    ga16.push_back(next(65536));
    ga16.push_back(32768 + next(32768));
    // Floats, as 256ths: a grey k, and the same picture min-is-white (256 - k).
    const int k = next(257);
    grey.push_back(k);
    white.push_back(256 - k);
    // Associated: colour p within alpha a; min-is-white holds a - p.
    const int fa = 64 + next(193), p = next(fa + 1);
    for (int v : {p, fa}) pa.push_back(v);
    for (int v : {fa - p, fa}) qa.push_back(v);
    s8.push_back(next(256) - 128);
    s16.push_back(next(65536) - 32768);
  }
  for (int i = 0; i < 16 * 12 * 3; i++) thumb.push_back(next(256));
  const uint16_t RGB = PHOTOMETRIC_RGB, BLACK = PHOTOMETRIC_MINISBLACK, WHITE = PHOTOMETRIC_MINISWHITE;
  const uint16_t UA = EXTRASAMPLE_UNASSALPHA, AA = EXTRASAMPLE_ASSOCALPHA;
  const uint16_t FLOAT = SAMPLEFORMAT_IEEEFP, SIGNED = SAMPLEFORMAT_INT;
  const std::string kSigned = "the TIFF file's samples are signed integers; unsigned integers of 8 or 16 bits, or "
                              "floats of 32, are read";
  struct Case {
    const char *file;
    std::vector<TiffPage> pages;
    const char *same_as;  // the reference file it reads as
    std::string refusal;  // or the message it is refused with
  };
  const Case cases[] = {
      {"rgba.tif", {{{.w = w, .h = h, .spp = 4, .bps = 8, .photometric = RGB, .extras = {UA}}, rgba}}, nullptr, ""},
      {"rgba_untagged.tif", {{{.w = w, .h = h, .spp = 4, .bps = 8, .photometric = RGB}, rgba}}, "rgba.tif", ""},
      {"ga16.tif", {{{.w = w, .h = h, .spp = 2, .bps = 16, .photometric = BLACK, .extras = {UA}}, ga16}}, nullptr, ""},
      {"ga16_untagged.tif", {{{.w = w, .h = h, .spp = 2, .bps = 16, .photometric = BLACK}, ga16}}, "ga16.tif", ""},
      {"rgb.tif", {{{.w = w, .h = h, .spp = 3, .bps = 8, .photometric = RGB}, rgb}}, nullptr, ""},
      {"thumbnail_first.tif",
       {{{.w = 16, .h = 12, .spp = 3, .bps = 8, .photometric = RGB, .subfile = FILETYPE_REDUCEDIMAGE}, thumb},
        {{.w = w, .h = h, .spp = 3, .bps = 8, .photometric = RGB}, rgb}},
       "rgb.tif",
       ""},
      {"grey_float.tif",
       {{{.w = w, .h = h, .spp = 1, .bps = 32, .photometric = BLACK, .format = FLOAT}, grey}},
       nullptr,
       ""},
      {"white_float.tif", {{{.w = w, .h = h, .spp = 1, .bps = 32, .photometric = WHITE, .format = FLOAT}, white}},
       "grey_float.tif",
       ""},
      {"grey_float_aa.tif",
       {{{.w = w, .h = h, .spp = 2, .bps = 32, .photometric = BLACK, .extras = {AA}, .format = FLOAT}, pa}},
       nullptr,
       ""},
      {"white_float_aa.tif",
       {{{.w = w, .h = h, .spp = 2, .bps = 32, .photometric = WHITE, .extras = {AA}, .format = FLOAT}, qa}},
       "grey_float_aa.tif",
       ""},
      {"signed8.tif",
       {{{.w = w, .h = h, .spp = 1, .bps = 8, .photometric = BLACK, .format = SIGNED}, s8}},
       nullptr,
       kSigned},
      {"signed16.tif", {{{.w = w, .h = h, .spp = 1, .bps = 16, .photometric = BLACK, .format = SIGNED}, s16}}, nullptr,
       kSigned},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write_tiff_pages(path(c.file), c.pages));
    RunResult r = copy({"--input", "In=" + path(c.file), "--out", path(std::string(c.file) + ".pam")});
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vzhost: " + path(c.file) + ": " + c.refusal + "\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.same_as) {
      EXPECT_EQ(read_file(path(std::string(c.file) + ".pam")), read_file(path(std::string(c.same_as) + ".pam")))
          << "read as " << c.same_as;
    }
  }
  // ImageMagick reads the untagged fourth sample as alpha too.
  if (access(kConvert, X_OK) == 0) {
    int status = 0;
    program_output(std::string(kConvert) + " '" + path("rgba_untagged.tif") + "' '" + path("im.pam") + "' 2>&1",
                   &status);
    ASSERT_EQ(status, 0);
    EXPECT_LE(max_difference8(read_image(path("im.pam")), read_image(path("rgba_untagged.tif.pam"))), 1.0);
  }
}

// Deflate-compressed strips whose data is damaged are read errors (exit
// status 1 and a message), though the damage decodes into as many bytes as
// the strip needs: each stream is inflated to its end, where zlib checks it.
// Whole Deflate files, with and without a predictor, read as the
// uncompressed file does.
TEST_F(VzhostFilesTest, DamagedDeflateStripsAreReadErrors) {
  const int w = 320, h = 240;
  const std::vector<int> rgb = noisy_rgb(w, h);
  const TiffSpec plain{.w = w, .h = h, .spp = 3, .bps = 8, .photometric = PHOTOMETRIC_RGB};
  TiffSpec deflate = plain, predicted = plain;
  deflate.compression = predicted.compression = COMPRESSION_ADOBE_DEFLATE;
  predicted.predictor = PREDICTOR_HORIZONTAL;
  ASSERT_TRUE(write_tiff(path("plain.tif"), plain, rgb));
  ASSERT_TRUE(write_tiff(path("deflate.tif"), deflate, rgb));
  ASSERT_TRUE(write_tiff(path("predicted.tif"), predicted, rgb));
  for (const char *f : {"plain.tif", "deflate.tif", "predicted.tif"}) {
    RunResult r = copy({"--input", "In=" + path(f), "--out", path(std::string(f) + ".ppm")});
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path(std::string(f) + ".ppm")), read_file(path("plain.tif.ppm"))) << f;
  }
  uint64_t offset = 0, count = 0;
  ASSERT_TRUE(first_strip(path("deflate.tif"), &offset, &count));
  ASSERT_GT(count, 1000u);
  // The second half of the strip zeroed; the last byte of it; a byte in the
  // middle flipped.
  std::string whole = read_file(path("deflate.tif")), zeroed = whole, last = whole, flipped = whole;
  zeroed.replace(offset + count / 2, count - count / 2, std::string(count - count / 2, '\0'));
  last[offset + count - 1] = (char)(last[offset + count - 1] ^ 0x5a);
  flipped[offset + count / 2] = (char)(flipped[offset + count / 2] ^ 0x10);
  write_file(path("zeroed.tif"), zeroed);
  write_file(path("last.tif"), last);
  write_file(path("flipped.tif"), flipped);
  for (const char *f : {"zeroed.tif", "last.tif", "flipped.tif"}) {
    unlink(path("o.ppm").c_str());
    RunResult r = copy({"--input", "In=" + path(f), "--out", path("o.ppm")});
    EXPECT_EQ(r.status, 1) << f;
    EXPECT_EQ(r.err.rfind("vzhost: " + path(f) + ": cannot read the TIFF file: ", 0), 0u) << r.err;
    EXPECT_NE(access(path("o.ppm").c_str(), F_OK), 0) << f;
  }
}

// The layout of a claiming file's pixels: bits and samples a pixel, its
// photometric interpretation and sample format; alpha: its last sample is
// unassociated alpha.
struct ClaimLayout {
  uint16_t bps = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, format = SAMPLEFORMAT_UINT;
  bool alpha = false;
};

// A little-endian TIFF file of w x h pixels (grey 8-bit unless a layout is
// given) in one strip (or, tiled, one tile of the whole picture) of the
// compression given, saying that it holds count bytes right after its
// directory, where payload lies.
std::string claiming_tiff(uint32_t w, uint32_t h, uint16_t compression, bool tiled, uint32_t count,
                          const std::string &payload, const ClaimLayout &layout = {}) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint16_t SHORT = 3, LONG = 4;
  std::vector<Entry> entries = {{256, LONG, w},
                                {257, LONG, h},
                                {258, SHORT, layout.bps},
                                {259, SHORT, compression},
                                {262, SHORT, layout.photometric},
                                {277, SHORT, layout.spp}};
  if (layout.alpha) entries.push_back({338, SHORT, EXTRASAMPLE_UNASSALPHA});
  if (layout.format != SAMPLEFORMAT_UINT) entries.push_back({339, SHORT, layout.format});
  const uint32_t offset = 8 + 2 + 12 * (uint32_t)(entries.size() + (tiled ? 4 : 3)) + 4;
  if (tiled) {
    entries.insert(entries.end(), {{322, LONG, w}, {323, LONG, h}, {324, LONG, offset}, {325, LONG, count}});
  } else {
    entries.insert(entries.end(), {{273, LONG, offset}, {278, LONG, h}, {279, LONG, count}});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
  std::string f = std::string("II*\0", 4);
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; i++) f += (char)(v >> (8 * i));
  };
  put(8, 4);
  put((uint32_t)entries.size(), 2);
  for (const Entry &e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    put(e.value, 4);  // a SHORT in the first two bytes, little-endian
  }
  put(0, 4);
  return f + payload;
}

// A small file that claims a huge picture is refused before anything is
// allocated for it, with a message that names the file, the claim, and the
// strip or tile that cannot hold it: one that lies beyond the file's end,
// or holds fewer bytes than its compression needs for its pixels.
TEST_F(VzhostFilesTest, SmallTiffFilesClaimingHugePicturesAreRefused) {
  const uint32_t n = 16000;
  const std::string claim = "the TIFF file claims 16000 x 16000 pixels, but its ";
  const std::string payload(10, '\x55');
  // Messages after the claim; AT stands for where the data lies, SIZE for the
  // file's size.
  const struct {
    const char *file;
    uint16_t compression;
    bool tiled;
    uint32_t count;
    std::string message;
  } cases[] = {
      // The library reads one uncompressed strip as strips of a row each.
      {"none.tif", COMPRESSION_NONE, false, n * n,
       "strip 0 (16000 bytes at AT) does not lie within the file's SIZE bytes"},
      {"lzw_tiled.tif", COMPRESSION_LZW, true, 5000,
       "tile 0 (5000 bytes at AT) does not lie within the file's SIZE bytes"},
      {"lzw.tif", COMPRESSION_LZW, false, 10,
       "strip 0 holds 10 bytes, which LZW makes at most 40960, fewer than the 256000000 bytes of its pixels"},
      {"deflate.tif", COMPRESSION_ADOBE_DEFLATE, false, 10,
       "strip 0 holds 10 bytes, which Deflate makes at most 10320, fewer than the 256000000 bytes of its pixels"},
      {"packbits_tiled.tif", COMPRESSION_PACKBITS, true, 10,
       "tile 0 holds 10 bytes, which PackBits makes at most 640, fewer than the 256000000 bytes of its pixels"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = claiming_tiff(n, n, c.compression, c.tiled, c.count, payload);
    ASSERT_LT(bytes.size(), 150u);
    write_file(path(c.file), bytes);
    std::string message = c.message;
    const std::pair<std::string, size_t> values[] = {{"AT", bytes.size() - payload.size()}, {"SIZE", bytes.size()}};
    for (const auto &[key, value] : values)
      if (message.find(key) != std::string::npos) message.replace(message.find(key), key.size(), std::to_string(value));
    RunResult r = copy({"--input", "In=" + path(c.file), "--out", path("o.ppm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path(c.file) + ": " + claim + message + "\n");
  }
  // A strip that holds its pixels is read.
  write_file(path("small.tif"), claiming_tiff(5, 2, COMPRESSION_NONE, false, 10, payload));
  RunResult r = copy({"--input", "In=" + path("small.tif"), "--out", path("small.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("small.pgm")), "P5\n5 2\n255\n" + payload);
}

// For every compression this build's libtiff decodes, in strips and in
// tiles, a file of under 300 bytes that claims 16000 x 16000 pixels is
// refused before anything is allocated for its pixels: the message names
// the strip or tile that cannot hold them, and vzhost stays small. Each
// compression is tried in a layout it is used for (JPEG also as YCbCr and
// CMYK, ZSTD also as tiled float RGBA).
TEST_F(VzhostFilesTest, SmallTiffFilesClaimingHugePicturesAreRefusedWithEveryCompression) {
  if (access(kTime, X_OK) != 0 || access(kTimeout, X_OK) != 0) GTEST_SKIP() << "GNU time or timeout is not installed";
  const uint32_t n = 16000;
  std::string payload;
  unsigned x = 3;
  for (int i = 0; i < 100; i++) payload += (char)((x = x * 1664525u + 1013904223u) >> 24);
  const ClaimLayout grey, bilevel{.bps = 1, .photometric = PHOTOMETRIC_MINISWHITE},
      rgb{.spp = 3, .photometric = PHOTOMETRIC_RGB}, ycbcr{.spp = 3, .photometric = PHOTOMETRIC_YCBCR},
      cmyk{.spp = 4, .photometric = PHOTOMETRIC_SEPARATED}, floatGrey{.bps = 32, .format = SAMPLEFORMAT_IEEEFP},
      floatRgba{.bps = 32, .spp = 4, .photometric = PHOTOMETRIC_RGB, .format = SAMPLEFORMAT_IEEEFP, .alpha = true},
      logL{.bps = 16, .photometric = PHOTOMETRIC_LOGL}, logLuv{.bps = 16, .spp = 3, .photometric = PHOTOMETRIC_LOGLUV};
  struct Case {
    std::string name;
    uint16_t compression;
    ClaimLayout layout;
  };
  std::vector<Case> cases;
  TIFFCodec *codecs = TIFFGetConfiguredCODECs();
  ASSERT_NE(codecs, nullptr);
  for (const TIFFCodec *c = codecs; c->name; c++) {
    const uint16_t k = c->scheme;
    const std::string name = std::to_string(k);
    auto add = [&](const char *how, const ClaimLayout &layout) { cases.push_back({name + how, k, layout}); };
    switch (k) {
      case COMPRESSION_CCITTRLE:
      case COMPRESSION_CCITTRLEW:
      case COMPRESSION_CCITTFAX3:
      case COMPRESSION_CCITTFAX4:
      case COMPRESSION_JBIG:
        add("_bilevel", bilevel);
        break;
      case COMPRESSION_THUNDERSCAN:
        add("_4bit", {.bps = 4});
        break;
      case COMPRESSION_NEXT:
        add("_2bit", {.bps = 2});
        break;
      case COMPRESSION_SGILOG:
        add("_logl", logL);
        add("_grey", grey);
        break;
      case COMPRESSION_SGILOG24:
        add("_logluv", logLuv);
        break;
      case COMPRESSION_JPEG:
        add("_rgb", rgb);
        add("_ycbcr", ycbcr);
        add("_cmyk", cmyk);
        add("_grey", grey);
        break;
      case COMPRESSION_OJPEG:
        add("_ycbcr", ycbcr);
        add("_rgb", rgb);
        break;
      case COMPRESSION_WEBP:
      case COMPRESSION_PIXARLOG:
        add("_rgb", rgb);
        break;
      case COMPRESSION_LERC:
        add("_float", floatGrey);
        add("_grey", grey);
        break;
      case COMPRESSION_ZSTD:
        add("_grey", grey);
        add("_float_rgba", floatRgba);
        break;
      default:
        add("_grey", grey);
    }
  }
  _TIFFfree(codecs);
  const std::string claim = "the TIFF file claims 16000 x 16000 pixels, but its ";
  for (const Case &c : cases)
    for (bool tiled : {false, true}) {
      const std::string file = c.name + (tiled ? "_tiled.tif" : ".tif");
      SCOPED_TRACE(file);
      const std::string bytes = claiming_tiff(n, n, c.compression, tiled, (uint32_t)payload.size(), payload, c.layout);
      ASSERT_LT(bytes.size(), 300u);
      write_file(path(file), bytes);
      // The peak resident size as GNU time gives it (which the test's own
      // size cannot pass into: its child is forked from a small process);
      // timeout ends a run that hangs.
      std::vector<std::string> args = copy_args({"--input", "In=" + path(file), "--out", path("o.ppm")});
      args.insert(args.begin(), {kTime, "-f", "%M", "-o", path("peak.txt"), kTimeout, "-s", "KILL", "60"});
      Child run(args, dir);
      ASSERT_GT(run.pid, 0);
      std::string err;
      EXPECT_EQ(run.wait_guarded(&err), 1);
      // A JBIG header that gives other sizes than its strip's may ask for
      // more memory than there is: that is what the file needs.
      const std::string needs = "vzhost: not enough memory: " + path(file) + " needs ";
      if (c.compression != COMPRESSION_JBIG || err.rfind(needs, 0) != 0) {
        EXPECT_EQ(err.rfind("vzhost: " + path(file) + ": " + claim + (tiled ? "tile 0 " : "strip 0 "), 0), 0u) << err;
      }
      std::string peak = read_file(path("peak.txt"));
      while (!peak.empty() && peak.back() == '\n') peak.pop_back();
      peak = peak.substr(peak.find_last_of('\n') + 1);  // after "Command exited with non-zero status 1"
      EXPECT_LT(std::atol(peak.c_str()), 100 * 1024) << "peak resident size in kB: " << peak;
      EXPECT_NE(access(path("o.ppm").c_str(), F_OK), 0);
    }
}

// The messages say what a strip or tile makes at most in its compression;
// one of a compression without a bound (WebP, LERC: a picture of one
// colour takes a few bytes) must begin with a header of its size.
TEST_F(VzhostFilesTest, ClaimMessagesSayWhatTheCompressionMakesAtMost) {
  const uint32_t n = 16000;
  const std::string payload(100, '\x33');
  const std::string claim = "the TIFF file claims 16000 x 16000 pixels, but its ";
  const struct {
    uint16_t compression;
    bool tiled;
    ClaimLayout layout;
    std::string message;
  } cases[] = {
      {COMPRESSION_JPEG, false, {.spp = 3, .photometric = PHOTOMETRIC_RGB},
       "strip 0 holds 100 bytes, which JPEG makes at most 819200 pixels, fewer than its 256000000"},
      {COMPRESSION_CCITTFAX4, true, {.bps = 1, .photometric = PHOTOMETRIC_MINISWHITE},
       "tile 0 holds 100 bytes, which CCITT Group 4 makes at most 800 rows, fewer than its 16000"},
      {COMPRESSION_ZSTD, true, {.bps = 32, .spp = 4, .photometric = PHOTOMETRIC_RGB, .format = SAMPLEFORMAT_IEEEFP,
                                .alpha = true},
       "tile 0 holds 100 bytes, which ZSTD makes at most 3276800, fewer than the 4096000000 bytes of its pixels"},
      {COMPRESSION_WEBP, false, {.spp = 3, .photometric = PHOTOMETRIC_RGB},
       "strip 0 holds 100 bytes, which are no WebP data of 16000 x 16000 pixels: it does not begin as WebP data "
       "does"},
      {COMPRESSION_LERC, true, {.bps = 32, .format = SAMPLEFORMAT_IEEEFP},
       "tile 0 holds 100 bytes, which are no LERC data of 16000 x 16000 pixels: it does not begin as LERC data does"},
  };
  for (const auto &c : cases) {
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    const std::string file = "c" + std::to_string(c.compression) + ".tif";
    SCOPED_TRACE(file);
    write_file(path(file), claiming_tiff(n, n, c.compression, c.tiled, 100, payload, c.layout));
    RunResult r = copy({"--input", "In=" + path(file), "--out", path("o.ppm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path(file) + ": " + claim + c.message + "\n");
  }
}

#ifdef VZMODULE_PATH
// A photograph of 4000 x 3000 pixels written by tiffcp with JPEG (strips
// and tiles) and, where libtiff has it, ZSTD compression reads as
// ImageMagick reads the same files.
TEST_F(VzhostFilesTest, LargeJpegAndZstdTiffFilesReadAsImageMagickReadsThem) {
  if (access("/usr/bin/tiffcp", X_OK) != 0 || access(kConvert, X_OK) != 0)
    GTEST_SKIP() << "tiffcp or ImageMagick is not installed";
  int status = 0;
  std::string out = program_output(std::string(kConvert) + " '" + vztest::source_path("samples/astronaut.ppm") +
                                        "' -resize '4000x3000!' -compress none '" + path("plain.tif") +
                                        "' 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> hows = {"-c jpeg", "-c jpeg:90 -t -w 256 -l 256", "-c jpeg:r"};
  if (TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
    hows.push_back("-c zstd");
    hows.push_back("-c zstd:2 -t -w 512 -l 128");
  }
  for (const std::string &how : hows) {
    SCOPED_TRACE(how);
    out = program_output("tiffcp " + how + " '" + path("plain.tif") + "' '" + path("c.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    out = program_output(std::string(kConvert) + " '" + path("c.tif") + "' '" + path("im.ppm") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    RunResult r = copy({"--input", "In=" + path("c.tif"), "--out", path("c.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const VzImage ours = read_image(path("c.ppm")), theirs = read_image(path("im.ppm"));
    EXPECT_EQ(ours.width, 4000);
    EXPECT_EQ(ours.height, 3000);
    EXPECT_LE(max_difference8(ours, theirs), 1.0);
  }
}
#endif

// Ordinary compressed TIFF files read as the uncompressed file does (JPEG:
// they read), in strips and in tiles, 8 and 16 bits.
TEST_F(VzhostFilesTest, CompressedTiffFilesRead) {
  if (access("/usr/bin/tiffcp", X_OK) != 0) GTEST_SKIP() << "tiffcp is not installed";
  const int w = 150, h = 100;
  std::vector<int> rgb8, rgb16;
  unsigned x = 5;
  for (int i = 0; i < w * h * 3; i++) {
    const int v = (i / 3 % w) + (i / 3 / w) + (int)((x = x * 1103515245u + 12345u) >> 28);
    rgb8.push_back(v % 256);
    rgb16.push_back(v * 211 % 65536);
  }
  for (int bits : {8, 16}) {
    const std::string plain = "plain" + std::to_string(bits) + ".tif";
    ASSERT_TRUE(write_tiff(path(plain), {.w = w, .h = h, .spp = 3, .bps = bits, .photometric = PHOTOMETRIC_RGB},
                           bits == 8 ? rgb8 : rgb16));
    RunResult r = copy({"--input", "In=" + path(plain), "--out", path(plain + ".pam")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *how : {"-c lzw", "-c zip", "-c zip:p9 -r 7", "-c packbits", "-c lzw:2 -t -w 32 -l 48",
                            "-c zip -t -w 64 -l 16", "-c none -r 3", "-c jpeg -r 16"}) {
      const bool jpeg = std::string(how).find("jpeg") != std::string::npos;
      if (bits == 16 && jpeg) continue;
      SCOPED_TRACE(std::string(how) + ", " + std::to_string(bits) + " bits");
      int status = 0;
      const std::string out = program_output(
          std::string("tiffcp ") + how + " '" + path(plain) + "' '" + path("c.tif") + "' 2>&1", &status);
      ASSERT_EQ(status, 0) << out;
      r = copy({"--input", "In=" + path("c.tif"), "--out", path("c.pam")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (!jpeg) {
        EXPECT_EQ(read_file(path("c.pam")), read_file(path(plain + ".pam")));
      }
    }
  }
}

// Damaged JPEG-compressed strips (bytes zeroed, a strip ended half way) are
// read errors: exit status 1 and the decoder's message; the whole file reads.
TEST_F(VzhostFilesTest, DamagedJpegStripsAreReadErrors) {
  if (access("/usr/bin/tiffcp", X_OK) != 0) GTEST_SKIP() << "tiffcp is not installed";
  const int w = 320, h = 240;
  const std::vector<int> rgb = noisy_rgb(w, h);
  ASSERT_TRUE(write_tiff(path("plain.tif"), {w, h, 3, 8, PHOTOMETRIC_RGB, {}}, rgb));
  int status = 0;
  const std::string out =
      program_output("tiffcp -c jpeg:90 -r " + std::to_string(h) + " '" + path("plain.tif") + "' '" + path("jpeg.tif") + "' 2>&1",
            &status);
  ASSERT_EQ(status, 0) << out;
  RunResult r = copy({"--input", "In=" + path("jpeg.tif"), "--out", path("whole.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  uint64_t offset = 0, count = 0;
  ASSERT_TRUE(first_strip(path("jpeg.tif"), &offset, &count));
  ASSERT_GT(count, 14000u);
  const std::string whole = read_file(path("jpeg.tif"));
  std::string zeroed = whole, cut = whole;
  zeroed.replace(offset + 1000, 12000, std::string(12000, '\0'));
  // Half the strip, then the end of the JPEG data and nothing more.
  const size_t half = offset + count / 2;
  cut.replace(half, count - count / 2, "\xff\xd9" + std::string(count - count / 2 - 2, '\0'));
  write_file(path("zeroed.tif"), zeroed);
  write_file(path("cut.tif"), cut);
  for (const char *f : {"zeroed.tif", "cut.tif"}) {
    r = copy({"--input", "In=" + path(f), "--out", path("o.ppm")});
    EXPECT_EQ(r.status, 1) << f;
    EXPECT_EQ(r.err.rfind("vzhost: " + path(f) + ": cannot read the TIFF file: ", 0), 0u) << r.err;
    EXPECT_NE(access(path("o.ppm").c_str(), F_OK), 0) << f;
  }
}

// PAM tuple types that are not grey or colour, with or without alpha, are
// refused, as are types that do not match the depth.
TEST_F(VzhostFilesTest, PamOfAnUnknownTupleTypeIsRefused) {
  const struct {
    const char *type;
    int depth;
    const char *message;
  } cases[] = {
      {"CMYK", 4,
       "PAM TUPLTYPE CMYK is not one that is read (GRAYSCALE, RGB, GRAYSCALE_ALPHA, RGB_ALPHA, BLACKANDWHITE)"},
      {"RGB", 4, "PAM TUPLTYPE RGB has 3 channel(s), but DEPTH is 4"},
      {"GRAYSCALE_ALPHA", 1, "PAM TUPLTYPE GRAYSCALE_ALPHA has 2 channel(s), but DEPTH is 1"},
  };
  for (const auto &c : cases) {
    write_file(path("in.pam"), pam_bytes(2, 2, c.depth, 255, c.type, std::vector<int>((size_t)4 * c.depth, 9)));
    RunResult r = copy({"--input", "In=" + path("in.pam"), "--out", path("o.pam")});
    EXPECT_EQ(r.status, 1) << c.type;
    EXPECT_EQ(r.err, "vzhost: " + path("in.pam") + ": " + c.message + "\n");
  }
  write_file(path("in.pam"), pam_bytes(1, 1, 1, 1, "BLACKANDWHITE", {1}));
  RunResult r = copy({"--input", "In=" + path("in.pam"), "--out", path("o.pgm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("o.pgm")), "P5\n1 1\n255\n\xff");
}

// An output that is a symbolic link: the file it leads to is replaced and
// the link stays. A replaced file keeps its permissions. A name as long as
// the file system takes works.
TEST_F(VzhostFilesTest, OutputsKeepWhatTheyReplace) {
  write_file(path("in.pgm"), "P5\n2 1\n255\nab");
  const std::string want = "P5\n2 1\n255\nab";
  mkdir(path("real").c_str(), 0777);
  write_file(path("real/o.pgm"), "old");
  ASSERT_EQ(symlink("real/o.pgm", path("o.pgm").c_str()), 0);
  RunResult r = copy({"--input", "In=" + path("in.pgm"), "--out", path("o.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(path("o.pgm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(path("real/o.pgm")), want);
  EXPECT_EQ(names_in(path("real")), std::vector<std::string>{"o.pgm"});
  // A link to a file not there yet makes it.
  ASSERT_EQ(symlink("real/new.pgm", path("n.pgm").c_str()), 0);
  r = copy({"--input", "In=" + path("in.pgm"), "--out", path("n.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("real/new.pgm")), want);
  ASSERT_EQ(lstat(path("n.pgm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    write_file(path("m.pgm"), "old");
    ASSERT_EQ(chmod(path("m.pgm").c_str(), mode), 0);
    for (const char *out : {"m.pgm", "m.tif"}) {
      if (std::string(out) == "m.tif") {
        write_file(path("m.tif"), "old");
        ASSERT_EQ(chmod(path("m.tif").c_str(), mode), 0);
      }
      r = copy({"--input", "In=" + path("in.pgm"), "--out", path(out)});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(stat(path(out).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode) << out;
      EXPECT_NE(read_file(path(out)), "old");
      unlink(path(out).c_str());
    }
  }

  const std::string longName = std::string(240, 'n') + ".pgm";  // 244 characters
  r = copy({"--input", "In=" + path("in.pgm"), "--out", path(longName)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path(longName)), want);
  r = copy({"--input", "In=" + path("in.pgm"), "--out", path(longName)});  // and over itself
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path(longName)), want);
}

// One rule for outputs that exist: a file this user may not write is not
// replaced (as cp refuses it); a file of several names (hard links) is
// written in place once the frame is whole, so every name shows the new
// frame; so is a file that its user may write in a folder that takes no new
// files from them. In place, the file keeps its inode, owner and
// permissions. A new file in such a folder is refused; a device or a pipe
// there is written as it is.
TEST_F(VzhostFilesTest, OutputsWithSeveralNamesOrNoRightToWriteFollowOneRule) {
  const std::string frame = "P5\n2 1\n255\nab", old = "old picture, longer than the new one";
  write_file(path("in.pgm"), frame);
  // Runs vzhost as a user without the right to override permissions (root
  // without those capabilities).
  const bool root = geteuid() == 0;
  if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to drop the override";
  auto run_as_user = [&](const std::string &out) {
    std::vector<std::string> args{"--plugin", VZCOPY_PATH,           "--node", "Q_Copy",
                                  "--input",  "In=" + path("in.pgm"), "--out",  out};
    if (!root) return vztest::run_program(VZHOST_PATH, args, {}, dir);
    args.insert(args.begin(), {"--bounding-set=-dac_override,-dac_read_search,-fowner", "--", VZHOST_PATH});
    return vztest::run_program("/usr/bin/setpriv", args, {}, dir);
  };
  mkdir(path("real").c_str(), 0777);
  mkdir(path("shut").c_str(), 0777);
  struct stat st;
  const struct {
    const char *out;       // written
    const char *other;     // another name of it (a hard link), or none
    const char *link;      // out is a symbolic link to this, or none
    mode_t mode;           // of the existing file
    bool shutFolder;       // its folder takes no new files
    const char *refusal;   // the message after "vzhost: --out <out>: ", or none
  } cases[] = {
      {"two.pgm", "real/two_other.pgm", nullptr, 0640, false, nullptr},
      {"two.tif", "real/two_other.tif", nullptr, 0600, false, nullptr},
      {"to_two.pgm", "real/target_other.pgm", "real/target.pgm", 0644, false, nullptr},
      {"mine_read_only.pgm", nullptr, nullptr, 0444, false,
       "cannot write: Permission denied; an output that exists is replaced only where its user may write it"},
      {"shut/open.pgm", nullptr, nullptr, 0666, true, nullptr},
      {"shut/two.pgm", "real/shut_other.pgm", nullptr, 0664, true, nullptr},
      {"shut/read_only.pgm", nullptr, nullptr, 0444, true,
       "cannot write: Permission denied; an output that exists is replaced only where its user may write it"},
  };
  for (const auto &c : cases) {
    const std::string file = path(c.link ? c.link : c.out);
    write_file(file, old);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (c.other) {
      ASSERT_EQ(link(file.c_str(), path(c.other).c_str()), 0);
    }
    if (c.link) {
      ASSERT_EQ(symlink(c.link, path(c.out).c_str()), 0);
    }
  }
  ASSERT_EQ(chmod(path("shut").c_str(), 0555), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    const std::string file = path(c.link ? c.link : c.out);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    RunResult r = run_as_user(path(c.out));
    if (c.refusal) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vzhost: --out " + path(c.out) + ": " + c.refusal + "\n");
      EXPECT_EQ(read_file(file), old);
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string got = read_file(file);
      EXPECT_NE(got, old);
      if (std::string(c.out).find(".pgm") != std::string::npos) {
        EXPECT_EQ(got, frame);
      }
      if (c.other) {
        EXPECT_EQ(read_file(path(c.other)), got) << "the other name shows the new frame";
      }
    }
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_nlink, before.st_nlink);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.link) {
      ASSERT_EQ(lstat(path(c.out).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
  EXPECT_EQ(names_in(path("shut")), (std::vector<std::string>{"open.pgm", "read_only.pgm", "two.pgm"}));
  // A new file where the folder takes none.
  RunResult r = run_as_user(path("shut/new.pgm"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: --out " + path("shut/new.pgm") + ": cannot create files in " + path("shut") +
                       ": Permission denied\n");
  // A device or a pipe there is written as it is: a link to /dev/null, and
  // a pipe whose other end this test holds open (for reading and writing,
  // so that opening it waits for no one).
  ASSERT_EQ(chmod(path("shut").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", path("shut/null.pgm").c_str()), 0);
  ASSERT_EQ(mkfifo(path("shut/pipe.pgm").c_str(), 0600), 0);
  ASSERT_EQ(chmod(path("shut").c_str(), 0555), 0);
  const int pipeEnd = open(path("shut/pipe.pgm").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipeEnd, 0);
  r = run_as_user(path("shut/null.pgm"));
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_as_user(path("shut/pipe.pgm"));
  EXPECT_EQ(r.status, 0) << r.err;
  char piped[64];
  const ssize_t n = read(pipeEnd, piped, sizeof piped);
  close(pipeEnd);
  EXPECT_EQ(std::string(piped, n > 0 ? (size_t)n : 0), frame);
  // One's own writable file of one name in an open folder is still replaced
  // by a new file, whole.
  write_file(path("one.pgm"), old);
  ASSERT_EQ(stat(path("one.pgm").c_str(), &st), 0);
  const ino_t oldInode = st.st_ino;
  int keep = open(path("one.pgm").c_str(), O_RDONLY);  // the old file stays while open, so its inode is not reused
  r = run_as_user(path("one.pgm"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(path("one.pgm").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, oldInode);
  EXPECT_EQ(read_file(path("one.pgm")), frame);
  close(keep);
}

// netpbm headers with comments where netpbm allows them: a '#' anywhere in
// the header, even right after a number's digits, starts a comment to the
// end of its line, which separates what stands either side of it; one after
// the maximum ends the header with its line break. Each file reads as the
// same file without comments does (and as ImageMagick reads it).
TEST_F(VzhostFilesTest, NetpbmHeaderCommentsAreReadAsNetpbmReadsThem) {
  std::string grey, colour;
  for (int i = 0; i < 7 * 5; i++) grey += (char)(i * 7);
  for (int i = 0; i < 7 * 5 * 3; i++) colour += (char)(i * 5 % 26);
  const struct {
    const char *file;
    std::string bytes, same_as;
  } cases[] = {
      {"in_width.ppm", "P6\n7# c\n5 255\n" + colour, "P6\n7 5\n255\n" + colour},
      {"in_height.ppm", "P6\n7 5#c\n255\n" + colour, "P6\n7 5\n255\n" + colour},
      {"after_magic.pgm", "P5#P5 comment\n7 5\n255\n" + grey, "P5\n7 5\n255\n" + grey},
      {"ends_header.pgm", "P5\n7 5\n255# the pixels follow\n" + grey, "P5\n7 5\n255\n" + grey},
      {"carriage_return.pgm", "P5 7 5 255#c\r" + grey, "P5\n7 5\n255\n" + grey},
      {"in_maximum.ppm", "P6\n7 5 25# not 255\n" + colour, "P6\n7 5\n25\n" + colour},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string ext = std::string(c.file).substr(std::string(c.file).size() - 4);
    write_file(path(c.file), c.bytes);
    write_file(path("ref" + ext), c.same_as);
    RunResult r = copy({"--input", "In=" + path(c.file), "--out", path("o" + ext)});
    ASSERT_EQ(r.status, 0) << r.err;
    r = copy({"--input", "In=" + path("ref" + ext), "--out", path("ref_o" + ext)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("o" + ext)), read_file(path("ref_o" + ext)));
    if (access(kConvert, X_OK) == 0) {
      int status = 0;
      program_output(std::string(kConvert) + " '" + path(c.file) + "' -depth 8 '" + path("im" + ext) + "' 2>&1",
                     &status);
      ASSERT_EQ(status, 0);
      // (Within a level: the scaling of another maximum rounds its own way.)
      EXPECT_LE(max_difference8(read_image(path("im" + ext)), read_image(path("o" + ext))), 1.0)
          << "as ImageMagick reads it";
    }
  }
}

// An input that is a named pipe (or another file that is not a regular
// one) is refused at once, with no writer at its other end, as a file to
// read would be: vzhost never waits for one.
TEST_F(VzhostFilesTest, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  mkdir(path("folder.ppm").c_str(), 0777);
  ASSERT_EQ(mkfifo(path("pipe.ppm").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(path("pipe.tif").c_str(), 0644), 0);
  const struct {
    const char *file, *kind;
  } cases[] = {{"pipe.ppm", "a named pipe"}, {"pipe.tif", "a named pipe"}, {"folder.ppm", "a folder"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    Child child(copy_args({"--input", "In=" + path(c.file), "--out", path("o.ppm")}), dir);
    ASSERT_GT(child.pid, 0);
    // Not a measure of speed: a guard, so that a vzhost that waits on the
    // pipe fails the test instead of hanging it.
    int st = 0;
    for (int tenths = 0; tenths < 600 && waitpid(child.pid, &st, WNOHANG) == 0; tenths++) usleep(100000);
    if (waitpid(child.pid, &st, WNOHANG) == 0) {
      kill(child.pid, SIGKILL);
      std::string err;
      child.wait(&err);
      ADD_FAILURE() << "vzhost waits on " << c.file;
      continue;
    }
    std::string err = read_file(dir + "/child_err.txt");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_EQ(err, "vzhost: " + path(c.file) + ": is " + c.kind +
                       ", not a regular file; images are read from regular files\n");
    unlink((dir + "/child_out.txt").c_str());
    unlink((dir + "/child_err.txt").c_str());
  }
}

// A run removes the part files in its folder whose writer it can tell is
// gone: those of its own boot and PID namespace whose process has ended.
// Part files of a live writer, of writers on another machine or in another
// PID namespace (whose PIDs this run cannot ask about), and of older names
// that do not say where they were written, are left alone.
TEST_F(VzhostFilesTest, PartFilesAreRemovedOnlyWhereTheirWriterIsKnownToBeGone) {
  write_file(path("in.pgm"), "P5\n2 1\n255\nab");
  mkdir(path("out").c_str(), 0777);
  // A process that has ended, and one that lives (this one).
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string here = vz_part_place(), dead = std::to_string(gone), live = std::to_string(getpid());
  if (here == "unknown") GTEST_SKIP() << "no boot id or PID namespace in /proc here";
  ASSERT_EQ(here.size(), 16u) << here;
  const std::string elsewhere = here == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {".vzpart-" + here + "-" + dead + "-a1B2c3", false},       // this namespace, writer gone
      {".vzpart-" + here + "-" + live + "-a1B2c3", true},        // this namespace, writer alive
      {".vzpart-" + elsewhere + "-" + dead + "-a1B2c3", true},   // another machine or namespace
      {".vzpart-unknown-" + dead + "-a1B2c3", true},             // a writer that could not say where
      {".vzpart-" + dead + "-a1B2c3", true},                     // an older name, without a place
      {".vzpart-other", true},
  };
  for (const auto &c : cases) write_file(path("out/" + c.name), std::string(5000, 'x'));
  RunResult r = copy({"--input", "In=" + path("in.pgm"), "--out", path("out/o.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &c : cases)
    EXPECT_EQ(access(path("out/" + c.name).c_str(), F_OK) == 0, c.kept) << c.name;
}

// A writer of this PID namespace killed in the middle of its write leaves a
// part file that the next run removes; a part file that a writer in another
// PID namespace (another container on this machine, whose PIDs this run
// cannot ask about) is writing survives a run in the same folder, and that
// writer ends whole.
TEST_F(VzhostFilesTest, PartFilesOfKilledWritersGoAndOfWritersInOtherNamespacesStay) {
  std::string in = "P6\n64 48\n255\n";
  for (int i = 0; i < 64 * 48 * 3; i++) in += (char)(i * 7 % 251);
  write_file(path("in.ppm"), in);
  mkdir(path("out").c_str(), 0777);
  {
    HeldWriter killed;
    std::string why;
    const auto args = copy_args({"--input", "In=" + path("in.ppm"), "--out", path("out/k.ppm")});
    if (!killed.start(args, dir, false, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(killed.wait_held());
    ASSERT_EQ(part_files_in(path("out")).size(), 1u);
    kill(killed.pid(), SIGKILL);
    std::string err;
    EXPECT_EQ(killed.wait(&err), 128 + SIGKILL);
    ASSERT_EQ(part_files_in(path("out")).size(), 1u);
    RunResult r = copy({"--input", "In=" + path("in.ppm"), "--out", path("out/farm_b.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"farm_b.ppm"});
    unlink(path("out/farm_b.ppm").c_str());
  }
  {
    HeldWriter a;
    std::string why;
    if (!a.start(copy_args({"--input", "In=" + path("in.ppm"), "--out", path("out/farm_a.ppm")}), dir, true, &why))
      GTEST_SKIP() << why;
    ASSERT_TRUE(a.wait_held());
    const std::vector<std::string> parts = part_files_in(path("out"));
    ASSERT_EQ(parts.size(), 1u);
    // Run B, in this namespace, writes beside it.
    RunResult b = copy({"--input", "In=" + path("in.ppm"), "--out", path("out/farm_b.ppm")});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(part_files_in(path("out")), parts) << "B removed A's part file";
    a.release();
    std::string err;
    EXPECT_EQ(a.wait(&err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(path("out/farm_a.ppm")), in);
    EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"farm_a.ppm", "farm_b.ppm"}));
  }
}

// vzhost killed while it writes a large frame: whatever it left, the next
// run leaves only the files written whole.
TEST_F(VzhostFilesTest, PartialFilesOfKilledWritesAreRemovedByTheNextRun) {
  write_file(path("in.pgm"), "P5\n2 1\n255\nab");
  mkdir(path("out").c_str(), 0777);
  Child child(copy_args({"--size", "3000x3000", "--out", path("out/big.ppm")}), dir);
  ASSERT_GT(child.pid, 0);
  // Until the write has begun: the child holds a file in the folder open.
  const std::string fds = "/proc/" + std::to_string(child.pid) + "/fd";
  bool writing = false;
  while (!writing && kill(child.pid, 0) == 0) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code ec2;
      const std::string target = std::filesystem::read_symlink(e.path(), ec2).string();
      if (!ec2 && target.rfind(path("out/"), 0) == 0) writing = true;
    }
    if (ec) break;
    usleep(1000);
    int st;
    if (waitpid(child.pid, &st, WNOHANG) == child.pid) {
      child.pid = -1;
      break;
    }
  }
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    std::string err;
    child.wait(&err);
  }
  RunResult r = copy({"--input", "In=" + path("in.pgm"), "--out", path("out/o.pgm")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = names_in(path("out"));
  names.erase(std::remove(names.begin(), names.end(), "big.ppm"), names.end());  // when it was done in time
  EXPECT_EQ(names, std::vector<std::string>{"o.pgm"});
}

// An interrupt while the last frame is written, as while any frame is: the
// file is finished, and vzhost stops with status 130 and a message. The
// output is a pipe, whose reader holds the write until it has sent the
// interrupt.
TEST_F(VzhostFilesTest, AnInterruptDuringAWriteStopsWithStatus130) {
  std::string in = "P6\n300 300\n255\n" + std::string(300 * 300 * 3, 'z');  // more than a pipe holds
  write_file(path("in.ppm"), in);
  const struct {
    const char *out;
    std::vector<std::string> more;
    const char *pipe;
  } cases[] = {
      {"last.ppm", {}, "last.ppm"},
      {"f%d.ppm", {"--frames", "1-2"}, "f1.ppm"},
      {"g%d.ppm", {"--frames", "1-2"}, "g2.ppm"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(mkfifo(path(c.pipe).c_str(), 0644), 0);
    std::vector<std::string> args{"--input", "In=" + path("in.ppm"), "--out", path(c.out)};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Child child(copy_args(args), dir);
    ASSERT_GT(child.pid, 0);
    int fd = open(path(c.pipe).c_str(), O_RDONLY);  // returns once vzhost writes to it
    ASSERT_GE(fd, 0);
    char first;
    ASSERT_EQ(read(fd, &first, 1), 1);  // the write has begun
    kill(child.pid, SIGINT);
    std::string got(1, first);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, (size_t)n);
    close(fd);
    std::string err;
    EXPECT_EQ(child.wait(&err), 130);
    EXPECT_EQ(got, in) << "the frame is written whole";
    EXPECT_NE(err.find("vzhost: interrupted after writing frame"), std::string::npos) << err;
    unlink(path(c.pipe).c_str());
  }
}

// A TIFF write that fails says why, in the system's words.
TEST_F(VzhostFilesTest, TiffWriteFailuresGiveTheSystemsReason) {
  std::string in = "P6\n160 120\n255\n";
  unsigned x = 1;
  for (int i = 0; i < 160 * 120 * 3; i++) in += (char)((x = x * 1103515245u + 12345u) >> 16);  // LZW keeps it large
  write_file(path("in.ppm"), in);
  mkdir(path("out").c_str(), 0777);
  RunResult r = vztest::run_program("/bin/sh",
                                    {"-c", "ulimit -f 20; exec \"$0\" \"$@\"", VZHOST_PATH, "--plugin", VZCOPY_PATH,
                                     "--node", "Q_Copy", "--input", "In=" + path("in.ppm"), "--out", path("out/o.tif")},
                                    {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: " + path("out/o.tif") + ": cannot write: File too large\n");
  EXPECT_TRUE(names_in(path("out")).empty());
  // A device that is always full: the TIFF header cannot be written.
  if (access("/dev/full", W_OK) == 0) {
    ASSERT_EQ(symlink("/dev/full", path("full.tif").c_str()), 0);
    r = copy({"--input", "In=" + path("in.ppm"), "--out", path("full.tif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vzhost: " + path("full.tif") + ": cannot write: No space left on device\n");
  }
  // A full disk: a small file system of its own.
  vztest::SmallDisk disk(path("out"), "24k");
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  r = copy({"--input", "In=" + path("in.ppm"), "--out", disk.path("o.tif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vzhost: " + disk.path("o.tif") + ": cannot write: No space left on device\n");
  EXPECT_TRUE(names_in(disk.path("")).empty());
}
