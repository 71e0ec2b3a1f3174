// The chained string-keyed table.
#include "language/hashtable.h"

#include <cstdlib>
#include <cstring>

// The table being freed and its callback, for free_table_entry.
static name_hash_table *freeing_table = nullptr;
static table_free_fun freeing_callback = nullptr;

uint32_t table_hash(const char *key) {
  uint32_t h = 0;
  // For "ab": 'a' gives (0 ^ 97) << 1 = 194, then 'b' gives (194 ^ 98) << 1 = 320. The signed char
  // cast makes bytes above 127 sign-extend alike whether or not plain char is signed.
  for (const char *p = key; *p; p++) h = (h ^ (uint32_t)(int32_t)(signed char)*p) << 1;
  return h;
}

static name_hash_entry **bucket_of(const char *key, name_hash_table *table) {
  return &table->buckets[table_hash(key) % table->size];
}

// Has to hold before bucket_of is called, which divides by size and indexes buckets.
static bool usable_p(const char *key, const name_hash_table *table) {
  return key && table && table->size > 0 && table->buckets;
}

name_hash_table *init_table(name_hash_table *table, unsigned size) {
  table->size = size;
  table->buckets = size ? (name_hash_entry **)calloc(size, sizeof(name_hash_entry *)) : nullptr;
  if (!table->buckets) table->size = 0;
  return table;
}

void *table_insert(const char *key, void *value, name_hash_table *table) {
  if (!usable_p(key, table)) return nullptr;
  name_hash_entry **head = bucket_of(key, table);
  for (name_hash_entry *e = *head; e; e = e->next) {
    // A present key keeps its entry and key copy and only the value changes. A null result is
    // therefore ambiguous: it can also be the old value.
    if (strcmp(e->key, key) == 0) {
      void *old = e->value;
      e->value = value;
      return old;
    }
  }
  name_hash_entry *e = (name_hash_entry *)malloc(sizeof(name_hash_entry));
  if (!e) return nullptr;
  // The key is copied before the entry is linked, so a failure here leaves the chain as it was.
  e->key = strdup(key);
  if (!e->key) {
    free(e);
    return nullptr;
  }
  e->value = value;
  e->next = *head;
  *head = e;
  return value;
}

void *table_find(const char *key, name_hash_table *table) {
  if (!usable_p(key, table)) return nullptr;
  for (name_hash_entry *e = *bucket_of(key, table); e; e = e->next)
    if (strcmp(e->key, key) == 0) return e->value;
  return nullptr;
}

void *del(const char *key, name_hash_table *table) {
  if (!usable_p(key, table)) return nullptr;
  // link is the address of the pointer that leads to the entry, so the head of a chain and a later
  // entry are unlinked the same way.
  for (name_hash_entry **link = bucket_of(key, table); *link; link = &(*link)->next) {
    name_hash_entry *e = *link;
    if (strcmp(e->key, key) == 0) {
      *link = e->next;
      void *value = e->value;
      free(e->key);
      free(e);
      return value;
    }
  }
  return nullptr;
}

void enumerate(name_hash_table *table, table_entry_fun fn) {
  if (!table || !table->buckets || !fn) return;
  for (uint32_t b = 0; b < table->size; b++) {
    name_hash_entry *e = table->buckets[b];
    while (e) {
      // Read before the call, because fn may free e.
      name_hash_entry *next = e->next;
      fn(e->key, e->value);
      e = next;
    }
  }
}

void free_table_entry(const char *key, void *value) {
  (void)value;
  if (!freeing_table) return;
  // key is the entry's own copy, which del frees, so it must not be used after this call.
  void *removed = del(key, freeing_table);
  if (freeing_callback) freeing_callback(removed, removed);
}

name_hash_table *free_table(name_hash_table *table, table_free_fun callback) {
  if (!table) return table;
  // enumerate passes no context to its function, so the table and callback travel through these
  // statics. A callback must not call free_table itself, since that would clear them midway.
  freeing_table = table;
  freeing_callback = callback;
  enumerate(table, free_table_entry);
  freeing_table = nullptr;
  freeing_callback = nullptr;
  free(table->buckets);
  table->buckets = nullptr;
  table->size = 0;
  return table;
}
