// The one conversion between clipboard formats and the desktop's MIME types, for the clipboard
// and for drag and drop:
// - CF_UNICODETEXT and CF_TEXT (UTF-8, the layer's ANSI code page) as UTF8_STRING and
//   text/plain;charset=utf-8 (read also from text/plain and STRING);
// - CF_HDROP as text/uri-list and x-special/gnome-copied-files ("cut" when the registered
//   "Preferred DropEffect" says move); read back strictly: file URLs only, without a host other
//   than localhost, escapes decoded, names through the path codec, absolute paths, no zero;
// - every registered format under a private type of its own,
//   application/x-korvelan-format;name=<the name, escaped>; but the explorer's private block
//   "KorvelanExplorerPvt" under the bare target KorvelanExplorerPvt, the one its peers use.
//
// Pure functions over their arguments and the registered format names: safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-resources.h"
#include "platform-gui/shell/selection-peer.h"

namespace NER::gui {

// Reads the bytes of one format of the source (false: it has none).
using NerFormatReader = std::function<bool(UINT format, std::string& bytes)>;
// Fetches the bytes of one MIME type from the other side (false: it gave none).
using NerMimeFetcher = std::function<bool(const std::string& type, std::string& bytes)>;
// The same, handing the bytes to the sink as they come.
using NerMimePieceFetcher = std::function<bool(const std::string& type, INerPieceSink& sink)>;

// The types a source with these formats is offered under, best first, each once.
std::vector<std::string> NerMimeTypesOfFormats(const std::vector<UINT>& formats);
// The bytes of one offered type, made from the source's formats.
bool NerMimeFromFormats(const std::string& type, const NerFormatReader& read, std::string& bytes);

// The formats that the other side's types give, each once, in the order of the types.
std::vector<UINT> NerFormatsOfMimeTypes(const std::vector<std::string>& types);
// The block bytes of one format, made from what the other side offers; false when its data
// is refused (a malformed file list, text that is no UTF-8).
bool NerFormatFromMime(UINT format, const std::vector<std::string>& types, const NerMimeFetcher& fetch,
                       std::string& bytes);
// The same as a GlobalAlloc block (null when refused). Text goes from each received piece of
// UTF-8 straight into a block sized by the announced size, without a whole copy in between: a
// large clipboard text is widened or checked as it arrives.
HGLOBAL NerBlockFromMime(UINT format, const std::vector<std::string>& types,
                         const NerMimePieceFetcher& fetch);

// The pieces, for the tests and the drag code:
// a uri-list of these paths ("\r\n" after each line);
std::string NerUriListOfPaths(const std::vector<std::u16string>& paths);
// the paths of a uri-list, or false for a list that is not strictly one of local files;
bool NerPathsOfUriList(const std::string& list, std::vector<std::u16string>& paths);
// a DROPFILES block with wide paths, and the paths of one (false: malformed);
std::string NerDropFilesBlock(const std::vector<std::u16string>& paths);
bool NerPathsOfDropFiles(const void* block, size_t size, std::vector<std::u16string>& paths);
// strict UTF-8 to UTF-16 (false on any malformed sequence), and UTF-16 to UTF-8.
bool NerUtf8ToUtf16(const std::string& in, std::u16string& out);
std::string NerUtf16ToUtf8(std::u16string_view in);

} // namespace NER::gui
