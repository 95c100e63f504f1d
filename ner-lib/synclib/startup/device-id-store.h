// The device id of a portable profile, which has no local server settings to keep it: the file
// "deviceid.tix" of the profile folder, one "DeviceIdStore" object with the key "DeviceId", and
// the rule by which the file-system layer's start-up loads it or makes one ("ZOV-" and a new
// device id) and writes it (whole, through a synced temporary file).
//
// Threads: the start-up thread only.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/formats/ner-stream.h"
#include "platform/types.h"

namespace NER {

// Reads the object; other keys are skipped, a cut file fails with "Unexpected EOF".
bool KrReadDeviceIdStore(CStringA& sIdA, CNerStream& s, DWORD& eErr, CStringW& sErr);
// "<DeviceIdStore>", the "DeviceId" line (also for an empty id with bWriteAll), "</DeviceIdStore>".
bool KrWriteDeviceIdStore(const CStringA& sIdA, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                          CStringW& sErr);
// Loads or makes the device id of the portable profile and sets the process's device id and
// computer id. An access refusal in a process that is not an administrator fails.
bool KrLoadPortableDeviceId(const CStringW& sProfileFolder, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrLoadPortableDeviceId;
using NER::KrReadDeviceIdStore;
using NER::KrWriteDeviceIdStore;
