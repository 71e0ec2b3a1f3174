// vzhost and whose configuration the engine takes: a copy of the shipped
// configuration files in a scratch folder, with a data file, a stamp folder
// or a name a data file gives made another user's, writable by others, a
// link, a kernel's file or a huge sparse file. Each is left alone with a
// message naming it, nothing waits, and nothing of what it leads to reaches
// a log; a configuration folder another user may rename in, or one below a
// folder of another user's, is not used at all; ordinary copies (umask 022,
// 077, 002, in a sticky folder, another user's own) render as before. Each
// run is ended by a kill after 60 seconds, so a hang fails the test instead
// of blocking the suite. What needs another user's files runs as root only.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/testing/access_list.h"
#include "runtime/testing/other_user.h"
#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"
#include "tools/testing/vzhost_run.h"

#ifdef VZMODULE_PATH

#include "module/tests/module_testutil.h"

namespace {

using vztest::RunResult;
namespace fs = std::filesystem;

constexpr int kKilled = 128 + 9;  // the status of a run the guard killed
constexpr uid_t kOther = 65534;   // another user of the machine
// Why a test that gives files to another user or acts as one is skipped.
constexpr const char *kNeedsRoot = "needs root to give files to another user or to act as one";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The group a file given to uid gets: the user's own (65534's is nogroup);
// without root, files stay in the group they were made in.
gid_t group_for(uid_t uid) { return geteuid() == 0 ? uid : (gid_t)-1; }

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Copies the shipped configuration files to folder as a user would make
// them under the creation mask: folders 0777 and files 0666 less the mask.
void copy_config(const std::string &folder, mode_t mask) {
  vztest::ScopedUmask scoped(mask);
  ASSERT_EQ(vztest::copy_shipped_config(folder), "");
}

// True when the running user's primary group holds that user alone.
bool own_group_is_private() {
  struct passwd *pw = getpwuid(geteuid());
  if (!pw) return false;
  const std::string name = pw->pw_name;
  struct group *gr = getgrgid(pw->pw_gid);
  if (!gr || name != gr->gr_name) return false;
  for (char **m = gr->gr_mem; m && *m; m++)
    if (name != *m) return false;
  return true;
}

class VzhostConfigTrustTest : public vztest::ModuleHostTest {
 protected:
  void SetUp() override {
    ModuleHostTest::SetUp();
    outside = vztest::temp_folder("vz_trust_");
    ASSERT_FALSE(outside.empty());
    fs::remove(path("q_config.text"));
    copy_config(dir, 022);
    write_picture(path("s.ppm"));
  }
  void TearDown() override {
    if (!outside.empty()) fs::remove_all(outside);
    ModuleHostTest::TearDown();
  }

  // A small picture of 16 x 12 pixels.
  static void write_picture(const std::string &name) {
    VzImage img;
    img.width = 16;
    img.height = 12;
    img.channels = 3;
    img.bytes = 1;
    for (int i = 0; i < 16 * 12 * 3; i++) img.samples.push_back((unsigned char)(i * 7));
    std::string err;
    ASSERT_TRUE(vz_write_image(name, img, &err)) << err;
  }

  // vzhost with the module and the configuration folder config, under a
  // creation mask of 077 and killed after 60 seconds, as root or (with
  // prefix, e.g. setpriv) as another user; *seconds is how long it took.
  RunResult run(const std::string &config, const std::vector<std::string> &args, double *seconds = nullptr,
                const std::vector<std::string> &prefix = {}, const std::string &cwd = "") {
    // "$0" is the first word after the script: the prefix's program, or vzhost.
    std::vector<std::string> all{"-c", "umask 077; exec timeout -s KILL 60 \"$0\" \"$@\""};
    all.insert(all.end(), prefix.begin(), prefix.end());
    all.insert(all.end(), {VZHOST_PATH, "--plugin", VZMODULE_PATH});
    all.insert(all.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    RunResult r = vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + config, vztest::kModuleLeakCheck},
                                      cwd.empty() ? dir : cwd);
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
  RunResult render(const std::string &config, const std::string &node, const std::string &out,
                   double *seconds = nullptr) {
    return run(config, {"--node", node, "--input", "Source=" + path("s.ppm"), "--out", out}, seconds);
  }

  std::string log_of(const std::string &config) { return vztest::read_file(config + "/q_error_log.txt"); }

  // Settings naming a look-up table, as the shipped ones are.
  std::string settings_naming(const std::string &lut) {
    return vztest::read_file(vztest::source_path("config/q_config.text")) + "\ninput_lut: " + lut + "\n";
  }

  std::string outside;  // a folder beside the configuration folder
};

// A stamp folder that is a link to a private folder: the render lists
// nothing there, says so naming the link, and neither a name nor a byte of
// the folder's files reaches the error log or the messages.
TEST_F(VzhostConfigTrustTest, StampFolderThatIsALinkIsNotFollowed) {
  const std::string secret = outside + "/private";
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  std::ofstream(secret + "/ROOTSECRET-passport-scan.jpg") << "root only text";
  fs::remove_all(path("stamps/dust"));
  ASSERT_EQ(symlink(secret.c_str(), path("stamps/dust").c_str()), 0);
  RunResult r = run(dir, {"--node", "Q_FilmDamage", "--input", "Source=" + path("s.ppm"), "--run-level", "1",
                          "--out", path("o.ppm")});
  EXPECT_NE(r.status, kKilled);
  const std::string link = path("stamps/dust");
  EXPECT_TRUE(has(r.err, "Stamp folder " + link + " is not used: its folder " + link +
                             " is a link, which is not followed"))
      << r.err;
  for (const std::string &text : {r.err, log_of(dir)}) {
    EXPECT_FALSE(has(text, "ROOTSECRET")) << text;
    EXPECT_FALSE(has(text, "0x72 0x6f")) << text;
  }
}

// A data file that is not root's or the user's, or that others may write,
// and names that a data file gives that lead to the kernel's files: each is
// refused at once, naming the file and why (its owner's uid), and nothing
// of a name that another user's file gave reaches a log.
TEST_F(VzhostConfigTrustTest, UntrustedDataFilesAndNamesAreRefusedAtOnce) {
  // Without root, the settings are this user's own, and the cases that give
  // them to another user or group are left out.
  const uid_t me = geteuid();
  const std::string root_only = outside + "/root-only.lut";
  std::ofstream(root_only) << "lut: 1 2\n0 4095\n";
  chmod(root_only.c_str(), 0600);
  const std::string settings = path("q_config.text");
  const std::string theirs =
      settings + ": it belongs to uid 65534, neither root nor this user (uid " + std::to_string(me) + ")";
  struct statfs sfs;
  const bool procfs = statfs("/proc", &sfs) == 0 && (uint32_t)sfs.f_type == 0x9fa0u;
  struct Case {
    const char *what;
    std::string named;    // the input_lut the settings name
    uid_t owner;          // of the settings
    mode_t mode;          // of the settings
    std::string message;  // what the log says
    bool name_kept_out;   // nothing of the named name is logged
  } cases[] = {
      {"another user's settings naming the kernel's log", "/proc/kmsg", kOther, 0644, theirs, true},
      {"another user's settings naming a root-only file", root_only, kOther, 0644, theirs, true},
      {"settings others may write", root_only, me, 0666, settings + ": it may be written by others", true},
      {"settings of a group of others", root_only, me, 0664, "", true},
      {"own settings naming the kernel's log", "/proc/kmsg", me, 0644,
       "Can't open LUT file /proc/kmsg for reading: its folder /proc is on the kernel's file system procfs, not a "
       "disk's",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.named == "/proc/kmsg" && !procfs) continue;
    if (me != 0 && (c.owner != me || c.mode == 0664)) {
      printf("left out without root (%s): %s\n", kNeedsRoot, c.what);
      continue;
    }
    std::ofstream(settings, std::ios::trunc) << settings_naming(c.named);
    ASSERT_EQ(chown(settings.c_str(), c.owner, c.mode == 0664 ? kOther : group_for(c.owner)), 0);
    ASSERT_EQ(chmod(settings.c_str(), c.mode), 0);
    const std::string message =
        c.mode == 0664 ? settings + ": it may be written by its group (gid 65534)" : c.message;
    fs::remove(path("q_error_log.txt"));
    double seconds = 0;
    RunResult list = run(dir, {"--list"}, &seconds);
    EXPECT_NE(list.status, kKilled) << "waited";
    EXPECT_LT(seconds, 30.0);
    RunResult r = render(dir, "Q_ColorOps", path("o.ppm"));
    EXPECT_NE(r.status, kKilled) << "waited";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, message)) << r.err;
    const std::string log = log_of(dir);
    EXPECT_TRUE(has(log, message)) << log;
    if (c.name_kept_out) {
      for (const std::string &text : {log, r.err, list.err}) {
        EXPECT_FALSE(has(text, c.named)) << text;
        EXPECT_FALSE(has(text, "EOF found while reading lut")) << text;
      }
    }
    chown(settings.c_str(), me, group_for(me));
  }
}

// Another user's access list: the victim (root, and an ordinary user with
// a user-private group) keeps its configuration in a sticky folder of its
// own that anyone may write, whose list for new files lets uid 65534 write
// them (a folder uid 65534 owns is not used at all), and uid 65534 adds a
// look-up table from the victim's private folder to the settings. The settings, which the
// list lets another user write though their mode's group bits look like a
// private group's, are refused naming the list, and nothing of the private
// file reaches a message or a log.
TEST_F(VzhostConfigTrustTest, FilesAnotherUsersAccessListLetsWriteAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string unsupported = vztest::access_lists_unsupported(outside);
  if (!unsupported.empty()) GTEST_SKIP() << unsupported;
  using E = vztest::AclEntry;
  const std::optional<vztest::MachineUser> ordinary = vztest::private_group_user();
  struct Victim {
    const char *who;
    uid_t uid;
    gid_t gid;
  };
  std::vector<Victim> victims{{"root", 0, 0}};
  if (ordinary) victims.push_back({"an ordinary user", ordinary->uid, ordinary->gid});
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  for (const Victim &v : victims) {
    SCOPED_TRACE(v.who);
    // The runs start in the scratch folder, entered as root, and name what
    // lies there relative to it: the victim can reach it whatever the
    // folders above it.
    std::vector<std::string> prefix{"/usr/bin/env", "-C", outside};
    if (v.uid != 0) {
      const std::vector<std::string> as{"/usr/bin/setpriv", "--reuid=" + std::to_string(v.uid),
                                        "--regid=" + std::to_string(v.gid), "--clear-groups"};
      if (access(as[0].c_str(), X_OK) != 0 ||
          vztest::run_program(as[0], {as[1], as[2], as[3], "test", "-x", VZHOST_PATH, "-a", "-r", VZMODULE_PATH},
                              {}, "/")
                  .status != 0) {
        printf("skipped for %s: it cannot run vzhost here\n", ordinary->name.c_str());
        continue;
      }
      prefix.insert(prefix.end(), as.begin(), as.end());
    }
    const std::string tag = std::to_string(v.uid);
    const std::string shared = "shared" + tag, secret = "secret" + tag;
    const std::string folder = outside + "/" + shared;
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    ASSERT_EQ(vztest::set_default_access_list(
                  folder, {{E::owner, 7}, {E::user, 6, kOther}, {E::owning_group, 5}, {E::mask, 7}, {E::others, 5}}),
              0);
    copy_config(folder, 022);
    ASSERT_EQ(mkdir((outside + "/" + secret).c_str(), 0700), 0);
    std::ofstream(outside + "/" + secret + "/secret.lut") << "lut: ROOT-SECRET-TOKEN 2\n0 4095\n";
    for (const auto &e : fs::recursive_directory_iterator(outside))
      ASSERT_EQ(lchown(e.path().c_str(), v.uid, v.gid), 0);
    ASSERT_EQ(chown(outside.c_str(), 0, 0), 0);
    const std::string settings = folder + "/q_config.text";
    struct stat st;
    ASSERT_EQ(stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u) << "the list's mask shows as the group's bits";
    std::ofstream(settings, std::ios::app) << "input_lut: " << secret << "/secret.lut\n";
    RunResult r = run(shared, {"--list"}, nullptr, prefix, outside);
    EXPECT_NE(r.status, kKilled);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, shared + "/q_config.text: it may be written by uid 65534 through its access list")) << r.err;
    for (const std::string &text : {r.err, r.out, log_of(folder)}) {
      EXPECT_FALSE(has(text, "ROOT-SECRET-TOKEN")) << text;
      EXPECT_FALSE(has(text, "secret.lut")) << text;
    }
  }
}

// Who runs vzhost in the tests of the configuration folder's trust: root,
// and an ordinary user (uid 65534); each has another user that plays the
// attacker.
struct Victim {
  const char *who;
  uid_t uid;
  uid_t attacker;
};
const Victim kVictims[] = {{"root", 0, kOther}, {"uid 65534", kOther, 4242}};

// The prefix that runs vzhost as the victim from folder (entered as root, so
// that the folders above it may be closed to that user); empty with *skip
// set where that user cannot run vzhost here.
std::vector<std::string> victim_prefix(const Victim &v, const std::string &folder, bool *skip) {
  std::vector<std::string> prefix{"/usr/bin/env", "-C", folder};
  *skip = false;
  if (v.uid == geteuid()) return prefix;
  const std::vector<std::string> as{"/usr/bin/setpriv", "--reuid=" + std::to_string(v.uid),
                                    "--regid=" + std::to_string(v.uid), "--clear-groups"};
  if (access(as[0].c_str(), X_OK) != 0 ||
      vztest::run_program(as[0], {as[1], as[2], as[3], "test", "-x", VZHOST_PATH, "-a", "-r", VZMODULE_PATH}, {}, "/")
              .status != 0) {
    *skip = true;
    return {};
  }
  prefix.insert(prefix.end(), as.begin(), as.end());
  return prefix;
}

// Gives what lies in folder, and the folder, to uid.
void give_all(const std::string &folder, uid_t uid) {
  for (const auto &e : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(lchown(e.path().c_str(), uid, group_for(uid)), 0);
  ASSERT_EQ(chown(folder.c_str(), uid, group_for(uid)), 0);
}

// Every file in folder and the texts, joined, for a search of words that
// must not be there.
std::string all_of(const std::string &folder, const std::vector<std::string> &texts) {
  std::string all;
  for (const std::string &t : texts) all += t;
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) all += e.path().string() + "\n" + vztest::read_file(e.path().string());
  return all;
}

// The lines of text but those that hold one of the parts.
std::string lines_without(const std::string &text, const std::vector<std::string> &parts) {
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    bool drop = false;
    for (const std::string &p : parts) drop = drop || has(line, p);
    if (!drop) kept += line;
    at = end;
  }
  return kept;
}

// The configuration folder itself is judged: a folder another user may
// rename in (through an access list, by its mode, or a sticky folder that
// user owns) is not used, so that a file another user renamed to a data
// file's or a log's name is neither read nor written. The user is told
// once why; the rest is what a missing folder gives (the same list, status
// and messages), and a render is refused as with a missing folder.
TEST_F(VzhostConfigTrustTest, AConfigurationFolderOthersMayRenameInIsNotUsed) {
  using E = vztest::AclEntry;
  const bool lists = vztest::access_lists_unsupported(outside).empty();
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  write_picture(outside + "/s.ppm");
  // Without root, the victim is this user, and the folder another user
  // owns is left out.
  std::vector<Victim> victims(std::begin(kVictims), std::end(kVictims));
  if (geteuid() != 0) victims = {{"this user", geteuid(), kOther}};
  for (const Victim &v : victims) {
    bool skip = false;
    const std::vector<std::string> prefix = victim_prefix(v, outside, &skip);
    if (skip) {
      printf("skipped for %s: it cannot run vzhost here\n", v.who);
      continue;
    }
    struct Setup {
      const char *what;
      uid_t owner;
      mode_t mode;
      bool list;  // an access list lets the attacker write
      std::string why;
    } setups[] = {
        {"an access list lets another user write", v.uid, 0755, true,
         "it may be written by uid " + std::to_string(v.attacker) + " through its access list"},
        {"mode 0777", v.uid, 0777, false, "it may be written by others"},
        {"a sticky folder another user owns", v.attacker, 01777, false,
         "it belongs to uid " + std::to_string(v.attacker) + ", neither root nor this user (uid " +
             std::to_string(v.uid) + ")"},
    };
    const std::string out = "out" + std::to_string(v.uid);
    ASSERT_EQ(mkdir((outside + "/" + out).c_str(), 0755), 0);
    ASSERT_EQ(chown((outside + "/" + out).c_str(), v.uid, group_for(v.uid)), 0);
    for (const Setup &s : setups) {
      SCOPED_TRACE(std::string(s.what) + ", run by " + v.who);
      if (s.list && !lists) continue;
      if (s.owner != v.uid && geteuid() != 0) {
        printf("left out without root (%s): %s\n", kNeedsRoot, s.what);
        continue;
      }
      const std::string name = "cfg" + std::to_string(v.uid) + "-" + std::to_string(s.mode) + (s.list ? "l" : "");
      const std::string folder = outside + "/" + name;
      copy_config(folder, 022);
      std::ofstream(folder + "/notes.txt") << "TOKPRIV1 TOKPRIV2 private notes\n";
      std::ofstream(folder + "/install.log") << "TOKLOGPRIV the install log\n";
      give_all(folder, v.uid);
      chmod((folder + "/notes.txt").c_str(), 0600);
      chmod((folder + "/install.log").c_str(), 0600);
      ASSERT_EQ(chown(folder.c_str(), s.owner, group_for(s.owner)), 0);
      ASSERT_EQ(chmod(folder.c_str(), s.mode), 0);
      if (s.list) {
        ASSERT_EQ(vztest::set_access_list(folder, {{E::owner, 7}, {E::user, 7, v.attacker}, {E::owning_group, 5},
                                                   {E::mask, 7}, {E::others, 5}}),
                  0);
      }
      // What the folder's mode lets the attacker do, done for it.
      ASSERT_EQ(rename((folder + "/notes.txt").c_str(), (folder + "/q_lensflares.text").c_str()), 0);
      ASSERT_EQ(rename((folder + "/install.log").c_str(), (folder + "/q_log.text").c_str()), 0);
      // The same runs with no folder at the name.
      ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
      const RunResult missing = run(name, {"--list"}, nullptr, prefix, outside);
      ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
      const RunResult list = run(name, {"--list"}, nullptr, prefix, outside);
      EXPECT_NE(list.status, kKilled);
      EXPECT_EQ(list.status, missing.status);
      EXPECT_EQ(list.out, missing.out);
      const std::string told = "The configuration folder " + name + " is not used: " + s.why;
      EXPECT_EQ(count_of(list.err, told), 1u) << list.err;
      // Besides the refusal (and its count), what a missing folder gives.
      EXPECT_EQ(lines_without(list.err, {told, "vzhost: the engine reported"}),
                lines_without(missing.err, {"vzhost: the engine reported"}));
      const RunResult r = run(
          name, {"--node", "Q_ColorOps", "--input", "Source=s.ppm", "--run-level", "1", "--out", out + "/o.ppm"},
          nullptr, prefix, outside);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, "the configuration folder '" + name + "' (DODADIVA_DOROD_ADO) is not used: " + s.why))
          << r.err;
      EXPECT_FALSE(fs::exists(outside + "/" + out + "/o.ppm"));
      EXPECT_EQ(vztest::read_file(folder + "/q_log.text"), "TOKLOGPRIV the install log\n");
      EXPECT_FALSE(fs::exists(folder + "/q_error_log.txt"));
      const std::string all = all_of(outside, {list.err, list.out, r.err, r.out});
      EXPECT_EQ(count_of(all, "TOKPRIV1"), 1u) << "only the renamed file holds its words";
      EXPECT_EQ(count_of(all, "TOKLOGPRIV"), 1u);
      fs::remove_all(folder);
    }
  }
}

// A folder above the configuration folder that another user owns: that
// user could put its own folder at the next name, with a link where the
// configuration folder was to the victim's private folder. Refused before
// the swap and after it, naming the folder above; nothing is read or made
// in the private folder.
TEST_F(VzhostConfigTrustTest, AFolderAboveOwnedByAnotherUserCannotSwapIt) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  write_picture(outside + "/s.ppm");
  for (const Victim &v : kVictims) {
    bool skip = false;
    const std::vector<std::string> prefix = victim_prefix(v, outside, &skip);
    if (skip) {
      printf("skipped for %s: it cannot run vzhost here\n", v.who);
      continue;
    }
    SCOPED_TRACE(std::string("run by ") + v.who);
    const std::string home = outside + "/home", priv = outside + "/private";
    const std::string out = "out" + std::to_string(v.uid);
    ASSERT_EQ(mkdir((outside + "/" + out).c_str(), 0755), 0);
    ASSERT_EQ(chown((outside + "/" + out).c_str(), v.uid, v.uid), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/a").c_str(), 0755), 0);
    copy_config(home + "/a/cfg", 022);
    give_all(home + "/a", v.uid);
    copy_config(priv, 022);
    std::ofstream(priv + "/q_lensflares.text") << "TOKSWAP1 TOKSWAP2 private words\n";
    give_all(priv, v.uid);
    ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), v.attacker, v.attacker), 0);
    const std::string why = "The configuration folder home/a/cfg is not used: its folder home belongs to uid " +
                            std::to_string(v.attacker) + ", neither root nor this user (uid " +
                            std::to_string(v.uid) + ")";
    std::vector<std::string> before;
    for (const auto &e : fs::directory_iterator(priv)) before.push_back(e.path().filename().string());
    std::sort(before.begin(), before.end());
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(swapped ? "swapped" : "as made");
      if (swapped) {
        // What the owner of home may do there, done for it.
        ASSERT_EQ(rename((home + "/a").c_str(), (home + "/a.old").c_str()), 0);
        ASSERT_EQ(mkdir((home + "/a").c_str(), 0755), 0);
        ASSERT_EQ(symlink("../../private", (home + "/a/cfg").c_str()), 0);
        give_all(home + "/a", v.attacker);
      }
      const RunResult list = run("home/a/cfg", {"--list"}, nullptr, prefix, outside);
      EXPECT_NE(list.status, kKilled);
      EXPECT_EQ(count_of(list.err, why), 1u) << list.err;
      const RunResult r =
          run("home/a/cfg",
              {"--node", "Q_ColorOps", "--input", "Source=s.ppm", "--run-level", "1", "--out", out + "/o.ppm"},
              nullptr, prefix, outside);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, "the configuration folder 'home/a/cfg' (DODADIVA_DOROD_ADO) is not used: its folder home"))
          << r.err;
      for (const std::string &text : {list.err, list.out, r.err, r.out}) EXPECT_FALSE(has(text, "TOKSWAP")) << text;
      std::vector<std::string> after;
      for (const auto &e : fs::directory_iterator(priv)) after.push_back(e.path().filename().string());
      std::sort(after.begin(), after.end());
      EXPECT_EQ(after, before) << "something was made in the private folder";
    }
    fs::remove_all(home);
    fs::remove_all(priv);
  }
}

// A stamp folder that others may write is not listed.
TEST_F(VzhostConfigTrustTest, StampFolderOthersMayWriteIsNotListed) {
  ASSERT_EQ(chmod(path("stamps/dust").c_str(), 0777), 0);
  RunResult r = render(dir, "Q_FilmDamage", path("o.ppm"));
  EXPECT_NE(r.status, kKilled);
  const std::string folder = path("stamps/dust");
  EXPECT_TRUE(has(r.err, "Stamp folder " + folder + " is not used: its folder " + folder + " may be written by others"))
      << r.err;
}

// A 1 GB sparse data file (it costs its writer nothing) is refused unread.
TEST_F(VzhostConfigTrustTest, HugeSparseDataFileIsRefusedUnread) {
  for (const char *name : {"q_config.text", "q_filmtypes.text"}) {
    SCOPED_TRACE(name);
    const std::string file = path(name);
    const std::string kept = vztest::read_file(file);
    ASSERT_EQ(truncate(file.c_str(), (off_t)1 << 30), 0);
    double seconds = 0;
    RunResult r = run(dir, {"--node", "Q_FilmEffect", "--params"}, &seconds);
    EXPECT_NE(r.status, kKilled);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(seconds, 30.0);
    EXPECT_TRUE(has(r.err, file)) << r.err;
    EXPECT_TRUE(has(r.err, "it holds 1073741824 bytes, more than the 8388608 such a file may hold")) << r.err;
    std::ofstream(file, std::ios::trunc) << kept;
  }
}

// Many more stamp files than a collection lists: one warning for the
// folder, not one a file, and one interrupt ends the render at once.
TEST_F(VzhostConfigTrustTest, ManyStampFilesGiveOneWarningAndEndAtAnInterrupt) {
  const int files = 50000;
  for (int i = 0; i < files; i++) std::ofstream(path("stamps/dust/e" + std::to_string(100000 + i) + ".jpg"));
  // Interrupted (SIGINT) as soon as it has set up its interrupt handler.
  const char *script =
      "timeout --foreground -s KILL 60 \"$@\" & p=$!; i=0\n"
      "while [ $i -lt 600 ]; do\n"
      "  c=$(pgrep -P $p); m=$(awk '/^SigCgt/ {print $2}' /proc/$c/status 2>/dev/null)\n"
      "  [ -n \"$c\" ] && [ -n \"$m\" ] && [ $((0x$m & 2)) -ne 0 ] && break\n"
      "  sleep 0.05; i=$((i + 1))\n"
      "done\n"
      "t=$(date +%s%N); kill -INT $p; wait $p; s=$?\n"
      "echo \"interrupt-to-end-ns $(($(date +%s%N) - t))\"; exit $s\n";
  RunResult r = vztest::run_program("/bin/sh",
                                    {"-c", script, "sh", VZHOST_PATH, "--plugin", VZMODULE_PATH, "--node",
                                     "Q_FilmDamage", "--input", "Source=" + path("s.ppm"), "--out", path("o.ppm")},
                                    {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  const size_t at = r.out.find("interrupt-to-end-ns ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const double seconds = std::stod(r.out.substr(at + 20)) / 1e9;
  EXPECT_NE(r.status, kKilled);
  EXPECT_LT(seconds, 5.0);
  if (r.status == 130) { EXPECT_TRUE(has(r.err, "interrupted")) << r.err; }
  EXPECT_LT(count_of(r.err, "Too many stamps"), 10u);
  EXPECT_LT(count_of(log_of(dir), "Too many stamps"), 10u);
  // Uninterrupted, the render lists the folder once and says so once.
  r = render(dir, "Q_FilmDamage", path("o.ppm"));
  EXPECT_NE(r.status, kKilled);
  EXPECT_EQ(count_of(r.err, "Too many stamps"), 1u) << r.err.substr(0, 2000);
  printf("%.3f s from the interrupt to the end\n", seconds);
}

// A folder another user made at the error log's backup name: the log that
// grew past its limit cannot be moved there and is kept whole.
TEST_F(VzhostConfigTrustTest, LogThatCannotBeMovedToItsBackupIsKept) {
  std::string old;
  for (int i = 0; i < 1000; i++) old += "Thu Jan  1 00:00:00 2026: line " + std::to_string(100000 + i) + "\n";
  ASSERT_GT(old.size(), 20480u);
  std::ofstream(path("q_error_log.txt")) << old;
  chmod(path("q_error_log.txt").c_str(), 0666);
  ASSERT_EQ(mkdir(path("q_error_log.txt.bak").c_str(), 0777), 0);
  // Another user's where root runs the test; a folder of one's own is no
  // more a place for the log.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path("q_error_log.txt.bak").c_str(), kOther, kOther), 0);
  }
  // A grey picture into the film effect: a render that reports an error.
  std::ofstream(path("g.pgm")) << "P5\n2 1\n255\nab";
  RunResult r = run(dir, {"--node", "Q_FilmEffect", "--input", "Source=" + path("g.pgm"), "--out", path("f.ppm")});
  EXPECT_NE(r.status, kKilled);
  const std::string log = log_of(dir);
  ASSERT_GT(log.size(), old.size()) << r.err;
  EXPECT_EQ(log.compare(0, old.size(), old), 0) << "the log was not kept whole";
  EXPECT_TRUE(fs::is_directory(path("q_error_log.txt.bak")));
}

// Ordinary use: the repository's config/ made under umask 022, 077 and
// (with a user-private group) 002, and the one root made used by another
// user and copied by that user for its own use, give the same render,
// --list and --params bytes and status.
TEST_F(VzhostConfigTrustTest, OrdinaryCopiesServeAsBefore) {
  struct Output {
    int status[3];
    std::string bytes, list, params;
  };
  // The runs' outputs; config and work are named relative to base, the
  // folder the runs start in, when that is given.
  auto outputs = [&](const std::string &config, const std::vector<std::string> &prefix, const std::string &work,
                     const std::string &base = "") {
    Output o;
    const std::string out = work + "/o.ppm", at = base.empty() ? work : base + "/" + work;
    RunResult r = run(config, {"--node", "Q_FilmDamage", "--input", "Source=" + work + "/s.ppm", "--out", out},
                      nullptr, prefix, at);
    o.status[0] = r.status;
    o.bytes = vztest::read_file(at + "/o.ppm");
    EXPECT_EQ(r.err, "") << config;
    fs::remove(at + "/o.ppm");
    r = run(config, {"--list"}, nullptr, prefix, at);
    o.status[1] = r.status;
    o.list = r.out;
    r = run(config, {"--node", "Q_FilmEffect", "--params"}, nullptr, prefix, at);
    o.status[2] = r.status;
    o.params = r.out;
    return o;
  };
  const Output want = outputs(dir, {}, dir);
  EXPECT_EQ(want.status[0], 0);
  EXPECT_EQ(want.status[1], 0);
  EXPECT_EQ(want.status[2], 0);
  EXPECT_FALSE(want.bytes.empty());
  auto same = [&](const Output &got) {
    EXPECT_EQ(got.status[0], want.status[0]);
    EXPECT_EQ(got.status[1], want.status[1]);
    EXPECT_EQ(got.status[2], want.status[2]);
    EXPECT_TRUE(got.bytes == want.bytes) << "the render differs";
    EXPECT_EQ(got.list, want.list);
    EXPECT_EQ(got.params, want.params);
  };
  for (mode_t mask : {(mode_t)077, (mode_t)002}) {
    SCOPED_TRACE(mask);
    if (mask == 002 && !own_group_is_private()) continue;  // umask 002 needs a user-private group
    const std::string copy = outside + "/mask" + std::to_string(mask);
    copy_config(copy, mask);
    same(outputs(copy, {}, dir));
  }
  // A configuration folder inside a sticky folder, as one in /tmp is.
  const std::string sticky = outside + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  copy_config(sticky + "/config", 022);
  same(outputs(sticky + "/config", {}, dir));
  // Another user: with the folder root made, and with a copy of its own.
  // Its runs start in the scratch folder, entered as root, and name what
  // lies there relative to it, so that the folders above it may be closed
  // to others (a temporary folder only root may enter).
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to act as another user";
  const std::vector<std::string> as_other{"/usr/bin/env", "-C", outside, "/usr/bin/setpriv", "--reuid=65534",
                                          "--regid=65534", "--clear-groups"};
  if (vztest::run_program("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x",
                                               VZHOST_PATH, "-a", "-r", VZMODULE_PATH},
                          {}, "/")
          .status != 0)
    GTEST_SKIP() << "another user cannot run vzhost here (its program or module lies where that user cannot reach)";
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  const std::string work = outside + "/theirs";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(chown(work.c_str(), kOther, kOther), 0);
  write_picture(work + "/s.ppm");
  copy_config(outside + "/installed", 022);
  same(outputs("installed", as_other, "theirs", outside));
  std::vector<std::string> copy(as_other.begin() + 1, as_other.end());
  copy.insert(copy.end(), {"/bin/sh", "-c", "umask 022; cp -r \"$0\" \"$1\"", "installed", "theirs/config"});
  RunResult cp = vztest::run_program("/usr/bin/env", copy, {}, work);
  ASSERT_EQ(cp.status, 0) << cp.err;
  struct stat st;
  ASSERT_EQ(stat((work + "/config/q_config.text").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  same(outputs("theirs/config", as_other, "theirs", outside));
  // Its own copy inside the sticky folder.
  give_all(sticky + "/config", kOther);
  same(outputs("sticky/config", as_other, "theirs", outside));
}

}  // namespace

#endif  // VZMODULE_PATH
