// The system library's own file objects for local files: CNerFile holds one open file with
// the path it was opened with; CNerBufferedFile puts a fixed byte buffer in front of one for
// byte-wise and line-wise reading and byte-wise writing. The log, the language-file loader and
// the character streams do their file work through them; two whole-file helpers sit on top.
//
// Every operation returns true on success; on failure it fills the caller's error kind and
// error text (a whole sentence that quotes the path as the caller gave it and ends with the
// system's text and " (error N)") and returns false. Nothing throws and nothing is logged here.
//
// Paths are "/" paths in UTF-16; they reach the kernel as UTF-8. Share modes have no meaning on
// Linux beyond what the kernel gives anyway (a reader keeps its file open while another program
// renames or deletes it).
//
// Threads: an object belongs to the code that made it and is used by one thread at a time; the
// objects take no locks.
#pragma once

#include <cstdint>
#include <memory>

#include "ner-string.h"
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
    ~CNerFile() { CloseQuiet(); }
    CNerFile(const CNerFile&) = delete;
    CNerFile& operator=(const CNerFile&) = delete;

    // Each open first closes what the object holds and stores the path, also when it fails.
    bool OpenRead(const CStringW& path, DWORD& eErr, CStringW& sErr);
    // Read and write; creates a missing file; never truncates.
    bool OpenReadWrite(const CStringW& path, DWORD& eErr, CStringW& sErr);
    // Write: truncates (append false) or appends at the end (append true); creates a missing file.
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

    // Closing a closed object succeeds. The handle is given up whatever the outcome.
    bool Close(DWORD& eErr, CStringW& sErr);
    void CloseQuiet();

    bool IsOpen() const { return m_fd >= 0; }
    int GetHandle() const { return m_fd; }
    const CStringW& GetPath() const { return m_sPath; }

private:
    bool OpenWith(const CStringW& path, int flags, unsigned mode, const char16_t* what, DWORD& eErr,
                  CStringW& sErr);

    int m_fd = -1;
    CStringW m_sPath;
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

    bool PutByte(BYTE byte, DWORD& eErr, CStringW& sErr);
    // On failure the bytes stay waiting, so the caller may retry.
    bool Flush(DWORD& eErr, CStringW& sErr);
    // Writes what is waiting first; on failure the file stays open with the bytes waiting.
    bool Close(DWORD& eErr, CStringW& sErr);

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

// Reads at most maxBytes of a file (a longer file is cut without error).
bool NerReadFileToStringA(const CStringW& path, DWORD maxBytes, CStringA& text, DWORD& eErr, CStringW& sErr);
// Replaces a file's content with the bytes of text (mode 0644).
bool NerWriteFileFromStringA(const CStringW& path, const CStringA& text, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::CNerBufferedFile;
using NER::CNerFile;
using NER::NerReadFileToStringA;
using NER::NerWriteFileFromStringA;
