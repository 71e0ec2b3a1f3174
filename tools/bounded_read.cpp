// Image reads in a child process whose memory the kernel holds (see
// bounded_read.h). The child reads and sends a record of the outcome and
// the reader's message through a socket; the caller, which waits for it
// looking for an interrupt, then takes the samples a piece at a time, out
// of the child's memory (or, where the system does not let it, sent through
// the socket), the child letting go of each piece once taken, and lets the
// child end.
#include "tools/bounded_read.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/nrihost/nrisys.h"

// 1 under AddressSanitizer, whose reserved shadow memory no address-space
// limit can be set beside, and whose allocator reports a failed allocation
// and ends the process itself.
#if defined(__SANITIZE_ADDRESS__)
#define VZ_BOUNDED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_BOUNDED_ASAN 1
#endif
#endif
#ifndef VZ_BOUNDED_ASAN
#define VZ_BOUNDED_ASAN 0
#endif

namespace {

// What the child may take beyond the memory limit for needs of its own that
// the limit does not count: the stack, the allocator's bookkeeping, a
// library's small tables.
constexpr uint64_t kChildMargin = 4ull << 20;
// How long the wait for the child goes between looks for an interrupt.
constexpr int kLookMs = 100;
// The samples are taken from the child in pieces of this size (one huge
// page), each let go of in the child before the next is taken: the two
// processes hold at most one piece twice.
constexpr size_t kPiece = 2u << 20;

// What the child sends through the socket when it has read: this record and
// then the reader's message, if any.
enum class Outcome : uint32_t {
  kRead = 1,         // an image of the sizes given, its samples at samplesAt
  kRefused = 2,      // the reader's message
  kOutOfMemory = 3,  // an allocation failed; the child ends
};
struct Record {
  Outcome outcome;
  int32_t width, height, channels, bytes;
  uint64_t messageBytes;
  uint64_t sampleBytes;
  uint64_t samplesAt;  // the samples' address in the child's memory
};

// What the caller asks of the child once it has the record; the child
// ends when the caller's end of the socket closes.
enum class Ask : uint64_t {
  kLetGo = 1,  // the caller holds the samples before `at`: let go of them and say so ('k')
  kSend = 2,   // send the samples from `at` on, letting go of each piece once sent, and end
  kDone = 3,   // end
};
struct Asked {
  Ask ask;
  uint64_t at;  // an offset into the samples, at most their size
};

// The child's end of the socket, for its signal handler.
int childSocket = -1;

bool fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

// Writes all of n bytes; false when the other end is gone (no SIGPIPE).
bool write_all(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// A fatal signal in the child. An allocation that failed just before it
// (errno ENOMEM: a library that aborts, or follows a null pointer, when it
// gets no memory) is sent as running out of memory; the signal then ends
// the child as it would have.
void on_fatal_signal(int sig) {
  if (errno == ENOMEM) {
    const Record r{Outcome::kOutOfMemory, 0, 0, 0, 0, 0, 0, 0};
    ssize_t sent = send(childSocket, &r, sizeof r, MSG_NOSIGNAL);
    (void)sent;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// The address space the child may take: what it has now, the memory limit
// and the margin; no more than a limit already set.
rlim_t address_space_bound(rlim_t now) {
  const uint64_t have = vz_address_space_used();
  const uint64_t limit = vz_memory_available();
  uint64_t bound = have + kChildMargin;
  bound = limit > UINT64_MAX - bound ? UINT64_MAX : bound + limit;
  if (now != RLIM_INFINITY && (uint64_t)now < bound) return now;
  return bound >= (uint64_t)RLIM_INFINITY ? RLIM_INFINITY : (rlim_t)bound;
}

// Reads all of n bytes; false when the other end is gone first.
bool read_all(int fd, void *data, size_t n) {
  char *p = static_cast<char *>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= (size_t)got;
  }
  return true;
}

// The child's pages of the samples before `at`, those it still holds,
// given back to the system: the caller holds them now, and the child ends
// without looking at them again. *from is where the pages still held begin
// (a page boundary); the page that `at` falls in is kept until a later
// call passes it.
void let_go(const std::vector<unsigned char> &samples, uint64_t at, uintptr_t *from) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t to = ((uintptr_t)samples.data() + at) / page * page;
  if (to <= *from) return;
  madvise(reinterpret_cast<void *>(*from), to - *from, MADV_DONTNEED);
  *from = to;
}

// The child: held to its bound, it reads and sends the record; then it
// does what the caller asks while the caller takes the samples, and ends
// when told or when the caller is gone, without running anything of the
// caller's at exit. The bound is taken from the child's own address space,
// where no other thread runs to map more between the look and the limit.
[[noreturn]] void child(int fd, pid_t parent, const std::function<bool(VzImage *, std::string *)> &read) {
  // Ended with the thread that waits for it, and by that thread's interrupt
  // (the terminal's interrupt reaches the whole process group).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_IGN);
  childSocket = fd;
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) signal(sig, on_fatal_signal);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (!VZ_BOUNDED_ASAN) {
    rlimit space{};
    getrlimit(RLIMIT_AS, &space);
    space.rlim_cur = address_space_bound(space.rlim_cur);
    setrlimit(RLIMIT_AS, &space);
  }
  Record r{Outcome::kRefused, 0, 0, 0, 0, 0, 0, 0};
  VzImage image;
  std::string message;
  try {
    errno = 0;
    if (read(&image, &message)) {
      r = {Outcome::kRead, image.width, image.height, image.channels, image.bytes, 0, image.samples.size(),
           (uint64_t)(uintptr_t)image.samples.data()};
      message.clear();
    } else if (errno == ENOMEM) {
      // A decoder that failed when it got no memory, and said only that it
      // failed ("Unrecognized error").
      r.outcome = Outcome::kOutOfMemory;
      message.clear();
    }
  } catch (const std::bad_alloc &) {
    r = {Outcome::kOutOfMemory, 0, 0, 0, 0, 0, 0, 0};
    message.clear();
  }
  r.messageBytes = message.size();
  if (!write_all(fd, &r, sizeof r) || !write_all(fd, message.data(), message.size())) _exit(1);
  // Where the pages of the samples that the child still holds begin: the
  // first whole page (the one before it holds the allocator's own words).
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t held = ((uintptr_t)image.samples.data() + page - 1) / page * page;
  const uint64_t size = image.samples.size();
  for (;;) {
    Asked a{};
    if (!read_all(fd, &a, sizeof a) || a.at > size) _exit(0);
    if (a.ask == Ask::kLetGo) {
      let_go(image.samples, a.at, &held);
      if (!write_all(fd, "k", 1)) _exit(0);
    } else if (a.ask == Ask::kSend) {
      for (uint64_t at = a.at; at < size;) {
        const uint64_t end = std::min<uint64_t>(size, at + kPiece);
        if (!write_all(fd, image.samples.data() + at, end - at)) _exit(1);
        let_go(image.samples, end, &held);
        at = end;
      }
      _exit(0);
    } else {
      _exit(0);
    }
  }
}

// Where the piece of samples that starts at `done` ends: the next huge-page
// boundary of the memory at data after a piece's length, or the end.
size_t piece_end(const unsigned char *data, size_t done, size_t n) {
  const uintptr_t at = (uintptr_t)data + done;
  const size_t end = (at + kPiece) / kPiece * kPiece - (uintptr_t)data;
  return std::min(n, end);
}

// The pages of n bytes at p made present in one step (in huge pages where
// the memory was advised so and the system gives them): fresh memory
// touched page by page takes a fault a page.
void make_present(unsigned char *p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t from = ((uintptr_t)p + page - 1) / page * page;
  const uintptr_t to = ((uintptr_t)p + n) / page * page;
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p, (void)n;
#endif
}

// Copies n bytes at `at` in process pid's memory to data; false where the
// system does not let this process look into its child's memory.
bool copy_from(pid_t pid, uint64_t at, unsigned char *data, size_t n) {
  while (n > 0) {
    iovec local{data, n}, remote{reinterpret_cast<void *>((uintptr_t)at), n};
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) return false;
    data += got;
    at += (uint64_t)got;
    n -= (size_t)got;
  }
  return true;
}

// Reads n bytes from the child into data, looking for an interrupt while
// it waits. 1: read; 0: the child ended first; -1: interrupted.
int take(int fd, pid_t pid, bool *reaped, int *status, void *data, size_t n) {
  char *p = static_cast<char *>(data);
  while (n > 0) {
    if (NRiSys::getInterrupt()) return -1;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, kLookMs);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) {
      // A child that ended while another process holds its end of the
      // socket (one started meanwhile by another thread) gives no end of
      // file.
      if (ready == 0 && !*reaped && waitpid(pid, status, WNOHANG) == pid) *reaped = true;
      if (*reaped) {
        pfd.revents = 0;
        if (poll(&pfd, 1, 0) <= 0) return 0;
      } else {
        continue;
      }
    }
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return 0;
    p += got;
    n -= (size_t)got;
  }
  return 1;
}

// Takes the child's n samples, at `at` in its memory, into *samples, a
// piece at a time: each piece is copied out of the child's memory, and the
// child lets go of it before the next piece is made present here, so that
// the samples are held once across the two processes, but for one piece
// (the last, which the child holds until it ends).
// Where the system does not let this process look into the child's memory,
// the child is asked to send the samples from the piece it is at (*sent
// true; it then ends by itself). 1: taken; 0: the child ended first; -1:
// interrupted.
int take_samples(int fd, pid_t pid, bool *reaped, int *status, uint64_t at, size_t n,
                 std::vector<unsigned char> *samples, bool *sent) {
  samples->reserve(n);  // not made present: the pages come a piece at a time
  unsigned char *data = samples->data();
  const uintptr_t from = ((uintptr_t)data + kPiece - 1) / kPiece * kPiece;
  const uintptr_t to = ((uintptr_t)data + n) / kPiece * kPiece;
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
  for (size_t done = 0; done < n;) {
    if (NRiSys::getInterrupt()) return -1;
    const size_t end = piece_end(data, done, n);
    make_present(data + done, end - done);
    samples->resize(end);
    if (!*sent && copy_from(pid, at + done, data + done, end - done)) {
      if (end == n) break;  // the last piece goes as the child ends
      const Asked a{Ask::kLetGo, end};
      char said = 0;
      if (!write_all(fd, &a, sizeof a)) return 0;
      const int taken = take(fd, pid, reaped, status, &said, 1);
      if (taken != 1 || said != 'k') return taken == -1 ? -1 : 0;
    } else {
      if (!*sent) {
        const Asked a{Ask::kSend, done};
        if (!write_all(fd, &a, sizeof a)) return 0;
        *sent = true;
      }
      const int taken = take(fd, pid, reaped, status, data + done, end - done);
      if (taken != 1) return taken;
    }
    done = end;
  }
  return 1;
}

// "6 (abort)": a signal's number and name.
std::string signal_named(int sig) {
  static const struct {
    int sig;
    const char *name;
  } kNames[] = {
      {SIGABRT, "abort"},
      {SIGSEGV, "segmentation fault"},
      {SIGBUS, "bus error"},
      {SIGILL, "illegal instruction"},
      {SIGFPE, "arithmetic error"},
      {SIGKILL, "kill"},
      {SIGXCPU, "CPU time limit"},
      {SIGXFSZ, "file size limit"},
  };
  for (const auto &n : kNames)
    if (n.sig == sig) return std::to_string(sig) + " (" + n.name + ")";
  return std::to_string(sig);
}

}  // namespace

bool vz_read_bounded(const std::string &path, const std::string &failed,
                     const std::function<bool(VzImage *, std::string *)> &read, VzImage *image,
                     std::string *error) {
  if (NRiSys::getInterrupt()) return fail(error, path + ": the read was interrupted");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return fail(error, failed + ": no socket to its decoder: " + strerror(errno));
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], parent, read);
  }
  const int err = errno;
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return fail(error, failed + ": no process to decode it in: " + strerror(err));
  }
  bool reaped = false;
  int status = 0;
  Record r{};
  std::string message;
  VzImage got;
  int taken = take(fds[0], pid, &reaped, &status, &r, sizeof r);
  // The child's record is checked as any input: sizes within what an
  // image may be, the samples as many as they give.
  const bool sane = taken == 1 && r.messageBytes <= (1u << 20) &&
                    (r.outcome != Outcome::kRead ||
                     (r.width >= 1 && r.height >= 1 && r.channels >= 1 && r.channels <= 4 &&
                      (r.bytes == 1 || r.bytes == 2 || r.bytes == 4) &&
                      r.sampleBytes == (uint64_t)r.width * r.height * r.channels * r.bytes));
  if (sane) {
    message.resize(r.messageBytes);
    taken = take(fds[0], pid, &reaped, &status, &message[0], message.size());
  }
  bool sent = false;  // whether the child sends the samples, and then ends by itself
  if (sane && taken == 1 && r.outcome == Outcome::kRead) {
    got.width = r.width;
    got.height = r.height;
    got.channels = r.channels;
    got.bytes = r.bytes;
    try {
      taken = take_samples(fds[0], pid, &reaped, &status, r.samplesAt, r.sampleBytes, &got.samples, &sent);
    } catch (const std::bad_alloc &) {
      r.outcome = Outcome::kOutOfMemory;
    }
  }
  if (taken == -1) {
    kill(pid, SIGKILL);
  } else if (!sent) {
    const Asked done{Ask::kDone, 0};
    write_all(fds[0], &done, sizeof done);
  }
  close(fds[0]);
  while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (taken == -1) return fail(error, path + ": the read was interrupted");
  if (sane && r.outcome == Outcome::kOutOfMemory)
    return fail(error, "not enough memory: " + path + " needs more than the " + vz_memory_limit_text());
  if (sane && taken == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    if (r.outcome == Outcome::kRefused) return fail(error, message);
    *image = std::move(got);
    return true;
  }
  if (WIFSIGNALED(status))
    return fail(error, failed + ": its decoder was killed by signal " + signal_named(WTERMSIG(status)));
  return fail(error, failed + ": its decoder ended with status " + std::to_string(WEXITSTATUS(status)));
}
