/*
 * Checks a diagnostic log that gathers text in one memory buffer, XOR-scrambled by position, and
 * writes it to a file as base64 lines. Text enters through add_to_log, printf_to_log and the file
 * and date helpers; flush_log_to_file encodes and empties the buffer, and write_log_file builds a
 * whole report and leaves the buffer empty too. Tests read the buffer back with buffer_text or
 * decode the written file. The buffer outlives a single test, so a test that adds text must end
 * with it cleared or flushed. The hooks for allocation, host information and render information
 * are global as well and are put back after use.
 */
#include "runtime/diaglog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/carbon.h"
#include "runtime/abort.h"
#include "runtime/files.h"
#include "runtime/hostservices.h"
#include "runtime/memory.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

namespace {

// The log buffer as plain text.
std::string buffer_text() {
  std::string s;
  const unsigned char *b = log_buffer_bytes();
  // XOR with the same key undoes the scrambling. An empty log has a null buffer, but its length is
  // 0, so b is not read then.
  for (int i = 0; i < log_buffer_length(); i++) s += (char)(b[i] ^ log_scramble_key(i));
  return s;
}

std::string stored_bytes() {
  const unsigned char *b = log_buffer_bytes();
  return b ? std::string((const char *)b, (size_t)log_buffer_length()) : std::string();
}


}  // namespace

TEST(DiagLog, KeyRunsOnAcrossAppends) {
  add_to_log("abc");
  add_to_log("defgh");
  std::string split = stored_bytes();
  EXPECT_EQ(buffer_text(), "abcdefgh");
  clear_log();
  EXPECT_EQ(log_buffer_bytes(), nullptr);
  EXPECT_EQ(log_buffer_length(), 0);
  add_to_log("abcdefgh");
  // The key follows the position in the whole buffer: 'd' gets key 3 whether or not it starts a
  // new append. clear_log sets the position back to 0.
  EXPECT_EQ(stored_bytes(), split);
  // Each byte is stored XOR-ed with the key of its position, not as itself.
  int same = 0;
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ((unsigned char)split[i], (unsigned char)("abcdefgh"[i] ^ log_scramble_key(i)));
    same += split[i] == "abcdefgh"[i];
  }
  // A single byte may equal its plain character where the key is 0, so only a match of all eight
  // fails.
  EXPECT_LT(same, 8);
  EXPECT_EQ(log_buffer_bytes()[8], 0);  // a zero byte follows the used bytes
  clear_log();
}

TEST(DiagLog, PrintfCutsAt1023Characters) {
  std::string big(2000, 'q');
  printf_to_log("%s", big.c_str());
  EXPECT_EQ(buffer_text(), std::string(1023, 'q'));
  printf_to_log("n=%d %s\n", 42, "x");
  EXPECT_EQ(buffer_text().substr(1023), "n=42 x\n");
  clear_log();
}

TEST(DiagLog, Base64) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"}};
  for (const Case &c : cases) {
    char out[32];
    // The fill makes a missing terminator show, because EXPECT_STREQ would read on into the 'X'
    // bytes.
    memset(out, 'X', sizeof out);
    int n = (int)strlen(c.in);
    EXPECT_EQ(base64encode((const unsigned char *)c.in, n, out), (int)strlen(c.out));
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(base64encode_len(n), (int)strlen(c.out));
  }
  EXPECT_EQ(base64encode_len(48), 64);
  EXPECT_EQ(base64encode_len(49), 68);
}

TEST(DiagLog, FileLinesOf64) {
  vztest::ScratchConfigDir dir;
  // Each full line encodes 48 bytes in 64 characters. With 49 bytes, one is left for a second line
  // of 4 characters ending in "==". An empty log still makes a file, of size 0.
  struct Case {
    int bytes;
    std::vector<size_t> lines;
    std::string last_end;
  } cases[] = {
      {0, {}, ""},
      {1, {4}, "=="},
      {47, {64}, "="},
      {48, {64}, ""},
      {49, {64, 4}, "=="},
      {96, {64, 64}, ""},
      {100, {64, 64, 8}, "="},
  };
  for (const Case &c : cases) {
    std::string text;
    for (int i = 0; i < c.bytes; i++) text += (char)('A' + i % 26);
    add_to_log(text.c_str());
    std::string path = dir.file("q_log.text");
    flush_log_to_file(path.c_str());
    EXPECT_EQ(log_buffer_bytes(), nullptr);
    EXPECT_EQ(log_buffer_length(), 0);
    auto file = dir.read_file("q_log.text");
    ASSERT_TRUE(file.has_value());
    std::vector<size_t> lines;
    for (size_t at = 0, nl; (nl = file->find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(nl - at);
    EXPECT_EQ(lines, c.lines) << c.bytes;
    size_t total = 0;
    for (size_t l : c.lines) total += l + 1;
    // The + 1 above is the newline of each line. The size also catches a tail without a newline,
    // which the scanning loop would not list.
    EXPECT_EQ(file->size(), total);
    // The guard matters for the empty file, where size() - 1 wraps around and substr would throw.
    if (!c.last_end.empty()) {
      EXPECT_EQ(file->substr(file->size() - 1 - c.last_end.size(), c.last_end.size()), c.last_end);
    }
    EXPECT_EQ(vztest::decode_diag_log_file(*file), text) << c.bytes;
  }
}

TEST(DiagLog, UnwritableFileDiscardsTheLog) {
  add_to_log("lost");
  flush_log_to_file("/nonexistent-folder/q_log.text");
  EXPECT_EQ(log_buffer_length(), 0);
  EXPECT_EQ(log_buffer_bytes(), nullptr);
}

TEST(DiagLog, FileCopyStopsAtZeroBytesPerChunk) {
  vztest::ScratchConfigDir dir;
  std::string contents = std::string("abc\0def", 7);
  // "XYZ" then starts the second chunk at offset 4096. It must still appear in the log, since a
  // zero byte ends only its own chunk.
  contents.resize(4096, 'z');  // rest of the first chunk, skipped after the zero
  contents += "XYZ";
  std::string path = dir.write_file("install.log", contents);
  add_file_contents_to_log(path.c_str());
  EXPECT_EQ(buffer_text(), "=== Contents of " + path + ":\nabcXYZ=== End of " + path + ".\n");
  clear_log();
  add_file_contents_to_log(dir.file("missing.txt").c_str());
  EXPECT_EQ(log_buffer_length(), 0);
}

TEST(DiagLog, GetenvSafe) {
  vztest::ScopedEnv unset("VZ_DIAGLOG_TEST_VAR", std::nullopt);
  EXPECT_STREQ(getenv_safe("VZ_DIAGLOG_TEST_VAR"), "<not set>");
  vztest::ScopedEnv set("VZ_DIAGLOG_TEST_VAR", std::string("value 1"));
  EXPECT_STREQ(getenv_safe("VZ_DIAGLOG_TEST_VAR"), "value 1");
}

TEST(DiagLog, CompileDateLine) {
  print_compile_date_to_log();
  std::string line = buffer_text();
  int day, month, mday, year, year2;
  char mon[4];
  ASSERT_EQ(sscanf(line.c_str(), "Vazadara built on %d-%3[a-z]-%d (%d/%d/%d)", &day, mon, &year, &month, &mday,
                   &year2),
            6)
      << line;
  const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  ASSERT_GE(month, 1);
  ASSERT_LE(month, 12);
  // sscanf accepts padded numbers such as 01. Rebuilding the line from the values and comparing
  // rejects them, and also ties the month name to the month number.
  char rebuilt[80];
  snprintf(rebuilt, sizeof rebuilt, "Vazadara built on %d-%s-%d (%d/%d/%d)\n", mday, months[month - 1], year2, month,
           mday, year2);
  EXPECT_EQ(line, rebuilt);
  EXPECT_EQ(day, mday);
  EXPECT_EQ(year, year2);
  clear_log();
}

namespace {
void *failing_realloc(void *, int, int) { return nullptr; }

// arg is the pointer given to write_log_file and is printed with %s, so this hook must not be set
// when that pointer is null, as in WholeLogWithRenderAndFiles.
void host_writer(void *arg) { printf_to_log("Shake version 4.1 (build date %s)\n", (const char *)arg); }

int render_info(int *w, int *h, int *res, double *pix, double *asp) {
  *w = 640;
  *h = 480;
  *res = 1;
  *pix = 0.5;
  *asp = 1.5;
  return 1;
}
}  // namespace

TEST(DiagLog, FailedGrowthReportsAndAbortsKeepingTheBuffer) {
  add_to_log("kept");
  vztest::ErrorCapture errors;
  // The hook is swapped only after "kept" is stored, so the failure hits the growth of an existing
  // buffer.
  log_realloc = failing_realloc;
  std::string big(2000, 'x');
  int code = 0;
  try {
    add_to_log(big.c_str());
  } catch (const VerorudaZuradOzudazuru &e) {
    code = e.code;
  }
  log_realloc = realloc_check_fun;
  EXPECT_EQ(code, -100);
  // The failed request is 1024 bytes more than the 4 held and the 2000 new ones: 4 + 2000 + 1024 =
  // 3028.
  EXPECT_TRUE(errors.has(8, "Vazadara ran out of memory trying to allocate 3028 bytes.\nNot enough memory.\n"));
  EXPECT_EQ(buffer_text(), "kept");
  clear_log();
}

TEST(DiagLog, WholeLog) {
  vztest::ScratchConfigDir dir;
  vztest::ScopedEnv inc("NR_INCLUDE_PATH", std::nullopt);
  vztest::ScopedEnv icon("NR_ICON_PATH", std::string("/icons"));
  platform_set_system_release("10.5.8");
  write_host_info_fun = host_writer;
  add_to_log("left over from before");
  char build[] = "2007-11-01";
  write_log_file(build);
  write_host_info_fun = nullptr;
  EXPECT_EQ(log_buffer_length(), 0);

  auto file = dir.read_file("q_log.text");
  ASSERT_TRUE(file.has_value());
  struct stat st;
  ASSERT_EQ(stat(dir.file("q_log.text").c_str(), &st), 0);
  // The mode must be exactly 0666; a file merely created under the common umask 022 would show
  // 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  std::string log = vztest::decode_diag_log_file(*file);

  // The header holds the time in asctime form, which ends in its own newline.
  ASSERT_EQ(log.compare(0, 20, "Vazadara Shake Log: "), 0) << log;
  struct tm when {};
  const char *after = strptime(log.c_str() + 20, "%a %b %d %H:%M:%S %Y", &when);
  ASSERT_EQ(after, log.c_str() + 44) << log;
  EXPECT_EQ(log.compare(44, 40, "\n\n========= Build information =========\n"), 0) << log;
  // __VERSION__ is the compiler's own version string, so the test and the runtime have to be built
  // by the same compiler.
  EXPECT_NE(log.find("\nVazadara version 2.03 for Shake 4.10 (2.03) for MacOS X (x86) (" __VERSION__ ")\n"
                     "Vazadara built on "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n\n========= Host information =========\nShake version 4.1 (build date 2007-11-01)\n"
                     "Background render? 1\n\n========= Machine Information =========\nMac OS X Version: 10.5.8\n"),
            std::string::npos)
      << log;
  char user_line[128];
  snprintf(user_line, sizeof user_line, " (%d), home dir ", (int)getuid());
  // Each search starts at the previous hit, so the order is checked too. A miss gives npos, which
  // makes the searches after it miss as well.
  size_t host = log.find("\nHost name: ");
  size_t user = log.find("\nUser ", host);
  size_t uid = log.find(user_line, user);
  size_t ncpus = log.find("\nncpus: " + std::to_string(mp_get_ncpus()) + "\n", uid);
  EXPECT_NE(host, std::string::npos) << log;
  EXPECT_NE(user, std::string::npos) << log;
  EXPECT_NE(uid, std::string::npos) << log;
  EXPECT_NE(ncpus, std::string::npos) << log;
  // user + 1 skips the newline that opens "\nUser ". Equal line ends mean that the name and the
  // uid stand on one line.
  EXPECT_EQ(log.find('\n', user + 1), log.find('\n', uid)) << "user line";
  EXPECT_NE(log.find("\n\n========= Environment/Registry Settings =========\nconfig dir: " + dir.path() +
                     "\nDODADIVA_DOROD_ADO: " + dir.path() + "\nNR_INCLUDE_PATH: <not set>\nNR_ICON_PATH: /icons\n"
                     "\n========= Render Information =========\n### end of log file ###\n"),
            std::string::npos)
      << log;
  // This scratch folder was given neither install.log nor q_error_log.txt, so the section is left
  // out.
  EXPECT_EQ(log.find("Additional Files"), std::string::npos);
  EXPECT_EQ(log.find("left over"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 24), "### end of log file ###\n");
  platform_set_system_release(nullptr);
}

TEST(DiagLog, WholeLogWithRenderAndFiles) {
  vztest::ScratchConfigDir dir;
  platform_set_system_release("");  // Gestalt fails
  dir.write_file("q_error_log.txt", "Mon Jan  1 00:00:00 2024: Warning: x\n");
  dir.write_file("install.log", "installed\n");
  log_render_info = render_info;
  write_log_file(nullptr);
  // The hook is put back before the first ASSERT, since a failed ASSERT leaves the test at once.
  log_render_info = nullptr;
  platform_set_system_release(nullptr);

  auto file = dir.read_file("q_log.text");
  ASSERT_TRUE(file.has_value());
  std::string log = vztest::decode_diag_log_file(*file);
  EXPECT_NE(log.find("\nMac OS X Version: unknown\n"), std::string::npos) << log;
  std::string install = dir.file("install.log"), errlog = dir.file("q_error_log.txt");
  // install.log comes first in the report although it was written second, so the order does not
  // follow creation.
  EXPECT_NE(log.find("\n========= Render Information =========\ndest size 640 x 480, res 1, pixscale 0.5, asp 1.5\n"
                     "\n========= Additional Files =========\n"
                     "=== Contents of " + install + ":\ninstalled\n=== End of " + install + ".\n\n"
                     "=== Contents of " + errlog + ":\nMon Jan  1 00:00:00 2024: Warning: x\n=== End of " + errlog +
                     ".\n\n### end of log file ###\n"),
            std::string::npos)
      << log;
}
