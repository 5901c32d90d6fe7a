#pragma once
// The program's private temporary directory, where unpacked copies of the
// menu files go: made on first use under $TMPDIR (or /tmp) with mode 0700,
// so no other user can read or plant files in it, and removed with its
// contents when the program ends.
//
// The running program holds a lock on its directory for its whole life. A
// run that ended abnormally (killed, crashed) leaves a directory nobody
// holds; the next run removes such leftovers when it makes its own.

#include <string>

namespace mvx {

// Its path, or the empty text when it could not be made (then every load
// that needs it fails).
const std::string& privateTempDir();

// Removes the private directories under base ("" is $TMPDIR or /tmp) that
// belong to this user and that no running program holds. Returns how many
// it removed.
int removeAbandonedTempDirs(const std::string& base = {});

} // namespace mvx
