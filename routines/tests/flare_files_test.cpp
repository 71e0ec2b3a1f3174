// The lens-flare and glare file reader: every message of the reader with
// fixture files, the limits (29 spots, 9 ray sets, 9 radii, 200
// descriptions), the stored fields, a missing file, and the tables' load,
// popup and free cycle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "evaluator/need_rect.h"
#include "language/config.h"
#include "language/param.h"
#include "language/source.h"
#include "routines/flare_files.h"
#include "runtime/testing/testing.h"

namespace {

// Owns the records of one or more loads and frees them when the test leaves its scope, also when
// an ASSERT returns early. It must not be copied, or both copies would free the same records.
struct loaded {
  std::vector<LensFlareDesc *> descs;
  ~loaded() {
    for (LensFlareDesc *d : descs) free_lens_flare(d);
  }
};

class flare_files_test : public ::testing::Test {
 protected:
  // One file per test and process: ctest runs the tests in parallel.
  std::string path_ = ::testing::TempDir() + "flare_files_test." +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                      std::to_string(getpid()) + ".text";
  // Runs after a failed assertion too. The result is ignored because some tests write no file at
  // this path.
  void TearDown() override { std::remove(path_.c_str()); }

  // Reads text as a file; the records go into out, the messages are returned.
  std::vector<std::string> load(const std::string &text, int with_center, loaded &out,
                                int max = LENS_FLARE_MAX_DESCS) {
    vztest::write_whole_file(path_, text);
    // One slot more than the loader is told of, so that a write past max is caught by the null
    // check below.
    std::vector<LensFlareDesc *> table(max + 1, nullptr);
    vztest::ErrorCapture errors;
    int n = load_lens_flares_from_file(path_.c_str(), table.data(), max, with_center);
    // The records are handed to out before the checks, so they are freed whatever the test finds.
    for (int i = 0; i < n; i++) out.descs.push_back(table[i]);
    for (int i = n; i <= max; i++) EXPECT_EQ(table[i], nullptr) << i;
    return errors.texts();
  }
  // The message that closes each failed description, after the one that names the cause.
  std::string failed(const char *name) { return "In " + path_ + " failed reading " + name + "."; }
};

// Makes n spots with one radius and one colour each. The leading blank lets the text follow a name
// directly.
std::string spots(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += " spot center 0.5 radii 0.1 colors 1 1 1\n";
  return s;
}
// Makes n complete ray sets. The fractions in ray_number and rand_seed are there to show how
// whole-number fields are cut. With center false the text has the form of a glare file, where a
// center word is an error.
std::string rays_text(int n, bool center = true) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += std::string(" rays") + (center ? " center 1" : "") +
         " color 1 0.5 0.25 ray_number 12.9 jitter_angles 0.3 start_angle 15"
         " radius_range 0.1 0.7 ray_width 0.01 rand_seed -7.8\n";
  return s;
}

TEST_F(flare_files_test, reads_every_field_in_file_order) {
  loaded l;
  auto msgs = load(
      "junk before // a comment begin\n"
      "begin Sun\n"
      "  hexagon center -0.5 radii 0.1 0.2 colors 1 0 0  0 1 0\n"
      "  blob center 1 radii 0.3 c 0.5 0.6 0.7\n"
      + rays_text(1) +
      "end\n"
      "ignored tokens\n"
      "begin Empty end\n",
      1, l);
  EXPECT_TRUE(msgs.empty());
  ASSERT_EQ(l.descs.size(), 2u);
  const LensFlareDesc *d = l.descs[0];
  EXPECT_STREQ(d->name, "Sun");
  // The name must lie at offset 0, so that a pointer to the record is also a pointer to its name.
  EXPECT_EQ(static_cast<const void *>(d), static_cast<const void *>(d->name));
  ASSERT_EQ(d->n_spots, 2);
  ASSERT_EQ(d->n_rays, 1);
  EXPECT_EQ(d->spots[0]->hexagon, 1);
  EXPECT_EQ(d->spots[0]->center, -0.5f);
  EXPECT_EQ(d->spots[0]->n_radii, 2);
  EXPECT_EQ(d->spots[0]->radii[1], 0.2f);
  // Two radii call for two colours of three numbers each, stored in one flat array: entries 0 to 2
  // belong to the first radius and 3 to 5 to the second.
  const float c0[6] = {1, 0, 0, 0, 1, 0};
  for (int k = 0; k < 6; k++) EXPECT_EQ(d->spots[0]->colors[k], c0[k]);
  EXPECT_EQ(d->spots[1]->hexagon, 0);
  EXPECT_EQ(d->spots[1]->colors[2], 0.7f);
  const LensFlareRays *r = d->rays[0];
  EXPECT_EQ(r->center, 1.0f);
  EXPECT_EQ(r->color[1], 0.5f);
  // The text says 12.9; the fraction is dropped, not rounded.
  EXPECT_EQ(r->ray_number, 12);
  EXPECT_EQ(r->jitter_angles, 0.3f);
  EXPECT_EQ(r->start_angle, 15.0f);
  EXPECT_EQ(r->radius_min, 0.1f);
  EXPECT_EQ(r->radius_max, 0.7f);
  EXPECT_FLOAT_EQ(r->ray_width, 0.01f);
  // -7.8 is cut towards zero to -7; rounding down would give -8.
  EXPECT_EQ(r->rand_seed, -7);
  // The largest radius over spots and rays together: the spots reach 0.2 and 0.3, the rays 0.7.
  EXPECT_EQ(get_lens_flare_max_radius(d), 0.7f);
  EXPECT_STREQ(l.descs[1]->name, "Empty");
  EXPECT_EQ(l.descs[1]->n_spots + l.descs[1]->n_rays, 0);
  // With no spots and no rays there is no radius to take, and the result is 0.
  EXPECT_EQ(get_lens_flare_max_radius(l.descs[1]), 0.0f);
}

TEST_F(flare_files_test, glare_file_has_no_center) {
  loaded l;
  // The 0 makes the reader expect no center word. The records still get a center, fixed at 1.0 for
  // spots and rays alike.
  auto msgs = load("begin G ring radii 0.2 0.9 x 1 1 1 0 0 0" + rays_text(1, false) + " end", 0, l);
  EXPECT_TRUE(msgs.empty());
  ASSERT_EQ(l.descs.size(), 1u);
  EXPECT_EQ(l.descs[0]->spots[0]->center, 1.0f);
  EXPECT_EQ(l.descs[0]->rays[0]->center, 1.0f);
  EXPECT_FLOAT_EQ(get_lens_flare_max_radius(l.descs[0]), 0.9f);
}

// Each malformed description: its messages, then the next one is still read.
TEST_F(flare_files_test, every_message_of_a_failed_description) {
  // One faulty description. The closing "failed reading" message is left out of messages because
  // the loop adds it, so an empty list means that this message stands alone.
  struct row {
    const char *body;
    int with_center;
    std::vector<std::string> messages;  // before the failure message
  };
  // Most rows break one step of the fixed word order. Where "end" stands in place of a number, as
  // in "x 1 1 end", it is used up as the missing third colour value, and the description behind it
  // must still be found. Ten radii are one more than a spot holds.
  const std::vector<row> rows = {
      {"begin A bogus end", 1, {"Lens flare A: got 'bogus' expected: spot, ring, rays, hexagon, blob, or end"}},
      {"begin A spot radii 1 x 1 1 1 end", 1, {"A expected 'center', but got 'radii'"}},
      {"begin A spot center", 1, {"after 'center' expected a number, but got eof"}},
      {"begin A spot center q", 1, {"after 'center' expected a number, but got 'q'"}},
      {"begin A spot center 0 radii x 1 1 1 end", 1, {}},
      {"begin A spot center 0 radii 1 2", 1, {}},
      {"begin A spot center 0 radii 1 x 1 1 end", 1, {"reading colors expected a number, but got 'end'"}},
      {"begin A spot center 0 radii 1 x 1 1", 1, {"reading colors expected a number, but got eof"}},
      {"begin A spot center 0 radii 1 2 3 4 5 6 7 8 9 10 x", 1,
       {"For A, number of radii or colors exceeded SPOT_MAX_COLORS."}},
      {"begin A spot center 0", 1, {"A expected radii, but got eof"}},
      {"begin A spot center 0 radii", 1, {}},
      {"begin A spot center 1 radii 1 x 1 1 1", 1, {}},
      {"begin A spot center 0 radii 1 x 1 1 1 rays center 1 color 1 1", 1,
       {"after 'color' expected a number, but got eof"}},
      {"begin A rays center 1 colour 1 1 1", 1, {"A expected 'color', but got 'colour'"}},
      {"begin A rays center 1 color 1 1 1 ray_number n", 1, {"after 'ray_number' expected a number, but got 'n'"}},
      {"begin A rays center 1 color 1 1 1 ray_number 1 jitter_angles j", 1,
       {"after 'jitter_angles' expected a number, but got 'j'"}},
      {"begin A rays center 1 color 1 1 1 ray_number 1 start_angle 1", 1,
       {"A expected 'jitter_angles', but got 'start_angle'"}},
      {"begin A rays center 1 color 1 1 1 ray_number 1 jitter_angles 0 start_angle s", 1,
       {"after 'start_angle' expected a number, but got 's'"}},
      {"begin A rays center 1 color 1 1 1 ray_number 1 jitter_angles 0 start_angle 0 radius_range 1 r", 1,
       {"after 'radius_range' expected a number, but got 'r'"}},
      {"begin A rays center 1 color 1 1 1 ray_number 1 jitter_angles 0 start_angle 0 radius_range 1 2 "
       "ray_width w",
       1, {"after 'ray_width' expected a number, but got 'w'"}},
      {"begin A rays center 1 color 1 1 1 ray_number 1 jitter_angles 0 start_angle 0 radius_range 1 2 "
       "ray_width 1 rand_seed",
       1, {"after 'rand_seed' expected a number, but got eof"}},
      {"begin A spot center 0 radii 1 x 1 1 1", 0, {"A expected 'radii', but got 'center'"}},
      {"begin A rays center 1 color 1 1 1", 0, {"A expected 'color', but got 'center'"}},
      {"begin A", 1, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.body);
    loaded l;
    // A body that ends inside the description (no "end") meets the end of
    // the file there; the others are followed by a good description.
    const bool at_eof = std::string(r.body).find(" end") == std::string::npos;
    // B shows that the reader finds its way again after a failure: it must be stored although A
    // was dropped.
    auto msgs = load(std::string(r.body) + (at_eof ? "" : "\nbegin B end"), r.with_center, l);
    std::vector<std::string> want = r.messages;
    want.push_back(failed("A"));
    // Cause first, then the failure, and nothing else; a message about B would fail here too.
    EXPECT_EQ(msgs, want);
    ASSERT_EQ(l.descs.size(), at_eof ? 0u : 1u);
    for (LensFlareDesc *d : l.descs) EXPECT_STREQ(d->name, "B");
  }
}

TEST_F(flare_files_test, dropped_token_after_radii_and_number_as_radius) {
  loaded l;
  // Radii are read until the first word that is not a number, and that word is dropped without a
  // check, so the misspelt "colrs" does as well as "colors". Two radii then take six colour
  // numbers.
  auto msgs = load("begin A spot center 0 radii 0.1 0.2 colrs 1 1 1 2 2 2 end", 1, l);
  EXPECT_TRUE(msgs.empty());
  ASSERT_EQ(l.descs.size(), 1u);
  EXPECT_EQ(l.descs[0]->spots[0]->n_radii, 2);
}

TEST_F(flare_files_test, a_begin_in_place_of_end_loses_the_next_description) {
  loaded l;
  // The second begin is an unknown word inside A. Dropping A skips up to the next end, which is
  // the one meant for B, so reading goes on at C.
  auto msgs = load("begin A begin B end begin C end", 1, l);
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      "Lens flare A: got 'begin' expected: spot, ring, rays, hexagon, blob, or end",
                      failed("A")}));
  ASSERT_EQ(l.descs.size(), 1u);
  EXPECT_STREQ(l.descs[0]->name, "C");
}

TEST_F(flare_files_test, limits_of_spots_rays_and_radii) {
  {
    loaded l;
    // A is exactly at the limit and must load, B is one over it and must fail; together they fix
    // the limit at 29.
    auto msgs = load("begin A" + spots(29) + " end begin B" + spots(30) + " end", 1, l);
    EXPECT_EQ(msgs, (std::vector<std::string>{"For B, spot number exceeded LENS_FLARE_MAX_SPOTS.",
                                              failed("B")}));
    ASSERT_EQ(l.descs.size(), 1u);
    EXPECT_EQ(l.descs[0]->n_spots, 29);
  }
  {
    loaded l;
    // The same pair for ray sets, with 9 accepted and 10 refused.
    auto msgs = load("begin A" + rays_text(9) + " end begin B" + rays_text(10) + " end", 1, l);
    EXPECT_EQ(msgs, (std::vector<std::string>{"For B, rays number exceeded LENS_FLARE_MAX_RAYS.",
                                              failed("B")}));
    ASSERT_EQ(l.descs.size(), 1u);
    EXPECT_EQ(l.descs[0]->n_rays, 9);
  }
  {
    loaded l;
    // Nine radii, the most a spot takes, need 9 * 3 = 27 colour numbers. The run of blanks only
    // adds white space between tokens.
    auto msgs = load("begin A spot center 0 radii 1 2 3 4 5 6 7 8 9 x" + std::string(27 * 2, ' ') +
                         [] {
                           std::string s;
                           for (int i = 0; i < 27; i++) s += " 1";
                           return s;
                         }() + " end",
                     1, l);
    EXPECT_TRUE(msgs.empty());
    ASSERT_EQ(l.descs.size(), 1u);
    EXPECT_EQ(l.descs[0]->spots[0]->n_radii, 9);
    EXPECT_EQ(get_lens_flare_max_radius(l.descs[0]), 9.0f);
  }
}

TEST_F(flare_files_test, two_hundred_descriptions_then_max_number) {
  std::string text;
  for (int i = 0; i < 200; i++) text += "begin d" + std::to_string(i) + " end\n";
  loaded l;
  // The entry after the 200th is broken on purpose. Only the max_number message is expected, so
  // the reader must stop before it looks inside that entry.
  auto msgs = load(text + "begin bad bogus", 1, l);
  EXPECT_EQ(msgs, (std::vector<std::string>{"While loading " + path_ + ", exceeded max_number 200.\n"}));
  ASSERT_EQ(l.descs.size(), 200u);
  EXPECT_STREQ(l.descs[199]->name, "d199");
  // Exactly 200 entries and no more give no message: the limit is reported when a further
  // description begins, not when the table is full.
  loaded l2;
  EXPECT_TRUE(load(text, 1, l2).empty());
  EXPECT_EQ(l2.descs.size(), 200u);
}

TEST_F(flare_files_test, empty_files_and_over_long_names) {
  loaded l;
  EXPECT_TRUE(load("", 1, l).empty());
  // Words outside a description are skipped silently, even a lone "end", so a file without any
  // begin loads nothing and reports nothing.
  EXPECT_TRUE(load("no descriptions here ( ) end", 1, l).empty());
  EXPECT_TRUE(l.descs.empty());
  // 99 characters are the longest name accepted; 100 are one too many. The refused name appears in
  // both messages cut to its first 99 characters, and the description is dropped, not stored under
  // the short name.
  const std::string name99(99, 'n'), name100(100, 'm');
  auto msgs = load("begin " + name100 + " end begin " + name99 + " end", 1, l);
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      "Lens flare name '" + name99.substr(0, 0) + std::string(99, 'm') +
                          "' is longer than 99 characters.",
                      failed(std::string(99, 'm').c_str())}));
  ASSERT_EQ(l.descs.size(), 1u);
  EXPECT_EQ(l.descs[0]->name, name99);
}

TEST_F(flare_files_test, missing_file_reports_once_and_keeps_the_parser_state) {
  LensFlareDesc *table[4] = {};
  open_reading_from_string("outer tokens");
  char token[TOKEN_BUFFER_SIZE];
  // Takes "outer", which leaves the reader in the middle of a text. After the failed load the next
  // token must be "tokens"; a reader that started over would give "outer" again.
  read_token(token, sizeof token);
  vztest::ErrorCapture errors;
  vztest::StderrCapture err;
  const std::string missing = ::testing::TempDir() + "no_such_flares.text";
  // Run through abort_code because a missing file must end in a message and a count of 0, not in
  // an abort.
  int code = vztest::abort_code([&] {
    EXPECT_EQ(load_lens_flares_from_file(missing.c_str(), table, 4, 1), 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(errors.texts(),
            (std::vector<std::string>{"load_lens_flares_from_file: Can't open file " + missing +
                                      ": No such file or directory\n"}));
  // The report goes through the error messages alone; nothing may be printed beside it.
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(table[0], nullptr);
  ASSERT_EQ(read_token(token, sizeof token), 0);
  EXPECT_STREQ(token, "tokens");
}

// A description file that is not a regular file of its own is refused at
// once with one message naming it: a pipe is not waited on (the alarm ends
// the program if it were), and a link's target is not read.
TEST_F(flare_files_test, a_file_that_is_not_a_file_is_refused_at_once) {
  const std::string other = path_ + ".other";
  // A valid description as the link's target: if the link were followed, the load would return 1
  // instead of 0.
  vztest::write_whole_file(other, "begin Linked spot center 0.5 radii 0.1 colors 1 1 1 end Linked\n");
  struct Case {
    const char *why;
    // Creates the special file at path and returns 0 on success, as the system calls do. Only the
    // link uses the second argument.
    int (*plant)(const std::string &path, const std::string &other);
  } cases[] = {
      {"it is a named pipe, not a regular file",
       [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0666); }},
      {"it is a folder, not a file", [](const std::string &p, const std::string &) { return mkdir(p.c_str(), 0777); }},
      {"it is a link, which is not followed",
       [](const std::string &p, const std::string &o) { return symlink(o.c_str(), p.c_str()); }},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.plant(path_, other), 0) << c.why;
    LensFlareDesc *table[4] = {};
    vztest::ErrorCapture errors;
    alarm(20);
    EXPECT_EQ(load_lens_flares_from_file(path_.c_str(), table, 4, 0), 0);
    // Cancels the alarm before it can end a later case or test.
    alarm(0);
    EXPECT_EQ(errors.texts(), (std::vector<std::string>{"load_lens_flares_from_file: Can't open file " + path_ +
                                                        ": " + c.why + "\n"}));
    EXPECT_EQ(table[0], nullptr);
    // unlink removes the pipe and the link itself, not its target, but fails on a folder, which
    // rmdir then takes. The path must be free for the next case, since mkfifo, mkdir and symlink
    // refuse an existing one.
    if (unlink(path_.c_str()) != 0) rmdir(path_.c_str());
  }
  std::remove(other.c_str());
}

TEST_F(flare_files_test, reading_inside_another_text_restores_it) {
  vztest::write_whole_file(path_, "begin A end");
  open_reading_from_string("one two");
  char token[TOKEN_BUFFER_SIZE];
  read_token(token, sizeof token);
  // A pushed-back token is waiting when the load starts. It must neither be taken as the first
  // word of the file nor be lost: "pushed" comes after the load, and then "two" from the outer
  // text.
  unread_token("pushed");
  LensFlareDesc *table[2] = {};
  ASSERT_EQ(load_lens_flares_from_file(path_.c_str(), table, 2, 1), 1);
  // Freed by hand, as no loaded object owns the record here.
  free_lens_flare(table[0]);
  read_token(token, sizeof token);
  EXPECT_STREQ(token, "pushed");
  read_token(token, sizeof token);
  EXPECT_STREQ(token, "two");
}

TEST_F(flare_files_test, free_of_null_is_reported) {
  vztest::ErrorCapture errors;
  // A null pointer is reported at level 8 and does not crash.
  free_lens_flare(nullptr);
  EXPECT_TRUE(errors.has(8, "free_lens_flare: given NULL."));
}

TEST_F(flare_files_test, tables_load_on_first_use_feed_the_popups_and_free) {
  // A fresh folder in which neither file exists yet, so the first load below meets a missing file.
  vztest::ScratchConfigDir dir;
  install_light_hooks();
  // Empties what an earlier test in this process may have left; full tables would not be loaded
  // from the new paths.
  free_all_lens_flares();
  free_all_glares();
  const std::string saved_flares = lens_flares_file_path, saved_glares = glares_file_path;
  lens_flares_file_path = dir.path() + "/q_lensflares.text";
  glares_file_path = dir.path() + "/q_glares.text";
  {
    vztest::ErrorCapture errors;
    vztest::StderrCapture err;
    maybe_load_glares();
    EXPECT_EQ(get_n_glares(), 0);
    // The missing file gives one message and leaves the table empty. The later load of the same
    // path must then work, so a failed attempt does not count as loaded.
    EXPECT_EQ(errors.count(), 1u);
    (void)err.text();
  }
  vztest::write_whole_file(lens_flares_file_path, "begin One end begin Two_B end");
  vztest::write_whole_file(glares_file_path, "begin G ring radii 2 x 1 1 1 end");
  maybe_load_lens_flares();
  maybe_load_glares();
  EXPECT_EQ(get_n_flares(), 2);
  EXPECT_EQ(get_n_glares(), 1);
  EXPECT_STREQ(get_lens_flares()[1]->name, "Two_B");
  // With a null pointer in place of the list, only the count is asked for. Type 0 stands for the
  // lens flares and type 1 for the glares.
  ASSERT_EQ(get_fromfile_popup_names_for_type(0, nullptr), 2);
  const char *const *names = nullptr;
  ASSERT_EQ(get_fromfile_popup_names_for_type(0, &names), 2);
  EXPECT_STREQ(names[0], "One");
  EXPECT_STREQ(names[1], "Two B");  // shown with blanks, as every popup item
  // The list ends with a null entry, so a caller can walk it without the count.
  EXPECT_EQ(names[2], nullptr);
  ASSERT_EQ(get_fromfile_popup_names_for_type(1, &names), 1);
  EXPECT_STREQ(names[0], "G");
  // Loaded tables are not read again.
  vztest::write_whole_file(lens_flares_file_path, "begin Three end");
  maybe_load_lens_flares();
  EXPECT_EQ(get_n_flares(), 2);
  // Freeing makes the table loadable again: the next call reads the changed file and finds the
  // single entry "Three".
  free_all_lens_flares();
  EXPECT_EQ(get_n_flares(), 0);
  maybe_load_lens_flares();
  EXPECT_EQ(get_n_flares(), 1);
  free_all_lens_flares();
  free_all_glares();
  // Restored after the tables are emptied, so that a later load starts from the original paths.
  lens_flares_file_path = saved_flares;
  glares_file_path = saved_glares;
}

}  // namespace

namespace {

TEST_F(flare_files_test, glare_reach_hook_reads_the_glare_table) {
  vztest::ScratchConfigDir dir;
  // Done before the hook is called. The table is not loaded by hand anywhere in this test, so the
  // hook itself has to do it on first use.
  install_light_hooks();
  free_all_glares();
  const std::string saved = glares_file_path;
  glares_file_path = dir.path() + "/q_glares.text";
  float r = -1;
  {
    vztest::ErrorCapture errors;
    vztest::StderrCapture err;
    // With no glares there is no entry 0 to fall back on, so the hook returns 0.
    EXPECT_EQ(glare_max_radius_hook(0, &r), 0);  // no glares at all
    (void)err.text();
  }
  vztest::write_whole_file(glares_file_path,
                           "begin A ring radii 0.2 0.7 x 1 1 1 1 1 1 end "
                           "begin B rays color 1 1 1 ray_number 4 jitter_angles 0 start_angle 0 "
                           "radius_range 0.1 1.25 ray_width 0.01 rand_seed 1 end");
  // Entry 1 has rays only, and its reach is their outer radius, 1.25. This call also shows that
  // the table is tried again after the missing file above.
  ASSERT_EQ(glare_max_radius_hook(1, &r), 1);
  EXPECT_EQ(r, 1.25f);
  // Out of the table: entry 0, as the glare draws it.
  for (int type : {-1, 2, 99}) {
    ASSERT_EQ(glare_max_radius_hook(type, &r), 1);
    EXPECT_FLOAT_EQ(r, 0.7f);
  }
  free_all_glares();
  glares_file_path = saved;
}

}  // namespace
