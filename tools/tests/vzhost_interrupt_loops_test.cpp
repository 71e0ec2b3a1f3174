// vzhost through the plug-in module on data files and definitions that make
// a render or a load long or deep: a ray set of 2^31 rays ends at one
// interrupt, and a custom effect nested to the reader's limit loads (or is
// refused) on a small stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/testing/source_path.h"
#include "tools/imagefile.h"

#ifdef VZMODULE_PATH

#include "language/genotype.h"
#include "module/tests/module_testutil.h"

namespace {

using vztest::RunResult;

class VzhostInterruptLoopsTest : public vztest::ModuleHostTest {
 protected:
  // A 96 x 72 crop of a sample photograph (bright sky and suit), as PPM.
  void write_photo(const std::string &name) {
    VzImage src, out;
    std::string err;
    ASSERT_TRUE(vz_read_image(vztest::source_path("samples/astronaut.ppm"), &src, &err)) << err;
    out.width = 96;
    out.height = 72;
    out.channels = 3;
    out.bytes = 1;
    for (int y = 100; y < 172; y++)
      for (int x = 100; x < 196; x++)
        for (int c = 0; c < 3; c++) out.samples.push_back(src.samples[((size_t)y * src.width + x) * 3 + c]);
    ASSERT_TRUE(vz_write_image(path(name), out, &err)) << err;
  }

  // vzhost with the module in the shell, interrupted once (SIGINT) two
  // seconds after it has set up its interrupt handler, so that the
  // interrupt comes as it renders; a guard kills a run still going after
  // 60 s (status 137). *seconds is the time from the interrupt to the end.
  RunResult interrupted_run(const std::vector<std::string> &args, double *seconds) {
    const char *script =
        "timeout --foreground -s KILL 60 \"$@\" & p=$!; i=0\n"
        "while [ $i -lt 600 ]; do\n"
        "  c=$(pgrep -P $p); m=$(awk '/^SigCgt/ {print $2}' /proc/$c/status 2>/dev/null)\n"
        "  [ -n \"$c\" ] && [ -n \"$m\" ] && [ $((0x$m & 2)) -ne 0 ] && break\n"
        "  sleep 0.1; i=$((i + 1))\n"
        "done\n"
        "sleep 2; t=$(date +%s%N); kill -INT $p; wait $p; s=$?\n"
        "echo \"interrupt-to-end-ns $(($(date +%s%N) - t))\"; exit $s\n";
    std::vector<std::string> all{"-c", script, "sh", VZHOST_PATH, "--plugin", VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
    const size_t at = r.out.find("interrupt-to-end-ns ");
    *seconds = at == std::string::npos ? -1 : std::stod(r.out.substr(at + 20)) / 1e9;
    return r;
  }

  // vzhost with the module after a shell command (a ulimit) has run.
  RunResult vzhost_after(const std::string &command, const std::vector<std::string> &args) {
    std::vector<std::string> all{"-c", command + "; exec \"$0\" \"$@\"", VZHOST_PATH, "--plugin", VZMODULE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vztest::run_program("/bin/sh", all, {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
  }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A ray set's count is the file's to set, up to 2^31 (a number beyond int,
// such as 1e400, is taken as 2147483520). Rendering such a set takes many
// minutes; one interrupt ends the run with status 130 and says so, on the
// glare's both paths (one glare per bright region, and the convolved mask)
// and in the lens flare.
TEST_F(VzhostInterruptLoopsTest, OneInterruptEndsARaySetOfTwoToTheThirtyOneRays) {
  write_photo("a.ppm");
  // One ray set; the lens-flare file places it on the flare's axis.
  auto ray_set = [](const std::string &center, const std::string &number) {
    return "begin Many\n  rays " + center + "color 1 1 1 ray_number " + number +
           " jitter_angles 0.5 start_angle 0\n    radius_range 0.5 1 ray_width 0.01 rand_seed 3\nend\n";
  };
  const struct {
    const char *file;
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"q_glares.text", ray_set("", "2147483647"),
       {"--node", "Q_Glare", "--input", "Source=" + path("a.ppm"), "--set", "threshold=0.2"}},
      {"q_glares.text", ray_set("", "1e400"),
       {"--node", "Q_Glare", "--input", "Source=" + path("a.ppm"), "--set", "convolve=Even_if_slow"}},
      {"q_lensflares.text", ray_set("center 1 ", "2147483647"),
       {"--node", "Q_LensFlare", "--input", "Background=" + path("a.ppm")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(path(c.file), std::ios::trunc) << c.text;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", path("o.ppm")});
    double seconds = 0;
    RunResult r = interrupted_run(args, &seconds);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(has(r.err, "vzhost: Q_") && has(r.err, "interrupted")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("o.ppm")));
    EXPECT_GE(seconds, 0.0) << r.out;
    EXPECT_LT(seconds, 10.0);
    printf("%s: %.3f s from the interrupt to the end\n", c.args[1].c_str(), seconds);
    std::filesystem::remove(path(c.file));
  }
}

// A custom effect of q_config.text nested to the reader's limit compiles as
// the module loads (vzhost --list) on a 512 KB stack; one level more, and
// the 1600 levels that once overflowed a 1 MB stack, are refused with a
// message. Never a crash.
TEST_F(VzhostInterruptLoopsTest, ACustomEffectNestedToTheLimitLoadsOnASmallStack) {
  auto nested = [](int depth) {
    std::string t = "(define Deep (Source) dest = ";
    for (int i = 0; i < depth; i++) t += "(+ ";
    t += "Source";
    for (int i = 0; i < depth; i++) t += " 0)";
    return t + ")\n";
  };
  copy_data_files();
  const std::string settings = vztest::read_file(path("q_config.text"));
  for (int depth : {MAX_NODE_TREE_DEPTH, MAX_NODE_TREE_DEPTH + 1, 1600}) {
    SCOPED_TRACE(depth);
    std::ofstream(path("q_config.text"), std::ios::trunc) << settings << nested(depth);
    RunResult r = vzhost_after("ulimit -s 512", {"--list"});
    EXPECT_TRUE(has(r.out, "Q_Glare: ")) << r.out;
    if (depth <= MAX_NODE_TREE_DEPTH) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, "In Deep: expressions are nested deeper than " + std::to_string(MAX_NODE_TREE_DEPTH)))
          << r.err;
    }
  }
}

}  // namespace

#endif  // VZMODULE_PATH
