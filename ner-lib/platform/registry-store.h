// The pieces of the file-backed registry that need no file system: how a key or value name
// becomes a folder name or a field of the values file and back, how names compare, and the
// text form of a key's values. Pure functions: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace nerreg {

// The name with every unit that could be misread escaped: "%" and control characters always
// (as %XX), lone surrogates as %uXXXX; for a folder also "/" and a leading "." (so "." and
// ".." stay ordinary key names and no subkey folder looks like the key's own files); for the
// values file also "=". The result has no lone surrogates, so it is plain UTF-8 on disk.
std::u16string EscapeName(std::u16string_view name, bool forFolder);

// The name back; false for a malformed escape (a folder or line written by someone else).
bool UnescapeName(std::u16string_view escaped, std::u16string& name);

// Case-insensitive comparison of names: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
// letters fold to one case; every other unit compares as itself.
char16_t FoldUnit(char16_t c);
bool NamesEqual(std::u16string_view a, std::u16string_view b);
int CompareNames(std::u16string_view a, std::u16string_view b);

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::string data;
};

// One line per value, "<type>:<name>=<data>", after a comment line. Numbers of their own type
// and size read "0x..."; text types ending in a zero unit read '"' and the escaped text
// (without that zero); everything else "hex:" and the bytes. An administrator can write the
// file by hand: decimal numbers are accepted too.
std::string FormatValues(const std::vector<Value>& values);

// False for any line that is not of that form, so a damaged file is reported and never
// silently rewritten with values missing. A later line naming the same value (in any case) is
// ignored; the names seen are kept in a hash of their folded form, so a file of many values is
// read in time proportional to its size. For tests, *nameComparisons (when given) receives how
// many pairs of names were compared in full.
bool ParseValues(std::string_view text, std::vector<Value>& values, size_t* nameComparisons = nullptr);

} // namespace nerreg
