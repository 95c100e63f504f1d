// What the shell stand-ins share: the kind of a file by its name and attributes, its icon, and
// the paths the dialogs and the shell calls take. Internal to platform-gui.
#pragma once

#include <string>

#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/images/image-codecs.h"

namespace NER::gui {

// The image of a NER_SHELLICON_* index at size x size pixels.
NerImage DrawShellIcon(int index, int size);
// The icon index of a name ("/" for the root) that is a folder or not, and its type name.
int ShellIconIndexOf(const std::u16string& name, bool folder);
std::u16string ShellTypeNameOf(const std::u16string& name, bool folder);
// The last name of a "/" path ("/" for the root itself), a trailing "/" left out.
std::u16string ShellDisplayNameOf(const std::u16string& path);
// The path an item list of the folder browser holds (empty for none).
std::u16string ShellPathOfIDList(PCIDLIST_ABSOLUTE pidl);
// The system image list of 16 (small) or 32 pixels, made once for the process.
HIMAGELIST ShellImageList(bool small);

} // namespace NER::gui
