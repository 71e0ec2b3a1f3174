// The scope helpers of the test support (see testing.h).
#include "runtime/testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/debug.h"
#include "runtime/diaglog.h"
#include "runtime/files.h"
#include "runtime/runner.h"

namespace vztest {

namespace {
// The innermost live capture of each kind; guarded by capture_mutex.
std::mutex capture_mutex;
ErrorCapture *current_error_capture = nullptr;
DisplayCapture *current_display_capture = nullptr;

// Reads all of fd from the start.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  // Reading starts at offset 0 whatever was written last, and ends at the file's end, so a
  // descriptor still being written goes on appending there.
  if (lseek(fd, 0, SEEK_SET) < 0) return out;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file and a read error both stop here; the caller gets what was read up to then.
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

// A new unlinked temporary file, open for reading and writing.
int temp_fd() {
  std::string pattern = ::testing::TempDir() + "vztest-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}
}  // namespace

// ---- ErrorCapture ----

ErrorCapture::ErrorCapture() {
  std::lock_guard lock(capture_mutex);
  // Captures of this kind nest as a chain: each keeps the one it replaces, and only the innermost
  // records. They must therefore end in the reverse order of their start.
  previous_capture_ = current_error_capture;
  current_error_capture = this;
  previous_handler_ = Q_set_err_handler(&ErrorCapture::handler);
}

ErrorCapture::~ErrorCapture() {
  std::lock_guard lock(capture_mutex);
  Q_set_err_handler(previous_handler_);
  current_error_capture = previous_capture_;
}

// A static function, as the handler is a plain function pointer; it finds its object through
// current_error_capture. It takes capture_mutex first and then the object's own mutex_, and holds
// the first throughout, so the destructor cannot finish while a record is being added. Code
// holding mutex_ must not ask for capture_mutex.
int ErrorCapture::handler(int level, const char *text) {
  std::lock_guard lock(capture_mutex);
  ErrorCapture *c = current_error_capture;
  if (c) {
    std::lock_guard inner(c->mutex_);
    // A null text is kept as an empty one.
    c->records_.push_back({level, text ? text : ""});
  }
  return 0;
}

std::vector<ErrorRecord> ErrorCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

size_t ErrorCapture::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<std::string> ErrorCapture::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto &r : records_) out.push_back(r.text);
  return out;
}

// Both the level and the whole text must match; part of a message is not enough.
bool ErrorCapture::has(int level, const std::string &text) const {
  std::lock_guard lock(mutex_);
  for (const auto &r : records_)
    if (r.level == level && r.text == text) return true;
  return false;
}

void ErrorCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// ---- DisplayCapture ----

DisplayCapture::DisplayCapture() {
  std::lock_guard lock(capture_mutex);
  previous_capture_ = current_display_capture;
  current_display_capture = this;
  previous_handler_ = set_display_message_handler(&DisplayCapture::handler);
}

// Takes the same lock as the handler, so the handler sees either this capture or the one before
// it, never one half ended.
DisplayCapture::~DisplayCapture() {
  std::lock_guard lock(capture_mutex);
  set_display_message_handler(previous_handler_);
  current_display_capture = previous_capture_;
}

int DisplayCapture::handler(const char *message, const char *title) {
  std::lock_guard lock(capture_mutex);
  DisplayCapture *c = current_display_capture;
  if (c) {
    std::lock_guard inner(c->mutex_);
    c->records_.emplace_back(message ? message : "", title ? title : "");
  }
  return 1;
}

std::vector<std::pair<std::string, std::string>> DisplayCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// ---- StderrCapture ----

StderrCapture::StderrCapture() {
  // Text still buffered from before the capture goes to the old descriptor, not into the file.
  fflush(stderr);
  file_fd_ = temp_fd();
  saved_fd_ = dup(2);
  EXPECT_GE(file_fd_, 0) << "no temporary file for standard error";
  if (file_fd_ >= 0 && saved_fd_ >= 0) dup2(file_fd_, 2);
}

StderrCapture::~StderrCapture() { restore(); }

// Ends the capture once: saved_fd_ becomes -1, so a second call, such as the destructor's after
// text(), does nothing.
void StderrCapture::restore() {
  if (saved_fd_ < 0) return;
  // What is still buffered belongs to the capture, so it is flushed while descriptor 2 is still
  // the file.
  fflush(stderr);
  dup2(saved_fd_, 2);
  close(saved_fd_);
  saved_fd_ = -1;
  if (file_fd_ >= 0) {
    text_ = read_fd(file_fd_);
    close(file_fd_);
    file_fd_ = -1;
  }
}

// Asking for the text ends the capture; later calls return the same text, and later output goes to
// the real standard error.
std::string StderrCapture::text() {
  restore();
  return text_;
}

// ---- ScratchConfigDir ----

ScratchConfigDir::ScratchConfigDir()
    : path_(temp_folder("vzconfig-")), env_("DODADIVA_DOROD_ADO", path_) {
  // Done once env_ has set the variable, so that the next lookup starts from the new folder.
  reset_config_dir_cache();
}

ScratchConfigDir::~ScratchConfigDir() {
  reset_config_dir_cache();
  if (!path_.empty()) {
    std::error_code ec;
    // A test may have taken the owner's rights from the folder, without which its contents could
    // not be removed. The error code keeps both calls from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
}

std::string ScratchConfigDir::file(const std::string &name) const { return path_ + "/" + name; }

std::string ScratchConfigDir::write_file(const std::string &name, const std::string &contents) const {
  std::string p = file(name);
  write_whole_file(p, contents);
  return p;
}

std::optional<std::string> ScratchConfigDir::read_file(const std::string &name) const {
  return read_whole_file(file(name));
}

// ---- DebugCapture ----

DebugCapture::DebugCapture() {
  reset_debug_state();
  file_ = temp_file();
  EXPECT_NE(file_, nullptr) << "no temporary file for the debug stream";
  set_debug_fd(file_);
}

DebugCapture::~DebugCapture() {
  // The reset comes before fclose, so that the debug code is not left with a closed stream.
  reset_debug_state();
  if (file_) fclose(file_);
}

std::string DebugCapture::text() const {
  if (!file_) return std::string();
  // The text is read through the descriptor, which sees nothing that is still in the stream's
  // buffer.
  fflush(file_);
  return read_fd(fileno(file_));
}

// ---- ScopedRunnerFlags ----

ScopedRunnerFlags::ScopedRunnerFlags(bool forked, bool workers_running)
    : old_forked_(mp_forked_flag.load()), old_workers_(mp_workers_running_flag.load()) {
  mp_forked_flag = forked ? 1 : 0;
  mp_workers_running_flag = workers_running ? 1 : 0;
}

ScopedRunnerFlags::~ScopedRunnerFlags() {
  // Puts back the exact values loaded at the start, not just 0 or 1.
  mp_forked_flag = old_forked_;
  mp_workers_running_flag = old_workers_;
}

// ---- files ----

namespace {
int b64_value(char c) {
  const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char *p = strchr(alphabet, c);
  // strchr also finds the terminating zero of the alphabet, so a zero character is ruled out
  // separately.
  return c && p ? (int)(p - alphabet) : -1;
}
}  // namespace

// Undoes the log's encoding in three steps: joins the lines, decodes them as one base64 text, then
// XORs each byte with the key for its position in the whole file, not in its line. Broken line
// rules fail the test but do not stop the decoding, except that a last line without a newline is
// dropped.
std::string decode_diag_log_file(const std::string &file) {
  std::string b64;
  size_t at = 0;
  while (at < file.size()) {
    size_t nl = file.find('\n', at);
    EXPECT_NE(nl, std::string::npos) << "every line ends in a newline";
    if (nl == std::string::npos) break;
    EXPECT_LE(nl - at, 64u);
    b64 += file.substr(at, nl - at);
    at = nl + 1;
  }
  std::string bytes;
  unsigned acc = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    int v = b64_value(c);
    EXPECT_GE(v, 0) << "bad character " << (int)c;
    acc = acc << 6 | (unsigned)v;
    bits += 6;
    // Each character adds 6 bits, and a byte is taken from the top as soon as 8 are there. For
    // "TW" (19, 22) acc is 19 * 64 + 22 = 1238 with 12 bits; 4 stay, and 1238 >> 4 = 77 is 'M'.
    // Older bits left higher in acc are masked off.
    if (bits >= 8) {
      bits -= 8;
      bytes += (char)(acc >> bits & 0xff);
    }
  }
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(bytes[i] ^ log_scramble_key((int)i));
  return bytes;
}

// A file that cannot be opened gives nullopt, an empty one an empty string.
std::optional<std::string> read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_whole_file(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed ASSERT returns from this function only; the caller goes on, so write_file still
  // returns the path.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
  out << contents;
  // Closed before the second check, as buffered data may fail to be written only then.
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace vztest
