// vzhost: the command-line host. It loads the plug-in module, builds one node
// of a node type through the type's entry function with the input images
// and parameter values given, renders the frames asked for band by band, and
// writes each as an image file. Exit status 0 means every image was written.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/nrihost/nri.h"
#include "platform/shown.h"
#include "runtime/trust.h"
#include "tools/imagefile.h"
#include "tools/vzhost_args.h"
#include "tools/vzhost_values.h"
#include "tools/vzmodule.h"
#include "tools/vzrender.h"

#ifndef VZHOST_CONFIG_DIR
#define VZHOST_CONFIG_DIR ""
#endif
#ifndef VZHOST_DEFAULT_PLUGIN
#define VZHOST_DEFAULT_PLUGIN ""
#endif

namespace {

// Prints a message of vzhost's own. Names and values are escaped where they
// are put into a message (see vz_quoted); what other parts put into it (a file
// reader's message with its file's name) has its control characters escaped
// here, so that no message writes more than its one line.
int fail(const std::string &message, int status = 1) {
  fprintf(stderr, "vzhost: %s\n", platform_shown(message, false).c_str());
  return status;
}

// The exit status after an interrupt: 128 + SIGINT, as a shell reports it.
constexpr int kInterrupted = 130;

// What an interrupt does. While a frame renders, the first interrupt (or
// termination request) stops the render at its next look, and a file being
// written is finished first; a second one ends the program at once. Where
// vzhost has nothing to finish (before the render, in a run that renders
// nothing, or while a named pipe as the output waits for a reader) the
// first one ends it at once with the message set here.
std::atomic<const char *> interrupt_message{nullptr};

void on_interrupt(int sig) {
  NRiSys::setInterrupt(1);
  if (const char *message = interrupt_message.load()) {
    ssize_t written = write(STDERR_FILENO, message, strlen(message));
    (void)written;
    _exit(kInterrupted);
  }
  signal(sig, SIG_DFL);
}

// Sets what an interrupt ends the program with from now on (null: the
// render looks for it). Where one came already, its message is written and
// the program ends.
void end_at_interrupt(const char *message) {
  interrupt_message = message;
  if (message && NRiSys::getInterrupt()) {
    fputs(message, stderr);
    fflush(stderr);
    _exit(kInterrupted);
  }
}

// The module built beside this program.
std::string default_plugin() {
  if (*VZHOST_DEFAULT_PLUGIN) return VZHOST_DEFAULT_PLUGIN;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    dir = self;
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return dir + "/VazadaraVEvez.so";
}

// The place a value names in a list of count entries when it is a number
// (see the rule in vzhost_args.h): kNotANumber when it is none, kNoPlace
// when it is a number but not a whole one from 0 to count - 1.
constexpr int kNotANumber = -2, kNoPlace = -1;
int number_place(const std::string &value, size_t count) {
  if (!vz_is_decimal(value)) return kNotANumber;
  long n;
  return count > 0 && vz_read_whole(value, 0, (long)(count - 1), &n) ? (int)n : kNoPlace;
}

// Splits at commas outside parentheses: "100,200" gives two values,
// "max(a,b)" one.
std::vector<std::string> split_values(const std::string &s) {
  std::vector<std::string> out;
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '(') depth++;
    if (c == ')') depth--;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::string blanks_for_underscores(std::string s) {
  for (char &c : s)
    if (c == '_') c = ' ';
  return s;
}

// The position of name in list (exactly, else ignoring case), or -1.
int find_name(const std::vector<std::string> &list, const std::string &name) {
  for (size_t i = 0; i < list.size(); i++)
    if (list[i] == name) return (int)i;
  for (size_t i = 0; i < list.size(); i++)
    if (vz_lower(list[i]) == vz_lower(name)) return (int)i;
  return -1;
}

const char *type_name(NRiPlug *p) {
  if (dynamic_cast<NRiIPlug *>(p)) return "image";
  switch ((int)p->getType()) {
    case NRiId::Int:
      return "int";
    case NRiId::Float:
      return "float";
    case NRiId::Ptr:
      return "pointer";
    case NRiId::String:
      return "string";
  }
  return "?";
}

void dump_node(NRiNode *node, int indent) {
  printf("%*snode %s (%s)\n", indent, "", node->getName().c_str(), node->getClassNameText());
  for (int i = 0; i < node->getNbPlugs(); i++) {
    NRiPlug *p = node->getPlug(i);
    printf("%*s  %-28s %-7s flags 0x%-5x", indent, "", p->getName().c_str(), type_name(p), p->getFlags());
    if (NRiIPlug *ip = dynamic_cast<NRiIPlug *>(p)) {
      NRiIPlug *src = ip->getImageSource();
      if (src && src->getOwner())
        printf(" <- %s.%s", src->getOwner()->getName().c_str(), src->getName().c_str());
    } else {
      printf(" = %s", platform_shown(p->getExpression().c_str()).c_str());
    }
    printf("\n");
  }
  for (int i = 0; i < node->getNbChildren(); i++) dump_node(node->getChild(i), indent + 2);
}

void show_engine_messages(const std::string &messages);
bool check_config_folder(const VzCatalogue *cat, std::string *error);
bool check_data_files(void *module, const VzCatalogue &cat, std::string *error, std::string *file = nullptr);

// `vzhost --list`: every node type registered, with its inputs and effects.
// An input marked '*' may be left out: some definition of the node type
// does without it. Each node type is probed by making a node of it, which
// reads the engine's configuration (first) and the data files its popups
// read; whatever the engine says meanwhile is shown and counted, as
// --params and a render do. A data file that a render refuses for holding
// no entries is refused here too, with the render's message, once a file:
// the list's status is then 1. (A file that is missing or refused as it is
// read the engine has named already.) A node type whose entry function
// makes no node (it has no effect texts yet) is listed as not available.
int list_node_types(void *module) {
  int count = 0;
  int status = 0;
  std::vector<std::string> refused_files;
  for (const auto &r : NRiClassName::getRegistrations()) {
    if (r.base != NRiName("Q_VazadaraBase")) continue;
    count++;
    std::string name = r.name.c_str();
    VzEntry entry = vz_find_entry(module, name);
    if (!entry) {
      printf("%s: no entry function\n", name.c_str());
      continue;
    }
    std::string err, messages;
    NRiNode *probe;
    {
      NRiErrorCapture capture;
      probe = vz_probe_node(entry, name, &err);
      messages = capture.getText();
    }
    show_engine_messages(messages);
    if (!probe) {
      printf("%s: not available yet (its entry function makes no node)\n", name.c_str());
      continue;
    }
    VzCatalogue cat;
    vz_read_catalogue(module, name, &cat);
    std::string fault, file;
    if (!cat.filePopups.empty() && check_config_folder(&cat, &fault) &&
        !check_data_files(module, cat, &fault, &file) &&
        std::find(refused_files.begin(), refused_files.end(), file) == refused_files.end()) {
      refused_files.push_back(file);
      status = fail(fault);
    }
    std::vector<std::string> inputs;
    for (NRiIPlug *in : vz_node_inputs(probe)) {
      std::string n = in->getName().c_str();
      inputs.push_back(n + (vz_optional_input(cat, n) ? "*" : ""));
    }
    std::string effects;
    NRiPlug *sel = vz_node_selector(probe);
    if (cat.known)
      effects = vz_join(cat.effects, ", ");
    else if (sel)
      effects = std::string(sel->asString().c_str()) + (sel->hasFlag(NRiPlug::kHidden) ? "" : ", ...");
    else
      effects = "?";
    printf("%s: inputs %s; effects %s\n", name.c_str(), inputs.empty() ? "none" : vz_join(inputs, ", ").c_str(),
           effects.c_str());
    delete probe;
  }
  if (count == 0) printf("the plug-in registered no node types\n");
  return status;
}

// ---------------------------------------------------------------------------
// Popups filled from the configuration folder's data files.

std::vector<std::string> split_items(const std::string &joined) {
  std::vector<std::string> out;
  if (joined.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t bar = joined.find('|', start);
    out.push_back(joined.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// The items of a data-file popup as the module shows them ("Neg: VZ-800T");
// empty when the module does not say.
std::vector<std::string> file_popup_items(void *module, int kind) {
  typedef const char *(*NamesFn)(int);
  NamesFn fn = reinterpret_cast<NamesFn>(dlsym(module, "vazadara_get_file_popup_names"));
  if (!fn) return {};
  const char *joined = fn(kind);
  return split_items(joined ? joined : "");
}

// An item as its file names it: the popup's item text after its "Neg: " or
// "Print: " (films), with blanks where the file writes underscores
// (flares and glares show them as blanks).
std::string file_item_name(const std::string &item) {
  size_t colon = item.find(": ");
  return colon == std::string::npos ? item : item.substr(colon + 2);
}

// The item of a data-file popup that value names: the popup's item text, the
// name its file gives it (blanks or underscores alike), or its number; -1 for
// none. Exact spellings first, then ignoring case.
int find_file_item(const std::vector<std::string> &items, const std::string &value) {
  const int at = number_place(value, items.size());
  if (at != kNotANumber) return at;
  const std::string blanks = blanks_for_underscores(value);
  for (int pass = 0; pass < 2; pass++)
    for (size_t i = 0; i < items.size(); i++)
      for (const std::string &form : {items[i], file_item_name(items[i])})
        for (const std::string &v : {value, blanks})
          if (pass == 0 ? form == v : vz_lower(form) == vz_lower(v)) return (int)i;
  return -1;
}

// "VZ-50D, VZ-100T, ..." with their numbers.
std::string list_file_items(const std::vector<std::string> &items) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++)
    out += (i ? ", " : "") + std::to_string(i) + " " + platform_shown(file_item_name(items[i]));
  return out;
}

// The configuration folder a render reads: it must exist, be one the
// engine trusts (it and the folders and links on its way, judged as the
// engine judges them: one it does not trust it takes as missing), and hold
// the configuration file and the data files of the node's popups (with no
// catalogue, the configuration file alone). False with a message naming
// what is missing or why the folder is not used.
bool check_config_folder(const VzCatalogue *cat, std::string *error) {
  const char *dir = getenv("DODADIVA_DOROD_ADO");
  std::string folder = dir ? dir : "";
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "the configuration folder " + vz_quoted(folder) + " (DODADIVA_DOROD_ADO) does not exist";
    return false;
  }
  std::string why;
  const int fd = trusted_folder_open(folder.c_str(), &why);
  if (fd >= 0) close(fd);
  if (!why.empty()) {
    *error = "the configuration folder " + vz_quoted(folder) + " (DODADIVA_DOROD_ADO) is not used: " + why;
    return false;
  }
  std::vector<std::string> files{"q_config.text"};
  if (cat)
    for (const auto &fp : cat->filePopups)
      for (const VzFilePopup &f : vz_file_popups())
        if (f.kind == fp.second && std::find(files.begin(), files.end(), f.file) == files.end())
          files.push_back(f.file);
  for (const std::string &f : files) {
    std::string path = folder + "/" + f;
    if (access(path.c_str(), R_OK) != 0) {
      *error = "the configuration folder " + vz_quoted(folder) + " (DODADIVA_DOROD_ADO) has no " + f + " (" +
               strerror(errno) + ")";
      return false;
    }
  }
  return true;
}

// The entries a data-file popup offers: its items without the "Neg Film:
// None" or "Print Film: None" that the film popups put first whatever the
// file holds.
size_t file_popup_entries(const std::vector<std::string> &items, int kind) {
  size_t n = items.size();
  if ((kind == 2 || kind == 3) && n > 0 && file_item_name(items[0]) == "None") n--;
  return n;
}

// Each data file that fills a popup of the node must hold at least one
// entry: a file without any (empty, or with nothing the engine can read) is
// refused as a missing one is. False with a message naming the file.
// *file (when given) names the file.
bool check_data_files(void *module, const VzCatalogue &cat, std::string *error, std::string *file_out) {
  for (const auto &fp : cat.filePopups) {
    std::vector<std::string> items = file_popup_items(module, fp.second);
    if (file_popup_entries(items, fp.second) > 0) continue;
    const char *file = "";
    for (const VzFilePopup &f : vz_file_popups())
      if (f.kind == fp.second) file = f.file;
    if (file_out) *file_out = file;
    const char *dir = getenv("DODADIVA_DOROD_ADO");
    *error = "the configuration folder " + vz_quoted(dir ? dir : "") + " (DODADIVA_DOROD_ADO) has no entries in " +
             file + " (parameter " + fp.first + " takes one of them)";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Engine messages go to standard error as they come, from the moment the
// module loads to the end; a message at the warning level or above marks
// the run as failed: one while the module starts up (its configuration file,
// custom effects, look-up tables) fails the whole run, one while a frame
// renders fails that frame.

std::atomic<int> engine_errors{0};

bool serious_message(const char *text) {
  for (const char *p : {"Warning:", "Error:", "Fatal Error:"})
    if (strncmp(text, p, strlen(p)) == 0) return true;
  return false;
}

// The number of serious messages in captured text, one message a line.
int serious_messages_in(const std::string &text) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (serious_message(text.c_str() + at)) n++;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return n;
}

// Text with its control characters escaped, but the tabs that lay out the
// engine's lines ("\tSee ..."), which can neither end a line nor move back
// over it.
std::string shown_but_tabs(const std::string &text) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t tab = text.find('\t', at);
    out += platform_shown(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at), false);
    if (tab == std::string::npos) return out;
    out += '\t';
    at = tab + 1;
  }
}

// An engine message as vzhost shows it: the names it holds (a configuration
// folder, a data file's entries) may carry control characters, which are
// escaped; the bell the engine puts after its level (in "Error:\a " or
// "Warning:\a ") or alone before a notice stays, and so do the line ends.
std::string engine_shown(const std::string &text) {
  size_t keep = 0;  // the engine's own lead
  if (!text.empty() && text[0] == '\a') {
    keep = 1;
  } else {
    for (const char *level : {"Info:\a", "Note:\a", "Alert:\a", "Warning:\a", "Error:\a", "Fatal Error:\a"})
      if (text.compare(0, strlen(level), level) == 0) keep = strlen(level);
  }
  size_t end = text.size();
  while (end > keep && text[end - 1] == '\n') end--;
  return text.substr(0, keep) + shown_but_tabs(text.substr(keep, end - keep)) + text.substr(end);
}

void engine_sink(const char *text, void *) {
  if (serious_message(text)) engine_errors++;
  fputs(engine_shown(text).c_str(), stderr);
  fflush(stderr);
}

// Captured engine messages, shown one a line as the sink shows them, and
// counted.
void show_engine_messages(const std::string &messages) {
  for (size_t at = 0; at < messages.size();) {
    size_t end = messages.find('\n', at);
    end = end == std::string::npos ? messages.size() : end + 1;
    fputs(engine_shown(messages.substr(at, end - at)).c_str(), stderr);
    at = end;
  }
  engine_errors += serious_messages_in(messages);
}

// What reaches standard output or standard error from any other part (the
// module's lines on standard output, a message the engine writes to
// standard error itself, before the module has set its handler): its
// control characters escaped, line by line, but the line ends, tabs and the
// bells that lead the engine's messages. It stands in for the stream from
// the start.
class ShownStream {
 public:
  explicit ShownStream(int fd) : fd_(fd) {}

  // Called from the C library's stdio, through which no exception may
  // pass: when memory runs out while a line is escaped (the message that
  // says so, often), what is held and what came are written as they are but
  // for control characters and bytes past ASCII, each a '?', with no memory
  // taken.
  static ssize_t write(void *cookie, const char *data, size_t n) noexcept {
    ShownStream *s = static_cast<ShownStream *>(cookie);
    try {
      bool ok = true;
      for (size_t i = 0; i < n; i++) {
        s->line_ += data[i];
        if (data[i] == '\n') ok = s->flush() && ok;
      }
      ok = s->flush(false) && ok;
      return ok ? (ssize_t)n : -1;
    } catch (const std::bad_alloc &) {
      bool ok = s->write_plainly(s->line_.data(), s->line_.size());
      s->line_.clear();
      s->started_ = false;
      ok = s->write_plainly(data, n) && ok;
      return ok ? (ssize_t)n : -1;
    }
  }

 private:
  // Writes bytes with every control character but line ends and tabs, and
  // every byte past ASCII (a C1 control may hide in one), as a '?', through
  // a buffer on the stack. False when the file takes them not.
  bool write_plainly(const char *data, size_t n) const {
    char buf[256];
    for (size_t at = 0; at < n;) {
      size_t k = 0;
      for (; k < sizeof buf && at + k < n; k++) {
        const unsigned char c = (unsigned char)data[at + k];
        buf[k] = (c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f ? '?' : (char)c;
      }
      for (size_t done = 0; done < k;) {
        const ssize_t w = ::write(fd_, buf + done, k - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += (size_t)w;
      }
      at += k;
    }
    return true;
  }

  // Writes the held line when it is complete, or what it holds so far of
  // an unfinished one (but a last character that may be cut short). False
  // when the stream's file takes it not.
  bool flush(bool complete = true) {
    if (line_.empty()) return true;
    size_t upto = line_.size();
    if (!complete) {
      // A character whose bytes have not all come is held back.
      size_t lead = upto;
      while (lead > 0 && upto - lead < 3 && ((unsigned char)line_[lead - 1] & 0xc0) == 0x80) lead--;
      const unsigned char c = lead > 0 ? (unsigned char)line_[lead - 1] : 0;
      const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
      if (length > 0 && upto - (lead - 1) < length) upto = lead - 1;
      if (upto == 0) return true;
    }
    const std::string part = line_.substr(0, upto);
    const std::string shown = started_ ? shown_but_tabs(part) : engine_shown(part);
    // Later parts of an unfinished line have no lead of their own.
    started_ = !complete;
    line_.erase(0, upto);
    for (size_t at = 0; at < shown.size();) {
      const ssize_t w = ::write(fd_, shown.data() + at, shown.size() - at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += (size_t)w;
    }
    return true;
  }

  int fd_;
  std::string line_;
  bool started_ = false;
};

// The streams in place of stdout and stderr: kept to the end, since they
// are flushed at exit.
ShownStream *shown_streams[2];

// Puts a ShownStream in place of stream, which writes to fd (1 or 2).
void show_escaped(FILE **stream, int fd) {
  ShownStream *shown = shown_streams[fd - 1] = new ShownStream(fd);
  cookie_io_functions_t io{};
  io.write = &ShownStream::write;
  if (FILE *f = fopencookie(shown, "w", io)) {
    setvbuf(f, nullptr, _IOLBF, 1 << 16);
    *stream = f;
  }
}

// The status of a run that rendered nothing (--list, --params,
// --dump-plugs): 1 when the engine reported a warning or error.
int status_after_start(int status = 0) {
  if (engine_errors > 0) {
    fprintf(stderr, "vzhost: the engine reported %d warning%s or error%s (see above)\n", engine_errors.load(),
            engine_errors > 1 ? "s" : "", engine_errors > 1 ? "s" : "");
    return 1;
  }
  return status;
}

// Counts the float samples of an image that are not finite or lie outside
// the engine's fix range [-2^19, 2^19).
size_t out_of_range_samples(const VzImage &image) {
  if (image.bytes != 4) return 0;
  size_t n = image.samples.size() / 4, odd = 0;
  for (size_t i = 0; i < n; i++) {
    float v;
    memcpy(&v, &image.samples[i * 4], 4);
    if (!(v >= -524288.0f && v < 524288.0f)) odd++;
  }
  return odd;
}

void warn_out_of_range(const VzImage &image, const std::string &path) {
  size_t odd = out_of_range_samples(image);
  if (odd)
    fprintf(stderr,
            "vzhost: warning: %s holds %zu sample%s that %s not finite or lie%s outside -524288 .. 524288: NaN "
            "is taken as 0, the others as the nearer end\n",
            platform_shown(path).c_str(), odd, odd > 1 ? "s" : "", odd > 1 ? "are" : "is", odd > 1 ? "" : "s");
}

// ---------------------------------------------------------------------------
// The memory of a render.

// Bytes in MB, rounded up.
uint64_t mb_up(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

// Whether the machine can hold a render's images beside what vzhost holds
// now (the input files' samples): the inputs' copies in host pixels, made
// one after another, each file's samples let go once its copy is made; then
// the frame's buffers and, while they are held, the file of a sequence's
// next frame. False with a message naming what was counted.
bool render_memory_fits(const std::vector<VzImage> &images, const std::vector<bool> &sequence, int frameW,
                        int frameH, const VzRenderSetup &setup, std::string *error) {
  uint64_t copies = 0, files = 0, largestFile = 0, nextFile = 0;
  int bytes = 1;
  for (size_t i = 0; i < images.size(); i++) {
    const uint64_t file = images[i].samples.size();
    copies += vz_host_copy_bytes(images[i]);
    files += file;
    largestFile = std::max(largestFile, file);
    if (sequence[i]) nextFile = std::max(nextFile, file);
    bytes = std::max(bytes, images[i].bytes);
  }
  // The frame takes the inputs' largest sample size, as the nodes answer.
  const uint64_t frame = vz_frame_memory(frameW, frameH, bytes, setup);
  // A copy is never smaller than its file: at most the copies less the
  // files, and then the larger of a file being copied and the frame's part.
  const uint64_t need = copies - files + std::max(largestFile, frame + nextFile);
  return vz_memory_fits(need,
                        "the render (its inputs in host pixels, " + std::to_string(mb_up(copies)) +
                            " MB, and its frame, " + std::to_string(mb_up(frame)) + " MB, as the input files' " +
                            std::to_string(mb_up(files)) + " MB are let go)",
                        error);
}

// ---------------------------------------------------------------------------
// --params: every parameter of the effect shown on the probe node.

// What a value is in pixels, by its screen option and its name: a shift
// ("inside_shift", "hotspot_shift"), a speed (pixels a frame, "shimmer_speed")
// or a size for a length (normalize_scale); a shift or a position for a
// point measured from the frame's centre (screen_center0).
std::string pixels_kind(const std::string &option, const std::string &name) {
  if (name.size() >= 5 && name.compare(name.size() - 5, 5, "speed") == 0) return "a speed in pixels a frame";
  if (name.find("shift") != std::string::npos) return "a shift in pixels";
  return option == "normalize_scale" ? "a size in pixels" : "a position in pixels";
}

// Where the engine's fixed point cuts a value it first turns into its units
// by the frame (VzValueRule::framed): the bound, in the frame's width. Of a
// parameter of two values (hasHeight), the engine takes the second as a
// height, which the normalised modes scale by the pixel aspect; a single
// value is a width alone.
std::string framed_bound(const VzValueRule &rule, bool hasHeight) {
  const std::string refuses = " and refuses a value that passes -524288 .. less than 524288 there";
  const std::string height = hasHeight ? " (a height times the pixel aspect too)" : "";
  switch (rule.screen) {
    case 2:
      return "the engine's fixed point takes it as measured from the frame's centre" + refuses;
    case 5: {
      // 524288 / (2 k) pixels of value for each pixel of the frame's width.
      const double each = kVzFixTop / (2.0 * (double)rule.normalizeScale);
      char k[64], per[64];
      snprintf(k, sizeof k, "%.9g", 2.0 * (double)rule.normalizeScale);
      snprintf(per, sizeof per, "%.6g", each);
      return std::string("the engine's fixed point takes it times ") + k + " / the frame's width" + height +
             refuses + ": a value up to " + per + " times the frame's width";
    }
    default:
      return "the engine's fixed point takes it in half widths of the frame" +
             std::string(rule.screen == 7 ? "" : " from its centre") + height + refuses +
             ": a value within 262144 frame widths";
  }
}

// What --params says of a parameter's options. hasHeight: the parameter
// holds two values, a width and a height (see framed_bound). inFrames: the
// effect reads the value as frames, in its fixed point, to find another
// frame it reads values at (a shutter's duration and shift). elsewhere: the
// effect reads the value at such frames too, where the engine takes it as
// given.
std::string describe_options(const VzParamText *t, bool hasHeight, bool inFrames, bool elsewhere) {
  if (!t) return "";
  std::vector<std::string> parts;
  VzValueRule rule = vz_value_rule(t);
  rule.readAtOtherFrames = elsewhere;
  // An end as the texts write it: whole numbers in full (1000000, not 1e+06).
  auto end = [](double v) {
    return v == std::floor(v) && std::fabs(v) < 1e15 ? std::to_string((long long)v) : vz_shortest_float_text((float)v);
  };
  // Where the engine's fixed point cuts the range, the part it takes, after
  // the range it clamps to (which lines read by "clamped to MIN .. MAX" keep).
  const bool cutLow = rule.cutBelow() || (elsewhere && rule.inFixedPoint()), cutHigh = rule.cutAbove();
  auto fixedRange = [&]() {
    return "the engine's fixed point takes " + (cutLow ? std::string("-524288") : end(rule.min)) + " .. " +
           (cutHigh ? std::string("less than 524288") : end(rule.max)) + " and refuses a value beyond";
  };
  if (rule.clamped())
    parts.push_back(std::string(inFrames ? "frames, " : "") + "clamped to " + end(rule.min) + " .. " + end(rule.max) +
                    (elsewhere ? " at the frame rendered and read as given at the frames between that the effect "
                                 "reads it at"
                               : ""));
  if (rule.clamped() && (cutLow || cutHigh)) parts.push_back(fixedRange());
  const std::vector<std::string> &o = t->options;
  auto next = [&](size_t i) { return i + 1 < o.size() ? o[i + 1] : std::string("?"); };
  for (size_t i = 0; i < o.size(); i++) {
    const std::string &w = o[i];
    if (w == "widget" || w == "name" || w == "doc_group_name" || w == "page" || w == "page_open" || w == "min" ||
        w == "max") {
      i++;
    } else if (w == "slider_range") {
      parts.push_back("slider " + next(i) + " .. " + (i + 2 < o.size() ? o[i + 2] : "?"));
      i += 2;
    } else if (w == "slider_max" || w == "slider_min") {
      parts.push_back(std::string(w == "slider_max" ? "slider up to " : "slider from ") + next(i++));
    } else if (w == "boolean") {
      parts.push_back("on/off: 0 or 1");
    } else if (w == "color") {
      parts.push_back("a colour");
      if (cutLow) parts.push_back(fixedRange());
    } else if (w == "angle") {
      parts.push_back("an angle in degrees");
    } else if (w == "percent") {
      parts.push_back("a percentage");
    } else if (w == "screen" || w == "screen_center" || w == "normalize" || w == "screen_to_norm" ||
               w == "screen_center_to_norm") {
      // The screen mode says what the engine keeps: a point (a position,
      // from the frame's corner or centre, or normalised to its width) or
      // a length normalised to the width (normalize_scale), which the name
      // tells apart as a size, a shift or a speed.
      parts.push_back("a position in pixels");
      if (rule.framed()) parts.push_back(framed_bound(rule, hasHeight));
    } else if (w == "normalize_scale" || w == "screen_center0") {
      parts.push_back(pixels_kind(w, t->name));
      if (rule.framed()) parts.push_back(framed_bound(rule, hasHeight));
      if (w == "normalize_scale") i++;
    } else if (w == "int") {
      parts.push_back("a whole number");
    } else if (w == "only_if_full_frames") {
      parts.push_back("fields of video frames");
    } else if (w == "step") {
      parts.push_back("in steps of " + next(i++));
    }
  }
  return vz_join(parts, "; ");
}

// ---------------------------------------------------------------------------
// Parameters: the node's plugs, the texts that describe them, and the names
// --set and --params give them.

// The parameters of an effect as its definition texts write them: those of
// the first definition of that name; null when the catalogue has none.
const std::vector<VzParamText> *effect_texts(const VzCatalogue &cat, const std::string &effectName) {
  for (size_t d = 0; d < cat.definitions.size() && d < cat.params.size(); d++)
    if (vz_lower(cat.definitions[d].first) == vz_lower(effectName)) return &cat.params[d];
  return nullptr;
}

// The number of values a text's default holds: "[1 2 3]" three, else one.
size_t text_values(const VzParamText &x) {
  if (x.value.empty() || x.value[0] != '[') return 1;
  size_t n = 0;
  bool quoted = false, word = false;
  for (char c : x.value.substr(1, x.value.size() - 2)) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      word = false;
    } else if (!word) {
      word = true;
      n++;
    }
  }
  return n;
}

// Whether some plug of the parameters has the name.
bool has_plug_named(const std::vector<VzParam> &params, const std::string &name) {
  for (const VzParam &p : params)
    for (NRiPlug *pl : p.plugs)
      if (pl->getName() == NRiName(name)) return true;
  return false;
}

// The text that describes the plug pl of parameter p. A run of values: the
// text that writes them together ("blur_rel = [1 1]"), else the text named
// as the plug ("print_lights_red"). A lone plug: the text named as the plug
// ("glow_width_red" for glowWidthRed, although the plug alone is a colour of
// one value named glowWidth), else one named as the parameter when no other
// plug has that name. Null when no text describes it.
const VzParamText *text_of_plug(const std::vector<VzParamText> *texts, const std::vector<VzParam> &params,
                                const VzParam &p, NRiPlug *pl) {
  if (!texts) return nullptr;
  const std::string plug = pl->getName().c_str();
  if (p.plugs.size() > 1)
    for (const VzParamText &x : *texts)
      if (vz_param_title(x.name) == p.name && text_values(x) == p.plugs.size()) return &x;
  for (const VzParamText &x : *texts)
    if (vz_param_title(x.name) == plug && text_values(x) == 1) return &x;
  if (p.plugs.size() == 1 && p.name != plug && !has_plug_named(params, p.name))
    for (const VzParamText &x : *texts)
      if (vz_param_title(x.name) == p.name && text_values(x) == 1) return &x;
  return nullptr;
}

// The items of a popup or radio as a text's options write them, blanks for
// underscores (as the catalogue reads them); empty for any other parameter.
std::vector<std::string> text_items(const VzParamText &t) {
  std::vector<std::string> list;
  bool items = false;
  for (const std::string &w : t.options) {
    if (w == "widget") {
      items = false;
    } else if (items) {
      std::string item = w.size() >= 2 && w.front() == '"' && w.back() == '"' ? w.substr(1, w.size() - 2) : w;
      list.push_back(blanks_for_underscores(item));
    } else if (w == "popup" || w == "radio") {
      items = true;
    }
  }
  return list;
}

// The choices of the plug pl of parameter p, in order: the items of its
// popup or radio, from the effect's own texts where the catalogue has them
// (another effect of the node may give the name other items), else from
// any definition of the node; empty when the value is no choice.
std::vector<std::string> choice_items(const VzCatalogue &cat, const std::vector<VzParamText> *texts,
                                      const std::vector<VzParam> &params, const VzParam &p, NRiPlug *pl) {
  if (const VzParamText *t = text_of_plug(texts, params, p, pl)) return text_items(*t);
  auto items = cat.items.find(p.name);
  return items == cat.items.end() ? std::vector<std::string>() : items->second;
}

// The place of a choice that value names: an item's name (blanks or
// underscores, any case) or its number, a whole number from 0 to the last
// item's; -1 for anything else.
int choice_index(const std::vector<std::string> &items, const std::string &value) {
  const int at = number_place(value, items.size());
  return at != kNotANumber ? at : find_name(items, blanks_for_underscores(value));
}

// What --set NAME reaches: a plug of exactly that name first ("grain_amp"
// is the plug grainAmp, not the run grainAmpRed, grainAmpGreen,
// grainAmpBlue that shares its stem), else the parameter of that name when
// just one has it. named counts the parameters of that name when several
// have it and none is reached.
struct SetTarget {
  const VzParam *param = nullptr;
  std::vector<NRiPlug *> plugs;
  std::vector<const VzParam *> named;
};

SetTarget find_target(const std::vector<VzParam> &params, const std::string &name) {
  SetTarget t;
  const std::string title = vz_param_title(name);
  for (const VzParam &p : params)
    for (NRiPlug *pl : p.plugs)
      if (!t.param && (pl->getName() == NRiName(name) || pl->getName() == NRiName(title))) {
        t.param = &p;
        t.plugs = {pl};
      }
  if (t.param) return t;
  for (const VzParam &p : params)
    if (p.name == name || p.name == title) t.named.push_back(&p);
  if (t.named.size() == 1) {
    t.param = t.named[0];
    t.plugs = t.param->plugs;
  }
  return t;
}

// A plug's default as --params shows it: a text in quotes, a number in its
// shortest form, an expression as written.
std::string default_text(NRiPlug *pl) {
  std::string v = pl->getExpression().c_str();
  if (pl->getType() == NRiId::String) return "\"" + v + "\"";
  if (pl->getType() == NRiId::Float && vz_is_decimal(v))
    return vz_shortest_float_text(strtof(v.c_str(), nullptr));
  return v;
}

// A parameter by the name --params shows it by: as its text writes it
// where one text writes it, else its plug's name (or, for several plugs,
// their stem).
std::string shown_param_name(const std::vector<VzParamText> *texts, const std::vector<VzParam> &params,
                             const VzParam &p) {
  const VzParamText *t = text_of_plug(texts, params, p, p.plugs[0]);
  std::string shown = p.plugs.size() == 1 ? std::string(p.plugs[0]->getName().c_str()) : p.name;
  if (t && (p.plugs.size() == 1 || vz_param_title(t->name) == p.name)) {
    shown = t->name;
  } else if (texts && p.plugs.size() > 1) {
    // Values the texts write as parameters of their own (print_lights_red,
    // _green, _blue): each by its own name, and together by the plugs'
    // stem where --set takes that name for them (not where the stem is
    // another parameter's name, or several runs share it).
    std::vector<std::string> own;
    for (NRiPlug *pl : p.plugs)
      if (const VzParamText *x = text_of_plug(texts, params, p, pl)) own.push_back(x->name);
    if (own.size() == p.plugs.size()) {
      SetTarget together = find_target(params, p.name);
      shown = vz_join(own, ", ");
      if (together.param == &p && together.plugs.size() == p.plugs.size()) shown += " or together " + p.name;
    }
  }
  return shown;
}

// The names a form reads.
void form_names(const VzForm &f, std::set<std::string> *names) {
  if (!f.call) names->insert(f.word);
  for (const VzForm &a : f.args) form_names(a, names);
}

// The reads of other frames of an effect: those of every definition of it
// (one for each set of inputs).
std::vector<VzOtherFrameRead> effect_frame_reads(const VzCatalogue &cat, const std::string &effectName) {
  std::vector<VzOtherFrameRead> reads;
  for (size_t d = 0; d < cat.definitions.size() && d < cat.texts.size(); d++)
    if (vz_lower(cat.definitions[d].first) == vz_lower(effectName))
      for (const VzOtherFrameRead &read : vz_other_frame_reads(cat.texts[d])) reads.push_back(read);
  return reads;
}

// The values an effect reads as frames: those its relative frames read
// (shutter_duration in "(get_curve_val rotate (- shutter_shift (* .5
// shutter_duration)))").
std::set<std::string> values_read_as_frames(const VzCatalogue &cat, const std::string &effectName) {
  std::set<std::string> names;
  for (const VzOtherFrameRead &read : effect_frame_reads(cat, effectName)) form_names(read.rel, &names);
  return names;
}

void print_params(void *module, const std::string &node, const std::string &effectName, NRiNode *probe,
                  const VzCatalogue &cat) {
  const std::vector<VzParamText> *texts = effect_texts(cat, effectName);
  const std::set<std::string> inFrames = values_read_as_frames(cat, effectName);
  std::set<std::string> readElsewhere;
  for (const VzOtherFrameRead &read : effect_frame_reads(cat, effectName)) readElsewhere.insert(read.param);
  std::vector<VzParam> params = vz_node_params(probe);
  printf("%s %s: %zu parameter%s (--set NAME=VALUE, NAME as written here or as its plug)\n", node.c_str(),
         effectName.empty() ? "" : effectName.c_str(), params.size(), params.size() == 1 ? "" : "s");
  for (const VzParam &p : params) {
    std::vector<std::string> plugs, defaults;
    for (NRiPlug *pl : p.plugs) {
      plugs.push_back(pl->getName().c_str());
      defaults.push_back(default_text(pl));
    }
    const VzParamText *t = text_of_plug(texts, params, p, p.plugs[0]);
    const std::string shown = shown_param_name(texts, params, p);
    std::string line = "  " + shown + " (plug" + (plugs.size() > 1 ? "s " : " ") + vz_join(plugs, ", ") +
                       "): default " + vz_join(defaults, ", ");
    std::string what = describe_options(t, p.plugs.size() > 1, t && inFrames.count(t->name) > 0,
                                        t && readElsewhere.count(t->name) > 0);
    auto fp = cat.filePopups.find(p.name);
    std::vector<std::string> items = choice_items(cat, texts, params, p, p.plugs[0]);
    // A value the node keeps as an integer (a button) takes whole numbers,
    // whatever its texts say.
    const VzValueRule rule = vz_value_rule(t);
    if (p.plugs[0]->getType() == NRiId::Int && !rule.onOff && !rule.whole && items.empty())
      what += what.empty() ? "a whole number" : "; a whole number";
    if (fp != cat.filePopups.end()) {
      const char *file = "";
      for (const VzFilePopup &f : vz_file_popups())
        if (f.kind == fp->second) file = f.file;
      std::vector<std::string> list = file_popup_items(module, fp->second);
      what = std::string("an entry of ") + file + ": " + (list.empty() ? "none" : list_file_items(list));
    } else if (!items.empty()) {
      std::string l;
      for (size_t i = 0; i < items.size(); i++) l += (i ? ", " : "") + std::to_string(i) + " " + items[i];
      what = (what.empty() ? "" : what + "; ") + "one of " + l;
    }
    if (!what.empty()) line += "; " + what;
    printf("%s\n", platform_shown(line, false).c_str());
  }
  if (probe->getPlug("clipMode"))
    printf("  clipMode (plug clipMode): default %s; 0, 1 or 2\n", probe->getPlug("clipMode")->getExpression().c_str());
}

// What the value check reads (see plan_checks), with the plugs by their
// names: the values given (in the order of Run::checks), the plugs of each
// read of another frame (in the order of reads.otherFrames) and the plug of
// each value a relative frame reads.
struct ValuePlan {
  VzValueReads reads;
  std::vector<std::string> checks;
  std::vector<std::vector<std::string>> otherFrames;
  std::map<std::string, std::string> relParams;
  // The effect's pixel aspect, which the engine scales heights by: its
  // plug (none when the effect has none) and its rule.
  std::string aspectPlug;
  VzValueRule aspectRule;
};

// A run, built up phase by phase: what each phase found, for the next.
struct Run {
  VzOptions o;
  VzFrameRange frames;
  std::vector<VzImage> images;  // the input files, in the order given
  void *module = nullptr;
  VzEntry entry = nullptr;
  VzCatalogue cat;
  NRiNode *probe = nullptr;  // a node of the type, to look at its plugs
  std::vector<NRiIPlug *> ins;
  std::vector<std::string> inNames;
  std::vector<int> inFile;  // per input of the node: index into o.inputs, -1 for none
  NRiPlug *sel = nullptr;   // the effect selector
  bool multi = false;       // the selector shows several effects
  std::string effectArg, effectName;
  std::vector<std::string> values;  // every parameter's value, in the node's order
  std::string clipArg;
  std::vector<VzValueCheck> checks;  // the values given as expressions
  // The names --set takes that expressions do not know, in lower case, with
  // the names they take there ("hue_shift" -> "hueShift").
  std::map<std::string, std::string> plugNames;
  NRiIPlug *out = nullptr;         // the node's output, once built
  ValuePlan plan;                  // what the value check reads
};

// What a phase answers when the run goes on to the next.
constexpr int kGoOn = -1;

// An option vzhost cannot take: status 2, with the usage.
int option_error(const std::string &message) {
  fprintf(stderr, "vzhost: %s\n%s", platform_shown(message, false).c_str(), vz_usage());
  return 2;
}

// The host stand-in's worker count from VAZADARA_THREADS: a whole number in
// digits, taken as the nearer end of 1 to 32 beyond them; anything else it
// would pass over for the number of cores, so it is refused here.
bool check_thread_setting(std::string *error) {
  const char *e = getenv("VAZADARA_THREADS");
  if (!e || !*e) return true;
  const char *d = e + (*e == '+' || *e == '-');
  if (*d && strspn(d, "0123456789") == strlen(d)) return true;
  *error = "VAZADARA_THREADS takes a whole number of threads (1 to 32), not " + vz_quoted(e);
  return false;
}

// The command line and the settings of the environment; then the host's
// state before the module looks at it.
int take_options(Run &r, int argc, char **argv) {
  VzOptions &o = r.o;
  std::string err;
  if (!vz_parse_args(argc, argv, &o, &err)) return option_error(err);
  if (o.help) {
    fputs(vz_help(), stdout);
    return 0;
  }
  r.frames = o.frames();
  uint64_t limit;
  if (!vz_memory_setting(&limit, &err) || !check_thread_setting(&err)) return fail(err, 2);
  if (!getenv("DODADIVA_DOROD_ADO") && *VZHOST_CONFIG_DIR) setenv("DODADIVA_DOROD_ADO", VZHOST_CONFIG_DIR, 1);
  // Before the render nothing is left to finish: an interrupt ends the run.
  static const std::string before =
      o.out.empty() ? "vzhost: interrupted\n"
                    : "vzhost: interrupted before frame " + std::to_string(r.frames.first) +
                          (r.frames.count() > 1 ? "; " + r.frames.text() + " were not rendered" : std::string()) +
                          "\n";
  end_at_interrupt(before.c_str());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_interrupt);

  if (o.threads > 0) nri_set_thread_count(o.threads);
  NRiGlobals::ref("sys.runLevel", NRiId::Int, 1)->set(o.runLevel);
  NRiScript *script = NRiGlobals::getScript();
  if (o.width > 0) {
    script->defaultWidthPlug()->set(o.width);
    script->defaultHeightPlug()->set(o.height);
  }
  script->startFramePlug()->set((float)r.frames.first);
  script->endFramePlug()->set((float)r.frames.last);
  NRiGlobals::setTime((float)r.frames.first);
  return kGoOn;
}

// The output's name, and every frame's file can be made, before anything
// renders: the first frame's in each folder (one, unless the frame number
// is in a folder's name).
int check_outputs(const Run &r) {
  const VzOptions &o = r.o;
  if (o.out.empty()) return kGoOn;
  std::string path, err;
  if (vz_image_type_for(o.out).empty() && !vz_is_tiff_name(o.out))  // TIFF hook
    return option_error("--out " + platform_shown(o.out) +
                        ": the name must end in .pam, .pgm, .ppm, .pfm, .tif or .tiff");
  if (!vz_frame_path(o.out, r.frames.first, &path, &err)) return option_error(err);
  const bool oneFolder = vz_folder_of(o.out).find('%') == std::string::npos;
  std::set<std::string> folders;
  for (int f : oneFolder ? VzFrameRange{r.frames.first, r.frames.first} : r.frames) {
    if (!vz_frame_path(o.out, f, &path, &err)) return fail(err);
    if (folders.insert(vz_folder_of(path)).second && !vz_check_output_folder(path, &err))
      return fail("--out " + err);
  }
  return kGoOn;
}

// "W x H, C channel(s) of B bits" of an image.
std::string image_shape(const VzImage &image) {
  return std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
         std::to_string(image.channels) + " channel(s) of " + std::to_string(image.bytes * 8) + " bits";
}

// The input files, read first, so that a bad file is reported before
// anything loads. A name with a frame number is a sequence: every frame
// rendered must have its file, readable and of the first's size and
// channels, so that no frame fails halfway through; the first is kept.
int read_inputs(Run &r) {
  const VzOptions &o = r.o;
  std::string err;
  r.images.resize(o.inputs.size());
  for (size_t i = 0; i < o.inputs.size(); i++) {
    const std::string &name = o.inputs[i].second;
    if (!vz_is_sequence(name)) {
      if (!vz_read_image(name, &r.images[i], &err)) return fail(err);
      warn_out_of_range(r.images[i], name);
      continue;
    }
    const std::string label = "--input " + platform_shown(o.inputs[i].first);
    std::string path;
    for (int f : r.frames) {
      if (!vz_frame_path(name, f, &path, &err, label)) return fail(err);
      if (access(path.c_str(), R_OK) != 0)
        return fail(label + ": frame " + std::to_string(f) + " has no file " + platform_shown(path) + " (" +
                    strerror(errno) + ")");
    }
    const VzImage &first = r.images[i];
    for (int f : r.frames) {
      VzImage read;
      vz_frame_path(name, f, &path, &err, label);
      VzImage &image = f == r.frames.first ? r.images[i] : read;
      if (!vz_read_image(path, &image, &err)) return fail(label + ": frame " + std::to_string(f) + ": " + err);
      warn_out_of_range(image, path);
      if (f != r.frames.first && (image.width != first.width || image.height != first.height ||
                                  image.channels != first.channels || image.bytes != first.bytes))
        return fail(label + ": frame " + std::to_string(f) + " (" + platform_shown(path) + ") is " +
                    image_shape(image) + ", unlike frame " + std::to_string(r.frames.first) + " (" +
                    image_shape(first) + ")");
    }
  }
  return kGoOn;
}

// The module and a node of the type asked for, with the node's inputs
// matched to the files given. --list ends here.
int load_node(Run &r) {
  const VzOptions &o = r.o;
  std::string err;
  // A render needs the configuration folder, which the module reads as it
  // loads: checked first.
  if (!o.out.empty() && !check_config_folder(nullptr, &err)) return fail(err);

  std::string pluginPath = o.plugin.empty() ? default_plugin() : o.plugin;
  // From here on the engine's messages are counted (see engine_sink).
  NRiSys::setErrorSink(engine_sink, nullptr);
  r.module = vz_open_module(pluginPath, &err);
  if (!r.module) return fail(err);
  if (o.list) return status_after_start(list_node_types(r.module));

  r.entry = vz_find_entry(r.module, o.node);
  if (!r.entry) return fail("the plug-in has no node type " + vz_quoted(o.node) + " (vzhost --list shows them)");
  vz_read_catalogue(r.module, o.node, &r.cat);
  // A render, or a popup filled from the configuration folder, needs the
  // folder: checked before the node reads it.
  if (!o.out.empty() || !r.cat.filePopups.empty()) {
    if (!check_config_folder(&r.cat, &err)) return fail(err);
    if (!check_data_files(r.module, r.cat, &err)) return fail(err);
  }
  std::string probeMessages;
  {
    NRiErrorCapture capture;
    r.probe = vz_probe_node(r.entry, o.node, &err);
    probeMessages = capture.getText();
  }
  if (!r.probe) {
    while (!probeMessages.empty() && probeMessages.back() == '\n') probeMessages.pop_back();
    return fail(o.node + " is not available yet: its entry function made no node" +
                (probeMessages.empty() ? std::string() : " (" + probeMessages + ")"));
  }
  show_engine_messages(probeMessages);

  // Inputs by name.
  r.ins = vz_node_inputs(r.probe);
  for (NRiIPlug *p : r.ins) r.inNames.push_back(p->getName().c_str());
  r.inFile.assign(r.ins.size(), -1);
  for (size_t i = 0; i < o.inputs.size(); i++) {
    const std::string &n = o.inputs[i].first;
    int at = find_name(r.inNames, n);
    if (at < 0) at = find_name(r.inNames, "Q_" + n);
    if (at < 0)
      return fail(o.node + " has no input " + vz_quoted(n) + "; its inputs are " +
                  (r.inNames.empty() ? std::string("none") : vz_join(r.inNames, ", ")));
    if (r.inFile[(size_t)at] >= 0) return fail("input " + r.inNames[(size_t)at] + " is given twice");
    r.inFile[(size_t)at] = (int)i;
  }
  return kGoOn;
}

// The effect: by name as --list shows it, or by its place there. --params
// ends here; a render goes on when the effect has every input it cannot do
// without.
int choose_effect(Run &r) {
  const VzOptions &o = r.o;
  const VzCatalogue &cat = r.cat;
  NRiPlug *sel = r.sel = vz_node_selector(r.probe);
  r.multi = sel && !sel->hasFlag(NRiPlug::kHidden);
  std::string &effectArg = r.effectArg;
  // An empty name names no effect (it is not the node's first), whatever
  // the node.
  const std::string numbers = " (or their numbers, 0 to " + std::to_string((int)cat.effects.size() - 1) + ")";
  if (o.effectGiven && o.effect.empty())
    return option_error("--effect '' names no effect" +
                        (cat.known && !cat.effects.empty()
                             ? "; the effects of " + o.node + " are " + vz_join(cat.effects, ", ") + numbers
                             : std::string(" (an effect's number is a whole number from 0)")));
  if (!o.effect.empty()) {
    // A name as --list shows it, or its place there: a whole number from 0.
    std::string want = blanks_for_underscores(o.effect);
    if (!sel) return fail(o.node + " has no effect selector");
    const int count = cat.known ? (int)cat.effects.size() : INT_MAX;
    int idx = number_place(want, (size_t)count);
    if (idx == kNotANumber && cat.known) idx = find_name(cat.effects, want);
    if (idx == kNotANumber && sel->getType() == NRiId::Int)
      return fail(o.node + " selects its effect by number: give --effect N (a whole number from 0), not " +
                  vz_quoted(o.effect));
    if (idx == kNoPlace || (idx < 0 && cat.known))
      return fail(o.node + " has no effect " + vz_quoted(o.effect) +
                  (cat.known ? "; its effects are " + vz_join(cat.effects, ", ") + numbers
                             : std::string(" (an effect's number is a whole number from 0)")));
    if (sel->getType() == NRiId::Int)
      effectArg = std::to_string(idx);
    else
      effectArg = cat.known ? cat.effects[(size_t)idx] : want;
    if (!r.multi) {
      std::string only = sel->asString().c_str();
      if (effectArg != only && vz_lower(effectArg) != vz_lower(only))
        return fail(o.node + " has only the effect " + vz_quoted(only));
      effectArg.clear();
    }
  }
  if (r.multi) {
    if (effectArg.empty()) effectArg = sel->getExpression().c_str();
    sel->set(effectArg.c_str());  // shows the effect's parameters on the probe
    std::string now = sel->asString().c_str();
    if (sel->getType() == NRiId::String && now.rfind(": ", 0) == 0)
      return fail(o.node + " has no effect " + vz_quoted(o.effect));
  }

  if (r.multi && sel->getType() == NRiId::Int) {
    long idx;
    if (vz_read_whole(effectArg, 0, (long)cat.effects.size() - 1, &idx)) r.effectName = cat.effects[(size_t)idx];
  } else if (r.multi) {
    r.effectName = effectArg;
  } else if (!cat.effects.empty()) {
    r.effectName = cat.effects[0];
  }
  if (o.params) {
    // Without --effect, every effect of the node in turn.
    if (o.effect.empty() && r.multi && cat.known && cat.effects.size() > 1) {
      for (size_t e = 0; e < cat.effects.size(); e++) {
        sel->set(sel->getType() == NRiId::Int ? std::to_string(e).c_str() : cat.effects[e].c_str());
        if (e) printf("\n");
        print_params(r.module, o.node, cat.effects[e], r.probe, cat);
      }
    } else {
      print_params(r.module, o.node, r.effectName, r.probe, cat);
    }
    delete r.probe;
    r.probe = nullptr;
    return status_after_start();
  }

  // Inputs the effect cannot do without. A node rendered on its own (no
  // input file, a --size) takes the default frame for every input instead.
  if (cat.known && !(o.inputs.empty() && o.width > 0)) {
    std::vector<std::string> missing;
    for (const std::string &n : vz_required_inputs(cat, r.effectName, r.inNames)) {
      int at = find_name(r.inNames, n);
      if (at >= 0 && r.inFile[(size_t)at] < 0) missing.push_back(n);
    }
    if (!missing.empty()) {
      std::string gives;
      for (const std::string &n : missing) gives += " --input " + n + "=FILE";
      return fail(o.node + " " + r.effectName + " needs the input" + (missing.size() > 1 ? "s " : " ") +
                  vz_join(missing, ", ") + ": give" + gives);
    }
  }
  return kGoOn;
}

// The value a number plug pl of parameter `name` is given, v, as the node
// takes it, in *v; checked as far as one frame tells (a value given as an
// expression is checked at every frame later, and noted in r.checks, with
// label for the name a cycle shows it by, and channel for its element of
// the parameter). A number that the engine turns into its units by the
// render's frame, or reads as frames to find the frames between (inFrames),
// is noted too, to be checked on the node rendered. False with the message.
bool take_number(Run &r, NRiPlug *pl, const std::string &name, const std::string &label, const std::string &given,
                 const VzValueRule &rule, const std::vector<std::string> &items, int channel, bool inFrames,
                 std::string *v, std::string *error) {
  const std::string bad = vz_bad_value(given, name) + ": ";
  auto refuse = [&](const std::string &why) {
    *error = bad + why;
    return false;
  };
  if (!items.empty()) {
    // A choice kept as a number (filter=2 is Gauss): an item's name or its
    // number, nothing else; the value that reaches the node is the item's
    // number.
    int idx = choice_index(items, *v);
    if (idx < 0) {
      *error =
          "parameter " + platform_shown(name) + " takes one of " + vz_join(items, ", ") + ", not " + vz_quoted(given);
      return false;
    }
    *v = std::to_string(idx);
  }
  // Numbers are written in decimal, in expressions too (the host's reader
  // would take 0x10 as 16).
  const std::string misspelt = vz_misspelt_number(*v);
  if (!misspelt.empty())
    return refuse(vz_quoted(misspelt) + " is no decimal number (numbers are written as 12, -0.5 or 1e-3)");
  // A switch is 0 or 1 and a whole-number parameter whole, written as such
  // (2, 2.0 and 2e0 alike). Any value the node keeps as an integer (a
  // button too) is whole: the plug would cut 0.5 to 0.
  double number = 0.0;
  const bool plain = vz_is_decimal(*v);
  const bool whole = rule.whole || pl->getType() == NRiId::Int;
  if (plain && !vz_read_number(*v, &number)) return refuse("not a finite number");
  if (plain && rule.onOff && number != 0.0 && number != 1.0) return refuse("an on/off switch takes 0 or 1");
  if (plain && whole && number != std::floor(number)) return refuse("it takes a whole number");
  if (plain && (rule.onOff || whole) && std::fabs(number) < 1e15) *v = std::to_string((long long)number);
  std::string why;
  if (!nri_expr_check(v->c_str(), &why)) return refuse(why);
  NRiErrorCapture quiet;
  pl->set(v->c_str());
  // A value that means nothing to the effect (1e39 is beyond a float) is
  // refused rather than rendered. An expression is read where the render
  // reads it, on the node rendered (check_values): what it gives, and
  // whether it has a value at all, may depend on the image's size, which
  // the probe has not.
  if (plain && !std::isfinite(pl->asDouble())) return refuse("not a finite number");
  // Nor one that the engine's fixed point would read as another (600000 as
  // -524288). A value the node keeps as an integer but the texts call no
  // whole number (a button) is not read as a number.
  const bool fixedPoint = rule.inFixedPoint() && (pl->getType() != NRiId::Int || rule.whole);
  if (plain && fixedPoint) {
    const std::string beyond = vz_fixed_point_fault(rule, pl->asDouble());
    if (!beyond.empty()) return refuse(beyond);
  }
  // The value set last is the one rendered.
  std::erase_if(r.checks, [&](const VzValueCheck &c) { return c.plug == pl; });
  if (!plain || (fixedPoint && inFrames) || rule.framed())
    r.checks.push_back({pl, given, name, rule.onOff, rule.onOff || whole, label, pl->getName().c_str(), fixedPoint,
                        rule, channel, plain});
  return true;
}

// The element of its parameter that plug pl holds (1: a position's y).
int plug_channel(const VzParam &param, const NRiPlug *pl) {
  const auto at = std::find(param.plugs.begin(), param.plugs.end(), pl);
  return at == param.plugs.end() ? 0 : (int)(at - param.plugs.begin());
}

// The values given with --set, each checked as its parameter takes it, in
// r.values (every parameter's value, in the node's order, defaults first).
int set_values(Run &r) {
  const VzOptions &o = r.o;
  const VzCatalogue &cat = r.cat;
  std::string err;
  std::vector<VzParam> params = vz_node_params(r.probe);
  std::vector<NRiPlug *> flat;
  for (const VzParam &p : params)
    for (NRiPlug *pl : p.plugs) {
      flat.push_back(pl);
      r.values.push_back(pl->getExpression().c_str());
    }
  const std::vector<VzParamText> *setTexts = effect_texts(cat, r.effectName);
  // What expressions call the values that --set names otherwise, by those
  // names in lower case: the names the texts give them, their plugs' names
  // in another case, and a run's names for its plugs together (the text's
  // "scale_colors", the stem "weight" of weightRed, weightGreen,
  // weightBlue). Plugs' names with underscores (scale_colors_red) are
  // looked up as the plugs' names they make.
  for (const VzParam &p : params) {
    std::vector<std::string> plugs;
    for (NRiPlug *pl : p.plugs) {
      plugs.push_back(pl->getName().c_str());
      if (const VzParamText *x = text_of_plug(setTexts, params, p, pl))
        r.plugNames.emplace(vz_lower(x->name), plugs.back());
      r.plugNames.emplace(vz_lower(plugs.back()), plugs.back());
    }
    if (p.plugs.size() < 2) continue;
    const std::string together = vz_join(plugs, ", ");
    const VzParamText *t = text_of_plug(setTexts, params, p, p.plugs[0]);
    if (t && vz_param_title(t->name) == p.name) r.plugNames[vz_lower(t->name)] = together;
    if (find_target(params, p.name).param == &p) r.plugNames.emplace(vz_lower(p.name), together);
  }
  const std::vector<VzOtherFrameRead> frameReads = effect_frame_reads(cat, r.effectName);
  const std::set<std::string> inFrames = values_read_as_frames(cat, r.effectName);
  for (const auto &s : o.sets) {
    const std::string &name = s.first;
    const std::string shownName = platform_shown(name);
    if (name == "clipMode") {
      long mode;
      if (!r.probe->getPlug("clipMode")) return fail(o.node + " has no clipMode for its effect");
      if (!vz_read_whole(s.second, 0, 2, &mode)) return fail("clipMode takes 0, 1 or 2, not " + vz_quoted(s.second));
      r.clipArg = std::to_string(mode);
      continue;
    }
    SetTarget target = find_target(params, name);
    const VzParam *param = target.param;
    std::vector<NRiPlug *> &targets = target.plugs;
    if (!param && target.named.size() > 1) {
      // Several runs of values share the stem (sizeX, sizeY and sizeRed,
      // sizeGreen, sizeBlue): each value by its own name.
      std::vector<std::string> runs;
      for (const VzParam *p : target.named) {
        std::vector<std::string> pn;
        for (NRiPlug *pl : p->plugs) pn.push_back(pl->getName().c_str());
        runs.push_back(vz_join(pn, ", "));
      }
      return fail(o.node + ": parameter " + shownName + " is ambiguous (" + vz_join(runs, " or ") +
                  "): set each value by its own name (--params)");
    }
    if (!param) {
      std::vector<std::string> names;
      for (const VzParam &p : params) names.push_back(shown_param_name(setTexts, params, p));
      return fail(o.node + " has no parameter " + vz_quoted(name) +
                  (names.empty() ? "" : "; its parameters are " + vz_join(names, ", ")));
    }
    std::vector<std::string> given = split_values(s.second);
    if (given.size() != targets.size()) {
      std::vector<std::string> pn;
      for (NRiPlug *pl : targets) pn.push_back(pl->getName().c_str());
      return fail("parameter " + shownName + " takes " + std::to_string(targets.size()) + " value" +
                  (targets.size() > 1 ? "s (" + vz_join(pn, ", ") + ")" : std::string()) + ", not " +
                  std::to_string(given.size()) + " (" + vz_quoted(s.second) + ")");
    }
    auto filePopup = cat.filePopups.find(param->name);
    for (size_t k = 0; k < targets.size(); k++) {
      NRiPlug *pl = targets[k];
      std::string v = given[k];
      const std::vector<std::string> items = choice_items(cat, setTexts, params, *param, pl);
      const VzParamText *text = text_of_plug(setTexts, params, *param, pl);
      VzValueRule rule = vz_value_rule(text);
      for (const VzOtherFrameRead &read : frameReads) rule.readAtOtherFrames |= text && read.param == text->name;
      if (pl->getType() == NRiId::String && filePopup != cat.filePopups.end()) {
        // An entry of a data file: as the file names it, as the popup shows
        // it, or its number.
        std::vector<std::string> list = file_popup_items(r.module, filePopup->second);
        int idx = find_file_item(list, v);
        if (idx < 0) {
          const char *file = "";
          for (const VzFilePopup &f : vz_file_popups())
            if (f.kind == filePopup->second) file = f.file;
          return fail("parameter " + shownName + " takes an entry of " + file + " by its name or number: " +
                      (list.empty() ? std::string("it has none") : list_file_items(list)) + "; not " +
                      vz_quoted(given[k]));
        }
        v = list[(size_t)idx];
      } else if (pl->getType() == NRiId::String) {
        // A popup: an item name, or its index when the items are known.
        v = blanks_for_underscores(v);
        if (!items.empty()) {
          int idx = choice_index(items, v);
          if (idx < 0)
            return fail("parameter " + shownName + " takes one of " + vz_join(items, ", ") + ", not " +
                        vz_quoted(given[k]));
          v = items[(size_t)idx];
        } else if (vz_is_decimal(v)) {
          return fail("parameter " + shownName + " takes an item name, not a number (" + vz_quoted(given[k]) + ")");
        }
      } else if (!take_number(r, pl, name, targets.size() > 1 ? std::string(pl->getName().c_str()) : name, given[k],
                              rule, items, plug_channel(*param, pl), text && inFrames.count(text->name) > 0, &v,
                              &err)) {
        return fail(err);
      }
      for (size_t j = 0; j < flat.size(); j++)
        if (flat[j] == pl) r.values[j] = v;
    }
  }
  return kGoOn;
}

// What the check of the values given as expressions reads, worked out on
// the probe: every frame, both fields when it renders fields, and the other
// frames the effect reads values at. The plugs are kept by their names, for
// the check runs on the node rendered (see check_values).
int plan_checks(Run &r) {
  ValuePlan &plan = r.plan;
  plan.reads.frames = r.frames;
  plan.reads.fields = r.o.fields != 0;
  plan.reads.plugNames = r.plugNames;
  for (const VzValueCheck &c : r.checks) plan.checks.push_back(c.plugName);
  if (r.checks.empty() || !r.probe) return kGoOn;
  const std::vector<VzParam> params = vz_node_params(r.probe);
  const std::vector<VzParamText> *texts = effect_texts(r.cat, r.effectName);
  for (const VzOtherFrameRead &read : effect_frame_reads(r.cat, r.effectName)) {
    const SetTarget target = find_target(params, read.param);
    if (!target.param) continue;
    plan.reads.otherFrames.push_back({{}, read.rel});
    plan.otherFrames.emplace_back();
    for (NRiPlug *p : target.plugs) plan.otherFrames.back().push_back(p->getName().c_str());
  }
  // The pixel aspect the engine reads from the effect's own value.
  if (texts)
    for (const VzParamText &x : *texts) {
      const SetTarget target = find_target(params, x.name);
      if ((x.name == "pixel_aspect" || x.name == "pixel_aspect2") && target.param && target.plugs.size() == 1 &&
          plan.aspectPlug.empty()) {
        plan.aspectPlug = target.plugs[0]->getName().c_str();
        plan.aspectRule = vz_value_rule(&x);
      }
    }
  // The values the relative frames read: the numbers of one plug.
  if (!plan.reads.otherFrames.empty() && texts)
    for (const VzParamText &x : *texts) {
      const SetTarget target = find_target(params, x.name);
      if (target.param && target.plugs.size() == 1 && text_values(x) == 1) {
        plan.reads.relParams[x.name] = VzRelParam{nullptr, vz_value_rule(&x)};
        plan.relParams[x.name] = target.plugs[0]->getName().c_str();
      }
    }
  return kGoOn;
}

// The check of the values given as expressions wherever the render reads
// them, on the node rendered, once it is built and before anything
// renders: there every name an expression reads (the image's size as the
// inputs or --size make it, the other values, the fields) has the value
// the render gives it.
int check_values(Run &r) {
  if (r.checks.empty()) return kGoOn;
  NRiNode *node = r.out ? r.out->getOwner() : nullptr;
  if (!node) return kGoOn;
  ValuePlan &plan = r.plan;
  auto plug = [&](const std::string &name) { return node->getPlug(NRiName(name)); };
  std::vector<VzValueCheck> checks;
  for (size_t i = 0; i < r.checks.size(); i++)
    if (NRiPlug *p = plug(plan.checks[i])) {
      checks.push_back(r.checks[i]);
      checks.back().plug = p;
    }
  for (size_t i = 0; i < plan.reads.otherFrames.size(); i++)
    for (const std::string &name : plan.otherFrames[i])
      if (NRiPlug *p = plug(name)) plan.reads.otherFrames[i].plugs.push_back(p);
  for (auto &rel : plan.reads.relParams) rel.second.plug = plug(plan.relParams[rel.first]);
  r.checks = checks;
  // Each frame is asked of the node as the render asks it, so that the
  // values read there read the frame the render gives the node (with
  // inputs of two sizes, the size its clip mode makes), and what the
  // engine turns into its units by the frame is turned on that frame.
  NRiPlug *aspect = plan.aspectPlug.empty() ? nullptr : plug(plan.aspectPlug);
  const VzValueRule aspectRule = plan.aspectRule;
  plan.reads.lookAtFrame = [out = r.out, aspect, aspectRule](int frame) {
    VzFrameAnswers answers;
    vz_look_at_frame(out, frame, &answers);
    VzFrameGeometry g;
    g.width = (float)answers.width;
    g.height = (float)answers.height;
    if (aspect) {
      // As the engine holds it to its range; an on/off one counts one more.
      float a = aspect->asFloat();
      if (aspectRule.onOff) a += 1.0f;
      else if (aspectRule.clamped() && !std::isnan(a)) a = std::clamp(a, (float)aspectRule.min, (float)aspectRule.max);
      if (a > 0.0f && std::isfinite(a)) g.aspect = a;
    }
    return g;
  };
  // An interrupt ends the check at once, saying so.
  static const std::string checking =
      "vzhost: interrupted while checking the values given as expressions, before frame " +
      std::to_string(r.frames.first) +
      (r.frames.count() > 1 ? "; " + r.frames.text() + " were not rendered" : std::string()) + "\n";
  end_at_interrupt(checking.c_str());
  std::string err, messages;
  const bool ok = vz_check_values(r.checks, plan.reads, &err, &messages);
  show_engine_messages(messages);
  if (!ok) return fail(err, NRiSys::getInterrupt() ? kInterrupted : 1);
  return kGoOn;
}

// The graph: a reading node per input file, then the node itself. An input
// that does not cover the frame (the largest width and height of the inputs)
// shows what lies under it outside its own pixels: one without alpha is
// made opaque over its pixels only.
int build_graph(Run &r, const VzRenderSetup &setup) {
  const VzOptions &o = r.o;
  std::string err;
  int frameW = 0, frameH = 0;
  for (const VzImage &im : r.images) {
    frameW = std::max(frameW, im.width);
    frameH = std::max(frameH, im.height);
  }
  if (!o.out.empty() && !r.images.empty()) {
    std::vector<bool> sequence;
    for (const auto &given : o.inputs) sequence.push_back(vz_is_sequence(given.second));
    if (!render_memory_fits(r.images, sequence, frameW, frameH, setup, &err)) return fail(o.node + ": " + err);
  }
  std::vector<NRiIPlug *> imageArgs(r.ins.size(), nullptr);
  for (size_t i = 0; i < r.ins.size(); i++) {
    if (r.inFile[i] < 0) continue;
    const auto &given = o.inputs[(size_t)r.inFile[i]];
    VzImage &image = r.images[(size_t)r.inFile[i]];
    const bool covers = image.width >= frameW && image.height >= frameH;
    const uint64_t copy = vz_host_copy_bytes(image);
    VzReadNode *reader;
    try {
      reader = new VzReadNode(std::move(image), given.second);
    } catch (const std::bad_alloc &) {
      return fail(o.node + ": out of memory: the " + std::to_string(mb_up(copy)) + " MB copy of input " +
                  r.inNames[i] + " in host pixels could not be allocated");
    }
    if (!covers) reader->addAlpha();
    if (vz_is_sequence(given.second))
      reader->setSequence(given.second, "--input " + platform_shown(given.first), r.frames.first);
    reader->setName(("Read_" + r.inNames[i]).c_str());
    reader->setParent(NRiNode::getRoot());
    imageArgs[i] = reader->getOutput();
  }
  if (imageArgs.size() > 4) return fail(o.node + " has more than 4 inputs");
  std::vector<std::string> texts{"2.03"};
  if (r.multi) texts.push_back(r.effectArg);
  texts.insert(texts.end(), r.values.begin(), r.values.end());
  if (!r.clipArg.empty()) texts.push_back(r.clipArg);
  try {
    r.out = vz_call_entry(r.entry, imageArgs, texts);
  } catch (...) {
    return fail(o.node + " could not build its node (see the messages above)");
  }
  if (!r.out) return fail(o.node + " rejected its arguments (see the messages above)");
  if (NRiNode *node = r.out->getOwner()) node->setName(o.node.substr(2).c_str());
  return kGoOn;
}

// The frames, rendered and written one after another.
int render_frames(const Run &r, const VzRenderSetup &setup) {
  const VzOptions &o = r.o;
  const VzFrameRange &frames = r.frames;
  std::string err;
  VzFrame frame;  // one frame's memory, written from where the node put it
  // What the engine reported before the first frame: loading, its
  // configuration file, look-up tables, custom effects, the node.
  const int startErrors = engine_errors;
  int status = 0;
  // What a run of several frames that stops at frame f leaves undone: the
  // frames not rendered (from f on, or after f when f was rendered but its
  // file could not be written), and those written before.
  auto undone = [&](int f, bool renderedF) {
    if (frames.count() == 1) return std::string();
    std::string s;
    if (renderedF) s += "; frame " + std::to_string(f) + " was rendered but not written";
    if (!renderedF || f < frames.last) {
      const VzFrameRange rest{renderedF ? f + 1 : f, frames.last};
      s += "; " + rest.text() + (rest.count() == 1 ? " was" : " were") + " not rendered";
    }
    if (f > frames.first) s += " (" + VzFrameRange{frames.first, f - 1}.text() + " written)";
    return s;
  };
  // From here the render looks for an interrupt, and a file being written
  // is finished first.
  end_at_interrupt(nullptr);
  std::string streamMessage;
  for (int f : frames) {
    std::string path;
    if (!vz_frame_path(o.out, f, &path, &err)) return fail(err);
    if (NRiSys::getInterrupt())
      return fail("interrupted before frame " + std::to_string(f) + undone(f, false), kInterrupted);
    const int before = engine_errors;
    // A value the engine asks for that has none (an expression that fails
    // or refers back to itself, at this frame, another or in a field) makes
    // no frame: the picture would show a value nobody gave.
    NRiExprFaultCapture faults;
    bool rendered = vz_render_frame(r.out, f, setup, &frame, &err);
    if (!faults.getFaults().empty() && !NRiSys::getInterrupt())
      return fail(o.node + ": " + vz_fault_message(r.checks, faults.getFaults()[0], r.plugNames) + "; frame " +
                  std::to_string(f) + " was not written" + undone(f, false));
    if (!rendered) return fail(o.node + ": " + err + undone(f, false), NRiSys::getInterrupt() ? kInterrupted : 1);
    // A render that went on to its end although interrupted (the engine
    // looks for an interrupt between steps) is not written either.
    if (NRiSys::getInterrupt())
      return fail(o.node + ": the render of frame " + std::to_string(f) + " was interrupted" + undone(f, false),
                  kInterrupted);
    // A named pipe as the output waits for a reader as it is opened: vzhost
    // opens it first, and an interrupt while it waits ends the run at once.
    // Once open, the frame is written whole, as to a file.
    struct stat st;
    int held = -1;  // the output, held open while the frame is written
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      streamMessage =
          "vzhost: interrupted while waiting for a reader of " + platform_shown(path) + undone(f, true) + "\n";
      end_at_interrupt(streamMessage.c_str());
      held = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      end_at_interrupt(nullptr);
    }
    bool written;
    try {
      written = vz_write_view(path, frame.view(), &err);
    } catch (const std::bad_alloc &) {
      written = false;
      err = "out of memory while writing frame " + std::to_string(f) + " to " + platform_shown(path);
    }
    if (held >= 0) close(held);
    if (!written) return fail(err + undone(f, true));
    // An interrupt during the write lets the file be finished, whole, and
    // then stops the run, after the last frame as after any other.
    if (NRiSys::getInterrupt())
      return fail("interrupted after writing frame " + std::to_string(f) + " to " + platform_shown(path) +
                      (f < frames.last ? undone(f + 1, false) : std::string()),
                  kInterrupted);
    // The picture is written as the engine returned it, as a host would show
    // it; but a render the engine complained of is no success.
    if (engine_errors > before) {
      fprintf(stderr, "vzhost: %s: the engine reported an error while rendering frame %d; %s holds what it returned\n",
              o.node.c_str(), f, platform_shown(path).c_str());
      status = 1;
    }
  }
  if (startErrors > 0) {
    fprintf(stderr,
            "vzhost: the engine reported %d warning%s or error%s before rendering (see above); the output%s "
            "rendered as the engine was set up\n",
            startErrors, startErrors > 1 ? "s" : "", startErrors > 1 ? "s" : "", frames.count() > 1 ? "s are" : " is");
    status = 1;
  }
  return status;
}

}  // namespace

int run(int argc, char **argv) try {
  Run r;
  int status = take_options(r, argc, argv);
  if (status == kGoOn) status = check_outputs(r);
  if (status == kGoOn) status = read_inputs(r);
  if (status == kGoOn) status = load_node(r);
  if (status == kGoOn) status = choose_effect(r);
  if (status == kGoOn) status = set_values(r);
  if (status == kGoOn) status = plan_checks(r);
  if (status != kGoOn) return status;
  delete r.probe;
  r.probe = nullptr;
  VzRenderSetup setup;
  setup.tileRows = r.o.tile;
  setup.descending = r.o.descending;
  setup.haveRoi = r.o.haveRoi;
  setup.roi = NRiIRect(r.o.roi[0], r.o.roi[1], r.o.roi[2], r.o.roi[3]);
  setup.fields = r.o.fields;
  status = build_graph(r, setup);
  if (status == kGoOn) status = check_values(r);
  if (status != kGoOn) return status;
  if (r.o.dumpPlugs && r.out->getOwner()) dump_node(r.out->getOwner(), 0);
  return r.o.out.empty() ? status_after_start() : render_frames(r, setup);
} catch (const std::bad_alloc &) {
  return fail("out of memory (an allocation outside the render failed)");
}

int main(int argc, char **argv) {
  // Before anything is written (the help, the usage, a message), a write
  // that cannot be made fails rather than ending vzhost without a word: one
  // to standard output fails the run (see below); a message whose reader
  // has gone leaves the run's status.
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit
  signal(SIGPIPE, SIG_IGN);  // a reader that quits
  show_escaped(&stdout, STDOUT_FILENO);
  show_escaped(&stderr, STDERR_FILENO);
  int status = run(argc, argv);
  // What went to standard output (--help, --list, --params, --dump-plugs)
  // must have reached it: a reader that quit early, or a full disk, fails
  // the run.
  if ((fflush(stdout) != 0 || ferror(stdout)) && status == 0) {
    const int err = errno;
    status = fail(std::string("cannot write to standard output: ") + strerror(err ? err : EIO));
  }
  return status;
}
