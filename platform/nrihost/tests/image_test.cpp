// Image plugs: sub-plugs, defaults of an unconnected image, the two-way links
// of connected images, and nodes in the graph.
#include <gtest/gtest.h>

#include "platform/nrihost/nri.h"

namespace {

// An upstream image: stored sizes, a DOD and a background pixel.
class Source : public NRiMonadic {
 public:
  // The dod and bpixel plugs are given the addresses of these two members, so they have to live as
  // long as the node does.
  NRiIRect dodBox{0, 0, 64, 32};
  float bp[5] = {1, 0.5f, 0.25f, 0.125f, 9};
  Source() {
    m_out->width()->set(64);
    m_out->height()->set(32);
    m_out->bytes()->set(2);
    m_out->active()->set(0xf);
    m_out->dod()->set(&dodBox);
    m_out->bpixel()->set(bp);
    m_out->cacheId()->set("src(1)");
  }
};

}  // namespace

TEST(NriIPlug, SubPlugsByRoleAndDirection) {
  NRiIPlug p("Source");
  const char *names[] = {"time", "field", "width", "height", "bytes", "active", "requested",
                         "buffer", "pixels", "dod", "roi", "bpixel", "cacheId"};
  // The low two flag bits hold the direction: 2 for the five sub-plugs that carry a request (time,
  // field, requested, buffer, roi), 1 for the eight that describe the image. Both tables are
  // indexed by role, so a new role needs an entry in each at the same position, or the loop reads
  // past their ends.
  const int dirs[] = {2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 2, 1, 1};
  for (int r = 0; r < NRiIPlug::kNbRoles; r++) {
    ASSERT_NE(p.getSubPlug(r), nullptr);
    EXPECT_STREQ(p.getSubPlug(r)->getName().c_str(), names[r]);
    EXPECT_EQ(p.getSubPlug(names[r]), p.getSubPlug(r));
    EXPECT_EQ(p.getSubPlug(r)->getFlags() & 3, dirs[r]) << names[r];
  }
  // The roles run from 0 to 12, so 13 is the first index past the end.
  EXPECT_EQ(p.getSubPlug(13), nullptr);
  EXPECT_EQ(p.getSubPlug("nothing"), nullptr);
}

TEST(NriIPlug, UnconnectedInputAnswersNothingThere) {
  NRiMonadic m;
  NRiIPlug *in = m.inputPlug();
  EXPECT_EQ(in->active()->asInt(), 0);
  EXPECT_TRUE(in->getDod().isNull());
  EXPECT_TRUE(in->getRoi().isNull());
  // With no source there is still a pixel to read, five zeros, so callers can index the result
  // without a null check.
  const float *bp = in->getBPixel();
  for (int i = 0; i < 5; i++) EXPECT_EQ(bp[i], 0.0f);
  EXPECT_EQ(in->bytes()->asInt(), 1);
  EXPECT_TRUE(in->cacheId()->asString().isNull());
  EXPECT_EQ(in->pixels()->asPtr(), nullptr);
  // The size is the script's default size; the script is process-wide, so
  // its size is put back at the end.
  NRiScript *s = NRiGlobals::getScript();
  // Members are initialised in the order they are declared, so s has to stay first: the two sizes
  // are read through it when keep is built. The destructor puts them back however the test is
  // left.
  struct KeepSize {
    NRiScript *s;
    int width = s->defaultWidthPlug()->asInt(), height = s->defaultHeightPlug()->asInt();
    ~KeepSize() {
      s->defaultWidthPlug()->set(width);
      s->defaultHeightPlug()->set(height);
    }
  } keep{s};
  s->defaultWidthPlug()->set(320);
  s->defaultHeightPlug()->set(200);
  EXPECT_EQ(in->width()->asInt(), 320);
  EXPECT_EQ(in->height()->asInt(), 200);
}

TEST(NriIPlug, ConnectLinksDownstreamAndUpstreamSubPlugs) {
  Source src;
  NRiMonadic dst;
  NRiIPlug *up = src.outputPlug();
  NRiIPlug *in = dst.inputPlug();
  in->connect(up);
  EXPECT_EQ(in->getImageSource(), up);
  // What the image is flows down.
  EXPECT_EQ(in->width()->asInt(), 64);
  EXPECT_EQ(in->height()->asInt(), 32);
  EXPECT_EQ(in->bytes()->asInt(), 2);
  EXPECT_EQ(in->active()->asInt(), 0xf);
  EXPECT_EQ(in->getDod(), NRiIRect(0, 0, 64, 32));
  EXPECT_EQ(in->getBPixel()[1], 0.5f);
  EXPECT_STREQ(in->cacheId()->asString().c_str(), "src(1)");
  // What is asked of it flows up.
  NRiIRect roi(2, 3, 10, 12);
  NRiIBuf buf;
  // Requests are set on the downstream side, since the upstream sub-plugs follow these. Setting a
  // sub-plug that follows another would replace its link instead.
  in->time()->set(7.0f);
  in->requested()->set(0xe);
  in->roi()->set(&roi);
  in->buffer()->set(&buf);
  EXPECT_EQ(up->time()->asFloat(), 7.0f);
  EXPECT_EQ(up->requested()->asInt(), 0xe);
  EXPECT_EQ(up->getRoi(), roi);
  EXPECT_EQ(up->buffer()->asPtr(), &buf);
  // x2 is exclusive, so the width is 10 - 2 = 8.
  EXPECT_EQ(up->getRoiWidth(), 8);
  // Changes reach the other side.
  src.outputPlug()->width()->set(65);
  EXPECT_EQ(in->width()->asInt(), 65);
  // Unlinking restores the unconnected answers on both sides.
  in->connect(nullptr);
  EXPECT_EQ(in->active()->asInt(), 0);
  EXPECT_TRUE(in->getDod().isNull());
  // The upstream side must let go as well; otherwise it would go on showing the time 7 and the
  // address of buf, a local of this test.
  EXPECT_EQ(up->time()->asFloat(), 0.0f);
  EXPECT_EQ(up->buffer()->asPtr(), nullptr);
}

TEST(NriIPlug, PassThroughChainsAndDeletion) {
  // A node whose output shows its input, as a one-input effect starts out.
  NRiMonadic *mid = new NRiMonadic;
  Source src;
  // Linking a node's output to its own input is allowed, as it closes no loop while the input
  // leads elsewhere.
  mid->outputPlug()->connect(mid->inputPlug());
  mid->inputPlug()->connect(src.outputPlug());
  EXPECT_EQ(mid->outputPlug()->width()->asInt(), 64);
  // The request crosses two links, from mid's output to its input and from there to the source's
  // output.
  mid->outputPlug()->time()->set(3.0f);
  EXPECT_EQ(src.outputPlug()->time()->asFloat(), 3.0f);
  // mid is on the heap so that it can go while the source still lives. The source's time then
  // falls back to 0, and no follower may be left on it.
  delete mid;
  EXPECT_EQ(src.outputPlug()->time()->asFloat(), 0.0f);
  EXPECT_EQ(src.outputPlug()->time()->getNbFollowers(), 0);
}

TEST(NriIPlug, ConnectingAnImageToItselfIsRefused) {
  NRiMonadic m;
  m.outputPlug()->connect(m.inputPlug());
  // The first connect makes the output show the input; this one would make the input show the
  // output and close a loop, so it is dropped and the input keeps no source.
  m.inputPlug()->connect(m.outputPlug());
  EXPECT_EQ(m.inputPlug()->getImageSource(), nullptr);
}

TEST(NriIPlug, SubPlugsAreOwnedByTheNode) {
  NRiMonadic m;
  EXPECT_EQ(m.outputPlug()->pixels()->getOwner(), &m);
  NRiIPlug *extra = new NRiIPlug("Mask", NRiPlug::kOut);
  m.addPlug(extra, 0, 0);
  EXPECT_EQ(extra->dod()->getOwner(), &m);
  // A dotted name reaches through the image plug to its sub-plug, so sub-plugs need no entry of
  // their own in the node's list.
  EXPECT_EQ(m.getPlug("Mask.width"), extra->width());
  EXPECT_EQ(NRiIPlug::pAllocator.getBlockSize(), sizeof(NRiIPlug));
}

TEST(NriIPlug, ConnectHookSeesEveryConnect) {
  // Static, so that the lambda can write to them without capturing anything.
  static NRiIPlug *seenTarget;
  static NRiPlug *seenSource;
  NRiIPlug::setConnectHook([](NRiIPlug *t, NRiPlug *s) {
    seenTarget = t;
    seenSource = s;
  });
  NRiMonadic m;
  Source src;
  m.inputPlug()->connect(src.outputPlug());
  // The hook belongs to the class and not to one plug, so it is taken off before it can see the
  // connects of other tests.
  NRiIPlug::setConnectHook(nullptr);
  EXPECT_EQ(seenTarget, m.inputPlug());
  EXPECT_EQ(seenSource, src.outputPlug());
}

TEST(NriNode, ChildrenRootAndDeletion) {
  NRiNode *root = NRiNode::getRoot();
  // The root is shared by the whole process and may already have children, so the counts are
  // compared with this one.
  int before = root->getNbChildren();
  NRiNode *n = new NRiNode;
  NRiNode *holder = new NRiNode;
  n->addChild(holder);
  n->setParent(root);
  EXPECT_EQ(root->getNbChildren(), before + 1);
  EXPECT_EQ(n->getParent(), root);
  EXPECT_EQ(holder->getParent(), n);
  NRiPlug *hp = holder->addPlug("E_amount", NRiId::Float);
  NRiPlug *vp = n->addPlug("amount", NRiId::Float);
  // A child's plug follows a plug of its parent, so deleting the parent has to undo a link between
  // two nodes that both go away. After the delete, holder, hp and vp all dangle.
  hp->connect(vp);
  delete n;  // takes the child along and leaves the root
  EXPECT_EQ(root->getNbChildren(), before);
  // The new node is independent of the temporary it is made from, and has no parent, so the test
  // deletes it itself.
  NRiNode *fresh = NRiNode().newInstance();
  EXPECT_EQ(fresh->getNbPlugs(), 0);
  EXPECT_EQ(fresh->getParent(), nullptr);
  EXPECT_EQ(fresh->getNbChildren(), 0);
  EXPECT_FLOAT_EQ(fresh->xPixelScalePlug()->asFloat(), 1.0f);
  delete fresh;
}

TEST(NriNode, SerializeSkipsHiddenPlugs) {
  NRiNode n;
  NRiPlug *v = n.addPlug("version", NRiId::Float);
  NRiPlug *s = n.addPlug("customName", NRiId::String);
  NRiPlug *b = n.addPlug("loadDefaults", NRiId::Int);
  v->set(2.03f);
  s->set("MyGlow");
  b->setFlag(NRiPlug::kHidden, 1, 1);
  NRiFile f;
  EXPECT_EQ(n.serialize(f, 2), 1);
  // Plugs are written in the order they were added, strings in quotes, and the float 2.03f in its
  // short form instead of 2.02999997.
  EXPECT_EQ(f.getText(), "  version = 2.03;\n  customName = \"MyGlow\";\n");
}

TEST(NriNode, MonadicHasInAndOut) {
  NRiMonadic m;
  ASSERT_EQ(m.getNbPlugs(), 2);
  EXPECT_EQ(m.getPlug(0), m.inputPlug());
  EXPECT_EQ(m.getPlug(1), m.outputPlug());
  EXPECT_EQ(m.getInput(0), m.inputPlug());
  // getInput counts inputs only: index 1 gives null here although plug 1 exists, because that one
  // is the output.
  EXPECT_EQ(m.getInput(1), nullptr);
  EXPECT_EQ(m.getOutput(), m.outputPlug());
  EXPECT_STREQ(m.inputPlug()->getName().c_str(), "In");
}
