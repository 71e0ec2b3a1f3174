// The embed step's reading, checking and writing (embed_texts.h). The tool
// vz_embed_texts (embed_main.cpp) runs it at build time; the registry's tests
// run the same functions on small fixtures.
#include "registry/embed/embed_texts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// The single-character tokens next to which a blank means nothing. The
// double quote is one too, but a blank before an opening quote is kept to
// keep vectors of strings readable.
bool drops_blanks_p(char c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '='; }

bool blank_p(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string at(const std::string &name, int line, const std::string &message) {
  return name + ":" + std::to_string(line) + ": " + message;
}

// Index just past the end of the definition that starts with the "(" at
// start, or npos when the input ends first. Counts the lines it passes.
size_t find_definition_end(const std::string &s, size_t start, int *line) {
  int depth = 0;
  bool in_string = false;
  char prev = 0;
  for (size_t i = start; i < s.size(); i++) {
    char c = s[i];
    if (c == '\n') ++*line;
    if (in_string) {
      if (c == '"' && prev != '\\') in_string = false;
      prev = c;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i + 1 < s.size() && s[i + 1] != '\n' && s[i + 1] != '\r') i++;
      continue;
    }
    if (c == '"') {
      in_string = true;
      prev = 0;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

// "#word args..." up to the end of the line, comment removed, split at blanks.
std::vector<std::string> split_directive(const std::string &line) {
  std::string text = line;
  size_t comment = text.find("//");
  if (comment != std::string::npos) text.erase(comment);
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (blank_p(c)) {
      if (!word.empty()) words.push_back(word), word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// A decimal count; -1 when the word is not one.
int parse_count(const std::string &word) {
  if (word.empty() || word.size() > 4) return -1;
  for (char c : word)
    if (!isdigit((unsigned char)c)) return -1;
  return atoi(word.c_str());
}

// The C++ literal of a text, split into pieces of at most 100 bytes, one per
// line. Bytes outside printable ASCII, quotes and backslashes are escaped
// with three-digit octal, which never runs into a following digit.
std::string cxx_literal(const std::string &text) {
  std::string out;
  size_t piece = 0;
  out += "    \"";
  for (unsigned char c : text) {
    if (piece == 100) {
      out += "\"\n    \"";
      piece = 0;
    }
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c > 0x7e) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    } else {
      out += (char)c;
    }
    piece++;
  }
  out += "\"";
  return out;
}

}  // namespace

std::string embed_strip_text(const std::string &s) {
  std::string out;
  bool in_string = false;
  bool pending_blank = false;
  char prev = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (in_string) {
      out += c;
      if (c == '"' && prev != '\\') in_string = false;
      prev = c;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i + 1 < s.size() && s[i + 1] != '\n' && s[i + 1] != '\r') i++;
      pending_blank = true;  // the comment's line break follows anyway
      continue;
    }
    if (blank_p(c)) {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !out.empty() && !drops_blanks_p(out.back()) && !drops_blanks_p(c)) out += ' ';
    pending_blank = false;
    out += c;
    if (c == '"') {
      in_string = true;
      prev = 0;
    }
  }
  return out;
}

std::string embed_parse_file(const std::string &s, const std::string &name,
                             std::vector<EmbedNode> &nodes) {
  int line = 1;
  EmbedNode *node = nullptr;
  int next_slot = 1;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      line++;
      i++;
      continue;
    }
    if (blank_p(c)) {
      i++;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') i++;
      continue;
    }
    if (c == '#') {
      size_t end = s.find('\n', i);
      if (end == std::string::npos) end = s.size();
      std::vector<std::string> words = split_directive(s.substr(i, end - i));
      const std::string &word = words[0];
      if (word == "#node") {
        int count = words.size() == 3 ? parse_count(words[2]) : -1;
        if (count < 1 || count > 49)
          return at(name, line, "#node needs a node type name and a count from 1 to 49");
        if (words[1].rfind("Q_", 0) != 0)
          return at(name, line, "node type name '" + words[1] + "' does not begin with Q_");
        for (const EmbedNode &n : nodes)
          if (n.name == words[1])
            return at(name, line, "node type " + words[1] + " is declared twice (first at " +
                                      n.file + ":" + std::to_string(n.line) + ")");
        nodes.emplace_back();
        node = &nodes.back();
        node->name = words[1];
        node->n_definitions = count;
        node->slots.resize(count);
        node->written.assign(count, false);
        node->file = name;
        node->line = line;
        next_slot = 1;
      } else if (word == "#slot") {
        if (!node) return at(name, line, "#slot before any #node");
        int n = words.size() == 2 ? parse_count(words[1]) : -1;
        if (n < 1 || n > node->n_definitions)
          return at(name, line, "#slot needs a slot from 1 to " + std::to_string(node->n_definitions));
        next_slot = n;
      } else if (word == "#same") {
        if (!node) return at(name, line, "#same before any #node");
        int n = words.size() == 3 ? parse_count(words[2]) : -1;
        if (n < 1) return at(name, line, "#same needs a node type name and a slot");
        if (next_slot > node->n_definitions)
          return at(name, line, "more texts than the " + std::to_string(node->n_definitions) +
                                    " of " + node->name);
        if (node->written[next_slot - 1])
          return at(name, line, "slot " + std::to_string(next_slot) + " of " + node->name +
                                    " is written twice");
        EmbedText &t = node->slots[next_slot - 1];
        t.same_node = words[1];
        t.same_slot = n;
        t.line = line;
        node->written[next_slot - 1] = true;
        next_slot++;
      } else {
        return at(name, line, "unknown directive " + word);
      }
      i = end;
      continue;
    }
    if (c == '(') {
      int start_line = line;
      size_t end = find_definition_end(s, i, &line);
      if (end == std::string::npos) return at(name, start_line, "definition is not closed");
      if (!node) return at(name, start_line, "definition before any #node");
      if (next_slot > node->n_definitions)
        return at(name, start_line, "more texts than the " + std::to_string(node->n_definitions) +
                                        " of " + node->name);
      if (node->written[next_slot - 1])
        return at(name, start_line, "slot " + std::to_string(next_slot) + " of " + node->name +
                                        " is written twice");
      std::string text = embed_strip_text(s.substr(i, end - i));
      if (text.rfind("(def_effect ", 0) != 0)
        return at(name, start_line, "a definition must begin with \"(def_effect\"");
      EmbedText &t = node->slots[next_slot - 1];
      t.text = text;
      t.line = start_line;
      node->written[next_slot - 1] = true;
      next_slot++;
      i = end;
      continue;
    }
    return at(name, line, std::string("unexpected text outside a definition: '") + c + "'");
  }
  return "";
}

std::string embed_check_nodes(const std::vector<EmbedNode> &nodes) {
  for (const EmbedNode &n : nodes) {
    for (const EmbedText &t : n.slots) {
      if (t.same_node.empty()) continue;
      const EmbedNode *owner = nullptr;
      for (const EmbedNode &o : nodes)
        if (o.name == t.same_node) owner = &o;
      std::string where = n.file + ":" + std::to_string(t.line) + ": ";
      if (!owner) return where + "#same names the undeclared node type " + t.same_node;
      if (t.same_slot > owner->n_definitions || !owner->written[t.same_slot - 1] ||
          owner->slots[t.same_slot - 1].text.empty())
        return where + "#same names text " + std::to_string(t.same_slot) + " of " + t.same_node +
               ", which is not written there";
    }
  }
  return "";
}

std::string embed_generate_source(const std::vector<EmbedNode> &nodes) {
  std::string out;
  out += "// Generated by vz_embed_texts from registry/texts/*.vzfx. Do not edit:\n";
  out += "// change the text files and rebuild.\n";
  out += "#include \"registry/effect_texts.h\"\n\nnamespace {\n\n";
  auto text_symbol = [&](const std::string &node, int slot) {
    for (size_t k = 0; k < nodes.size(); k++)
      if (nodes[k].name == node) return "text_" + std::to_string(k) + "_" + std::to_string(slot);
    return std::string();
  };
  for (size_t k = 0; k < nodes.size(); k++) {
    const EmbedNode &n = nodes[k];
    for (int slot = 1; slot <= n.n_definitions; slot++) {
      const EmbedText &t = n.slots[slot - 1];
      if (t.text.empty()) continue;
      out += "// " + n.name + " text " + std::to_string(slot) + " (" + n.file + ":" +
             std::to_string(t.line) + ")\n";
      out += "const char " + text_symbol(n.name, slot) + "[] =\n" + cxx_literal(t.text) + ";\n";
    }
  }
  out += "\n";
  for (size_t k = 0; k < nodes.size(); k++) {
    const EmbedNode &n = nodes[k];
    out += "const char *const texts_" + std::to_string(k) + "[] = {  // " + n.name + "\n";
    for (int slot = 1; slot <= n.n_definitions; slot++) {
      const EmbedText &t = n.slots[slot - 1];
      if (!t.text.empty())
        out += "    " + text_symbol(n.name, slot) + ",\n";
      else if (!t.same_node.empty())
        out += "    " + text_symbol(t.same_node, t.same_slot) + ",  // shared with " + t.same_node +
               "\n";
      else
        out += "    nullptr,  // not written\n";
    }
    out += "    nullptr};\n";
  }
  out += "\n}  // namespace\n\n";
  out += "const RegistryEmbeddedTexts registry_embedded_texts[] = {\n";
  for (size_t k = 0; k < nodes.size(); k++)
    out += "    {\"" + nodes[k].name + "\", " + std::to_string(nodes[k].n_definitions) + ", texts_" +
           std::to_string(k) + "},\n";
  out += "    {nullptr, 0, nullptr}};\n";
  out += "const int registry_n_embedded_texts = " + std::to_string(nodes.size()) + ";\n";
  return out;
}
