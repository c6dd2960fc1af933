// The fake engine's real wipe, for the shredder's tests only (the product's
// engine and its shredding are outside this system): a path as given is
// overwritten, renamed and removed without ever following a link, opening
// anything but a regular file, or entering another file system.
#pragma once

#include <string>

namespace qeltest {

// Wipes one absolute path:
// - a missing path, a relative one, "/" and names "." or ".." are skipped;
// - a symbolic link is removed as a link;
// - a regular file with one link is overwritten in place with random bytes
//   over its whole length and synced, renamed to a random name of the same
//   length, its folder synced, and removed; with more links only this name
//   goes (the data also belongs to a name outside the chosen items);
// - a folder is walked depth-first through descriptors, its items wiped the
//   same way, then renamed and removed; a folder of another file system (a
//   mount point) stays, and so do the folders above it;
// - anything else (FIFO, socket, device) is removed, never opened.
// Returns false when something could not be wiped (it is left in place).
bool wipePath(const std::string& path);

} // namespace qeltest
