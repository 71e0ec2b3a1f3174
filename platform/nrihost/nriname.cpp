// The name table and the class registry.
#include "platform/nrihost/nriname.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

const char nri_empty_text[] = "";
const NRiName NRiName::nullName;
const NRiType NRiType::null(0);

namespace {

// An interned text: its count of names, then its characters.
struct Stored {
  std::atomic<long> names;
  size_t length;
  char *text() { return reinterpret_cast<char *>(this + 1); }
};

Stored *stored_of(const char *text) { return reinterpret_cast<Stored *>(const_cast<char *>(text)) - 1; }

// Interned texts; an entry goes with the last name that holds it.
struct NameTable {
  std::mutex mutex;  // guards map, and every count that falls to 0
  std::unordered_map<std::string_view, Stored *> map;
};

NameTable &names() {
  static NameTable *t = new NameTable;
  return *t;
}

const char *intern(const char *text, size_t len) {
  if (len == 0) return nri_empty_text;
  NameTable &t = names();
  std::lock_guard<std::mutex> lk(t.mutex);
  auto it = t.map.find(std::string_view(text, len));
  if (it != t.map.end()) {
    it->second->names.fetch_add(1, std::memory_order_relaxed);
    return it->second->text();
  }
  static_assert(alignof(Stored) <= alignof(std::max_align_t));
  Stored *s = static_cast<Stored *>(::operator new(sizeof(Stored) + len + 1));
  new (s) Stored{{1}, len};
  memcpy(s->text(), text, len);
  s->text()[len] = '\0';
  t.map.emplace(std::string_view(s->text(), len), s);
  return s->text();
}

// Class registrations in order; records are never freed.
struct ClassTable {
  std::mutex mutex;  // guards list
  std::vector<NRiClassName::Registration> list;
};

ClassTable &classes() {
  static ClassTable *t = new ClassTable;
  return *t;
}

}  // namespace

NRiName::NRiName(const char *text) : m_text(text ? intern(text, strlen(text)) : nri_empty_text) {}

NRiName::NRiName(const std::string &text) : m_text(intern(text.data(), text.size())) {}

size_t NRiName::length() const { return m_text == nri_empty_text ? 0 : stored_of(m_text)->length; }

void NRiName::hold() const {
  if (m_text != nri_empty_text) stored_of(m_text)->names.fetch_add(1, std::memory_order_relaxed);
}

void NRiName::release() {
  if (m_text == nri_empty_text) return;
  Stored *s = stored_of(m_text);
  m_text = nri_empty_text;
  // Any but the last name lets go without the lock. The last one takes it,
  // so that intern cannot hand the text out while it is being freed.
  long n = s->names.load(std::memory_order_relaxed);
  while (n > 1)
    if (s->names.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
  NameTable &t = names();
  std::lock_guard<std::mutex> lk(t.mutex);
  if (s->names.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  t.map.erase(std::string_view(s->text(), s->length));
  s->~Stored();
  ::operator delete(s);
}

size_t NRiName::storedTexts() {
  NameTable &t = names();
  std::lock_guard<std::mutex> lk(t.mutex);
  return t.map.size();
}

const NRiClassName &NRiClassName::registerClassName(const NRiName &name, const NRiName &base) {
  ClassTable &t = classes();
  std::lock_guard<std::mutex> lk(t.mutex);
  for (const Registration &r : t.list)
    if (r.name == name) return *r.record;
  NRiClassName *rec = new NRiClassName{name.c_str()};
  t.list.push_back(Registration{name, base, rec});
  return *rec;
}

std::vector<NRiClassName::Registration> NRiClassName::getRegistrations() {
  ClassTable &t = classes();
  std::lock_guard<std::mutex> lk(t.mutex);
  return t.list;
}

const NRiClassName *NRiClassName::find(const NRiName &name) {
  ClassTable &t = classes();
  std::lock_guard<std::mutex> lk(t.mutex);
  for (const Registration &r : t.list)
    if (r.name == name) return r.record;
  return nullptr;
}

NRiName NRiClassName::getBaseName(const NRiName &name) {
  ClassTable &t = classes();
  std::lock_guard<std::mutex> lk(t.mutex);
  for (const Registration &r : t.list)
    if (r.name == name) return r.base;
  return NRiName::nullName;
}
