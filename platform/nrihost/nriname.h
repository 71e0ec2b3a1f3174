// Names, type ids and the class registry of the host framework.
//
// NRiName is interned text: equal texts share one stored copy, so names
// compare and hash by address. The copy is counted and freed with the last
// name that holds it: a process that sets many different texts (plug values,
// expressions) keeps only those still held. A text stays valid while some
// name holds it. The null name is the empty text. Interning is thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern const char nri_empty_text[];  // the text of NRiName::nullName

class NRiName {
 public:
  constexpr NRiName() : m_text(nri_empty_text) {}
  NRiName(const char *text);  // NOLINT: names convert from literals, as in the host
  NRiName(const std::string &text);
  NRiName(const NRiName &o) : m_text(o.m_text) { hold(); }
  NRiName(NRiName &&o) noexcept : m_text(o.m_text) { o.m_text = nri_empty_text; }
  NRiName &operator=(const NRiName &o) {
    if (m_text != o.m_text) {
      NRiName copy(o);
      swap(copy);
    }
    return *this;
  }
  NRiName &operator=(NRiName &&o) noexcept {
    swap(o);
    return *this;
  }
  ~NRiName() { release(); }
  void swap(NRiName &o) noexcept {
    const char *t = m_text;
    m_text = o.m_text;
    o.m_text = t;
  }

  // The name of a text; null gives nullName.
  static NRiName getString(const char *text) { return NRiName(text); }
  // The name that stands for text in a cache: equal texts give equal names,
  // different texts different names (the text itself, interned).
  static NRiName compress(const NRiName &text) { return text; }
  static NRiName compress(const char *text) { return NRiName(text); }

  static const NRiName nullName;

  const char *c_str() const { return m_text; }
  bool isNull() const { return m_text[0] == '\0'; }
  size_t length() const;
  size_t hash() const { return (size_t)m_text / sizeof(void *); }

  bool operator==(const NRiName &o) const { return m_text == o.m_text; }
  bool operator!=(const NRiName &o) const { return m_text != o.m_text; }

  // How many texts are stored (tests watch it stay bounded).
  static size_t storedTexts();

 private:
  void hold() const;
  void release();

  const char *m_text;  // the interned copy; never null
};

// The value type of a plug. Plain ints convert, so 6 and NRiId::Int are one.
class NRiId {
 public:
  static constexpr int Int = 6;      // an int
  static constexpr int Float = 10;   // a float
  static constexpr int Ptr = 13;     // a pointer (boxes, buffers, records)
  static constexpr int String = 25;  // a text

  constexpr NRiId(int v = 0) : m_value(v) {}  // NOLINT: ids are plain ints in the host's calls
  constexpr operator int() const { return m_value; }

 private:
  int m_value;
};

// A script value type, as the script compiler takes it.
class NRiType {
 public:
  constexpr explicit NRiType(int id) : m_id(id) {}
  int getId() const { return m_id; }
  static const NRiType null;  // no type: the compiler decides

 private:
  int m_id;
};

// A scratch script value that the compiler can write its result into.
class NRiValue {
 public:
  double number = 0.0;  // numeric result
  NRiName text;         // text result
};

// The host's class registry. A record is one word, the address of the
// registered name's text, so registered classes can keep a copy of it and
// hand its address out as their identity. Records stay at their address for
// the life of the process.
class NRiClassName {
 public:
  const char *m_name;  // the registered name; the record's only word

  const char *getName() const { return m_name; }

  // Registers name under the base class name and returns its record; a name
  // registered before keeps its first record and base.
  static const NRiClassName &registerClassName(const NRiName &name, const NRiName &base);

  // The registrations in the order they were made.
  struct Registration {
    NRiName name;
    NRiName base;
    const NRiClassName *record;
  };
  static std::vector<Registration> getRegistrations();
  // The record of a registered name, or null.
  static const NRiClassName *find(const NRiName &name);
  // The base name of a registered name, or nullName.
  static NRiName getBaseName(const NRiName &name);
};
