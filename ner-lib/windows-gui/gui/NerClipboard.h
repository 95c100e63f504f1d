// Plain-text copy and paste for the windows of the programs (list fields, names and paths,
// version texts), over the layer's clipboard: the text as CF_UNICODETEXT or as CF_TEXT in a
// code page, and any format's bytes as a new global block.
//
// Threads: the UI thread that owns the given window, as the clipboard's users are.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

// Puts the text on the clipboard: CF_UNICODETEXT with its zero when wide, else CF_TEXT in the
// code page (CP_ACP: the layer's, UTF-8), a character the code page lacks as "?". Nothing
// happens when the clipboard cannot be opened.
void PlCopyTextToClipboard(HWND owner, const CStringW& text, bool wide, UINT codePage);
// The clipboard's text up to its zero: CF_UNICODETEXT, else CF_TEXT widened byte by byte;
// empty when it holds neither or cannot be opened.
CStringW NerGetClipboardText(HWND owner);
// Copies the bytes into a new block (GMEM_MOVEABLE | GMEM_DDESHARE) handed to SetClipboardData
// on the open clipboard; false (the block freed) when that fails.
bool NerPutClipboardData(UINT format, const void* bytes, size_t size);

} // namespace NER
