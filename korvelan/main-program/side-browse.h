// Browsing one side of a job: KrMainFrmCommon::LoadToBrowse turns the side's connection and the
// job's path filters into the browse dialog's inputs, and KrMainFrmCommon::ChangeRootConfirm
// (after OK) asks before a folder change, improves the chosen location where a better form of it
// is known, writes the folder and the path filters back into the job and saves the job list.
//
// The better forms on Linux, read from the mount table:
// - the mount point of a volume other than "/" (a disk root) becomes a folder below it named
//   after the other side's last component with " - Backup";
// - a krtp URL to this computer becomes the file:// URL it carries;
// - in a portable profile a folder on the profile's volume is written "%KRDISK%" and the path
//   below its mount point;
// - a folder on a removable volume with a label is written "=" label ":" and the path below its
//   mount point, so that it is found wherever the volume is mounted;
// - a folder on a CIFS mount becomes the smb:// URL of its share and the rest of the path.
//
// A side kept from a file system that a newer one replaces is pointed out before the dialog
// opens; the dialog's connections retry a failed request for the job's ReconnectSeconds.
//
// The registration of the side's account comes before any change to the job: a side that cannot
// take the new connection leaves the job exactly as it was.
//
// Threads: the UI thread only.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class KrFolderCoords;
class CJobOptions;
struct NerVolumeSources;

// The user's key and value of the "Do not ask me again" box of the change-of-folder question.
constexpr const char16_t* kKrBrowseRegKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kKrChangeRootConfirmValue = u"ChangeRootConfirm";

// The path of a plain path filter entry ("path /a/b/*" gives "/a/b"); false for any other
// filter, which the dialog carries through unchanged.
bool KrPlainPathOfFilter(const CStringW& sEntry, CStringW& sPath);
// The local form of a URL: the path of a file:// URL, "//" and the rest of an smb:// URL, empty
// for every other URL.
CStringW KrBrowseLocalForm(const CStringW& sUrl);

// The mount table and device facts the proposals read: the running system's, or the test's.
const NerVolumeSources& KrBrowseVolumeSources();
// Null puts the running system's back.
void KrSetBrowseVolumeSourcesForTesting(const NerVolumeSources* pSources);

// How the new connection is registered and put into the side (the account store's registration,
// KrSetSideCoords); tests put a failing one in its place. Returns the old one; null restores the
// real one.
using KrBrowseSideRegistrar = bool (*)(CJobOptions& options, int nSide, const KrFolderCoords& coords,
                                       DWORD& eErr, CStringW& sErr);
KrBrowseSideRegistrar KrSetBrowseSideRegistrarForTesting(KrBrowseSideRegistrar pfn);

} // namespace NER

using NER::kKrBrowseRegKey;
using NER::kKrChangeRootConfirmValue;
using NER::KrBrowseLocalForm;
using NER::KrBrowseSideRegistrar;
using NER::KrBrowseVolumeSources;
using NER::KrPlainPathOfFilter;
using NER::KrSetBrowseSideRegistrarForTesting;
using NER::KrSetBrowseVolumeSourcesForTesting;
