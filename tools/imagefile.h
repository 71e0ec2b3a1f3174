// Image files of the command-line host: PAM (P7), binary PGM and PPM (P5,
// P6) with 8- or 16-bit samples, and PFM (PF colour, Pf grey) with floats.
//
// An image in memory holds its samples top row first, channels interleaved:
// 1 grey, 2 grey and alpha, 3 red green blue, 4 with alpha. 16-bit samples
// are in the machine's byte order, floats are native. PAM and PNM files
// whose maximum is neither 255 nor 65535 are scaled to the nearest of those
// two on reading. Readers check every header field and the file's length
// before they allocate, and say what is wrong and where. A file is read
// into one buffer that then holds its samples (no second copy), and written
// from whatever memory holds the samples, a row at a time.
//
// Alpha: an image in memory holds its colour multiplied by its alpha, as the
// engine works. Files hold alpha as the tools that write them mean it: PAM
// (netpbm, ImageMagick) holds straight colour, so it is multiplied on reading
// and divided on writing (vz_premultiply, vz_unpremultiply); a TIFF file says
// which it holds (see the TIFF functions below). Opaque pixels are never
// changed by either step. PGM, PPM and PFM hold no alpha: they get the
// colour as it is in memory, which is the picture over black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The largest width or height accepted: the engine's boxes are 16-bit.
constexpr int VZ_MAX_IMAGE_SIDE = 32767;

struct VzImage {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 to 4
  int bytes = 0;     // per sample: 1, 2 or 4 (float)
  std::vector<unsigned char> samples;  // width * height * channels * bytes

  size_t rowBytes() const { return (size_t)width * (size_t)channels * (size_t)bytes; }
};

// Where the samples of an image lie in memory: the channels of pixel x in
// row y (counted from the top) are the samples slots[c] of the pixel that
// starts pixelStep samples * x after row y, which starts rowStep bytes * y
// after top (rowStep may be negative: rows stored bottom first).
struct VzSampleView {
  const unsigned char *top = nullptr;
  ptrdiff_t rowStep = 0;
  int pixelStep = 0;
  int slots[4] = {0, 1, 2, 3};
  int width = 0, height = 0, channels = 0, bytes = 0;
};
// The view of an image in memory.
VzSampleView vz_view_of(const VzImage &image);

// The memory a buffer may take, in bytes: what VAZADARA_MAX_MEMORY_MB says
// when it is set, else what the machine has available (the kernel's
// MemAvailable, less where a control group limits this process further);
// never more than the address space that the process's limit (ulimit -v)
// leaves it.
uint64_t vz_memory_available();
// The address space this process has taken (its VmSize), in bytes; 0 where
// the system does not say.
uint64_t vz_address_space_used();
// The limit VAZADARA_MAX_MEMORY_MB sets, in bytes, in *bytes: 0 when it is
// not set (or empty). It takes a whole number of MB of at least 1 (as the
// command line writes numbers), of any size; false with a message for
// anything else, which vzhost refuses before it reads or renders anything.
bool vz_memory_setting(uint64_t *bytes, std::string *error);
// False with a message ("not enough memory: <what> needs N MB, more than the M MB ...") when
// bytes is more than vz_memory_available().
bool vz_memory_fits(uint64_t bytes, const std::string &what, std::string *error);
// The memory limit as the messages name it: "M MB that VAZADARA_MAX_MEMORY_MB
// allows" (or what else sets it: what this machine has available, what
// ulimit -v leaves).
std::string vz_memory_limit_text();

// Opens a file to read, without waiting: a named pipe (with a writer or
// not), a device, a socket or a folder is refused at once ("<path>: is a
// named pipe, not a regular file; ..."). The descriptor (close-on-exec,
// blocking), or -1 with error set.
int vz_open_input(const std::string &path, std::string *error);
// Reads a PAM, PGM, PPM or PFM file, chosen by its magic number.
bool vz_read_image(const std::string &path, VzImage *image, std::string *error);
// The same from bytes in memory; name is used in messages.
bool vz_parse_image(const unsigned char *data, size_t size, const std::string &name, VzImage *image,
                    std::string *error);

// One colour sample between straight and premultiplied form, for integer
// samples of maximum full (255 or 65535), to the nearest (halves up):
//   premultiplied = s * a / full
//   straight      = p * full / a, at most full; 0 where a is 0.
// A straight sample taken there and back comes back within full / (2 a)
// levels (within 1 for alpha of at least half), and a premultiplied one
// (p <= a) comes back exactly.
inline unsigned vz_premultiply(unsigned s, unsigned a, unsigned full) {
  return (unsigned)(((uint64_t)2 * s * a + full) / ((uint64_t)2 * full));
}
inline unsigned vz_unpremultiply(unsigned p, unsigned a, unsigned full) {
  if (a == 0) return 0;
  uint64_t s = ((uint64_t)2 * p * full + a) / ((uint64_t)2 * a);
  return s > full ? full : (unsigned)s;
}
// The colour of every pixel of an image with alpha (2 or 4 channels)
// multiplied by, or divided by, its alpha, in place (floats: c * a, and c / a
// or 0 where a is not above 0). Images without alpha are left as they are.
void vz_premultiply_image(VzImage *image);
void vz_unpremultiply_image(VzImage *image);

// The file type that a file name asks for: "pam", "pgm", "ppm" or "pfm" by
// its extension (any case); empty when none of these.
std::string vz_image_type_for(const std::string &path);

// Writes a file whole or not at all. write_to writes the file through the
// descriptor it is given (open for writing, empty, at offset 0), naming
// path in its messages. The file is first a new file in the destination's
// folder without a name (O_TMPFILE); where the file system has no such
// files, a hidden one named ".vzpart-WHERE-PID-XXXXXX" (PID: this
// process's; WHERE: vz_part_place()).
// When write_to succeeds the file is flushed to the disk and takes the
// destination's name in one step; when anything fails it is removed, a file
// already at the destination is left as it was, and error says why, naming
// path. The destination is path, or where path leads when it is a symbolic
// link (the link stays). A file it replaces keeps its permissions, and its
// owner and group where this process may give them. A path that names a
// device or a pipe is written directly.
//
// A file that exists is replaced only where this user may write it (as cp
// and a shell's ">" would); else the write is refused. It is written in
// place, keeping its inode, where a new file under its name would not show
// what all its names show or may not be made: a file of more than one name
// (hard links), a file in a folder that takes no new files from this user,
// or one that the folder lets this user write but not replace (a sticky
// folder). The frame is then first written whole elsewhere (beside it, or
// in memory), room for it is reserved in the file, and it is copied in.
bool vz_write_whole(const std::string &path, const std::function<bool(int fd, std::string *error)> &write_to,
                    std::string *error);
// False with a message when path is a folder, names a file this user may
// not write, or no file can be made in its folder (its destination's
// folder, when path is a symbolic link) while none is there to be written
// in place. A device or a pipe is written in place as it is, so its folder
// is not looked at. Removes the hidden files that writes ended before their
// end left there, where this process can tell that their writer is gone:
// those of its own boot and PID namespace whose process no longer exists.
// Part files of writers on other machines or in other PID namespaces
// (another container) are left alone.
bool vz_check_output_folder(const std::string &path, std::string *error);
// This process's boot and PID namespace, as a token (16 hex digits, or
// "unknown") that the names of its part files carry.
const std::string &vz_part_place();
// The folder of a path: "." for a bare name.
std::string vz_folder_of(const std::string &path);

// The writers below write through vz_write_whole.
// Writes the image in the type that the file name's extension asks for:
// .pam keeps the channels (floats become 16-bit); .pgm is grey (colour is
// converted with weights 0.299, 0.587, 0.114); .ppm is colour (grey is
// repeated); .pfm is float, grey or colour. Alpha is kept by .pam only.
bool vz_write_image(const std::string &path, const VzImage &image, std::string *error);
// The same from samples anywhere in memory.
bool vz_write_view(const std::string &path, const VzSampleView &view, std::string *error);
// The bytes that vz_write_image would write for the type.
bool vz_encode_image(const VzImage &image, const std::string &type, std::vector<unsigned char> *out,
                     std::string *error);

// TIFF (.tif, .tiff) through libtiff (imagefile_tiff.cpp): grey, grey and
// alpha, RGB and RGBA of 8 or 16 bits or float are read in either byte
// order and any compression the library knows (other 8-bit layouts as RGB
// or RGBA); signed integer samples are refused. Of several pages, the first
// that is not a reduced-resolution copy or a mask is read. Samples are taken
// by their roles: the colour, then the first extra sample that is alpha
// (associated: kept; unassociated: multiplied in); extra samples of no
// stated use are left out, and of samples that no ExtraSamples tag names,
// the first is unassociated alpha. The Orientation tag is applied (the
// image comes out top row first, left column first), and min-is-white grey
// turned over (floats: 1 - v). Before the picture is allocated, each strip
// or tile must lie within the file and hold the bytes its compression needs
// for its pixels; Deflate streams must run whole to their checksums. Any
// message of lost data from the decoder fails the read. Files are written
// with the image's channels and sample size, LZW: 8- and 16-bit alpha
// unassociated (colour divided by alpha, as most tools expect), float alpha
// associated (samples as they are, with nothing lost).
bool vz_is_tiff_name(const std::string &path);
// The read runs in a child process whose memory the kernel holds to the
// memory limit (bounded_read.h): a decoder that would pass it, aborts or
// crashes fails the read with a message, and an interrupt ends it.
bool vz_read_tiff(const std::string &path, VzImage *image, std::string *error);
// The same read in this process, unbounded (the child's work; a fuzz
// target's).
bool vz_read_tiff_here(const std::string &path, VzImage *image, std::string *error);
// Writes at path itself (not through vz_write_whole).
bool vz_write_tiff(const std::string &path, const VzImage &image, std::string *error);
// The same through an open descriptor; name is used in messages. A failed
// write gives the system's reason ("No space left on device").
bool vz_write_tiff_fd(int fd, const std::string &name, const VzImage &image, std::string *error);
