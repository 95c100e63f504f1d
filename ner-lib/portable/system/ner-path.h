// String operations on the system's paths. Inside the system every path is a "/" path: a
// drive path "C:/Users/x", a network path "//server/share/dir" or a path inside a file system
// "/folder/file". On Linux the kernel's path is the "/" path itself; NerMakeLongPath is where a
// file call gets its kernel path, and NerPathToNative / NerPathFromNative are the only crossings
// between UTF-16 names and the kernel's bytes (lossless also for names that are not UTF-8).
//
// The Windows forms ("\" separators and the long "\\?\" and "\\?\UNC\" prefixes) remain as
// plain text operations for the texts that carry them. A path handed to an operation in the
// wrong form is reported through NerAssertReport and the operation goes on.
//
// Nothing here touches the file system except the program paths and the long-name lookups.
// Every function works on its arguments only: safe from any thread.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// --- separators ---------------------------------------------------------------------------

void NerToWindowsPath(CStringW& sPath);
void NerToWindowsPathA(CStringA& sPathA);
// Returns the number of "\" replaced; with verify set, replacing any is reported.
int NerToPortablePath(CStringW& sPath, bool bVerifyBackslash);
int NerToPortablePathNoCheck(CStringW& sPath);
// C:\x gives /C:/x.
void NerToRootedPortablePath(CStringW& sOut, const CStringW& sPath);

// --- kernel and long forms ----------------------------------------------------------------

// The path a file call hands to the kernel: an absolute "/" path stays as it is; anything else
// fails with "not absolute file path: " and code 6. A "\" in the path is reported.
bool NerMakeLongPath(const CStringW& sPath, CStringW& sLong, DWORD& eErr, CStringW& sErr);
// The long form of a Windows path text: "\\?\" + path, or "\\?\UNC" + path less its first "\"
// for a network path; "not absolute file path: " and code 6 for a relative one.
bool NerToLongPath(const CStringW& sPath, CStringW& sLong, DWORD& eErr, CStringW& sErr);
void NerStripLongPathPrefix(CStringW& sOut, const CStringW& sPath);
// Prefix stripped, "\" to "/", normalised, one trailing "/" removed.
void NerFromWindowsPath(CStringW& sOut, const CStringW& sPath);
CStringW NerToWindowsPathCopy(const CStringW& sPath);
// Linux has no short names: the path itself.
CStringW NerGetLongPathNameWin(const CStringW& sPath);
void NerAddTrailingBackslash(CStringW& sPath);
void NerRemoveTrailingBackslash(CStringW& sPath);

// The kernel's bytes for a path and the path for the kernel's bytes (length -1: up to the
// first zero byte).
//
// A path holding a zero unit has no kernel form (the kernel would stop at the zero and act on
// a shorter path: "keep\0.tmp" is "keep"). The checked form refuses it with error 123: false,
// the thread's last error 123, eErr its kind and sErr "the path holds a zero character: " and
// the system text. The plain form, for callers without an error path, gives such a path a form
// that the kernel refuses for every call (longer than its path limit: error 206 there), so no
// call can act on the shorter path; file calls use the checked form.
bool NerPathToNative(const CStringW& sPath, CStringA& native, DWORD& eErr, CStringW& sErr);
CStringA NerPathToNative(const CStringW& sPath);
CStringW NerPathFromNative(const char* bytes, int length = -1);
// The same text written into out, in the block out holds alone when it has the room: a reader
// that turns name after name reuses one block for all of them.
void NerPathFromNative(const char* bytes, int length, CStringW& out);

// --- trailing separators --------------------------------------------------------------------

void NerAddTrailingSlash(CStringW& sPath);
void NerAddTrailingSlashIfNotEmpty(CStringW& sPath);
void NerRemoveTrailingSlash(CStringW& sPath);
void NerRemoveTrailingSlashA(CStringA& sPath);
// A text ending in "://" or ":///" keeps its slashes.
void NerRemoveTrailingSlashUrl(CStringW& sText);

// --- parts of a path ------------------------------------------------------------------------

void NerGetFileName(CStringW& sOut, const CStringW& sPath);
void NerGetParentPath(CStringW& sOut, const CStringW& sPath);
// From the last "." of the last component, the dot included; empty when it has none.
void NerGetExtension(CStringW& sOut, const CStringW& sPath);
void NerRemoveExtension(CStringW& sOut, const CStringW& sPath);
// The caller supplies the dot of the new extension.
void NerReplaceExtension(CStringW& sOut, const CStringW& sPath, const CStringW& sExtension);
int NerCountSlashes(const CStringW& sPath);

// --- composition and tests ------------------------------------------------------------------

void NerJoinPath(CStringW& sOut, const CStringW& sBase, const CStringW& sRelative);
void NerCommonFolderPath(CStringW& sOut, const CStringW& sFirst, const CStringW& sSecond);
// True for "/..." (which covers "//...") and for a letter followed by ":".
bool NerIsFullPath(const CStringW& sPath);
// "\" to "/", runs of "/" collapsed after the first character, dot segments resolved.
void NerNormalizePath(CStringW& sOut, const CStringW& sPath);
// Resolves "." and ".." segments from the start index on; a ".." with nothing before it stops
// the resolution. One trailing separator is removed.
void NerResolveDotSegments(CStringW& sOut, const CStringW& sPath, char16_t separator, int start);
// For paths typed by users: white space and apostrophes off both ends, "\" to "/", one trailing
// "/" removed.
void NerCleanPathInput(CStringW& sPath);

// --- file URLs ------------------------------------------------------------------------------

// "file:///" (any case) gives the rest, "smb://" gives "//" + the rest, anything else empty.
void NerFileUrlToPath(CStringW& sOut, const CStringW& sText);
void NerLocalPathToFileUrl(CStringW& sOut, const CStringW& sPath);

// --- file names -----------------------------------------------------------------------------

void NerMakeValidFileName(CStringW& sOut, const CStringW& sName, bool bSlashInvalid, bool bColonOnly,
                          bool& bChanged);
// The two names made valid as above are equal: compared in place, without making either.
bool NerValidFileNamesEqual(const char16_t* a, const char16_t* b, bool bSlashInvalid, bool bColonOnly);
void NerReplaceInvalidChars(CStringW& sName, bool bCollapse);

// --- program paths --------------------------------------------------------------------------

void NerGetModuleFilePath(CStringW& sOut);
void NerGetModuleFolder(CStringW& sOut);
void NerGetLongPathName(CStringW& sOut, const CStringW& sPath);

} // namespace NER

using NER::NerAddTrailingBackslash;
using NER::NerAddTrailingSlash;
using NER::NerAddTrailingSlashIfNotEmpty;
using NER::NerCleanPathInput;
using NER::NerCommonFolderPath;
using NER::NerCountSlashes;
using NER::NerFileUrlToPath;
using NER::NerFromWindowsPath;
using NER::NerGetExtension;
using NER::NerGetFileName;
using NER::NerGetLongPathName;
using NER::NerGetLongPathNameWin;
using NER::NerGetModuleFilePath;
using NER::NerGetModuleFolder;
using NER::NerGetParentPath;
using NER::NerIsFullPath;
using NER::NerJoinPath;
using NER::NerLocalPathToFileUrl;
using NER::NerMakeLongPath;
using NER::NerMakeValidFileName;
using NER::NerNormalizePath;
using NER::NerPathFromNative;
using NER::NerPathToNative;
using NER::NerRemoveExtension;
using NER::NerRemoveTrailingBackslash;
using NER::NerRemoveTrailingSlash;
using NER::NerRemoveTrailingSlashA;
using NER::NerRemoveTrailingSlashUrl;
using NER::NerReplaceExtension;
using NER::NerReplaceInvalidChars;
using NER::NerResolveDotSegments;
using NER::NerStripLongPathPrefix;
using NER::NerToLongPath;
using NER::NerToPortablePath;
using NER::NerToPortablePathNoCheck;
using NER::NerToRootedPortablePath;
using NER::NerToWindowsPath;
using NER::NerToWindowsPathA;
using NER::NerToWindowsPathCopy;
using NER::NerValidFileNamesEqual;
