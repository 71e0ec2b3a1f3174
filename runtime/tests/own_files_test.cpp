// The engine's own files: what open_config_file takes and refuses, and the
// error log, the diagnostic log and the look-up tables opened through it,
// with links, pipes, folders and hard links planted where they are looked
// for. A pipe that were waited on would hang: each case runs under an alarm
// that ends the program instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/testing/access_list.h"
#include "runtime/testing/testing.h"

using vztest::ErrorCapture;
using vztest::ErrorRecord;
using vztest::ScratchConfigDir;

namespace {

// Ends the program (SIGALRM) when the scope lasts longer than 20 seconds.
struct HangGuard {
  HangGuard() { alarm(20); }
  ~HangGuard() { alarm(0); }
};

// What a name in the folder is made into before a case opens it.
enum class Planted { link_to_file, dangling_link, pipe, folder, hard_link };

struct PlantedCase {
  Planted kind;
  const char *why;  // the reason the refusal gives
};

const PlantedCase kPlanted[] = {
    {Planted::link_to_file, "it is a link, which is not followed"},
    {Planted::dangling_link, "it is a link, which is not followed"},
    {Planted::pipe, "it is a named pipe, not a regular file"},
    {Planted::folder, "it is a folder, not a file"},
    {Planted::hard_link, "it has more than one name (a hard link)"},
};

// The file a planted name leads to, outside the folder: private text with
// mode 0600, or (for a dangling link) nothing yet.
struct Target {
  std::string folder = vztest::temp_folder("vz-target-");
  std::string path = folder + "/secret";
  Target(bool make) {
    if (!make) return;
    vztest::write_whole_file(path, "secret text\n");
    chmod(path.c_str(), 0600);
  }
  ~Target() {
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
  std::optional<std::string> text() const { return vztest::read_whole_file(path); }
  mode_t mode() const {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// Puts the planted kind at path; the target is the file a link or a hard
// link leads to. False when the system does not allow it.
bool plant(Planted kind, const std::string &path, const Target &target) {
  switch (kind) {
    case Planted::link_to_file:
    case Planted::dangling_link:
      return symlink(target.path.c_str(), path.c_str()) == 0;
    case Planted::pipe:
      return mkfifo(path.c_str(), 0666) == 0;
    case Planted::folder:
      return mkdir(path.c_str(), 0777) == 0;
    case Planted::hard_link:
      return link(target.path.c_str(), path.c_str()) == 0;
  }
  return false;
}

void remove_planted(const std::string &path) {
  if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

}  // namespace

// ---- open_config_file ----

TEST(OwnFiles, PlantedNamesAreLeftAloneAndNamed) {
  HangGuard guard;
  ScratchConfigDir dir;
  for (const PlantedCase &c : kPlanted) {
    for (const char *mode : {"r", "rb", "w", "a"}) {
      SCOPED_TRACE(std::string(c.why) + " / " + mode);
      Target target(c.kind != Planted::dangling_link);
      std::string path = dir.file("q_data.text");
      ASSERT_TRUE(plant(c.kind, path, target));
      ErrorCapture errors;
      EXPECT_EQ(open_config_file(path.c_str(), mode, 0), nullptr);
      std::string text = (mode[0] == 'w' ? "Write of " + path + " failed at open: " : "Open of " + path + " failed: ") +
                         c.why + "\n";
      EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{7, text}}));
      if (c.kind == Planted::dangling_link) {
        EXPECT_FALSE(target.text().has_value()) << "nothing is made at the link's target";
      } else if (c.kind != Planted::pipe && c.kind != Planted::folder) {
        EXPECT_EQ(target.text(), std::optional<std::string>("secret text\n"));
        EXPECT_EQ(target.mode(), 0600u);
      }
      remove_planted(path);
    }
  }
}

TEST(OwnFiles, FlagsDecideTheLevelAndTheAbort) {
  ScratchConfigDir dir;
  Target target(true);
  std::string path = dir.file("q_data.text");
  ASSERT_TRUE(plant(Planted::link_to_file, path, target));
  const std::string text = "Open of " + path + " failed: it is a link, which is not followed\n";
  {
    ErrorCapture errors;
    EXPECT_EQ(open_config_file(path.c_str(), "r", OPEN_FILE_REPORT), nullptr);
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, text}}));
  }
  {
    ErrorCapture errors;
    EXPECT_EQ(vztest::abort_code([&] { open_config_file(path.c_str(), "r", OPEN_FILE_ABORT); }), 1);
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{8, text}}));
  }
  {
    // A missing file is silent with flags 0, as open_file is.
    ErrorCapture errors;
    EXPECT_EQ(open_config_file(dir.file("missing").c_str(), "r", 0), nullptr);
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST(OwnFiles, WhyNotTakesThePlaceOfTheReport) {
  HangGuard guard;
  ScratchConfigDir dir;
  std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  struct Case {
    std::string path;
    const char *why;
    bool refused;
  } cases[] = {
      {pipe, "it is a named pipe, not a regular file", true},
      {dir.file("missing"), "No such file or directory", false},
  };
  for (const Case &c : cases) {
    ErrorCapture errors;
    std::string why;
    bool refused = !c.refused;
    EXPECT_EQ(open_config_file(c.path.c_str(), "r", OPEN_FILE_ABORT, &why, &refused), nullptr);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(errors.count(), 0u);
  }
}

TEST(OwnFiles, OrdinaryFilesAreMadeWrittenAndRead) {
  ScratchConfigDir dir;
  vztest::ScopedUmask mask(077);
  ErrorCapture errors;
  // Made anew: 0666 whatever the mask.
  for (const char *mode : {"w", "a", "wb"}) {
    std::string path = dir.file(std::string("made-") + mode);
    FILE *f = open_config_file(path.c_str(), mode, 0);
    ASSERT_NE(f, nullptr) << mode;
    fputs("new", f);
    EXPECT_EQ(close_file(f), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << mode;
    EXPECT_EQ(dir.read_file(std::string("made-") + mode), std::optional<std::string>("new"));
  }
  // An existing file keeps its mode: "w" empties it, "a" appends.
  struct Case {
    const char *mode;
    const char *after;
  } cases[] = {{"w", "new"}, {"a", "oldnew"}};
  for (const Case &c : cases) {
    std::string path = dir.write_file("kept", "old");
    chmod(path.c_str(), 0640);
    FILE *f = open_config_file(path.c_str(), c.mode, 0);
    ASSERT_NE(f, nullptr) << c.mode;
    fputs("new", f);
    EXPECT_EQ(close_file(f), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.mode;
    EXPECT_EQ(dir.read_file("kept"), std::optional<std::string>(c.after)) << c.mode;
  }
  FILE *f = open_config_file(dir.file("kept").c_str(), "r", 0);
  ASSERT_NE(f, nullptr);
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 6u);
  EXPECT_STREQ(text, "oldnew");
  close_file(f);
  EXPECT_EQ(errors.count(), 0u);
}

TEST(FilesOpen, ExistingFileKeepsItsMode) {
  ScratchConfigDir dir;
  for (const char *mode : {"w", "a"}) {
    std::string path = dir.write_file("private", "p");
    chmod(path.c_str(), 0600);
    FILE *f = open_file(path.c_str(), mode, 0);
    ASSERT_NE(f, nullptr) << mode;
    close_file(f);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << mode;
  }
}

// ---- The error log ----

TEST(OwnFiles, ErrorLogThatIsNotItsOwnIsNotWritten) {
  HangGuard guard;
  for (const PlantedCase &c : kPlanted) {
    SCOPED_TRACE(c.why);
    ScratchConfigDir dir;
    Target target(c.kind != Planted::dangling_link);
    std::string log = dir.file("q_error_log.txt");
    ASSERT_TRUE(plant(c.kind, log, target));
    ErrorCapture errors;
    Q_error(8, "first");
    Q_error(8, "second");
    // The handler hears of the log once (before the message that found it
    // so), and never through the log.
    const std::string warning = "The error log " + log + " is not written: " + c.why + ".";
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{7, warning}, {8, "first"}, {8, "second"}}));
    if (c.kind == Planted::dangling_link) {
      EXPECT_FALSE(target.text().has_value());
    } else if (c.kind != Planted::pipe && c.kind != Planted::folder) {
      EXPECT_EQ(target.text(), std::optional<std::string>("secret text\n"));
      EXPECT_EQ(target.mode(), 0600u);
    }
    // Once the name is free again the log is written, and a new planting
    // is told of again.
    remove_planted(log);
    Q_error(8, "third");
    auto text = dir.read_file("q_error_log.txt");
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(": third\n"), std::string::npos);
    EXPECT_EQ(text->find("first"), std::string::npos);
    unlink(log.c_str());
    ASSERT_TRUE(plant(c.kind, log, target));
    errors.clear();
    Q_error(8, "fourth");
    EXPECT_EQ(errors.records(), (std::vector<ErrorRecord>{{7, warning}, {8, "fourth"}}));
    remove_planted(log);
  }
}

TEST(OwnFiles, ErrorLogIsSharedAndAppended) {
  ScratchConfigDir dir;
  vztest::ScopedUmask mask(077);
  ErrorCapture errors;
  Q_error(7, "one");
  Q_error(7, "two");
  auto text = dir.read_file("q_error_log.txt");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(": one\n"), std::string::npos);
  EXPECT_NE(text->find(": two\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(dir.file("q_error_log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(errors.count(), 2u);
}

// ---- The diagnostic log ----

TEST(OwnFiles, DiagnosticLogThatIsNotItsOwnIsNotWritten) {
  HangGuard guard;
  for (const PlantedCase &c : kPlanted) {
    SCOPED_TRACE(c.why);
    ScratchConfigDir dir;
    Target target(c.kind != Planted::dangling_link);
    std::string log = dir.file("q_log.text");
    ASSERT_TRUE(plant(c.kind, log, target));
    ErrorCapture errors;
    add_to_log("diagnostic text");
    flush_log_to_file(log.c_str());
    EXPECT_EQ(log_buffer_length(), 0);
    EXPECT_TRUE(errors.has(7, "Write of " + log + " failed at open: " + c.why + "\n"));
    if (c.kind == Planted::dangling_link) {
      EXPECT_FALSE(target.text().has_value());
    } else if (c.kind != Planted::pipe && c.kind != Planted::folder) {
      EXPECT_EQ(target.text(), std::optional<std::string>("secret text\n"));
      EXPECT_EQ(target.mode(), 0600u);
    }
  }
}

TEST(OwnFiles, DiagnosticLogCopiesNoPlantedFile) {
  HangGuard guard;
  for (const char *name : {"install.log", "q_error_log.txt.bak", "q_error_log.txt"}) {
    for (const PlantedCase &c : kPlanted) {
      if (c.kind == Planted::dangling_link || c.kind == Planted::folder) continue;  // nothing to copy
      SCOPED_TRACE(std::string(name) + ": " + c.why);
      ScratchConfigDir dir;
      Target target(true);
      ASSERT_TRUE(plant(c.kind, dir.file(name), target));
      ErrorCapture errors;
      write_log_file(nullptr);
      auto file = dir.read_file("q_log.text");
      ASSERT_TRUE(file.has_value());
      std::string log = vztest::decode_diag_log_file(*file);
      EXPECT_NE(log.find("### end of log file ###\n"), std::string::npos);
      EXPECT_EQ(log.find("secret text"), std::string::npos);
      EXPECT_EQ(log.find("=== Contents of " + dir.file(name)), std::string::npos);
      EXPECT_TRUE(errors.has(7, "Open of " + dir.file(name) + " failed: " + c.why + "\n"));
      EXPECT_EQ(target.text(), std::optional<std::string>("secret text\n"));
      EXPECT_EQ(target.mode(), 0600u);
    }
  }
}

// The diagnostic log is any user's to read: it copies the files that every
// user may read already (0644, as made under umask 022) as before, and
// leaves out with one line each one kept from some users, by its mode (as
// made under umask 077), its access list or a folder on its way; nothing
// of such a file reaches the log, and nothing is reported.
TEST(OwnFiles, DiagnosticLogCopiesOnlyWhatEveryUserMayRead) {
  ScratchConfigDir dir;
  const std::string unsupported = vztest::access_lists_unsupported(dir.path());
  using E = vztest::AclEntry;
  struct Case {
    const char *name;  // in the configuration folder
    mode_t mode;
    std::vector<E> list;  // none: the mode alone
    std::string left_out;  // why, or "" when it is copied
  } cases[] = {
      {"install.log", 0644, {}, ""},
      {"q_error_log.txt", 0644, {}, ""},
      {"install.log", 0600, {}, "it may not be read by every user (mode 0600)"},
      {"q_error_log.txt.bak", 0600, {}, "it may not be read by every user (mode 0600)"},
      {"q_error_log.txt.bak", 0640, {}, "it may not be read by every user (mode 0640)"},
      {"install.log", 0644, {{E::owner, 6}, {E::user, 0, 65534}, {E::owning_group, 4}, {E::mask, 4}, {E::others, 4}},
       "it may not be read by every user (its access list leaves out uid 65534)"},
      {"install.log", 0644, {{E::owner, 6}, {E::user, 4, 65534}, {E::owning_group, 4}, {E::mask, 4}, {E::others, 4}},
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode) + " " + c.left_out);
    if (!c.list.empty() && !unsupported.empty()) continue;
    const std::string file = dir.write_file(c.name, "SECRET-TOKEN in the file\n");
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (!c.list.empty()) { ASSERT_EQ(vztest::set_access_list(file, c.list), 0); }
    ErrorCapture errors;
    write_log_file(nullptr);
    std::string log = vztest::decode_diag_log_file(dir.read_file("q_log.text").value_or(""));
    if (c.left_out.empty()) {
      EXPECT_NE(log.find("=== Contents of " + file + ":\nSECRET-TOKEN in the file\n=== End of " + file + ".\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find("\n========= Additional Files =========\n=== " + file + " is left out: " + c.left_out +
                         ".\n\n### end of log file ###\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("SECRET-TOKEN"), std::string::npos) << log;
    }
    EXPECT_EQ(errors.count(), 0u);
    unlink(file.c_str());
  }
  // A file in a folder not every user may pass.
  ASSERT_EQ(mkdir(dir.file("private").c_str(), 0700), 0);
  const std::string file = dir.write_file("private/install.log", "SECRET-TOKEN\n");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  add_file_contents_to_log(file.c_str());
  const std::string text(reinterpret_cast<const char *>(log_buffer_bytes()), (size_t)log_buffer_length());
  std::string plain;
  for (size_t i = 0; i < text.size(); i++) plain += (char)(text[i] ^ log_scramble_key((int)i));
  EXPECT_EQ(plain, "=== " + file + " is left out: its folder " + dir.file("private") +
                       " may not be passed by every user (mode 0700).\n");
  clear_log();
  // Written again: the same file, emptied first, still 0666.
  write_log_file(nullptr);
  struct stat st;
  ASSERT_EQ(stat(dir.file("q_log.text").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(vztest::decode_diag_log_file(dir.read_file("q_log.text").value_or("")).find("Vazadara Shake Log: "), 0u);
}

// ---- Look-up tables ----

TEST(OwnFiles, LookUpTableThatIsNotAFileIsRefusedAtOnce) {
  HangGuard guard;
  ScratchConfigDir dir;
  for (const PlantedCase &c : kPlanted) {
    SCOPED_TRACE(c.why);
    Target target(c.kind != Planted::dangling_link);
    if (c.kind != Planted::dangling_link) vztest::write_whole_file(target.path, "lut: 0 2\n0 4095\n");
    std::string path = dir.file("in.lut");
    ASSERT_TRUE(plant(c.kind, path, target));
    ErrorCapture errors;
    int32_t *values = nullptr, max = 0;
    EXPECT_EQ(read_lut_file(path.c_str(), &values, &max), 0);
    EXPECT_EQ(values, nullptr);
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.records()[0].level, 7);
    EXPECT_NE(errors.records()[0].text.find("Can't open LUT file " + path + " for reading: " + c.why),
              std::string::npos)
        << errors.records()[0].text;
    remove_planted(path);
  }
}
