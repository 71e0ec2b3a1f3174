// A small chained hash table from NUL-terminated string keys to untyped
// pointers. The custom-effect parameter panel uses one per call to find
// parameters by name: init_table, table_insert, table_find, free_table.
//
// Keys compare byte for byte (case matters) and are stored once, as private
// copies; values are the caller's and never freed by the table. Memory comes
// from the system allocator. A table whose bucket array could not be
// allocated has size 0: inserting into it fails (null) and finding in it
// finds nothing. Not thread-safe: free_table uses process-wide state.
#pragma once

#include <cstdint>

struct name_hash_entry {
  char *key;              // private copy of the key
  void *value;            // the caller's pointer
  name_hash_entry *next;  // next entry of the same chain, or null
};

struct name_hash_table {
  uint32_t size;              // number of buckets, fixed at creation
  name_hash_entry **buckets;  // head of each chain, or null
};

// Called for each entry by enumerate.
typedef void (*table_entry_fun)(const char *key, void *value);
// Called by free_table with each removed value as both arguments.
typedef void (*table_free_fun)(void *value, void *same_value);

// h = 0; for each key byte c as a signed 8-bit value: h = (h ^ c) << 1.
uint32_t table_hash(const char *key);
name_hash_table *init_table(name_hash_table *table, unsigned size);
// Replaces a present key's value and returns the old value; otherwise adds
// the key and returns value. Null when the entry can't be made.
void *table_insert(const char *key, void *value, name_hash_table *table);
void *table_find(const char *key, name_hash_table *table);
// Removes the key's entry and returns its value; null when absent.
void *del(const char *key, name_hash_table *table);
// fn(key, value) for every entry, bucket by bucket and along each chain;
// fn may delete the entry it is given.
void enumerate(name_hash_table *table, table_entry_fun fn);
// Removes every entry (passing each value to callback when one is given),
// frees the buckets and leaves size 0.
name_hash_table *free_table(name_hash_table *table, table_free_fun callback);
// free_table's per-entry step: deletes key from the table being freed.
void free_table_entry(const char *key, void *value);
