// The name table and the class registry.
#include "platform/nrihost/nriname.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

const char nri_empty_text[] = "";
const NRiName NRiName::nullName;
const NRiType NRiType::null(0);

namespace {

// Interned texts; never freed, so names stay valid through process exit.
struct NameTable {
  std::mutex mutex;  // guards map
  std::unordered_map<std::string_view, const char *> map;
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
  if (it != t.map.end()) return it->second;
  char *copy = new char[len + 1];
  memcpy(copy, text, len);
  copy[len] = '\0';
  t.map.emplace(std::string_view(copy, len), copy);
  return copy;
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

size_t NRiName::length() const { return strlen(m_text); }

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
