// The pointer array and the pool allocator.
#include "platform/nrihost/nriarray.h"

#include <cstdlib>
#include <new>

// Searches an array of untyped pointers by linear scan and removes entries from it, and recycles
// equal blocks through a mutex-guarded free list.
int NRiVArray::index(const void *p) const {
  for (size_t i = 0; i < m_items.size(); i++)
    if (m_items[i] == p) return (int)i;
  return -1;
}

void NRiVArray::remove(int i) {
  if (i < 0 || (size_t)i >= m_items.size()) return;
  m_items.erase(m_items.begin() + i);
}

bool NRiVArray::removeItem(const void *p) {
  int i = index(p);
  if (i < 0) return false;
  remove(i);
  return true;
}

NRiPAlloc::~NRiPAlloc() {
  // Releases only blocks that were given back; one still handed out stays allocated.
  for (void *p : m_free) ::free(p);
}

void *NRiPAlloc::alloc() {
  std::lock_guard<std::mutex> lk(m_mutex);
  void *p;
  if (!m_free.empty()) {
    // The block freed last is reused first, its old contents not cleared.
    p = m_free.back();
    m_free.pop_back();
  } else {
    p = malloc(m_size);
    if (!p) throw std::bad_alloc();
  }
  m_inUse++;
  return p;
}

void NRiPAlloc::free(void *p) {
  if (!p) return;
  std::lock_guard<std::mutex> lk(m_mutex);
  m_free.push_back(p);
  m_inUse--;
}

int NRiPAlloc::getNbInUse() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_inUse;
}
