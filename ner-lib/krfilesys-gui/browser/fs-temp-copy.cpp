/*
 * Keeps one directory descriptor and does its file work relative to it, so that a folder put in
 * place of the checked one under the same path is not used. Open makes, checks and clears out the
 * folder and has to come first: without a descriptor CreateCopy fails and Remove does nothing.
 * CreateCopy hands out a new file, and Remove takes one away again by its name. The program test
 * at the end stands apart and looks at a name and first bytes without touching a file.
 */
#include "krfilesys-gui/browser/fs-temp-copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"

namespace NER {

namespace {

constexpr const char16_t* kFolderName = u"opened-files";
// Names tried for one copy before giving up: the name, then "(2)" to "(99)".
constexpr int kMaxNameTries = 99;

// The result is false in every case, so a caller can report and leave in one return statement.
bool FailErrno(int err, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr) {
    const DWORD code = NerErrnoToWin32(err, NerErrnoObject::File);
    sErr = sPrefix + NerGetErrorTextAndCode(code, eErr);
    return false;
}

// The nth name for a copy: "report.txt", "report (2).txt"; a leading dot is no extension.
CStringW NthName(const CStringW& sName, int n) {
    if (n == 1)
        return sName;
    // The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". ".profile" (dot
    // at 0) and "README" (dot at -1) get it at the end.
    const int dot = sName.ReverseFind(u'.');
    CStringW suffix;
    suffix.Format(u" (%d)", n);
    if (dot <= 0)
        return sName + suffix;
    return sName.Left(dot) + suffix + sName.Mid(dot);
}

} // namespace

CKrTempCopyFolder::~CKrTempCopyFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CKrTempCopyFolder::Open(int64_t now, DWORD& eErr, CStringW& sErr) {
    CStringW temp;
    if (!NerGetTempFolder(temp, eErr, sErr))
        return false;
    m_sPath = temp + u"/" + kFolderName;
    CStringA native;
    if (!NerPathToNative(m_sPath, native, eErr, sErr))
        return false;
    // EEXIST only says that the name is taken, perhaps by a link or a plain file; the open and the
    // checks below decide whether it will do.
    if (::mkdir(native.GetString(), 0700) != 0 && errno != EEXIST)
        return FailErrno(errno, u"Cannot make the folder of opened copies '" + m_sPath + u"': ", eErr, sErr);
    m_fd = ::open(native.GetString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return FailErrno(errno, u"Cannot open the folder of opened copies '" + m_sPath + u"': ", eErr, sErr);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return FailErrno(errno, u"Cannot read the folder of opened copies '" + m_sPath + u"': ", eErr, sErr);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        eErr = kNerErrKindAccess;
        sErr = u"Refused the folder of opened copies '" + m_sPath + u"': it is not this user's own folder";
        return false;
    }
    // Reached when the folder was there with another mode or the umask took bits away. It is set
    // through the descriptor, thus on the very directory whose owner was just checked.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(m_fd, 0700) != 0)
        return FailErrno(errno, u"Cannot make the folder of opened copies private '" + m_sPath + u"': ", eErr,
                         sErr);
    RemoveOld(now);
    return true;
}

void CKrTempCopyFolder::RemoveOld(int64_t now) {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and m_fd stays
    // open.
    const int listFd = ::dup(m_fd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            continue;
        // A copy exactly one day old stays: with a status time of 1000 it goes from 87401 on. A
        // link is removed itself, not its target.
        if (static_cast<int64_t>(st.st_ctime) + kKrTempCopyMaxAgeSeconds < now)
            ::unlinkat(m_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

bool CKrTempCopyFolder::CreateCopy(const CStringW& sName, int& fd, CStringW& sPath, DWORD& eErr,
                                   CStringW& sErr) {
    fd = -1;
    if (m_fd < 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"The folder of opened copies is not open";
        return false;
    }
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const CStringW name = NthName(sName, n);
        CStringA native;
        if (!NerPathToNative(name, native, eErr, sErr))
            return false;
        // O_EXCL lets the kernel test and create in one step. A taken name leads to the next
        // number, any other error ends the search. On success the caller owns the descriptor and
        // closes it.
        fd = ::openat(m_fd, native.GetString(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The creation mode passed through the umask; the copy is the user's alone, and no
            // execute bit, whatever the umask allows.
            ::fchmod(fd, 0600);
            sPath = m_sPath + u"/" + name;
            return true;
        }
        if (errno != EEXIST)
            return FailErrno(errno, u"Cannot create the copy '" + m_sPath + u"/" + name + u"': ", eErr, sErr);
    }
    eErr = kNerErrKindExists;
    sErr = u"Cannot create a copy of '" + sName + u"' in '" + m_sPath + u"': every name is taken";
    return false;
}

// Just the last part of the path counts, so nothing outside this folder is reached. A failure is
// not reported.
void CKrTempCopyFolder::Remove(const CStringW& sPath) {
    if (m_fd < 0)
        return;
    CStringW name;
    NerGetFileName(name, sPath);
    CStringA native;
    DWORD eErr = 0;
    CStringW sErr;
    if (NerPathToNative(name, native, eErr, sErr))
        ::unlinkat(m_fd, native.GetString(), 0);
}

// The length is tested before the bytes are read, so an empty head is allowed and leaves the name
// to decide: "Notes.DESKTOP" is true without any bytes.
bool KrCopyLooksLikeProgram(const CStringW& sName, const unsigned char* pHead, size_t nHead) {
    CStringW lower = sName;
    lower.MakeLower();
    if (lower.EndsWith(u".desktop"))
        return true;
    if (nHead >= 4 && pHead[0] == 0x7F && pHead[1] == 'E' && pHead[2] == 'L' && pHead[3] == 'F')
        return true;
    return nHead >= 2 && pHead[0] == '#' && pHead[1] == '!';
}

} // namespace NER
