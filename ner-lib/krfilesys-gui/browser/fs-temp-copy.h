// Where the temporary copies of opened remote files go, and how they are made: the folder
// "opened-files" of the user's private temporary folder (portable/system/ner-temp.h), made 0700
// and refused when it is a link, is someone else's or is open to others; each copy a new file in
// it, created exclusively, never through a link, mode 0600 and never executable. A name that is
// taken (an earlier copy of the same file still open, or anything planted there) is passed over
// for "name (2).ext", "name (3).ext" and so on. Copies whose status changed more than a day ago
// are removed whenever the folder is made ready for a new copy; the status time is the copy's
// own, while its modification time is the remote file's.
//
// Threads: each call on the caller's thread; two tasks making copies at once never receive the
// same file (the creation is exclusive).
#pragma once

#include <cstddef>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Copies older than this are removed.
constexpr int64_t kKrTempCopyMaxAgeSeconds = 24 * 60 * 60;

// An open folder of copies: its descriptor (opened with no link followed) and its path.
class CKrTempCopyFolder {
public:
    CKrTempCopyFolder() = default;
    ~CKrTempCopyFolder();
    CKrTempCopyFolder(const CKrTempCopyFolder&) = delete;
    CKrTempCopyFolder& operator=(const CKrTempCopyFolder&) = delete;

    // Makes the folder below the private temporary folder when missing, checks it, opens it and
    // removes the copies older than a day (the time given, seconds since 1970).
    bool Open(int64_t now, DWORD& eErr, CStringW& sErr);
    // A new copy file for the name (already made valid for a local file name): its descriptor
    // (open for reading and writing) and its full path.
    bool CreateCopy(const CStringW& sName, int& fd, CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // Removes a copy of this folder by its file name (a failed copy is not left behind).
    void Remove(const CStringW& sPath);

    const CStringW& Path() const { return m_sPath; }

private:
    void RemoveOld(int64_t now);

    int m_fd = -1;
    CStringW m_sPath;
};

// The copy would run code when opened: an ELF image or a "#!" script by its first bytes, or a
// desktop entry by its name.
bool KrCopyLooksLikeProgram(const CStringW& sName, const unsigned char* pHead, size_t nHead);

} // namespace NER

using NER::CKrTempCopyFolder;
using NER::kKrTempCopyMaxAgeSeconds;
using NER::KrCopyLooksLikeProgram;
