// What the file dialog and the folder browser both ask of local paths, given as UTF-16 paths
// that the path codec turns into the kernel's bytes.
#pragma once
#include <sys/stat.h>

#include <string>

namespace NER::gui {

// An absolute path with "." and ".." taken out and no "/" at the end (but the root's).
std::u16string DialogNormalizedPath(const std::u16string& path);
// stat of the path the link leads to; false when the path cannot be coded or read.
bool DialogStat(const std::u16string& path, struct stat& st);
bool DialogIsFolder(const std::u16string& path);
// The order a person reads names in: ASCII letters without case, then the shorter first, then
// by code unit, so names that differ only by case keep one order.
bool DialogLessNoCase(const std::u16string& a, const std::u16string& b);

} // namespace NER::gui
