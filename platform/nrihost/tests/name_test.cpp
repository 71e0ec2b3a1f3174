// Names, the class registry, boxes and matrices.
#include <gtest/gtest.h>

#include <string>

#include "platform/nrihost/nri.h"

TEST(NriName, EqualTextsShareOneCopy) {
  // The first name is made from a string with its own buffer, so equal c_str() addresses below
  // show that a name points at the shared copy and not at the caller's text.
  std::string a = "Q_Glows";
  NRiName n1(a.c_str());
  NRiName n2 = NRiName::getString("Q_Glows");
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(n1.c_str(), n2.c_str());
  EXPECT_NE(n1, NRiName("Q_Glow"));
  EXPECT_TRUE(NRiName().isNull());
  EXPECT_EQ(NRiName(nullptr), NRiName::nullName);
  EXPECT_EQ(NRiName(""), NRiName::nullName);
  // The null name still gives an empty text, not a null pointer.
  EXPECT_STREQ(NRiName::nullName.c_str(), "");
  EXPECT_EQ(NRiName::compress("a(1, 2, )"), NRiName("a(1, 2, )"));
  EXPECT_NE(NRiName::compress("a(1, 2, )"), NRiName::compress("a(1, 3, )"));
}

// A text is kept while a name holds it, and goes with the last: setting
// many different values keeps the table as small as the names held.
TEST(NriName, TextsGoWithTheirLastName) {
  // Other names are alive in the process, so the test counts from here instead of from zero.
  const size_t before = NRiName::storedTexts();
  {
    NRiName a("a text held by three names");
    NRiName b = a;
    NRiName c;
    c = b;
    EXPECT_EQ(NRiName::storedTexts(), before + 1);
    // A move hands over the hold on the text: b becomes null and the number of stored texts stays
    // the same.
    NRiName d(std::move(b));
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(d.c_str(), a.c_str());
    EXPECT_EQ(d.length(), 26u);
    // Letting go of one name must not free the text, as c and d still hold it.
    a = NRiName::nullName;
    EXPECT_STREQ(c.c_str(), "a text held by three names");
    EXPECT_EQ(NRiName("a text held by three names"), c);
  }
  EXPECT_EQ(NRiName::storedTexts(), before);
  NRiPlug plug("value", NRiId::String);
  // Counted after the plug is made, so that any text the plug itself keeps is already included.
  const size_t with_plug = NRiName::storedTexts();
  for (int i = 0; i < 20000; i++) {
    plug.set(("some value " + std::to_string(i)).c_str());
    EXPECT_EQ(plug.asString(), NRiName("some value " + std::to_string(i)));
  }
  // Each set releases the text before it, so of the 20000 values only the last, "some value
  // 19999", is still stored.
  EXPECT_EQ(NRiName::storedTexts(), with_plug + 1);
}

TEST(NriClassName, RecordIsOneWordPointingAtTheName) {
  const NRiClassName &r = NRiClassName::registerClassName("Q_Glows", "Q_VazadaraBase");
  static_assert(sizeof(NRiClassName) == sizeof(void *));
  // The record's only word is a pointer to the class name, read here without going through the
  // class. Another field or a virtual function would change that layout and trip the size check
  // above.
  EXPECT_STREQ(*reinterpret_cast<const char *const *>(&r), "Q_Glows");
  // A second registration keeps the record and the first base.
  const NRiClassName &r2 = NRiClassName::registerClassName("Q_Glows", "NRiNode");
  EXPECT_EQ(&r, &r2);
  EXPECT_EQ(NRiClassName::getBaseName("Q_Glows"), NRiName("Q_VazadaraBase"));
  EXPECT_EQ(NRiClassName::find("Q_Glows"), &r);
  EXPECT_EQ(NRiClassName::find("Q_Nothing"), nullptr);
}

TEST(NriClassName, RegistrationsAreListedInOrder) {
  NRiClassName::registerClassName("Q_OrderA_plugs", "NRiNode");
  NRiClassName::registerClassName("Q_OrderA", "Q_VazadaraBase");
  NRiClassName::registerClassName("Q_OrderB", "Q_VazadaraBase");
  std::vector<std::string> mine;
  // Classes registered elsewhere in the process are in the list too, so only names that start with
  // Q_Order are kept.
  for (const auto &r : NRiClassName::getRegistrations())
    if (std::string(r.name.c_str()).rfind("Q_Order", 0) == 0)
      mine.push_back(std::string(r.name.c_str()) + "<" + r.base.c_str());
  // Sorting by name would put Q_OrderA before Q_OrderA_plugs; the expected list keeps the order of
  // the calls.
  EXPECT_EQ(mine, (std::vector<std::string>{"Q_OrderA_plugs<NRiNode", "Q_OrderA<Q_VazadaraBase",
                                            "Q_OrderB<Q_VazadaraBase"}));
}

TEST(NriClassName, HostClassesHaveRecords) {
  NRiNode n;
  NRiMonadic m;
  EXPECT_STREQ(n.getClassNameText(), "NRiNode");
  EXPECT_STREQ(m.getClassNameText(), "NRiMonadic");
  EXPECT_EQ(NRiClassName::getBaseName("NRiMonadic"), NRiName("NRiFx"));
}

struct RectCase {
  NRiIRect a, b, unite, intersect;
};

TEST(NriIRect, UniteAndIntersect) {
  const NRiIRect null = NRiIRect::nullIRect;
  const RectCase cases[] = {
      // a                 b                  a u b              a n b
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {0, 0, 20, 20}, {5, 5, 10, 10}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 20, 10}, null},  // touching: x2 exclusive
      {null, {3, 4, 5, 6}, {3, 4, 5, 6}, null},
      {{3, 4, 5, 6}, {9, 9, 9, 12}, {3, 4, 5, 6}, null},  // an empty box counts as nothing
      {{-5, -5, 0, 0}, {-1, -1, 1, 1}, {-5, -5, 1, 1}, {-1, -1, 0, 0}},
  };
  for (const RectCase &c : cases) {
    // Each operation gets its own copy of a, so that the result of one cannot feed the other. In
    // the second case a ends at x = 10 where b begins: the union spans 0 to 20, but no column is
    // shared and the intersection is null.
    NRiIRect u = c.a, i = c.a;
    EXPECT_EQ(u.unite(c.b), c.unite);
    EXPECT_EQ(i.intersect(c.b), c.intersect);
  }
  // One empty side is enough: this box has no width, the next no height.
  EXPECT_TRUE(NRiIRect(4, 0, 4, 10).isNull());
  EXPECT_TRUE(NRiIRect(0, 7, 4, 7).isNull());
  EXPECT_FALSE(NRiIRect(0, 0, 1, 1).isNull());
}

TEST(NriMatrix, ViewMatrixInverseMapsBack) {
  NRiM4f view;  // scale 2, translate (10, -4): p' = p * M
  view.m[0][0] = 2;
  view.m[1][1] = 2;
  view.m[3][0] = 10;
  view.m[3][1] = -4;
  NRiM3f m = view.mk3x3();
  // The 3x3 form has to keep the translation row: 1*2 + 10 = 12 and 1*2 - 4 = -2.
  EXPECT_EQ(m.transform(NRiV2<float>(1, 1)), NRiV2<float>(12, -2));
  // invert works in place, so from here m maps back: (12 - 10)/2 = 1 and (-2 + 4)/2 = 1.
  ASSERT_TRUE(m.invert());
  EXPECT_EQ(m.transform(NRiV2<float>(12, -2)), NRiV2<float>(1, 1));
  NRiM3f singular;
  // A column of zeros makes the determinant 0, whatever the other entries are.
  singular.m[0][0] = 0;
  singular.m[1][0] = 0;
  singular.m[2][0] = 0;
  EXPECT_FALSE(singular.invert());
}

TEST(NriContainers, ArrayHashAndPool) {
  NRiPArray<int> a;
  int x = 1, y = 2;
  a.append(&x);
  a.append(&y);
  EXPECT_EQ(a.getLength(), 2);
  EXPECT_EQ(a[1], &y);
  EXPECT_TRUE(a.removeItem(&x));
  // Removal closes the gap, so &y moves from index 1 to index 0.
  EXPECT_EQ(a[0], &y);
  NRiHashTable<int> h(277);
  EXPECT_EQ(h.getNbBuckets(), 277);
  h.insert("a", 1);
  h.insert("b", 2);
  // Inserting a key that is already there replaces its value: the count stays at 2 and "a" now
  // gives 3.
  h.insert("a", 3);
  EXPECT_EQ(h.getCount(), 2);
  ASSERT_NE(h.find("a"), nullptr);
  EXPECT_EQ(*h.find("a"), 3);
  EXPECT_EQ(h.find("c"), nullptr);
  NRiPAlloc pool(24);
  void *p = pool.alloc();
  pool.free(p);
  EXPECT_EQ(pool.alloc(), p);  // freed blocks are handed out again
  EXPECT_EQ(pool.getNbInUse(), 1);
  // p is the address of the block handed out a second time, so this frees the one still in use.
  pool.free(p);
}
