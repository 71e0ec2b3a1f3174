// Containers of the host framework: an array of untyped pointers, its typed
// form, a chained hash table keyed by names, and a pool allocator of equal
// blocks. None of them owns what its pointers point to.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/nrihost/nriname.h"

// A growable array of void pointers.
class NRiVArray {
 public:
  NRiVArray() = default;
  virtual ~NRiVArray() = default;

  void append(void *p) { m_items.push_back(p); }
  int getLength() const { return (int)m_items.size(); }
  void *&operator[](int i) { return m_items[(size_t)i]; }
  void *operator[](int i) const { return m_items[(size_t)i]; }
  // Index of the first element equal to p, or -1.
  int index(const void *p) const;
  // Removes element i (later elements move down); out of range does nothing.
  void remove(int i);
  // Removes the first element equal to p; false when there is none.
  bool removeItem(const void *p);
  void clear() { m_items.clear(); }

 private:
  std::vector<void *> m_items;
};

// An NRiVArray of T pointers.
template <class T>
class NRiPArray : public NRiVArray {
 public:
  void append(T *p) { NRiVArray::append(p); }
  T *operator[](int i) const { return static_cast<T *>(NRiVArray::operator[](i)); }
  T *get(int i) const { return (*this)[i]; }
};

// A chained hash table from names to values, with a fixed bucket count.
template <class T>
class NRiHashTable {
 public:
  explicit NRiHashTable(int nBuckets = 277) : m_buckets((size_t)(nBuckets > 0 ? nBuckets : 1)) {}

  int getNbBuckets() const { return (int)m_buckets.size(); }
  int getCount() const { return m_count; }

  // Adds or replaces the value of key.
  void insert(const NRiName &key, const T &value) {
    auto &b = bucket(key);
    for (auto &e : b)
      if (e.key == key) {
        e.value = value;
        return;
      }
    b.push_back(Entry{key, value});
    m_count++;
  }
  // The value of key, or null.
  T *find(const NRiName &key) {
    for (auto &e : bucket(key))
      if (e.key == key) return &e.value;
    return nullptr;
  }
  bool remove(const NRiName &key) {
    auto &b = bucket(key);
    for (size_t i = 0; i < b.size(); i++)
      if (b[i].key == key) {
        b.erase(b.begin() + (long)i);
        m_count--;
        return true;
      }
    return false;
  }

 private:
  struct Entry {
    NRiName key;
    T value;
  };
  std::vector<Entry> &bucket(const NRiName &key) { return m_buckets[key.hash() % m_buckets.size()]; }
  std::vector<std::vector<Entry>> m_buckets;
  int m_count = 0;
};

// A pool of equal blocks: freed blocks are kept and handed out again.
// Thread-safe.
class NRiPAlloc {
 public:
  explicit NRiPAlloc(size_t blockSize) : m_size(blockSize ? blockSize : 1) {}
  ~NRiPAlloc();
  NRiPAlloc(const NRiPAlloc &) = delete;
  NRiPAlloc &operator=(const NRiPAlloc &) = delete;

  void *alloc();
  void free(void *p);
  size_t getBlockSize() const { return m_size; }
  int getNbInUse() const;

 private:
  size_t m_size;               // bytes per block
  mutable std::mutex m_mutex;  // guards the two fields below
  std::vector<void *> m_free;  // blocks ready for reuse
  int m_inUse = 0;             // blocks handed out and not yet freed
};
