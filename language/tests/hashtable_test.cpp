// The string hash table: the hash, collisions, replacement, deletion while
// enumerating, growth to many entries, tables of size 0, and freeing.
#include "language/hashtable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Exercises a table of chained buckets that maps C strings to untyped pointers. A table is set up
// with init_table, used through insert, find, del and enumerate, and ended with free_table. The
// key picks its bucket by hash modulo size, and string comparison then picks the entry within the
// chain. The table stores value pointers without knowing their type, so whoever inserts them stays
// responsible for what they point to. The enumerate and free callbacks get no context argument and
// reach their test's data through file-level pointers.
struct HashCase {
  const char *key;
  uint32_t hash;
};

TEST(HashTableHash, ShiftsInSignExtendedBytes) {
  // Each byte is XORed into the hash, which is then shifted left by one. For "ab": 0x61 << 1 =
  // 0xC2, 0xC2 ^ 0x62 = 0xA0, and 0xA0 << 1 = 0x140. Bytes from 0x80 up are widened as negative
  // numbers, which sets the upper bits.
  const HashCase cases[] = {
      {"", 0u},
      {"a", 0xC2u},                          // 0x61 << 1
      {"ab", ((0xC2u ^ 0x62u) << 1)},        // 0x140
      {"\xe9", 0xFFFFFFD2u},                 // 0xFFFFFFE9 << 1
      {"\x80\x01", ((0xFFFFFF00u ^ 1u) << 1)},
  };
  for (const HashCase &c : cases) EXPECT_EQ(table_hash(c.key), c.hash) << c.key;
}

TEST(HashTableHash, SignExtendedByteFallsInItsOwnBucket) {
  name_hash_table t;
  // The size matters here: with 16 buckets the signed and the unsigned reading would both land in
  // bucket 2 and the test could not tell them apart.
  init_table(&t, 20);
  int v = 1;
  table_insert("\xe9", &v, &t);
  ASSERT_NE(t.buckets[10], nullptr);  // 0xFFFFFFD2 % 20
  EXPECT_STREQ(t.buckets[10]->key, "\xe9");
  // Read as unsigned, the byte would give 0x1D2 = 466, and 466 % 20 = 6. That bucket must stay
  // empty.
  EXPECT_EQ(t.buckets[(0xE9u << 1) % 20], nullptr);
  free_table(&t, nullptr);
}

TEST(HashTableBasics, InsertFindReplaceDelete) {
  name_hash_table t;
  init_table(&t, 100);
  int a = 1, b = 2, c = 3;
  // A new key returns the value just stored, so null is left to mean failure.
  EXPECT_EQ(table_insert("glow", &a, &t), &a);
  EXPECT_EQ(table_insert("Glow", &b, &t), &b);
  EXPECT_EQ(table_insert("", &c, &t), &c);
  EXPECT_EQ(table_find("glow", &t), &a);
  EXPECT_EQ(table_find("Glow", &t), &b);
  EXPECT_EQ(table_find("", &t), &c);
  // The empty key hashes to 0 and so belongs in bucket 0. It was inserted last, so it heads the
  // chain even if another key shares the bucket.
  EXPECT_EQ(t.buckets[0]->key[0], '\0');
  EXPECT_EQ(table_find("GLOW", &t), nullptr);

  EXPECT_EQ(table_insert("glow", &c, &t), &a);  // replaced: the old value comes back
  EXPECT_EQ(table_find("glow", &t), &c);
  int entries = 0;
  // Walks the chains directly, because a lookup would not reveal a stale second "glow" hidden
  // behind the new one.
  for (uint32_t i = 0; i < t.size; i++)
    for (name_hash_entry *e = t.buckets[i]; e; e = e->next) entries++;
  EXPECT_EQ(entries, 3);

  // del hands back the stored value, so the caller can still release it. A missing key gives null.
  EXPECT_EQ(del("glow", &t), &c);
  EXPECT_EQ(table_find("glow", &t), nullptr);
  EXPECT_EQ(del("glow", &t), nullptr);
  EXPECT_EQ(table_find("Glow", &t), &b);
  free_table(&t, nullptr);
}

TEST(HashTableBasics, KeyIsCopied) {
  name_hash_table t;
  init_table(&t, 7);
  char key[] = "amount";
  int v = 5;
  table_insert(key, &v, &t);
  // Changes the caller's buffer after the insert. If the table kept only the pointer, its key
  // would now read "Xmount" and the first lookup would fail.
  key[0] = 'X';
  EXPECT_EQ(table_find("amount", &t), &v);
  EXPECT_EQ(table_find(key, &t), nullptr);
  free_table(&t, nullptr);
}

TEST(HashTableCollisions, ChainsKeepEveryKeyInOneBucket) {
  // With one bucket every key collides; the newest entry heads the chain.
  name_hash_table t;
  init_table(&t, 1);
  std::vector<int> values(50);
  for (int i = 0; i < 50; i++) table_insert(("k" + std::to_string(i)).c_str(), &values[i], &t);
  EXPECT_STREQ(t.buckets[0]->key, "k49");
  for (int i = 0; i < 50; i++) EXPECT_EQ(table_find(("k" + std::to_string(i)).c_str(), &t), &values[i]);
  // Delete from the middle, the head and the tail of the chain.
  for (int i : {25, 49, 0}) EXPECT_EQ(del(("k" + std::to_string(i)).c_str(), &t), &values[i]);
  // Entry 49 was the head as the newest and 0 the tail as the oldest. The other 47 must still be
  // reachable after the three removals.
  for (int i = 0; i < 50; i++) {
    void *expected = (i == 25 || i == 49 || i == 0) ? nullptr : &values[i];
    EXPECT_EQ(table_find(("k" + std::to_string(i)).c_str(), &t), expected) << i;
  }
  free_table(&t, nullptr);
}

TEST(HashTableCollisions, EqualHashesDifferentKeys) {
  // h("\x03\x01") = ((3 << 1) ^ 1) << 1 = 0x0E = h("\x07"): they collide at any size.
  ASSERT_EQ(table_hash("\x03\x01"), table_hash("\x07"));
  name_hash_table t;
  init_table(&t, 100);
  int x = 1, y = 2;
  table_insert("\x03\x01", &x, &t);
  table_insert("\x07", &y, &t);
  // "\x07" came later and heads the chain, so this lookup has to compare keys and step past an
  // entry with an equal hash.
  EXPECT_EQ(table_find("\x03\x01", &t), &x);
  EXPECT_EQ(table_find("\x07", &t), &y);
  EXPECT_EQ(del("\x07", &t), &y);
  EXPECT_EQ(table_find("\x03\x01", &t), &x);
  free_table(&t, nullptr);
}

TEST(HashTableGrowth, ManyEntriesStayFindable) {
  name_hash_table t;
  init_table(&t, 100);
  std::vector<int> values(5000);
  for (int i = 0; i < 5000; i++) {
    // The i % 7 underscores vary the key lengths. 5000 entries go into a table set up with 100
    // buckets.
    std::string key = "param_" + std::to_string(i) + std::string(i % 7, '_');
    EXPECT_EQ(table_insert(key.c_str(), &values[i], &t), &values[i]);
  }
  for (int i = 0; i < 5000; i++) {
    std::string key = "param_" + std::to_string(i) + std::string(i % 7, '_');
    EXPECT_EQ(table_find(key.c_str(), &t), &values[i]);
  }
  // A 5000-character key shows that keys are not cut to a fixed length.
  std::string long_key(5000, 'L');
  table_insert(long_key.c_str(), &values[0], &t);
  EXPECT_EQ(table_find(long_key.c_str(), &t), &values[0]);
  free_table(&t, nullptr);
  EXPECT_EQ(t.size, 0u);
  EXPECT_EQ(t.buckets, nullptr);
}

std::vector<std::pair<std::string, void *>> *seen = nullptr;
name_hash_table *enumerated_table = nullptr;

void record_and_delete(const char *key, void *value) {
  // The pair copies the key into a std::string first. The pointer belongs to the entry, so it must
  // not be read after the del below.
  seen->push_back({key, value});
  del(key, enumerated_table);  // deleting the entry in hand is allowed
}

TEST(HashTableEnumerate, VisitsBucketsInOrderAndAllowsDeletion) {
  name_hash_table t;
  init_table(&t, 4);
  int v[4];
  // h("a") = 0xC2 -> bucket 2; h("b") = 0xC4 -> 0; h("c") = 0xC6 -> 2; h("d") = 0xC8 -> 0.
  table_insert("a", &v[0], &t);
  table_insert("b", &v[1], &t);
  table_insert("c", &v[2], &t);
  table_insert("d", &v[3], &t);
  std::vector<std::pair<std::string, void *>> order;
  // Both pointers must be set before enumerate runs, as the callback uses them unchecked. They
  // refer to locals of this test and are stale once it ends.
  seen = &order;
  enumerated_table = &t;
  enumerate(&t, record_and_delete);
  // Buckets come in index order and, within one, the newest entry first: bucket 0 gives d then b,
  // bucket 2 gives c then a.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, void *>>{
                       {"d", &v[3]}, {"b", &v[1]}, {"c", &v[2]}, {"a", &v[0]}}));
  for (uint32_t i = 0; i < t.size; i++) EXPECT_EQ(t.buckets[i], nullptr);
  free_table(&t, nullptr);
}

std::vector<std::pair<void *, void *>> *freed = nullptr;
void note_freed(void *a, void *b) { freed->push_back({a, b}); }

TEST(HashTableFree, PassesEachValueTwiceToTheCallback) {
  name_hash_table t;
  init_table(&t, 10);
  int v[3];
  table_insert("x", &v[0], &t);
  table_insert("y", &v[1], &t);
  table_insert("z", &v[2], &t);
  std::vector<std::pair<void *, void *>> calls;
  freed = &calls;
  EXPECT_EQ(free_table(&t, note_freed), &t);
  // A set, because the order in which values are freed is not part of the check.
  std::set<void *> values;
  for (auto &c : calls) {
    EXPECT_EQ(c.first, c.second);
    values.insert(c.first);
  }
  EXPECT_EQ(values, (std::set<void *>{&v[0], &v[1], &v[2]}));
  EXPECT_EQ(t.size, 0u);
  EXPECT_EQ(t.buckets, nullptr);
  // Outside free_table the entry step has no table and does nothing.
  free_table_entry("x", &v[0]);
  // Three calls for three distinct values means that each was passed exactly once, and that the
  // stray call above added none.
  EXPECT_EQ(calls.size(), 3u);
}

TEST(HashTableFree, NullCallbackLeavesValuesAlone) {
  name_hash_table t;
  init_table(&t, 10);
  // A local object that the table must not release. With a null callback only the table's own
  // storage goes away.
  std::string value = "owned by the caller";
  table_insert("k", &value, &t);
  free_table(&t, nullptr);
  EXPECT_EQ(value, "owned by the caller");
}

TEST(HashTableSizeZero, InsertFailsAndFindFindsNothing) {
  name_hash_table t;
  // With no buckets, hash % size would divide by zero, so the operations have to test the size
  // first.
  init_table(&t, 0);
  EXPECT_EQ(t.size, 0u);
  int v = 1;
  EXPECT_EQ(table_insert("k", &v, &t), nullptr);
  EXPECT_EQ(table_find("k", &t), nullptr);
  EXPECT_EQ(del("k", &t), nullptr);
  // The callback must not run here: it would write through pointers that this test has not set.
  enumerate(&t, record_and_delete);
  free_table(&t, nullptr);
  EXPECT_EQ(t.size, 0u);
}

TEST(HashTableSizeZero, NullKeysAreRefused) {
  name_hash_table t;
  init_table(&t, 5);
  int v = 1;
  // Null is refused as a key, while the empty string is an ordinary one.
  EXPECT_EQ(table_insert(nullptr, &v, &t), nullptr);
  EXPECT_EQ(table_find(nullptr, &t), nullptr);
  EXPECT_EQ(del(nullptr, &t), nullptr);
  free_table(&t, nullptr);
}

}  // namespace
