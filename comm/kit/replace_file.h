#pragma once
// Replacing a small file whole: the settings and the dialing directory are
// written into a new file beside the old one, flushed to disk and renamed
// over it, so that a reader, a failure or a crash leaves either the old
// file or the new one, never half of either.

#include <string>
#include <string_view>

namespace mvx {

// Replaces the file at path with bytes. The new file takes the old one's
// permissions; an old file that may not be written, or that its owner made
// read-only, is left as it is (EACCES), since the rename alone would
// replace it. 0, or the errno of the failure, nothing being left behind.
int replaceFile(const std::string& path, std::string_view bytes);

} // namespace mvx
