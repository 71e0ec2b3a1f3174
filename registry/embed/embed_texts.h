// The build step that turns the readable effect text files of registry/texts
// into the C++ source of the node types' text arrays. A text file holds
// definitions written over many lines with "//" comments; the module needs
// each definition as one line, exactly as the effect reader takes it.
//
// Text file format (one file per group of node types, extension .vzfx):
//   // comment                      anywhere outside a quoted string
//   #node Q_<Node> <count>          starts the texts of a node type; count is
//                                   its number of definitions
//   #slot <n>                       the next text fills slot n (1-based);
//                                   without it texts fill the slots in order
//   #same Q_<Other> <n>             this slot holds the very string of text n
//                                   of Q_<Other> (one pointer, not a copy)
//   (def_effect ...)                one definition, over any number of lines
// Directives start a line (after blanks); a definition starts with "(" and
// ends at its matching ")" outside quoted strings. Anything else outside a
// definition is an error.
//
// Principles: quoted strings are copied byte for byte; outside them comments
// go, every run of blanks and line breaks becomes one blank, and blanks next
// to ( ) [ ] = go, since those characters are tokens of their own. Errors
// name the file and line and stop the step; nothing is written after one.
#pragma once

#include <string>
#include <vector>

// One definition text as the module stores it.
struct EmbedText {
  std::string text;        // the one-line definition; empty for a shared slot
  std::string same_node;   // for a shared slot: the node type that owns the string
  int same_slot = 0;       // and its slot there (1-based); 0 for an own text
  int line = 0;            // line of the file where the text or directive starts
};

// The texts of one node type, slot by slot.
struct EmbedNode {
  std::string name;                // "Q_<Node>"
  int n_definitions = 0;           // the count given in #node
  std::vector<EmbedText> slots;    // n_definitions entries; unwritten ones have empty text and no same_node
  std::vector<bool> written;       // per slot: filled by a text or #same
  std::string file;                // file that declared the node type
  int line = 0;                    // line of its #node directive
};

// The one-line form of a definition written over several lines: comments
// removed and blanks reduced as the file header says. Quoted text, "//"
// inside it included, is kept intact. An unterminated string is kept to the
// end of the input.
std::string embed_strip_text(const std::string &source);

// Reads one text file's contents into nodes (appended; a node type may not
// be declared twice, in one file or across files). name is the file name used
// in messages. Returns an empty string on success, else the first error as
// "<name>:<line>: <message>".
std::string embed_parse_file(const std::string &contents, const std::string &name,
                             std::vector<EmbedNode> &nodes);

// Checks what can be checked only once every file is read: every #same names
// a declared node type and a written own text of it. Returns "" or the error.
std::string embed_check_nodes(const std::vector<EmbedNode> &nodes);

// The C++ source that defines registry_embedded_texts and
// registry_n_embedded_texts (registry/effect_texts.h) from the nodes.
std::string embed_generate_source(const std::vector<EmbedNode> &nodes);
