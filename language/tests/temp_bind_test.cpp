// Temp image binding: nodes keep their planes and cached images only while
// the genotype stays bound to the pools, the pools are unchanged, a
// preserved node's render state owns the preserved planes and nobody asks
// for invalidation.
#include "language/temp_bind.h"

#include <gtest/gtest.h>

#include <vector>

#include "passes_testutil.h"
#include "runtime/testing/testing.h"

namespace {

using passtest::abort_code;
using passtest::compile_text;
using passtest::find_node;
using vztest::ErrorCapture;

// Pools whose planes are told apart by address only. A new generation
// stands for planes freed and allocated again.
struct fake_pools {
  static inline int32_t bytes = 1000;
  static inline int generation = 0;
  // The row is the generation and the column the plane. One element per plane is enough, as the
  // tests compare addresses and do not touch pixels.
  static inline int16_t ordinary[3][TEMP_IMAGE_POOL_PLANES];
  static inline int16_t preserved[3][PRESERVED_IMAGE_POOL_PLANES];
  static inline int owner = 1;
  static inline int clears = 0;
  static inline std::vector<node *> prev_dest;
  static inline std::vector<node *> dirty;

  // The members are static and outlive a test, so each one is set back before the hooks are
  // installed. The lambdas capture nothing and reach their data through these statics.
  static void install() {
    bytes = 1000;
    generation = 0;
    owner = 1;
    clears = 0;
    prev_dest.clear();
    dirty.clear();
    temp_pools = {[] { return bytes; },
                  [](genotype *, int i, int preserve) {
                    return preserve ? &preserved[generation][i] : &ordinary[generation][i];
                  },
                  [] { return owner; }, [] { clears++; },
                  [](node *n) { prev_dest.push_back(n); }};
    node_temp_image_dirty_hook = [](genotype *, node *n) {
      for (node *d : dirty)
        if (d == n) return 1;
      return 0;
    };
  }
};

class TempBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    passtest::setup_compiler();
    fake_pools::install();
    g = compile_text(
        "(def_effect T (Source) p = 0.5 c = (blur (noise p) 3) b = (blur Source 2) "
        "dest = (+ b c))");
    ASSERT_TRUE(g);
    b = find_node(g.get(), "b");
    c = find_node(g.get(), "c");
    // The tests depend on this layout: b takes three planes of the ordinary pool and c, a blur
    // over noise, takes one of the preserved pool.
    ASSERT_EQ(b->preserve, 0);
    ASSERT_EQ(b->image_count, 3);
    ASSERT_EQ(c->preserve, 1);
    ASSERT_EQ(c->image_count, 1);
  }
  void TearDown() override {
    // The genotype goes first, while the pools and the compiler are still set up.
    g.reset();
    temp_pools = {nullptr, nullptr, nullptr, nullptr, nullptr};
    node_temp_image_dirty_hook = nullptr;
    passtest::teardown_compiler();
  }
  // Stands in for a render that has filled the planes.
  void set_valid() {
    b->flags |= NODE_IMAGES_VALID;
    c->flags |= NODE_IMAGES_VALID;
  }
  static bool valid(const node *n) { return (n->flags & NODE_IMAGES_VALID) != 0; }

  passtest::genotype_ptr g;
  node *b = nullptr, *c = nullptr;
};

TEST_F(TempBindTest, FirstBindingGivesThePoolPlanes) {
  // The flags are set before binding so that their clearing can be seen.
  set_valid();
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  for (int k = 0; k < 3; k++) EXPECT_EQ(b->images[k], &fake_pools::ordinary[0][b->image_index + k]);
  EXPECT_EQ(c->images[0], &fake_pools::preserved[0][c->image_index]);
  EXPECT_FALSE(valid(b));  // new planes hold nothing yet
  EXPECT_FALSE(valid(c));
  EXPECT_EQ(globals_or_defaults()->temp_images_genotype, g.get());
  EXPECT_EQ(fake_pools::clears, 1);
}

TEST_F(TempBindTest, SecondTileKeepsTheCachedImages) {
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  set_valid();
  int16_t *before = b->images[0];
  // Same genotype, pools unchanged, no invalidation: this is the case in which cached images may
  // be used again.
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  EXPECT_EQ(b->images[0], before);
  EXPECT_TRUE(valid(b));
  EXPECT_TRUE(valid(c));
}

TEST_F(TempBindTest, FreedPoolsRebindEveryNode) {
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  set_valid();
  // The genotype is still the bound one, so the changed flag in the next call is what tells it
  // that the old addresses are no longer valid.
  fake_pools::generation = 1;
  maybe_reassign_genotype_temp_images(g.get(), 1, 0);  // the pools' "changed" flag
  EXPECT_EQ(b->images[0], &fake_pools::ordinary[1][b->image_index]);
  EXPECT_EQ(c->images[0], &fake_pools::preserved[1][c->image_index]);
  EXPECT_FALSE(valid(b));
  EXPECT_FALSE(valid(c));
}

TEST_F(TempBindTest, PreservedImagesNeedTheOwningRenderState) {
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  set_valid();
  // Losing ownership affects the preserved planes alone: c has to be computed again while b keeps
  // its images.
  fake_pools::owner = 0;
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  EXPECT_TRUE(valid(b));
  EXPECT_FALSE(valid(c));
  fake_pools::owner = 1;
}

TEST_F(TempBindTest, AnotherEffectInBetweenRebinds) {
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  set_valid();
  auto other = compile_text("(def_effect U (Source) dest = (blur Source 4))");
  ASSERT_TRUE(other);
  // One global records the bound genotype. Binding U replaces T there, so T has to bind again on
  // its return although the pools did not change.
  maybe_reassign_genotype_temp_images(other.get(), 0, 0);
  EXPECT_EQ(globals_or_defaults()->temp_images_genotype, other.get());
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  EXPECT_FALSE(valid(b));
  EXPECT_FALSE(valid(c));
}

TEST_F(TempBindTest, NothingHappensBeforeThePlaneSizeIsKnown) {
  fake_pools::bytes = 0;
  set_valid();
  // Both flags ask for work, yet a plane size of 0 ends the call before it assigns planes, clears
  // flags, records the genotype or clears the pools.
  maybe_reassign_genotype_temp_images(g.get(), 1, 1);
  EXPECT_EQ(b->images[0], nullptr);
  EXPECT_TRUE(valid(b));
  EXPECT_EQ(globals_or_defaults()->temp_images_genotype, nullptr);
  EXPECT_EQ(fake_pools::clears, 0);
  fake_pools::bytes = 1000;
}

TEST_F(TempBindTest, InvalidationAndTheHostsDirtyAnswer) {
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  set_valid();
  // The last argument asks for invalidation and drops the images of both nodes, though the binding
  // is unchanged.
  maybe_reassign_genotype_temp_images(g.get(), 0, 1);
  EXPECT_FALSE(valid(b));
  EXPECT_FALSE(valid(c));

  set_valid();
  // The host's answer is per node, so c loses its images and b does not.
  fake_pools::dirty = {c};
  maybe_reassign_genotype_temp_images(g.get(), 0, 0);
  EXPECT_TRUE(valid(b));
  EXPECT_FALSE(valid(c));
  fake_pools::dirty.clear();
}

TEST_F(TempBindTest, PreviousFrameNodesGetTheirOwnPlanes) {
  auto h = compile_text("(def_effect P (Source) dest = (+ (prev_out) (blur Source 2)))");
  ASSERT_TRUE(h);
  node *prev = find_node(h.get(), "_prev_out");
  ASSERT_TRUE(prev);
  ASSERT_GT(prev->image_count, 0);
  maybe_reassign_genotype_temp_images(h.get(), 1, 1);
  // The node is handed to the hook for previous-frame planes and gets none from the pools, so
  // images[0] stays null here.
  EXPECT_EQ(fake_pools::prev_dest, std::vector<node *>{prev});
  EXPECT_EQ(prev->images[0], nullptr);
}

TEST_F(TempBindTest, IndicesOutsideThePoolAbort) {
  // b needs three planes in a row. Starting at 99, the first is the last one in the pool and the
  // second is 100, the plane named in the message.
  b->image_index = TEMP_IMAGE_POOL_PLANES - 1;
  ErrorCapture errors;
  EXPECT_EQ(abort_code([&] { maybe_reassign_genotype_temp_images(g.get(), 1, 0); }), 1);
  EXPECT_TRUE(errors.has(8, "maybe_reassign_genotype_temp_images: T.b plane 100 is outside its pool of 100."));
}

}  // namespace
