// Image reads in a child process whose memory the kernel holds: whatever a
// reader and the libraries under it allocate is bounded by the memory
// limit (vz_memory_available), and a reader that passes it, aborts or
// crashes ends the child, not the caller, which is told why.
#pragma once

#include <functional>
#include <string>

#include "tools/imagefile.h"

// Runs read in a child process and gives its image, or its message, as
// read gave them. The image's samples are taken from the child a piece of
// 2 MB at a time, the child letting go of each piece once it is taken: the
// two processes together hold the samples once, and one piece beside them.
// The child's address space may grow by the memory limit
// and 4 MB of its own beyond what it has when it starts (ulimit -v, where
// lower, stays; not under AddressSanitizer, which allows no such limit); it
// leaves no core file. Where the child does not finish:
//   - it ran out of memory (an allocation failed, and then read failed,
//     threw or a signal ended the child): "not enough memory: <path> needs
//     more than the M MB that VAZADARA_MAX_MEMORY_MB allows" (or what else
//     sets the limit);
//   - it was ended by a signal: "<failed>: its decoder was killed by signal
//     6 (abort)"; by an exit of its own: "<failed>: its decoder ended with
//     status N";
//   - an interrupt came (NRiSys::getInterrupt(), looked at ten times a
//     second while it waits): the child is killed, "<path>: the read was
//     interrupted".
// failed is the reader's own opening of a message of a file it cannot read
// ("<path>: cannot read the TIFF file"). The child is always waited for; it
// is killed as well when the caller's thread ends first.
bool vz_read_bounded(const std::string &path, const std::string &failed,
                     const std::function<bool(VzImage *image, std::string *error)> &read, VzImage *image,
                     std::string *error);
