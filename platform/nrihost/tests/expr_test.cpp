// Plug expressions: a table of texts and their values or errors, and the
// names a plug's expression can read.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/nrihost/nri.h"

namespace {

class MapContext : public NRiExprContext {
 public:
  std::map<std::string, double> vars;
  bool lookup(const std::string &name, double *v) override {
    auto it = vars.find(name);
    if (it == vars.end()) return false;
    *v = it->second;
    return true;
  }
  double defaultAspect() override { return 0.9; }
};

struct ExprCase {
  const char *text;
  double value;
};

struct ErrorCase {
  const char *text;
  const char *error;
};

}  // namespace

TEST(NriExpr, Values) {
  MapContext ctx;
  ctx.vars = {{"width", 720}, {"height", 486}, {"A.width", 100}, {"B.width", 200},
              {"A.active", 0}, {"B.active", 15}, {"time", 6}, {"xPixelUnit", 1}};
  const ExprCase cases[] = {
      {"1", 1},
      {".5*width", 360},
      {"2.03", 2.03},
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"10-4-3", 3},
      {"8/2/2", 2},
      {"1/0", 0},
      {"-3+1", -2},
      {"--2", 2},
      {"!0", 1},
      {"2<3", 1},
      {"3<=3", 1},
      {"3>4", 0},
      {"2==2.0", 1},
      {"2!=2", 0},
      {"1 && 0", 0},
      {"1 && 2", 1},
      {"0 || 3", 1},
      {"1 ? 5 : 6", 5},
      {"0 ? 5 : 1 ? 7 : 8", 7},
      {"max(1, 9, 3)", 9},
      {"min(4, -2)", -2},
      {"abs(-2.5)", 2.5},
      {"GetDefaultAspect()", 0.9},
      {"Linear(0, 0@1, 100@11)", 50},   // read at the current frame (time 6)
      {"Linear(1, 100@11, 0@1)", 50},   // keys in any order
      {"Linear(0, 5@3)", 5},
      {"Linear(1,0@1,100@100)", 5.0 / 99.0 * 100},
      {"LinearV(time, 1, 0@1, 100@11)", 50},  // read at its first argument
      {"LinearV(0, 0, 0@0, 100@100)", 0},
      {"LinearV(250, 0, 0@0, 100@100)", 100},
      {"LinearV(2, 0, 100@11, 0@1)", 10},
      {"((A.active==0 && B.active==0)  ? max(A.width, B.width)  : max((A.active>0 ? A.width : 0), "
       "(B.active>0 ? B.width : 0)))* xPixelUnit",
       200},
      {"0 ? nosuch : 4", 4},  // the branch not taken is not resolved
  };
  for (const ExprCase &c : cases) {
    double v = -1;
    std::string err;
    EXPECT_TRUE(nri_expr_eval(c.text, &ctx, &v, &err)) << c.text << ": " << err;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}

TEST(NriExpr, Errors) {
  MapContext ctx;
  const ErrorCase cases[] = {
      {"", "unexpected end at offset 0 in \"\""},
      {"1+", "unexpected end at offset 2 in \"1+\""},
      {"(1", "missing ')' at offset 2 in \"(1\""},
      {"1 2", "unexpected '2' at offset 2 in \"1 2\""},
      {"foo", "unknown name 'foo' at offset 0 in \"foo\""},
      {"bar(1)", "unknown function 'bar' at offset 4 in \"bar(1)\""},
      {"max(1@2)", "'@' outside Linear at offset 5 in \"max(1@2)\""},
      {"Linear(1, 2)", "Linear keys are written value@frame at offset 7 in \"Linear(1, 2)\""},
      {"LinearV(1)", "LinearV needs a position and a cycle mode first at offset 8 in \"LinearV(1)\""},
      {"LinearV(1, 2@3)", "LinearV needs a position and a cycle mode first at offset 8 in \"LinearV(1, 2@3)\""},
      {"Linear()", "Linear needs a cycle mode first at offset 7 in \"Linear()\""},
      {"Linear(5, 0@1)",
       "Linear's cycle mode 5 is not 0 (keep value), 1 (keep slope), 2 (repeat), 3 (mirror) or 4 (offset repeat) "
       "at offset 7 in \"Linear(5, 0@1)\""},
      {"LinearV(0, -1, 0@1)",
       "Linear's cycle mode -1 is not 0 (keep value), 1 (keep slope), 2 (repeat), 3 (mirror) or 4 (offset repeat) "
       "at offset 8 in \"LinearV(0, -1, 0@1)\""},
      {"1 ? 2", "missing ':' at offset 5 in \"1 ? 2\""},
      {"3x", "unexpected 'x' at offset 1 in \"3x\""},
      {"1 # 2", "unexpected '#' at offset 2 in \"1 # 2\""},
  };
  for (const ErrorCase &c : cases) {
    double v = 0;
    std::string err;
    EXPECT_FALSE(nri_expr_eval(c.text, &ctx, &v, &err)) << c.text;
    EXPECT_EQ(err, c.error) << c.text;
  }
  // Linear reads the current frame, which a context may not know.
  MapContext timeless;
  double v = 0;
  std::string err;
  EXPECT_FALSE(nri_expr_eval("Linear(0, 1@1)", &timeless, &v, &err));
  EXPECT_EQ(err, "Linear has no current frame to be read at here at offset 7 in \"Linear(0, 1@1)\"");
  EXPECT_TRUE(nri_expr_check("Linear(0, 1@1) + LinearV(foo, bar, 2@3)", &err)) << err;
  EXPECT_TRUE(nri_expr_eval("1 ? 2 : Linear(7, 1@1)", &timeless, &v, &err)) << err;  // not taken
  EXPECT_TRUE(nri_expr_check("foo*2 + A.width", &err));
  EXPECT_FALSE(nri_expr_check("foo(", &err));
}

// Hermite curves: keys [value, slope in, slope out]@frame (or value@frame,
// flat) joined by cubics; the single dissolves' default eases from 0 to 100.
TEST(NriExpr, HermiteCurves) {
  MapContext ctx;
  const struct {
    const char *text;
    double x, value;
  } cases[] = {
      {"HermiteV(x,1,[0,0,0]@0,[100,0,0]@100)", 0, 0},
      {"HermiteV(x,1,[0,0,0]@0,[100,0,0]@100)", 25, 15.625},  // 100 (3t^2 - 2t^3)
      {"HermiteV(x,1,[0,0,0]@0,[100,0,0]@100)", 50, 50},
      {"HermiteV(x,1,[0,0,0]@0,[100,0,0]@100)", 100, 100},
      {"HermiteV(x,1,[0,0,0]@0,[100,0,0]@100)", 120, 100},    // flat end slope kept
      {"HermiteV(x,0,[0,1,1]@0,[100,1,1]@100)", 30, 30},      // slopes of the line: the line
      {"HermiteV(x,1,[0,2,2]@0,[10,3,3]@10)", -5, -10},       // before: the first key's slope in
      {"HermiteV(x,1,[0,2,2]@0,[10,3,3]@10)", 12, 16},        // after: the last key's slope out
      {"HermiteV(x,0,0@0,[8]@4)", 2, 4},                      // flat keys, value only
      {"Hermite(0,[0,0,0]@0,[100,0,0]@100)", -1, 50},         // at the current frame (50)
  };
  for (const auto &c : cases) {
    ctx.vars = {{"x", c.x}, {"time", 50}};
    double v = -999;
    std::string err;
    ASSERT_TRUE(nri_expr_eval(c.text, &ctx, &v, &err)) << c.text << ": " << err;
    EXPECT_NEAR(v, c.value, 1e-9) << c.text << " at " << c.x;
  }
  std::string err;
  double v = 0;
  EXPECT_FALSE(nri_expr_eval("HermiteV(x,1,[0,0,0]@0,[100,0,0])", &ctx, &v, &err));
  EXPECT_EQ(err, "Hermite keys are written [value, slope in, slope out]@frame at offset 32 in "
                 "\"HermiteV(x,1,[0,0,0]@0,[100,0,0])\"");
  EXPECT_FALSE(nri_expr_eval("HermiteV(x,1,[0,0,0,0]@0)", &ctx, &v, &err));
  EXPECT_FALSE(nri_expr_eval("max([1,2,3]@0)", &ctx, &v, &err));
}

// Nesting is bounded so that a hostile text gets an error, not a stack
// overflow; ordinary nesting is untouched.
TEST(NriExpr, DeepNestingIsRefused) {
  MapContext ctx;
  double v = 0;
  std::string err;
  const std::string ok = std::string(100, '(') + "1" + std::string(100, ')');
  EXPECT_TRUE(nri_expr_eval(ok.c_str(), &ctx, &v, &err)) << err;
  EXPECT_EQ(v, 1.0);
  for (const std::string &deep : {std::string(100000, '(') + "1" + std::string(100000, ')'),
                                  std::string(100000, '-') + "1", "max(" + std::string(100000, '(') + "1"}) {
    EXPECT_FALSE(nri_expr_eval(deep.c_str(), &ctx, &v, &err));
    EXPECT_NE(err.find("nested deeper than 256 levels"), std::string::npos) << err.substr(0, 80);
    EXPECT_FALSE(nri_expr_check(deep.c_str(), &err));
  }
}

// A division by zero gives 0, and the evaluation says where it happened.
TEST(NriExpr, DivisionByZeroIsNoted) {
  MapContext ctx;
  ctx.vars = {{"w", 0}};
  const struct {
    const char *text;
    const char *note;
  } cases[] = {
      {"1/0", "division by zero at offset 2 in \"1/0\""},
      {"3 + 2 / (w*4)", "division by zero at offset 7 in \"3 + 2 / (w*4)\""},
      {"1/2", ""},
      {"0 ? 1/0 : 5", ""},  // not taken
      {"1/w + 1/0", "division by zero at offset 2 in \"1/w + 1/0\""},  // the first
  };
  for (const auto &c : cases) {
    double v = -1;
    std::string err, note = "stale";
    ASSERT_TRUE(nri_expr_eval(c.text, &ctx, &v, &err, &note)) << c.text << ": " << err;
    EXPECT_EQ(note, c.note) << c.text;
  }
}

// The cycle modes of a curve, before its first key, between its keys and
// after its last, read by LinearV at the position and by Linear at the
// current frame. The keys 0@10, 20@20, 10@30 span 20 frames; the first
// segment climbs 2 a frame, the last falls 1 a frame.
TEST(NriExpr, CycleModesOfACurve) {
  struct Case {
    double x;
    double value[5];  // keep value, keep slope, repeat, mirror, offset repeat
  };
  const Case cases[] = {
      {-30, {0, -80, 0, 0, -20}},  // two spans before: the start of a cycle
      {-15, {0, -50, 15, 15, -5}},
      {5, {0, -10, 15, 10, 5}},     // a quarter span before
      {10, {0, 0, 0, 0, 0}},        // the first key
      {15, {10, 10, 10, 10, 10}},   // between the keys: the same in every mode
      {20, {20, 20, 20, 20, 20}},
      {25, {15, 15, 15, 15, 15}},
      {30, {10, 10, 10, 10, 10}},   // the last key
      {35, {10, 5, 10, 15, 20}},    // a quarter span after
      {52, {10, -12, 4, 4, 24}},    // into the second span after
      {70, {10, -30, 0, 10, 30}},
  };
  for (const Case &c : cases)
    for (int mode = 0; mode < 5; mode++) {
      const std::string keys = std::to_string(mode) + ", 20@20, 0@10, 10@30)";
      MapContext ctx;
      ctx.vars = {{"time", c.x}, {"pos", c.x}};
      double v = -999;
      std::string err;
      ASSERT_TRUE(nri_expr_eval(("LinearV(pos, " + keys).c_str(), &ctx, &v, &err)) << err;
      EXPECT_DOUBLE_EQ(v, c.value[mode]) << "LinearV at " << c.x << " mode " << mode;
      v = -999;
      ASSERT_TRUE(nri_expr_eval(("Linear(" + keys).c_str(), &ctx, &v, &err)) << err;
      EXPECT_DOUBLE_EQ(v, c.value[mode]) << "Linear at frame " << c.x << " mode " << mode;
    }
  // One key, or keys on one frame, hold their value in every mode.
  for (int mode = 0; mode < 5; mode++)
    for (double x : {-100.0, 3.0, 7.0, 1e9}) {
      MapContext ctx;
      ctx.vars = {{"time", x}};
      double v = -999;
      std::string err;
      ASSERT_TRUE(nri_expr_eval(("Linear(" + std::to_string(mode) + ", 4@3)").c_str(), &ctx, &v, &err)) << err;
      EXPECT_DOUBLE_EQ(v, 4) << x << " mode " << mode;
      ASSERT_TRUE(nri_expr_eval(("Linear(" + std::to_string(mode) + ", 4@3, 8@3)").c_str(), &ctx, &v, &err)) << err;
      EXPECT_DOUBLE_EQ(v, x < 3 ? 4 : 8) << x << " mode " << mode;
    }
}

TEST(NriExpr, NamesOfAPlugsExpression) {
  NRiGlobals::getScript()->defaultAspectPlug()->set(1.5f);
  NRiMonadic node;
  NRiIPlug *out = node.outputPlug();
  out->width()->set(400);
  out->height()->set(300);
  NRiIPlug *fg = new NRiIPlug("Foreground", NRiPlug::kIn);
  node.addPlug(fg);
  fg->width()->set(250);
  fg->active()->set(0xe);
  NRiPlug *amount = node.addPlug("amount", NRiId::Float);
  amount->set(2.0f);
  NRiPlug *dotted = node.addPlug("com.example.loadDefaults", NRiId::Int);
  dotted->set(5);
  NRiPlug *p = node.addPlug("p", NRiId::Float);
  // A holder node below the effect node reaches the effect node's names.
  NRiNode *holder = new NRiNode;
  node.addChild(holder);
  NRiPlug *h = holder->addPlug("E_amount", NRiId::Float);
  NRiGlobals::def("gui._inInteractSync", 3);
  const ExprCase cases[] = {
      {".5*width", 200},
      {"height", 300},
      {"Foreground.width", 250},
      {"Foreground.active>0", 1},
      {"amount*3", 6},
      {"com.example.loadDefaults", 5},  // dotted names are tried whole first
      {"defaultWidth", NRiGlobals::getScript()->defaultWidthPlug()->asDouble()},
      {"gui._inInteractSync", 3},
      {"GetDefaultAspect()", 1.5},
      {"xPixelUnit", 1},
  };
  for (const ExprCase &c : cases) {
    p->set(c.text);
    EXPECT_DOUBLE_EQ(p->asDouble(), c.value) << c.text;
    EXPECT_EQ(p->getExprError(), "") << c.text;
  }
  h->set(".25*width+amount");
  EXPECT_FLOAT_EQ(h->asFloat(), 102.0f);
  // The expression depends on what it read.
  p->set("Foreground.width*2");
  EXPECT_FLOAT_EQ(p->asFloat(), 500.0f);
  fg->width()->set(10);
  EXPECT_FALSE(p->isValid());
  EXPECT_FLOAT_EQ(p->asFloat(), 20.0f);
  NRiGlobals::getScript()->defaultAspectPlug()->set(1.0f);
}
