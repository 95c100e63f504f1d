// What the control families record in their host's undo queue, beside the edit's own
// recording (CNerUIEdit, NerUIEditUndo.cpp): the check box's state and the combo boxes' index
// and edit-field text.
//
// Threads: the UI thread of the host.
#pragma once

#include "windows-gui/ui/NerUIControls.h"

namespace NER {

// A value record (old, new) when the control's host keeps a queue and the values differ.
void NerUIRecordValueUndo(CNerUIControlNative* pControl, INerUIElement* pElement, int nOldValue,
                          int nNewValue);

} // namespace NER

using NER::NerUIRecordValueUndo;
