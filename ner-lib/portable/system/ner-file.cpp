/*
 * Reads and writes local files through descriptors, turning each failure into an error kind and a
 * sentence that ends in the system's text. A file opened for writing without append is normally
 * written as a replacement, which takes over the name only when Close commits it; reading,
 * read/write and append work on the named file directly. The buffered class puts one buffer in
 * front of such a file and uses it for either reading or writing, as chosen at opening. Written
 * data therefore passes from buffer to file to commit, and a writer must call Close and check its
 * result. The whole-file helpers at the end wrap the unbuffered class.
 */
#include "portable/system/ner-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Fills the caller's kind and text from an errno: the text is the caller's sentence followed
// by the system's text with the Win32 number.
bool SystemFailure(int err, const CStringW& sentence, DWORD& eErr, CStringW& sErr) {
    // The errno must be stored first: both the kind and the text below are derived from the
    // thread's last error.
    NerSetLastErrno(err, NerErrnoObject::File);
    eErr = NerWin32ErrorKind(NerGetLastError());
    sErr = sentence;
    sErr += NerGetLastErrorText();
    return false;
}

CStringW Sentence(const char16_t* before, const CStringW& path, const char16_t* after) {
    CStringW s(before);
    s += path;
    s += after;
    return s;
}

// Only a mode carrying the marker is taken as Unix permission bits, cut to the lower twelve; any
// other value gives 0644.
unsigned UnixModeOf(DWORD mode) {
    return (mode & kNerUnixModeMarker) ? (mode & 07777) : 0644;
}

} // namespace

// ---- CNerFile -------------------------------------------------------------------------------

bool CNerFile::OpenWith(const CStringW& path, int flags, unsigned mode, const char16_t* what, DWORD& eErr,
                        CStringW& sErr) {
    // A file still open in this object is finished first. If that was a replacement, it is
    // committed, not dropped, and an error in doing so is lost; call Abandon beforehand to discard
    // it.
    CloseQuiet();
    m_sPath = path;
    const CStringW sentence = what == nullptr ? Sentence(u"cannot open file '", path, u"' for read: ")
                                              : Sentence(what, path, u": ");
    // The codec gives every name its own bytes back, also names that are not UTF-8, so a file
    // found on disk can always be opened again; a name the kernel would cut short it refuses.
    CStringA native;
    if (!NerPathToNative(path, native, eErr, sErr)) {
        sErr = sentence + sErr;
        return false;
    }
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from being inherited by a program this process starts.
        // The mode matters only when the flags contain O_CREAT.
        fd = ::open(native.GetString(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return SystemFailure(errno, sentence, eErr, sErr);
    m_fd = fd;
    return true;
}

bool CNerFile::OpenReplacement(const CStringW& path, unsigned mode, DWORD& eErr, CStringW& sErr) {
    CloseQuiet();
    m_sPath = path;
    const CStringW sentence = Sentence(u"Cannot open for write local file ", path, u": ");
    CStringA native;
    if (!NerPathToNative(path, native, eErr, sErr)) {
        sErr = sentence + sErr;
        return false;
    }
    struct stat st;
    // lstat looks at the name itself, so a link is seen as a link. When it fails, as for a new
    // name, the replacement below is begun directly.
    if (::lstat(native.GetString(), &st) == 0) {
        // A folder cannot be replaced by a file: said now, not only when the write is put in place.
        if (S_ISDIR(st.st_mode))
            return SystemFailure(EISDIR, sentence, eErr, sErr);
        // A device, a pipe or a socket has no content to keep, and its name must not become a
        // file: it is written as it is. A link leads to one only when it is root's own (as
        // /dev/stdout is); any other link at the name is replaced, never followed.
        const bool rootLink = S_ISLNK(st.st_mode) && st.st_uid == 0;
        if (!S_ISREG(st.st_mode) && (!S_ISLNK(st.st_mode) || rootLink)) {
            // Without blocking, so a pipe nobody reads fails instead of holding the caller.
            int fd =
                ::open(native.GetString(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (rootLink ? 0 : O_NOFOLLOW));
            if (fd < 0 && !rootLink)
                return SystemFailure(errno, sentence, eErr, sErr);
            struct stat named;
            // The opened object is checked again, because a root-owned link may lead to a regular
            // file. In that case the descriptor is closed with nothing written, and the link is
            // replaced like any other. Otherwise blocking is restored, since the later writes
            // expect it, and m_replacement stays closed, so Write and Close take their plain
            // paths.
            if (fd >= 0 && ::fstat(fd, &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                m_fd = fd;
                return true;
            }
            if (fd >= 0)
                ::close(fd);
        }
    }
    NerAtomicWriteOptions options;
    options.mode = static_cast<mode_t>(mode);
    options.likeReplaced = true;
    if (int err = m_replacement.Begin(native.GetString(), options))
        return SystemFailure(err, sentence, eErr, sErr);
    // The descriptor is only borrowed: it belongs to m_replacement, so Close and Abandon clear
    // m_fd without closing it themselves.
    m_fd = m_replacement.Fd();
    return true;
}

bool CNerFile::OpenRead(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    return OpenWith(path, O_RDONLY, 0, nullptr, eErr, sErr);
}

// An existing file keeps its content and is changed in place, starting at offset 0; nothing here
// waits for a commit.
bool CNerFile::OpenReadWrite(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    return OpenWith(path, O_RDWR | O_CREAT, 0644, u"Cannot open for read/write local file ", eErr, sErr);
}

bool CNerFile::OpenWriteShared(const CStringW& path, bool append, DWORD /*sharing*/, DWORD mode, DWORD& eErr,
                               CStringW& sErr) {
    // Append has to extend the existing file, so it writes in place and every successful write
    // takes effect at once. Without append the old content stays under the name until Close.
    if (!append)
        return OpenReplacement(path, UnixModeOf(mode), eErr, sErr);
    return OpenWith(path, O_WRONLY | O_CREAT | O_APPEND, UnixModeOf(mode),
                    u"Cannot open for write local file ", eErr, sErr);
}

bool CNerFile::OpenWrite(const CStringW& path, bool append, DWORD mode, DWORD& eErr, CStringW& sErr) {
    return OpenWriteShared(path, append, 0, mode, eErr, sErr);
}

// One read of the kernel, repeated only when a signal interrupts it. It may deliver fewer bytes
// than asked for, and success with read at 0 means the end of the file.
bool CNerFile::Read(void* buffer, DWORD toRead, DWORD& read, DWORD& eErr, CStringW& sErr) {
    read = 0;
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, toRead);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return SystemFailure(errno, Sentence(u"reading file ", m_sPath, u": "), eErr, sErr);
    read = static_cast<DWORD>(n);
    return true;
}

bool CNerFile::Write(const void* buffer, DWORD bytes, DWORD& eErr, CStringW& sErr) {
    if (m_replacement.IsOpen())
        return WriteReplacement(buffer, bytes, eErr, sErr);
    ssize_t n;
    do {
        n = ::write(m_fd, buffer, bytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return SystemFailure(errno, Sentence(u"Cannot write local file ", m_sPath, u": "), eErr, sErr);
    // A short write sets no errno, so the kind is general and the text gives both counts: bytes
    // requested, then bytes written.
    if (static_cast<DWORD>(n) != bytes) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"written less than requested for file %s: %d != %d", m_sPath, bytes,
                    static_cast<DWORD>(n));
        return false;
    }
    return true;
}

bool CNerFile::WriteReplacement(const void* buffer, DWORD bytes, DWORD& eErr, CStringW& sErr) {
    size_t written = 0;
    const int err = m_replacement.Write(buffer, bytes, &written);
    if (err == 0)
        return true;
    // With nothing written the errno tells the whole story. After a partial write the caller gets
    // the same message as from a short write in Write.
    if (written == 0)
        return SystemFailure(err, Sentence(u"Cannot write local file ", m_sPath, u": "), eErr, sErr);
    // Part of it went to the file, as a short write of the kernel leaves it.
    eErr = kNerErrKindGeneral;
    sErr.Format(u"written less than requested for file %s: %d != %d", m_sPath, bytes,
                static_cast<DWORD>(written));
    return false;
}

bool CNerFile::WriteStringA(const CStringA& text, DWORD& eErr, CStringW& sErr) {
    // The length comes from the string, so embedded zero bytes are written too and no terminator
    // is added.
    return Write(text.GetString(), static_cast<DWORD>(text.GetLength()), eErr, sErr);
}

bool CNerFile::SetPosition(LONGLONG offset, DWORD& eErr, CStringW& sErr) {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return SystemFailure(errno, Sentence(u"Cannot set position of ", m_sPath, u": "), eErr, sErr);
    return true;
}

// After success the position stands at the new end. A greater length extends the file with zero
// bytes. If the truncation fails, the position has already moved.
bool CNerFile::SetLength(LONGLONG length, DWORD& eErr, CStringW& sErr) {
    if (!SetPosition(length, eErr, sErr))
        return false;
    int r;
    do {
        r = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return SystemFailure(errno, CStringW(u"Cannot set file length: "), eErr, sErr);
    return true;
}

bool CNerFile::GetSize(ULONGLONG& size, DWORD& eErr, CStringW& sErr) {
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return SystemFailure(errno, Sentence(u"Cannot get size of ", m_sPath, u": "), eErr, sErr);
    size = static_cast<ULONGLONG>(st.st_size);
    return true;
}

// A time of 0 is left both by a failure and by a file dated 1970 or earlier; only the return value
// tells them apart.
bool CNerFile::GetModTime(DWORD& time, DWORD& eErr, CStringW& sErr) {
    time = 0;
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return SystemFailure(errno, Sentence(u"Cannot get info of ", m_sPath, u": "), eErr, sErr);
    // The 32-bit form holds 1970 to 2106; times outside it are pinned to its ends.
    if (st.st_mtime > 0)
        time = st.st_mtime > static_cast<time_t>(UINT32_MAX) ? UINT32_MAX : static_cast<DWORD>(st.st_mtime);
    return true;
}

bool CNerFile::Close(DWORD& eErr, CStringW& sErr) {
    // Closing twice, or without an open file, succeeds and does nothing.
    if (m_fd < 0)
        return true;
    if (m_replacement.IsOpen()) {
        // m_fd is cleared before the commit, so the object counts as closed even when the commit
        // fails, and a further Close returns true without trying again.
        m_fd = -1;
        if (int err = m_replacement.Commit())
            return SystemFailure(err, Sentence(u"Cannot replace local file ", m_sPath, u": "), eErr, sErr);
        return true;
    }
    const int fd = m_fd;
    m_fd = -1;
    // A close interrupted by a signal has released the descriptor on Linux: never retry it.
    if (::close(fd) != 0 && errno != EINTR)
        return SystemFailure(errno, CStringW(u"Cannot close file: "), eErr, sErr);
    return true;
}

// Drops the error, but still commits a pending replacement as Close does.
void CNerFile::CloseQuiet() {
    DWORD eErr = 0;
    CStringW sErr;
    Close(eErr, sErr);
}

// Discards a pending replacement, so the name keeps what it had. Clearing m_fd makes the
// CloseQuiet below find nothing to do. For a file written in place it is a plain close: bytes
// already written stay.
void CNerFile::Abandon() {
    if (m_replacement.IsOpen()) {
        m_replacement.Abandon();
        m_fd = -1;
    }
    CloseQuiet();
}

// ---- CNerBufferedFile -------------------------------------------------------------------------

CNerBufferedFile::CNerBufferedFile(DWORD bufferSize)
    : m_buffer(new (std::nothrow) BYTE[bufferSize ? bufferSize : 1]),
      m_bufferSize(bufferSize ? bufferSize : 1) {
    if (!m_buffer)
        m_bufferSize = 0;
}

bool CNerBufferedFile::HasBuffer(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    if (m_buffer)
        return true;
    eErr = kNerErrKindGeneral;
    sErr = Sentence(u"Cannot allocate the buffer for file ", path, u"");
    return false;
}

CNerBufferedFile::~CNerBufferedFile() {
    // Destruction without a successful Close counts as giving up: buffered bytes are lost and a
    // replacement is not put in place. For an appended file, the buffers already written remain.
    m_file.Abandon();
}

void CNerBufferedFile::Abandon() {
    m_file.Abandon();
    Reset(false);
}

// m_total counts the bytes that have left the buffer and m_position those used within it, so their
// sum is the number of bytes read or written since opening. An append starts at 0 too, not at the
// old file size.
void CNerBufferedFile::Reset(bool writeMode) {
    m_total = 0;
    m_count = 0;
    m_position = 0;
    m_bWriteMode = writeMode;
    m_bEof = false;
}

bool CNerBufferedFile::OpenRead(const CStringW& path, DWORD& eErr, CStringW& sErr) {
    Reset(false);
    // The buffer is checked before the file is touched, so the byte and block methods can rely on
    // it after a successful open.
    return HasBuffer(path, eErr, sErr) && m_file.OpenRead(path, eErr, sErr);
}

bool CNerBufferedFile::OpenWrite(const CStringW& path, bool append, DWORD mode, DWORD& eErr, CStringW& sErr) {
    Reset(true);
    return HasBuffer(path, eErr, sErr) && m_file.OpenWrite(path, append, mode, eErr, sErr);
}

// The end of the file is a success with end set; false is kept for errors. Once seen, the end is
// remembered and the file is not read again.
bool CNerBufferedFile::GetByte(BYTE& byte, bool& end, DWORD& eErr, CStringW& sErr) {
    end = false;
    if (m_bEof) {
        end = true;
        return true;
    }
    if (m_position >= m_count) {
        DWORD got = 0;
        if (!m_file.Read(m_buffer.get(), m_bufferSize, got, eErr, sErr))
            return false;
        if (got == 0) {
            end = true;
            m_bEof = true;
            return true;
        }
        // The used-up buffer is added to the total before the position restarts. With a buffer of
        // 4 and a file of 6 bytes, the second fill makes m_total 4, and after two more bytes the
        // sum is 6. The first fill adds 0.
        m_total += m_position;
        m_position = 0;
        m_count = got;
    }
    byte = m_buffer[m_position++];
    return true;
}

// At the end of the file, got may be above 0 with end set, and those bytes are valid. If the file
// ends exactly at n, end stays false and the next call reports it with got at 0.
bool CNerBufferedFile::GetBlock(BYTE* p, DWORD n, DWORD& got, bool& end, DWORD& eErr, CStringW& sErr) {
    got = 0;
    end = false;
    while (got < n) {
        if (m_position < m_count) {
            const DWORD take = m_count - m_position < n - got ? m_count - m_position : n - got;
            std::memcpy(p + got, m_buffer.get() + m_position, take);
            m_position += take;
            got += take;
            continue;
        }
        if (m_bEof) {
            end = true;
            return true;
        }
        m_total += m_position;
        m_position = 0;
        m_count = 0;
        // When at least a buffer's worth is still wanted, the data goes straight to the caller
        // without a copy. With a buffer of 4096, 100 bytes left in it and n = 10000, those 100 are
        // copied first and the other 9900 are read directly; a remainder below 4096 would go
        // through the buffer.
        const bool direct = n - got >= m_bufferSize;
        DWORD read = 0;
        if (!m_file.Read(direct ? p + got : m_buffer.get(), direct ? n - got : m_bufferSize, read, eErr,
                         sErr))
            return false;
        if (read == 0) {
            end = true;
            m_bEof = true;
            return true;
        }
        if (direct) {
            // Direct bytes never pass through m_position, so they are added to the total here.
            m_total += read;
            got += read;
        } else {
            m_count = read;
        }
    }
    return true;
}

// Returns the text up to the next LF and drops every CR, wherever it stands. "ab\r\ncd" gives
// "ab", then "cd", then the end. An overlong line is cut without an error.
bool CNerBufferedFile::ReadLine(CStringA& line, int initialCapacity, bool& end, DWORD& eErr, CStringW& sErr) {
    constexpr int kRoomLimit = 1000000;
    end = false;
    int capacity = initialCapacity > 0 ? initialCapacity : 1;
    char* buf = line.GetBuffer(capacity);
    if (!buf) {
        eErr = kNerErrKindGeneral;
        sErr = u"out of memory for a line of file ";
        sErr += m_file.GetPath();
        return false;
    }
    int stored = 0;
    bool full = false;
    for (;;) {
        BYTE b = 0;
        bool atEnd = false;
        if (!GetByte(b, atEnd, eErr, sErr)) {
            line.ReleaseBufferSetLength(stored);
            return false;
        }
        if (atEnd) {
            // A last line without LF still counts as a line; end is reported only when nothing was
            // stored. An empty line ended by LF leaves end false.
            end = stored == 0;
            break;
        }
        if (b == '\r')
            continue;
        if (b == '\n')
            break;
        if (stored >= capacity) {
            // The room doubles while the doubled room stays below the limit; beyond the largest
            // room (or when memory runs out) the line is cut and read on to its LF.
            if (full || capacity >= kRoomLimit / 2)
                continue;
            // The string keeps only the text within its length when it moves the buffer.
            line.ReleaseBufferSetLength(stored);
            char* grown = line.GetBuffer(capacity * 2);
            if (!grown) {
                // The text so far is kept. From here on stored equals capacity and full is set, so
                // no further byte is put into the buffer.
                buf = line.GetBuffer(stored);
                full = true;
                continue;
            }
            buf = grown;
            capacity *= 2;
        }
        buf[stored++] = static_cast<char>(b);
    }
    line.ReleaseBufferSetLength(stored);
    return true;
}

bool CNerBufferedFile::PutByte(BYTE byte, DWORD& eErr, CStringW& sErr) {
    // A full buffer is written only when another byte arrives, so a write error can surface one
    // call late, or in Flush or Close.
    if (m_position >= m_bufferSize) {
        if (!m_file.Write(m_buffer.get(), m_position, eErr, sErr))
            return false;
        m_total += m_position;
        m_position = 0;
    }
    m_buffer[m_position++] = byte;
    return true;
}

// put counts the bytes taken over, including those still waiting in the buffer, so it does not say
// how much has reached the file.
bool CNerBufferedFile::PutBlock(const BYTE* p, DWORD n, DWORD& put, DWORD& eErr, CStringW& sErr) {
    put = 0;
    while (put < n) {
        if (m_position >= m_bufferSize) {
            if (!m_file.Write(m_buffer.get(), m_position, eErr, sErr))
                return false;
            m_total += m_position;
            m_position = 0;
        }
        // Direct writing is allowed only with an empty buffer; otherwise these bytes would
        // overtake the earlier ones. With a buffer of 4096 and n = 10000, two whole buffers (8192
        // bytes) are written directly and the last 1808 are buffered.
        if (m_position == 0 && n - put >= m_bufferSize) {
            // Whole buffers, a bounded run of them per write, so that the kernel takes each
            // write entire as it takes a buffer.
            constexpr DWORD kMostDirect = 1u << 20;
            DWORD whole = (n - put) / m_bufferSize * m_bufferSize;
            // The limit of 1 MiB is rounded down to whole buffers: a buffer of 300000 gives runs
            // of 900000. A buffer larger than the limit is exempt, as the rounding would give 0
            // and the loop would not advance.
            if (whole > kMostDirect && m_bufferSize <= kMostDirect)
                whole = kMostDirect / m_bufferSize * m_bufferSize;
            if (!m_file.Write(p + put, whole, eErr, sErr))
                return false;
            m_total += whole;
            put += whole;
            continue;
        }
        const DWORD take = m_bufferSize - m_position < n - put ? m_bufferSize - m_position : n - put;
        std::memcpy(m_buffer.get() + m_position, p + put, take);
        m_position += take;
        put += take;
    }
    return true;
}

// Only empties the buffer into the file; a replacement still has to be committed by Close.
bool CNerBufferedFile::Flush(DWORD& eErr, CStringW& sErr) {
    if (m_position == 0)
        return true;
    if (!m_file.Write(m_buffer.get(), m_position, eErr, sErr))
        return false;
    m_total += m_position;
    m_position = 0;
    return true;
}

bool CNerBufferedFile::Close(DWORD& eErr, CStringW& sErr) {
    // The mode is tested because reading leaves m_position above 0 too, and those bytes must not
    // be written. When the flush fails, the file stays open and uncommitted, so destruction leaves
    // the old content under the name.
    if (m_bWriteMode && m_position > 0 && !Flush(eErr, sErr))
        return false;
    if (!m_file.Close(eErr, sErr))
        return false;
    Reset(false);
    return true;
}

// ---- whole files ----------------------------------------------------------------------------

bool NerReadFileToStringA(const CStringW& path, DWORD maxBytes, CStringA& text, DWORD& eErr, CStringW& sErr) {
    CNerFile file;
    if (!file.OpenRead(path, eErr, sErr))
        return false;
    // The buffer takes maxBytes + 1 as an int, so 0x7FFFFFFE is the largest limit that fits: one
    // more is 0x7FFFFFFF, the highest int.
    if (maxBytes > 0x7FFFFFFEu) {
        eErr = kNerErrKindGeneral;
        sErr = Sentence(u"cannot read file: the limit is too large for file ", path, u"");
        return false;
    }
    char* buf = text.GetBuffer(static_cast<int>(maxBytes) + 1);
    if (!buf) {
        eErr = kNerErrKindGeneral;
        sErr = Sentence(u"cannot read file: out of memory for file ", path, u"");
        return false;
    }
    DWORD got = 0;
    // At most maxBytes are taken; a longer file is cut there without an error. After a failed read
    // the text is empty.
    if (!file.Read(buf, maxBytes, got, eErr, sErr)) {
        text.ReleaseBufferSetLength(0);
        CStringW reason = sErr;
        sErr = u"cannot read file: ";
        sErr += reason;
        return false;
    }
    text.ReleaseBufferSetLength(static_cast<int>(got));
    return true;
}

bool NerWriteFileFromStringA(const CStringW& path, const CStringA& text, DWORD& eErr, CStringW& sErr) {
    CNerFile file;
    if (!file.OpenWrite(path, false, kNerDefaultFileMode, eErr, sErr))
        return false;
    // Close belongs to the result, since a replacement reaches its name only there.
    return file.WriteStringA(text, eErr, sErr) && file.Close(eErr, sErr);
}

} // namespace NER
