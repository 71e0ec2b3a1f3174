// Plugs: the order in which a read is answered, invalidation, notification,
// links and conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"

namespace {

// A node that answers its plugs flagged kEvaluated with a count of evals,
// and records notifications.
class CountingNode : public NRiNode {
 public:
  int evals = 0;
  int answer = 100;                   // value eval answers with
  bool answerPlug = true;             // eval sets the plug
  std::vector<std::string> notified;  // names of notified plugs, in order
  std::vector<int> notifiedValues;    // the plug's value during notify

  int eval(NRiPlug *p) override {
    evals++;
    if (answerPlug) p->set(answer + evals);
    return NRiNode::eval(p);
  }
  int notify(NRiPlug *p) override {
    notified.push_back(p->getName().c_str());
    notifiedValues.push_back(p->asInt());
    return NRiNode::notify(p);
  }
};

}  // namespace

TEST(NriPlug, TypesAndConversions) {
  NRiNode n;
  NRiPlug *i = n.addPlug("i", NRiId::Int);
  NRiPlug *f = n.addPlug("f", 10);
  NRiPlug *s = n.addPlug("s", NRiId::String);
  NRiPlug *p = n.addPlug("p", NRiId::Ptr);
  i->set(2.9f);
  EXPECT_EQ(i->asInt(), 2);  // truncated toward zero
  i->set(-2.9);
  EXPECT_EQ(i->asInt(), -2);
  f->set(2.03);
  EXPECT_FLOAT_EQ(f->asFloat(), 2.03f);
  EXPECT_STREQ(f->asString().c_str(), "2.03");
  // Beyond the int range: the nearer end, at any magnitude; NaN is 0.
  const struct {
    double value;
    int read;
  } beyond[] = {{2147483647.0, 2147483647}, {2147483648.0, 2147483647}, {3e9, 2147483647}, {1e30, 2147483647},
                {HUGE_VAL, 2147483647},      {-2147483648.0, -2147483647 - 1}, {-2147483649.0, -2147483647 - 1},
                {-1e30, -2147483647 - 1},   {-HUGE_VAL, -2147483647 - 1},     {NAN, 0}};
  for (const auto &b : beyond) {
    f->set(b.value);
    EXPECT_EQ(f->asInt(), b.read) << b.value;
    i->set(b.value);
    EXPECT_EQ(i->asInt(), b.read) << b.value;
    if (!std::isfinite(b.value)) continue;
    // Written as a number, and as an expression.
    for (const std::string &text : {std::to_string(b.value), std::to_string(b.value) + "+0"}) {
      i->set(text.c_str());
      EXPECT_EQ(i->asInt(), b.read) << text;
    }
  }
  s->set("12.5abc");
  EXPECT_EQ(s->asInt(), 12);
  EXPECT_STREQ(s->asString().c_str(), "12.5abc");
  s->set(3);
  EXPECT_STREQ(s->asString().c_str(), "3");
  NRiIRect box(1, 2, 3, 4);
  p->set(&box);
  EXPECT_EQ(p->asPtr(), &box);
  p->set(nullptr);
  EXPECT_EQ(p->asPtr(), nullptr);
  EXPECT_EQ(i->getOwner(), &n);
  EXPECT_EQ(i->getFlags() & 3, NRiPlug::kOut);
}

TEST(NriPlug, NumberTextIsAnExpressionOrAValue) {
  NRiNode n;
  NRiPlug *v = n.addPlug("version", NRiId::Float);
  v->set("2.03");
  EXPECT_FALSE(v->hasExpression());
  EXPECT_FLOAT_EQ(v->asFloat(), 2.03f);
  v->set("1+1");
  EXPECT_TRUE(v->hasExpression());
  EXPECT_STREQ(v->getExpression().c_str(), "1+1");
  EXPECT_EQ(v->asInt(), 2);
  v->set((const char *)nullptr);
  EXPECT_EQ(v->asFloat(), 0.0f);
}

TEST(NriPlug, ReadPrecedence) {
  CountingNode n;
  NRiPlug *src = n.addPlug("src", NRiId::Int);
  NRiPlug *p = n.addPlug("p", NRiId::Int);
  src->set(7);
  p->set(1);  // stored value
  EXPECT_EQ(p->asInt(), 1);
  p->set("2*3");  // expression beats nothing else here
  EXPECT_EQ(p->asInt(), 6);
  p->connect(src);  // a connection comes before the expression
  EXPECT_EQ(p->asInt(), 7);
  p->setFlag(NRiPlug::kEvaluated, 1);  // the owner's eval comes before the connection
  EXPECT_EQ(p->asInt(), 101);
  EXPECT_EQ(n.evals, 1);
  EXPECT_EQ(p->asInt(), 101);  // a valid cached value comes first of all
  EXPECT_EQ(n.evals, 1);
  p->unset();
  EXPECT_EQ(p->asInt(), 102);
  EXPECT_EQ(n.evals, 2);
}

TEST(NriPlug, EvalThatAnswersNothingLeavesTheStoredValue) {
  CountingNode n;
  n.answerPlug = false;
  NRiPlug *p = n.addPlug("p", NRiId::Int);
  p->set(5);
  p->setFlag(NRiPlug::kEvaluated, 1);
  EXPECT_EQ(p->asInt(), 5);
  EXPECT_EQ(n.evals, 1);
}

namespace {

// Reads the plug being evaluated from inside its own eval.
class ReentrantNode : public NRiNode {
 public:
  int seenInside = -1;
  bool answeredBefore = true, answeredAfter = false;
  int eval(NRiPlug *p) override {
    answeredBefore = p->isAnswered();
    seenInside = p->asInt();  // the stored value, no recursion
    p->set(seenInside + 1);
    answeredAfter = p->isAnswered();
    return 1;
  }
};

}  // namespace

TEST(NriPlug, PlugBeingEvaluatedAnswersItsStoredValue) {
  ReentrantNode n;
  NRiPlug *p = n.addPlug("p", NRiId::Int);
  p->set(41);
  p->setFlag(NRiPlug::kEvaluated, 1);
  EXPECT_EQ(p->asInt(), 42);
  EXPECT_EQ(n.seenInside, 41);
  EXPECT_FALSE(n.answeredBefore);
  EXPECT_TRUE(n.answeredAfter);
  EXPECT_FALSE(p->isAnswered());  // only during the eval
  // Expressions that read each other end at the stored value too.
  NRiPlug *a = n.addPlug("a", NRiId::Int);
  NRiPlug *b = n.addPlug("b", NRiId::Int);
  a->set("b+1");
  b->set("a+1");
  EXPECT_EQ(a->asInt(), 2);  // b reads a's stored 0
}

TEST(NriPlug, SetInvalidatesDownstreamEvenForAnEqualValue) {
  CountingNode n;
  NRiPlug *buffer = n.addPlug("buffer", NRiId::Ptr);
  NRiPlug *pixels = n.addPlug("pixels", NRiId::Int);
  NRiPlug *follower = n.addPlug("follower", NRiId::Int);
  pixels->setFlag(NRiPlug::kEvaluated, 1);
  pixels->addDependency(buffer);
  follower->connect(pixels);
  int desc = 0;
  buffer->set(&desc);
  EXPECT_EQ(follower->asInt(), 101);
  EXPECT_EQ(follower->asInt(), 101);
  EXPECT_EQ(n.evals, 1);
  buffer->set(&desc);  // the same descriptor again
  EXPECT_FALSE(pixels->isValid());
  EXPECT_EQ(follower->asInt(), 102);
  EXPECT_EQ(n.evals, 2);
}

TEST(NriPlug, InvalidationReachesDependentsFollowersAndExpressionReaders) {
  CountingNode n;
  NRiPlug *a = n.addPlug("a", NRiId::Int);
  NRiPlug *b = n.addPlug("b", NRiId::Int);  // depends on a
  NRiPlug *c = n.addPlug("c", NRiId::Int);  // expression reads b
  NRiPlug *d = n.addPlug("d", NRiId::Int);  // depends on c, answered by eval
  b->setFlag(NRiPlug::kEvaluated, 1);
  d->setFlag(NRiPlug::kEvaluated, 1);
  b->addDependency(a);
  c->set("b*2");
  d->addDependencies(c, nullptr);
  EXPECT_EQ(c->asInt(), 202);
  EXPECT_EQ(d->asInt(), 102);
  EXPECT_TRUE(d->isValid());
  a->set(0);
  EXPECT_FALSE(b->isValid());
  EXPECT_FALSE(c->isValid());
  EXPECT_FALSE(d->isValid());
  EXPECT_EQ(c->asInt(), 206);  // b answered 103
  // addDependents: each listed plug depends on this one.
  NRiPlug *e = n.addPlug("e", NRiId::Int);
  a->addDependents(e, nullptr);
  EXPECT_TRUE(e->dependsOn(a));
}

TEST(NriPlug, NotifyRunsInsideSetWithTheNewValue) {
  CountingNode n;
  NRiPlug *sel = n.addPlug("effect", NRiId::Int);
  NRiPlug *quiet = n.addPlug("quiet", NRiId::Int);
  sel->setFlag(NRiPlug::kNotify, 1, 0);
  sel->set(3);
  sel->set(3);  // equal values notify as well
  quiet->set(4);
  EXPECT_EQ(n.notified, (std::vector<std::string>{"effect", "effect"}));
  EXPECT_EQ(n.notifiedValues, (std::vector<int>{3, 3}));
  sel->setFlag(NRiPlug::kNotify, 0);
  sel->set(5);
  EXPECT_EQ(n.notified.size(), 2u);
}

TEST(NriPlug, FlagsAndStaticListForm) {
  NRiNode n;
  NRiPlug *a = n.addPlug("a", NRiId::Int);
  NRiPlug *b = n.addPlug("b", NRiId::Int);
  NRiPlug::setFlag(0x1000, 1, 1, a, b, nullptr);
  EXPECT_TRUE(a->hasFlag(0x1000));
  EXPECT_TRUE(b->hasFlag(0x1000));
  a->setFlag(4, 1, 1);
  EXPECT_EQ(a->getFlags(), 0x1000 | 4 | NRiPlug::kOut);
  a->setFlag(0x1000, 0);
  EXPECT_FALSE(a->hasFlag(0x1000));
}

TEST(NriPlug, SetOnAFollowerWritesIntoThePlugFollowed) {
  CountingNode n;
  NRiPlug *visible = n.addPlug("amount", NRiId::Float);
  NRiPlug *holder = n.addPlug("E_amount", NRiId::Float);
  visible->set(0.5f);
  holder->connect(visible);
  EXPECT_EQ(holder->getInput(), visible);
  EXPECT_FLOAT_EQ(holder->asFloat(), 0.5f);
  EXPECT_STREQ(holder->getExpression().c_str(), "0.5");
  visible->setFlag(NRiPlug::kNotify, 1);
  holder->set(".25*2");
  EXPECT_EQ(holder->getInput(), visible);  // still following
  EXPECT_STREQ(visible->getExpression().c_str(), ".25*2");
  EXPECT_FLOAT_EQ(holder->asFloat(), 0.5f);
  EXPECT_EQ(n.notified, (std::vector<std::string>{"amount"}));
  holder->set(3);
  EXPECT_FLOAT_EQ(visible->asFloat(), 3.0f);
}

TEST(NriPlug, SetOnASubPlugReplacesItsLink) {
  NRiIPlug up("Out"), down("In");
  down.connect(&up);
  up.width()->set(40);
  EXPECT_EQ(down.width()->asInt(), 40);
  down.width()->set(12);
  EXPECT_EQ(down.width()->getInput(), nullptr);
  EXPECT_EQ(down.width()->asInt(), 12);
  EXPECT_EQ(up.width()->asInt(), 40);
}

TEST(NriPlug, DisconnectAndSourceDeletionKeepTheSourcesText) {
  NRiNode n;
  NRiPlug *visible = n.addPlug("amount", NRiId::Float);
  NRiPlug *holder = n.addPlug("E_amount", NRiId::Float);
  holder->set(9.0f);
  holder->connect(visible);
  visible->set("1+2");
  EXPECT_FLOAT_EQ(holder->asFloat(), 3.0f);
  delete visible;  // the holder keeps what it showed
  EXPECT_EQ(holder->getInput(), nullptr);
  EXPECT_STREQ(holder->getExpression().c_str(), "1+2");
  EXPECT_FLOAT_EQ(holder->asFloat(), 3.0f);
  EXPECT_EQ(n.getPlug("amount"), nullptr);
  NRiPlug *other = n.addPlug("other", NRiId::Float);
  other->set(4.0f);
  holder->connect(other);
  holder->connect(nullptr);
  EXPECT_FALSE(holder->hasExpression());
  EXPECT_FLOAT_EQ(holder->asFloat(), 4.0f);
}

TEST(NriPlug, CyclicConnectionIsRefused) {
  NRiNode n;
  NRiPlug *a = n.addPlug("a", NRiId::Int);
  NRiPlug *b = n.addPlug("b", NRiId::Int);
  a->connect(b);
  b->connect(a);
  EXPECT_EQ(b->getInput(), nullptr);
  a->connect(a);
  EXPECT_EQ(a->getInput(), b);
}

TEST(NriPlug, DuplicateNamesAreAllowed) {
  NRiNode n;
  NRiPlug *a = n.addPlug("x", NRiId::Int);
  NRiPlug *b = n.addPlug("x", NRiId::Float);
  EXPECT_EQ(n.getNbPlugs(), 2);
  EXPECT_EQ(n.getPlug("x"), a);  // the first of that name
  EXPECT_EQ(n.getPlug(1), b);
}

TEST(NriPlug, ExpressionErrorGivesZeroAndOneMessage) {
  NRiErrorCapture cap;
  NRiNode n;
  NRiPlug *p = n.addPlug("p", NRiId::Float);
  p->set("nosuch*2");
  EXPECT_EQ(p->asFloat(), 0.0f);
  p->unset();
  EXPECT_EQ(p->asFloat(), 0.0f);
  EXPECT_EQ(cap.getMessages(),
            (std::vector<std::string>{"Expression of p: unknown name 'nosuch' at offset 0 in \"nosuch*2\"\n"}));
  EXPECT_EQ(p->getExprError(), "unknown name 'nosuch' at offset 0 in \"nosuch*2\"");
}

TEST(NriPlug, TimeVaryingExpressionFollowsTheCurrentTime) {
  NRiNode n;
  NRiPlug *p = n.addPlug("p", NRiId::Float);
  NRiPlug *q = n.addPlug("q", NRiId::Float);
  p->set("Linear(0, 0@1, 100@11)");  // read at the current frame
  q->set("p+1");
  NRiGlobals::setTime(1);
  EXPECT_FLOAT_EQ(q->asFloat(), 1.0f);
  NRiGlobals::setTime(6);
  EXPECT_FLOAT_EQ(p->asFloat(), 50.0f);
  EXPECT_FLOAT_EQ(q->asFloat(), 51.0f);
  // A read at another time leaves the current value alone.
  EXPECT_FLOAT_EQ(q->asFloat(11.0f), 101.0f);
  EXPECT_FLOAT_EQ(q->asFloat(), 51.0f);
}

namespace {

// Puts the host's current time back as it was.
struct TimeScope {
  float was = NRiGlobals::getTime();
  ~TimeScope() { NRiGlobals::setTime(was); }
};

}  // namespace

// A value read at another time is kept for that time, as one at the
// current time is: a chain of plugs that each read the next several times
// evaluates each plug once a time. Setting any plug lets the kept values go.
TEST(NriPlug, ValuesAtOtherTimesAreKeptUntilAnythingIsSet) {
  TimeScope time;
  NRiErrorCapture cap;
  NRiNode n;
  const int depth = 8;
  std::vector<NRiPlug *> chain;
  for (int i = 0; i < depth; i++) chain.push_back(n.addPlug(("c" + std::to_string(i)).c_str(), NRiId::Float));
  for (int i = 0; i + 1 < depth; i++) {
    const std::string next = "c" + std::to_string(i + 1);
    chain[(size_t)i]->set((next + "+" + next + "+" + next + "+" + next + "-3*" + next).c_str());
  }
  // The last reads a name that is none: each evaluation of it says so once.
  chain.back()->set("time+nosuch");
  NRiGlobals::setTime(1);
  EXPECT_EQ(chain[0]->asFloat(0.5f), 0.0f);
  EXPECT_EQ(chain[0]->asFloat(0.5f), 0.0f);
  EXPECT_EQ(chain[3]->asFloat(0.5f), 0.0f);
  EXPECT_EQ(cap.getMessages(),
            (std::vector<std::string>{"Expression of c7 at frame 0.5: unknown name 'nosuch' at offset 5 in \"time+nosuch\"\n"}));
  chain.back()->set("time*2");
  EXPECT_EQ(chain[0]->asFloat(0.5f), 1.0f);
  EXPECT_EQ(chain[0]->asFloat(1.5f), 3.0f);
  EXPECT_EQ(chain[0]->asFloat(), 2.0f);
  chain[5]->set(7.0f);
  EXPECT_EQ(chain[0]->asFloat(0.5f), 7.0f);
  EXPECT_EQ(chain[6]->asFloat(0.5f), 1.0f);
  EXPECT_EQ(cap.getMessages().size(), 1u);
}

// What leaves an expression without a value reaches the innermost fault
// capture, at the current time as at any other: an error, a division by
// zero, a value that is not a finite number, and a plug read while its own
// expression is being evaluated.
TEST(NriPlug, ExpressionFaultsReachTheCapture) {
  TimeScope time;
  NRiErrorCapture quiet;
  NRiNode n;
  NRiPlug *p = n.addPlug("p", NRiId::Float);
  NRiPlug *q = n.addPlug("q", NRiId::Float);
  NRiGlobals::setTime(1);
  const struct {
    const char *text;
    float time;
    std::string plug, what;
  } cases[] = {
      {"1/(time-0.5)", 0.5f, "p", "division by zero at offset 2 in \"1/(time-0.5)\""},
      {"1/(time-1)", 1.0f, "p", "division by zero at offset 2 in \"1/(time-1)\""},
      {"time<1?1e400:0", 0.5f, "p", "the value inf is not a finite number"},
      {"time<1?p+30:0", 0.5f, "p", "it refers back to itself"},
      {"time<2?q+30:0", 1.0f, "q", "it refers back to itself"},
      {"nosuch", 2.5f, "p", "unknown name 'nosuch' at offset 0 in \"nosuch\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    p->set(c.text);
    q->set("p");
    NRiExprFaultCapture outer;
    std::vector<NRiExprFault> faults;
    {
      NRiExprFaultCapture inner;
      if (c.time == 1.0f)
        q->asFloat();
      else
        q->asFloat(c.time);
      faults = inner.getFaults();
    }
    EXPECT_TRUE(outer.getFaults().empty());
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0].name, c.plug);
    EXPECT_EQ(faults[0].time, c.time);
    EXPECT_EQ(faults[0].what, c.what);
  }
  // Without a fault nothing is captured.
  p->set("time*2");
  NRiExprFaultCapture none;
  EXPECT_EQ(q->asFloat(0.5f), 1.0f);
  EXPECT_EQ(q->asFloat(), 2.0f);
  EXPECT_TRUE(none.getFaults().empty());
}

namespace {

// A node whose eval sets the interrupt, as a user's Ctrl-C would come while
// an expression is read.
class InterruptingNode : public NRiNode {
 public:
  int eval(NRiPlug *p) override {
    NRiSys::setInterrupt(1);
    p->set(5);
    return NRiNode::eval(p);
  }
};

}  // namespace

// An interrupt that comes while an expression is read ends the read: what
// the expression still reads is not looked up, and its value is not kept,
// so that a later read, without the interrupt, gives the value.
TEST(NriPlug, AnInterruptEndsAReadAtAnyTime) {
  TimeScope time;
  InterruptingNode n;
  NRiPlug *stop = n.addPlug("stop", NRiId::Int);
  stop->setFlag(NRiPlug::kEvaluated, 1);
  NRiPlug *p = n.addPlug("p", NRiId::Float);
  NRiPlug *q = n.addPlug("q", NRiId::Float);
  q->set("time");
  p->set("stop+q");
  NRiGlobals::setTime(1);
  for (float at : {1.0f, 0.5f}) {
    SCOPED_TRACE(at);
    stop->unset();
    EXPECT_EQ(at == 1.0f ? p->asFloat() : p->asFloat(at), 0.0f);
    EXPECT_EQ(NRiSys::getInterrupt(), 1);
    NRiSys::setInterrupt(0);
    EXPECT_EQ(at == 1.0f ? p->asFloat() : p->asFloat(at), 5.0f + at);
  }
  NRiSys::setInterrupt(0);
}

TEST(NriPlug, ExpressionNotesWhatItsWriterMayNotMean) {
  NRiNode n;
  NRiPlug *f = n.addPlug("f", NRiId::Float);
  NRiPlug *i = n.addPlug("i", NRiId::Int);
  const struct {
    NRiPlug *plug;
    const char *text;
    const char *note;
  } cases[] = {
      {f, "1/0", "division by zero at offset 2 in \"1/0\""},
      {f, "1e999 + 1", "the value inf is not a finite number"},
      {f, "-1e999 * 2", "the value -inf is not a finite number"},
      {i, "1e999*0", "the value nan is not a finite number"},
      {f, "2.5", ""},
      {i, "7", ""},
  };
  for (const auto &c : cases) {
    c.plug->set(c.text);
    c.plug->asDouble();
    EXPECT_EQ(c.plug->getExprNote(), c.note) << c.text;
    EXPECT_EQ(c.plug->getExprError(), "") << c.text;
  }
  f->set("1/0");
  f->asDouble();
  f->set(3.0f);  // a plain value has nothing to note
  EXPECT_EQ(f->getExprNote(), "");
}

TEST(NriPlug, OutOfRangeNumbersConvertWithoutUndefinedBehaviour) {
  NRiNode n;
  NRiPlug *f = n.addPlug("f", NRiId::Float);
  NRiPlug *i = n.addPlug("i", NRiId::Int);
  f->set(1e300);
  EXPECT_EQ(f->asFloat(), HUGE_VALF);
  f->set(-1e300);
  EXPECT_EQ(f->asFloat(), -HUGE_VALF);
  EXPECT_EQ(f->asInt(), -2147483647 - 1);
  f->set("0/0 + 3");  // a division by zero gives 0
  EXPECT_EQ(f->asFloat(), 3.0f);
  i->set(std::nan(""));
  EXPECT_EQ(i->asInt(), 0);
  i->set(4e9);
  EXPECT_EQ(i->asInt(), 2147483647);
}
