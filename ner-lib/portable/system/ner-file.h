// The system library's own file objects for local files: CNerFile holds one open file with
// the path it was opened with; CNerBufferedFile puts a fixed byte buffer in front of one for
// byte-wise and line-wise reading and byte-wise writing. CNerLocalMem holds one block of
// memory; CNerStdioFile is a file over the C run-time streams. The log, the language-file
// loader and the character streams do their file work through them; two whole-file helpers
// sit on top.
//
// Every operation returns true on success; on failure it fills the caller's error kind and
// error text (a whole sentence that quotes the path as the caller gave it and ends with the
// system's text and " (error N)") and returns false. Nothing throws and nothing is logged here.
//
// Paths are "/" paths in UTF-16; they reach the kernel through the lossless file-name codec
// (UTF-8, and the kernel's own bytes back for names that are not UTF-8). A path holding a zero
// unit is refused (error 123): the kernel would stop at the zero and open another file. Share
// modes have no meaning on Linux beyond what the kernel gives anyway (a reader keeps its file
// open while another program renames or deletes it).
//
// A write that is not an append writes the whole file anew, and never in place: the bytes go to
// a private temporary file beside the target (platform/atomicfile), and only a close (Close, or
// the quiet one of a new open) syncs it, renames it over the target and syncs the folder. Until
// then, and for good when the object is destroyed or abandoned without a close or the close
// fails, the target keeps its old content and the temporary file is removed; a kill at any
// moment leaves the old content or the new one in full. A caller that meets a failed write and
// does not mean to keep what was written lets the object go without Close. The new file takes
// over the permission bits (never set-ID bits) and, where the process may, the owner and group
// of the file it replaces; a new file gets the mode asked for. A link at the target's name is
// replaced, never written through; a device, pipe or socket there (or one that a link of root's
// names) is written in place, having no content to keep. Appending writers (the log) write in
// place at the end, as before.
//
// Threads: an object belongs to the code that made it and is used by one thread at a time; the
// objects take no locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "portable/base/ner-string.h"
#include "platform/atomicfile.h"
#include "platform/types.h"

namespace NER {

// Share flags of CNerFile::OpenWriteShared, kept for the callers' intent.
constexpr DWORD kNerShareRead = 1;
constexpr DWORD kNerShareWrite = 2;
constexpr DWORD kNerShareDelete = 4;

// The mode argument of the write opens is an attribute word: with bit 31 set its low 12 bits
// are the Unix permission mode of a file that the open creates; without it files get 0644.
constexpr DWORD kNerUnixModeMarker = 0x80000000u;
constexpr DWORD kNerDefaultFileMode = kNerUnixModeMarker | 0644;

class CNerFile {
public:
    CNerFile() = default;
    ~CNerFile() { Abandon(); }
    CNerFile(const CNerFile&) = delete;
    CNerFile& operator=(const CNerFile&) = delete;

    // Each open first closes what the object holds (quietly: a whole-file write is put in place
    // when it can be) and stores the path, also when it fails.
    bool OpenRead(const CStringW& path, DWORD& eErr, CStringW& sErr);
    // Read and write in place; creates a missing file; never truncates.
    bool OpenReadWrite(const CStringW& path, DWORD& eErr, CStringW& sErr);
    // Write: the whole file anew through a temporary file (append false; see above), or at the
    // end of the file in place (append true); creates a missing file.
    bool OpenWriteShared(const CStringW& path, bool append, DWORD sharing, DWORD mode, DWORD& eErr,
                         CStringW& sErr);
    bool OpenWrite(const CStringW& path, bool append, DWORD mode, DWORD& eErr, CStringW& sErr);

    // One read: a short read, and 0 bytes at the end of the file, are success.
    bool Read(void* buffer, DWORD toRead, DWORD& read, DWORD& eErr, CStringW& sErr);
    // One write: fewer bytes written than asked is a failure of kind 6.
    bool Write(const void* buffer, DWORD bytes, DWORD& eErr, CStringW& sErr);
    bool WriteStringA(const CStringA& text, DWORD& eErr, CStringW& sErr);

    bool SetPosition(LONGLONG offset, DWORD& eErr, CStringW& sErr);
    bool Rewind(DWORD& eErr, CStringW& sErr) { return SetPosition(0, eErr, sErr); }
    // Moves to the length and ends the file there.
    bool SetLength(LONGLONG length, DWORD& eErr, CStringW& sErr);
    bool GetSize(ULONGLONG& size, DWORD& eErr, CStringW& sErr);
    // Last-write time in seconds since 1970 (UTC); 0 on failure.
    bool GetModTime(DWORD& time, DWORD& eErr, CStringW& sErr);

    // Closing a closed object succeeds. The handle is given up whatever the outcome. A whole-file
    // write is put in place here; when that fails, the target keeps its old content.
    bool Close(DWORD& eErr, CStringW& sErr);
    void CloseQuiet();
    // Gives up a whole-file write (the target keeps its old content, the temporary file goes)
    // and closes the object; any other open is simply closed.
    void Abandon();

    bool IsOpen() const { return m_fd >= 0; }
    // The open file's handle; for a whole-file write, the temporary file's.
    int GetHandle() const { return m_fd; }
    const CStringW& GetPath() const { return m_sPath; }

private:
    bool OpenWith(const CStringW& path, int flags, unsigned mode, const char16_t* what, DWORD& eErr,
                  CStringW& sErr);
    bool OpenReplacement(const CStringW& path, unsigned mode, DWORD& eErr, CStringW& sErr);
    bool WriteReplacement(const void* buffer, DWORD bytes, DWORD& eErr, CStringW& sErr);

    int m_fd = -1;
    CStringW m_sPath;
    CNerAtomicFile m_replacement; // open while a whole-file write is
};

class CNerBufferedFile {
public:
    // The buffer is allocated once with the size given (at least one byte); without memory for
    // it every open fails.
    explicit CNerBufferedFile(DWORD bufferSize);
    ~CNerBufferedFile();
    CNerBufferedFile(const CNerBufferedFile&) = delete;
    CNerBufferedFile& operator=(const CNerBufferedFile&) = delete;

    bool OpenRead(const CStringW& path, DWORD& eErr, CStringW& sErr);
    bool OpenWrite(const CStringW& path, bool append, DWORD mode, DWORD& eErr, CStringW& sErr);

    // The next byte; at the end of the file end is set and the result is still true.
    bool GetByte(BYTE& byte, bool& end, DWORD& eErr, CStringW& sErr);
    // The bytes up to the next LF, without it; CR bytes are dropped wherever they stand. The
    // room starts at initialCapacity and doubles while it stays below 1,000,000 bytes; bytes
    // beyond the largest room are dropped up to the end of the line. A last line without LF
    // comes with end clear; the call after it gives an empty line with end set.
    bool ReadLine(CStringA& line, int initialCapacity, bool& end, DWORD& eErr, CStringW& sErr);

    // Up to n bytes into p, as many calls of GetByte would take them: fewer only at the end of
    // the file (end set) or on failure, got counting the bytes delivered either way. Reads of a
    // buffer or more go straight into p.
    bool GetBlock(BYTE* p, DWORD n, DWORD& got, bool& end, DWORD& eErr, CStringW& sErr);

    bool PutByte(BYTE byte, DWORD& eErr, CStringW& sErr);
    // The n bytes at p, as many calls of PutByte would put them; put counts the bytes taken,
    // also on failure. Whole buffers go straight to the file.
    bool PutBlock(const BYTE* p, DWORD n, DWORD& put, DWORD& eErr, CStringW& sErr);
    // On failure the bytes stay waiting, so the caller may retry.
    bool Flush(DWORD& eErr, CStringW& sErr);
    // Writes what is waiting first; on failure the file stays open with the bytes waiting.
    bool Close(DWORD& eErr, CStringW& sErr);
    // Drops what is waiting and gives up a whole-file write (CNerFile::Abandon).
    void Abandon();

    // Byte position in the file.
    ULONGLONG GetPosition() const { return m_total + m_position; }
    CNerFile& File() { return m_file; }

private:
    void Reset(bool writeMode);
    bool HasBuffer(const CStringW& path, DWORD& eErr, CStringW& sErr);

    std::unique_ptr<BYTE[]> m_buffer;
    DWORD m_bufferSize;
    CNerFile m_file;
    ULONGLONG m_total = 0;
    DWORD m_count = 0;
    DWORD m_position = 0;
    bool m_bWriteMode = false;
    bool m_bEof = false;
};

// Memory of the kind the security and integrity code hands out and takes back as one block.
// The holder frees what it holds when it is released, reset or destroyed. Not shared.
class CNerLocalMem {
public:
    CNerLocalMem() = default;
    ~CNerLocalMem() { Release(); }
    CNerLocalMem(const CNerLocalMem&) = delete;
    CNerLocalMem& operator=(const CNerLocalMem&) = delete;

    // Frees what the holder had, then takes a new zeroed block; false without memory (the
    // holder is then empty).
    bool Allocate(size_t bytes);
    // Frees the block when there is one and clears the pointer.
    void Release();
    // Takes over a block from NerLocalAlloc; what the holder had is freed first.
    void Attach(void* block);
    // Gives the block up without freeing it.
    void* Detach();

    void* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    void* m_p = nullptr;
};

// The allocator behind CNerLocalMem, for code that fills a block before a holder takes it.
void* NerLocalAlloc(size_t bytes);
void NerLocalFree(void* block);

// A file over the C run-time streams, kept for code that expects that interface. Every
// operation first clears the error pair (the C errno and the Windows error); on a closed
// object an operation records errno 9 and Windows error 6 and fails with "File is not open".
// Not shared between threads.
class CNerStdioFile {
public:
    enum Origin { kBegin = SEEK_SET, kCurrent = SEEK_CUR, kEnd = SEEK_END };

    CNerStdioFile() = default;
    virtual ~CNerStdioFile();
    CNerStdioFile(const CNerStdioFile&) = delete;
    CNerStdioFile& operator=(const CNerStdioFile&) = delete;

    // Opens with a C stream mode ("rb", "wb", "ab", "r+b", "w+b", "a+b"). With grantAtClose
    // set, a file that this open created gets full access for its owner when it is closed.
    // Failure: "Can not open file '%s'\nReason: %s".
    bool Open(const CStringW& path, const char* mode, bool grantAtClose, CStringW& sErr);

    // A short read without a stream error succeeds and marks the end of the file; once the
    // end is marked, reading and seeking fail with "Premature end of file".
    virtual bool Read(void* buffer, DWORD bytes, DWORD& read, CStringW& sErr);
    virtual bool Write(const void* data, DWORD bytes, CStringW& sErr);
    virtual bool Seek(LONG offset, int origin, CStringW& sErr);
    // -1 on failure; the error pair tells why.
    virtual LONGLONG GetSize();
    virtual LONGLONG Tell();
    virtual bool IsEof() const;
    virtual bool Close(CStringW& sErr);
    virtual const CStringW& GetPath() const;
    virtual bool Seek64(LONGLONG offset, int origin, CStringW& sErr);

    bool IsOpen() const { return m_stream != nullptr; }
    int GetErrno() const { return m_errno; }
    DWORD GetWinError() const { return m_winError; }

private:
    enum class Direction { None, Reading, Writing };

    void ClearErrors() {
        m_errno = 0;
        m_winError = 0;
    }
    bool NotOpen(CStringW& sErr);
    bool Failure(const char16_t* format, int err, CStringW& sErr);
    bool Turn(Direction to);

    CStringW m_sPath;
    FILE* m_stream = nullptr;
    bool m_bGrantAtClose = false;
    bool m_bCreated = false;
    int m_fd = -1;
    Direction m_direction = Direction::None;
    bool m_bEof = false;
    int m_errno = 0;
    DWORD m_winError = 0;
};

// Reads at most maxBytes of a file (a longer file is cut without error).
bool NerReadFileToStringA(const CStringW& path, DWORD maxBytes, CStringA& text, DWORD& eErr, CStringW& sErr);
// Replaces a file's content with the bytes of text, as a whole-file write (mode 0644 for a new
// file).
bool NerWriteFileFromStringA(const CStringW& path, const CStringA& text, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::CNerBufferedFile;
using NER::CNerFile;
using NER::CNerLocalMem;
using NER::CNerStdioFile;
using NER::NerLocalAlloc;
using NER::NerLocalFree;
using NER::NerReadFileToStringA;
using NER::NerWriteFileFromStringA;
