#pragma once
// The program's private temporary directory, where unpacked copies of the
// menu files go: made on first use under $TMPDIR (or /tmp) with mode 0700,
// so no other user can read or plant files in it, and removed with its
// contents when the program ends.

#include <string>

namespace mvx {

// Its path, or the empty text when it could not be made (then every load
// that needs it fails).
const std::string& privateTempDir();

} // namespace mvx
