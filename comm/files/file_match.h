#pragma once
// How names are matched in the download directory. A service, a sender or
// the user's own tools may spell a name in any letter case (CONFIG.BBS,
// Area.000, PICTURE.FIF), and the directory's original file system took them
// all as one name. Everything that looks a name up there (the menu loaders,
// the remote menu's "is it present" tests, the clean-up) goes by this one
// rule: ASCII letter case ignored, nothing else. What the program fetched
// for itself (the menu files, the pictures) is looked up among its own
// files only: a file of the user's under the same name is never taken for
// it.

#include <optional>
#include <string>
#include <string_view>

namespace mvx {

// Whether two plain names are the same name under the rule.
bool sameFileName(std::string_view a, std::string_view b);

// Whether name matches pattern: letter case ignored, name and extension
// (after the last dot) matched apart, so "area.*" also takes "AREA" and
// "dir*.*" takes "dir". '*' matches any run of characters, '?' one.
bool matchesFilePattern(const std::string& name, const std::string& pattern);

// The name under which a regular file called name, in any letter case,
// lies in dir ("" is the current directory); nothing when none does. Where
// several spellings lie there, a file this program owns comes first, then
// the spelling asked for, then the first in byte order, so the answer does
// not depend on the order the directory lists its entries in.
std::optional<std::string> findFile(const std::string& dir, const std::string& name);

// The same as a path (dir + "/" + the name found).
std::optional<std::string> findFilePath(const std::string& dir, const std::string& name);

// The name under which this program's own copy of name lies in dir: a
// regular file listed in its manifest (owned_files.h) that is called name
// in any letter case, or where there is none the numbered name a received
// file went under because a file of the user's had name (name.1.ext, the
// lowest number first). Nothing when the program has none, whatever the
// user has. Among several spellings, the one asked for comes first, then
// byte order.
std::optional<std::string> findOwnFile(const std::string& dir, const std::string& name);
std::optional<std::string> findOwnFilePath(const std::string& dir, const std::string& name);

} // namespace mvx
