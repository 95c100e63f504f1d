// CNerLocalMem and CNerStdioFile: the small holders that sit beside CNerFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"

namespace NER {

// ---- CNerLocalMem -------------------------------------------------------------------------------

void* NerLocalAlloc(size_t bytes) {
    // A request for 0 bytes still gets a block of one byte, so null means just one thing to the
    // callers: memory ran out. The block is filled with zeros.
    return std::calloc(bytes ? bytes : 1, 1);
}

void NerLocalFree(void* block) {
    std::free(block);
}

// The old block is freed before the new one is asked for, so a failed call leaves the holder
// empty, not with its former contents.
bool CNerLocalMem::Allocate(size_t bytes) {
    Release();
    m_p = NerLocalAlloc(bytes);
    return m_p != nullptr;
}

void CNerLocalMem::Release() {
    if (m_p) {
        NerLocalFree(m_p);
        m_p = nullptr;
    }
}

// Takes over a block that NerLocalFree can free. Attaching the block already held must not release
// it, or m_p would point to freed memory.
void CNerLocalMem::Attach(void* block) {
    if (block != m_p)
        Release();
    m_p = block;
}

// Ownership passes to the caller, who must free the block with NerLocalFree; the holder is empty
// afterwards.
void* CNerLocalMem::Detach() {
    void* p = m_p;
    m_p = nullptr;
    return p;
}

// ---- CNerStdioFile ------------------------------------------------------------------------------

namespace {

// The C errno that a failed size query stands for, from its Windows error.
int ErrnoOfSizeFailure(DWORD win) {
    switch (win) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_INVALID_HANDLE:
        return EINVAL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

// Only the first letter counts: "r+" opens an existing file and never makes one, "w" and "a" may.
bool CreatesFile(const char* mode) {
    return mode && (mode[0] == 'w' || mode[0] == 'a');
}

} // namespace

CNerStdioFile::~CNerStdioFile() {
    CStringW dropped;
    Close(dropped);
}

// Shared answer of the calls made without a stream. Both error fields are set, so a caller sees
// the same cause whichever one it reads.
bool CNerStdioFile::NotOpen(CStringW& sErr) {
    m_errno = EBADF;
    m_winError = ERROR_INVALID_HANDLE;
    sErr = u"File is not open";
    return false;
}

// The reason is the Windows text when a Windows error is recorded or errno is 0, else the C
// run-time's text for errno.
bool CNerStdioFile::Failure(const char16_t* format, int err, CStringW& sErr) {
    // The error number comes in as a parameter because later calls may change errno before the
    // text is built.
    m_errno = err;
    CStringW reason;
    if (m_winError != 0 || m_errno == 0) {
        reason = NerGetWin32ErrorText(m_winError);
    } else {
        char buf[256];
        // The GNU strerror_r returns the text's address, which need not be buf, so only the
        // returned pointer may be used.
        const char* text = ::strerror_r(m_errno, buf, sizeof buf);
        reason = NerPathFromNative(text);
    }
    sErr.Format(format, m_sPath, reason);
    return false;
}

// A C stream must be repositioned between reading and writing.
bool CNerStdioFile::Turn(Direction to) {
    // Moving by 0 bytes keeps the position but satisfies that rule. When it fails, m_direction
    // stays as it was, so the next call tries the turn again.
    if (m_direction != Direction::None && m_direction != to && ::fseeko(m_stream, 0, SEEK_CUR) != 0)
        return false;
    m_direction = to;
    return true;
}

bool CNerStdioFile::Open(const CStringW& path, const char* mode, bool grantAtClose, CStringW& sErr) {
    ClearErrors();
    CStringW dropped;
    // Closing comes before m_sPath changes, because a failing Close builds its message from the
    // old path.
    Close(dropped);
    m_sPath = path;
    const CStringA native = NerPathToNative(path);
    // Must be asked before fopen, which may itself make the file.
    bool existed = ::access(native.GetString(), F_OK) == 0;
    CStringA fullMode(mode ? mode : "rb");
    fullMode += "e"; // close on exec
    // A zero character inside the path would end the C string early and open a different, shorter
    // path, so such a path is refused.
    if (std::memchr(native.GetString(), 0, static_cast<size_t>(native.GetLength())) != nullptr) {
        errno = EINVAL;
    } else {
        m_stream = ::fopen(native.GetString(), fullMode.GetString());
    }
    if (!m_stream)
        return Failure(u"Can not open file '%s'\nReason: %s", errno, sErr);
    m_fd = ::fileno(m_stream);
    m_bCreated = !existed && CreatesFile(mode);
    m_bGrantAtClose = grantAtClose;
    m_direction = Direction::None;
    m_bEof = false;
    return true;
}

// The read that first comes up short still succeeds; the one after it fails. With a 10-byte file
// and requests of 8, the calls give 8 bytes, then 2 with m_bEof set, then "Premature end of file"
// with read at 0.
bool CNerStdioFile::Read(void* buffer, DWORD bytes, DWORD& read, CStringW& sErr) {
    ClearErrors();
    read = 0;
    if (!m_stream)
        return NotOpen(sErr);
    if (m_bEof) {
        sErr = u"Premature end of file";
        return false;
    }
    if (!Turn(Direction::Reading))
        return Failure(u"Can not read file '%s'\nReason: %s", errno, sErr);
    errno = 0;
    const size_t n = ::fread(buffer, 1, bytes, m_stream);
    read = static_cast<DWORD>(n);
    // A request that ends exactly at the file's end does not set m_bEof; the next one gets 0 bytes
    // and sets it.
    if (n < bytes) {
        if (::ferror(m_stream)) {
            // Saved before clearerr and the building of the message can disturb errno.
            const int err = errno;
            ::clearerr(m_stream);
            return Failure(u"Can not read file '%s'\nReason: %s", err, sErr);
        }
        m_bEof = true;
    }
    return true;
}

bool CNerStdioFile::Write(const void* data, DWORD bytes, CStringW& sErr) {
    ClearErrors();
    if (!m_stream)
        return NotOpen(sErr);
    if (!Turn(Direction::Writing))
        return Failure(u"Can not write file '%s'\nReason: %s", errno, sErr);
    errno = 0;
    // With an item size of 1, fwrite's result is a byte count. Success may mean only that the
    // bytes are in the stream's buffer; a later disk error can first show in Close.
    if (::fwrite(data, 1, bytes, m_stream) != bytes) {
        const int err = errno;
        ::clearerr(m_stream);
        return Failure(u"Can not write file '%s'\nReason: %s", err, sErr);
    }
    return true;
}

bool CNerStdioFile::Seek(LONG offset, int origin, CStringW& sErr) {
    return Seek64(offset, origin, sErr);
}

bool CNerStdioFile::Seek64(LONGLONG offset, int origin, CStringW& sErr) {
    ClearErrors();
    if (!m_stream)
        return NotOpen(sErr);
    // Once a read has come up short, seeking is refused too; the flag stays until Close, which
    // Open also calls.
    if (m_bEof) {
        sErr = u"Premature end of file";
        return false;
    }
    if (::fseeko(m_stream, static_cast<off_t>(offset), origin) != 0)
        return Failure(u"Can not seek in file '%s'\nReason: %s", errno, sErr);
    // A seek lets the next operation go either way.
    m_direction = Direction::None;
    return true;
}

LONGLONG CNerStdioFile::GetSize() {
    ClearErrors();
    if (!m_stream) {
        CStringW ignored;
        NotOpen(ignored);
        return -1;
    }
    // Bytes still in the stream's buffer belong to the file's size.
    if (m_direction == Direction::Writing)
        ::fflush(m_stream);
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        // The error goes to its Windows code first and from there back to a C errno, so several
        // causes end as one: a sharing violation and a denied access both give EACCES.
        m_winError = NerErrnoToWin32(errno, NerErrnoObject::File);
        m_errno = ErrnoOfSizeFailure(m_winError);
        return -1;
    }
    return static_cast<LONGLONG>(st.st_size);
}

LONGLONG CNerStdioFile::Tell() {
    ClearErrors();
    if (!m_stream) {
        CStringW ignored;
        NotOpen(ignored);
        return -1;
    }
    // ftello counts the bytes still in the stream's buffer, so no flush is needed here.
    const off_t at = ::ftello(m_stream);
    if (at < 0)
        m_errno = errno;
    return static_cast<LONGLONG>(at);
}

bool CNerStdioFile::IsEof() const {
    return m_bEof;
}

// Closing twice is harmless: without a stream the call succeeds at once, which the destructor and
// Open rely on.
bool CNerStdioFile::Close(CStringW& sErr) {
    ClearErrors();
    if (!m_stream)
        return true;
    // On Linux the owner's full access is the grant; integrity labels have no meaning here.
    if (m_bGrantAtClose && m_bCreated) {
        struct stat st;
        // Done while the descriptor is still open. The mask 07777 drops the file type bits and
        // keeps the permissions: 0440 becomes 0640.
        if (::fstat(m_fd, &st) == 0)
            ::fchmod(m_fd, (st.st_mode & 07777) | S_IRUSR | S_IWUSR);
    }
    // The members are reset before fclose, because the stream may not be used again even when
    // fclose fails.
    FILE* stream = m_stream;
    m_stream = nullptr;
    m_fd = -1;
    m_direction = Direction::None;
    m_bEof = false;
    m_bCreated = false;
    m_bGrantAtClose = false;
    // fclose writes out what is still buffered, so this is the last place where a write error can
    // be reported.
    if (::fclose(stream) != 0)
        return Failure(u"Can not write file '%s'\nReason: %s", errno, sErr);
    return true;
}

const CStringW& CNerStdioFile::GetPath() const {
    return m_sPath;
}

} // namespace NER
