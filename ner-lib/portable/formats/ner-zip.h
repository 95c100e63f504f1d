// The zip writer: creates an archive in the published .ZIP format and adds entries taken from
// memory or from files, deflated or (for names of already compressed kinds) stored. It writes
// no ZIP64 records, so archives and entries stay below 4 GB, and it never reads archives.
//
// Entry names are relative "/" paths inside the archive; a backslash is taken for a slash. A
// name that is empty, absolute, carries a drive, or steps out with a ".." component is refused,
// so that no archive written here unpacks outside the folder it is unpacked in. Names that are
// plain ASCII are stored as they are; others are stored in UTF-8 with the UTF-8 flag set.
//
// Threads: a handle is used by one thread at a time. The last result is one process-wide value
// that every operation writes.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Result codes of the zip operations.
constexpr DWORD kNerZipOk = 0;
constexpr DWORD kNerZipOpenError = 0x200;     // archive not created, source not opened or not described
constexpr DWORD kNerZipWriteError = 0x400;    // a header or entry data not written
constexpr DWORD kNerZipBadArgs = 0x10000;     // no handle, bad name, no data, no file name, too large
constexpr DWORD kNerZipShortStored = 0x60000; // a stored entry's data written short
constexpr DWORD kNerZipWrongHandle = 0x80000; // not a handle of an archive being created

// The kind of a handle whose archive is being created.
constexpr int kNerZipKindCreate = 2;

struct NerZipWriter;

struct NerZipHandle {
    int m_nKind = kNerZipKindCreate;
    NerZipWriter* m_pWriter = nullptr;
};

// Creates (or replaces) the archive file; null with the last result 0x200 when it cannot.
NerZipHandle* NerZipCreate(const CStringW& path);
DWORD NerZipAddMemory(NerZipHandle* handle, const CStringW& name, const void* data, DWORD length);
DWORD NerZipAddFile(NerZipHandle* handle, const CStringW& name, const CStringW& sourcePath);
// Writes the central directory and closes the archive; the handle is freed (also on failure,
// except for a handle of another kind, which is left to its owner).
DWORD NerZipClose(NerZipHandle* handle);
DWORD NerZipLastResult();

} // namespace NER

using NER::NerZipAddFile;
using NER::NerZipAddMemory;
using NER::NerZipClose;
using NER::NerZipCreate;
using NER::NerZipHandle;
using NER::NerZipLastResult;
