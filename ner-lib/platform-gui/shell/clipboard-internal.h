// What the clipboard gives the OLE clipboard and the data objects of the layer. Internal to
// platform-gui/shell.
#pragma once

#include <string>

#include "platform-gui/api/win-dragdrop.h"

namespace NER::gui {

// The bytes of one format the program put on the clipboard (made now when it was left to be
// made); false when it holds none. Needs no opening.
bool ClipboardServeFormat(UINT format, std::string& bytes);
// Empties the clipboard and puts the object's HGLOBAL formats there, made when asked.
bool ClipboardSetOle(IDataObject* object);
// The object on the clipboard now (a reference taken), or null.
IDataObject* ClipboardOleObject();
// Makes every format the object left to be made and lets the object go.
bool ClipboardFlushOle();

// A copy of an HGLOBAL block (null for a null or unreadable block).
HGLOBAL DuplicateBlock(HGLOBAL block);

} // namespace NER::gui
