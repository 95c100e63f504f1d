// The byte stream on which the system's text formats are read and written one byte at a time,
// with one push-back slot, a position (characters delivered so far), a line count and, for the
// variants that decode in blocks, a read window the readers take bytes from directly; its two
// plain variants (a local file through the buffered file, a narrow string in memory); and the
// readers and writers of the Tic and Tix formats, which are members of the stream so that they
// work over any variant or layered stream.
//
// Every operation returns true on success. On failure it returns false, replaces the caller's
// error text with a whole sentence and sets the error kind: 6 for every failure of the stream
// and the formats, 19 for the end of the data (which lets a caller tell the two apart).
//
// A stream takes no locks: it is created on the heap, held by one owner through CNerStreamPtr
// and used by one thread at a time. Streams of different threads share nothing (a string
// stream shares the caller's string, which the caller keeps alive and does not touch while the
// stream works on it).
#pragma once

#include <cstdint>
#include <string>

#include "portable/system/ner-file.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-ref.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The error kinds streams and formats set.
constexpr DWORD kNerStreamErr = 6;
constexpr DWORD kNerStreamEnd = 19;

// The largest Tic string or blob count a stream accepts when it cannot tell how much data is
// left: a peer must not be able to make us allocate more than this for one value.
constexpr uint32_t kNerMaxTicCount = 256u * 1024u * 1024u;

// The deepest nesting of records, arrays and lists the skippers follow in outside input.
constexpr int kNerMaxSkipDepth = 256;

class CNerStream;
class CNerJson2Value;
struct NerGzState;

// The owning pointer of a stream stack: resetting or destroying it deletes the stream, and a
// stream deletes the one it wraps, so the outermost pointer owns the whole stack. A stack let go
// while still open is abandoned first (CNerStream::Abandon): a write that was never closed is
// not finished, so a file being written keeps its old content.
class CNerStreamPtr {
public:
    CNerStreamPtr() = default;
    explicit CNerStreamPtr(CNerStream* p) : m_p(p) {}
    ~CNerStreamPtr() { Reset(); }
    CNerStreamPtr(const CNerStreamPtr&) = delete;
    CNerStreamPtr& operator=(const CNerStreamPtr&) = delete;
    CNerStreamPtr(CNerStreamPtr&& other) noexcept : m_p(other.Detach()) {}
    CNerStreamPtr& operator=(CNerStreamPtr&& other) noexcept {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }

    inline void Reset(CNerStream* p = nullptr);
    CNerStream* Detach() {
        CNerStream* p = m_p;
        m_p = nullptr;
        return p;
    }
    CNerStream* Get() const { return m_p; }
    CNerStream* operator->() const { return m_p; }
    CNerStream& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    CNerStream* m_p = nullptr;
};

class CNerStream {
public:
    CNerStream() = default;
    virtual ~CNerStream() = default; // the inner stream goes with its pointer
    CNerStream(const CNerStream&) = delete;
    CNerStream& operator=(const CNerStream&) = delete;

    // ---- the variant's operations ----------------------------------------------------------
    // The base form fails on an open stream and otherwise resets the state; it leaves the
    // open flag to the variant, which sets it when its own opening succeeds.
    virtual bool Open(bool bRead, DWORD& err, CStringW& errText);
    virtual bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) = 0;
    virtual bool IsEof() { return m_bEof; }
    // Every byte of s, zero bytes included.
    virtual bool PutStringA(const CStringA& s, DWORD& err, CStringW& errText);
    // n bytes from p, zero bytes included: one call where a layer can take a block at once
    // (the default puts them one by one).
    virtual bool PutBytes(const char* p, int n, DWORD& err, CStringW& errText);
    // out becomes n bytes read with GetBlock; on failure it keeps the bytes read so far.
    virtual bool GetBytes(CStringA& out, uint32_t n, DWORD& err, CStringW& errText);
    // n bytes into p; on failure (the end of the data fails with kNerStreamEnd) got is the
    // bytes delivered so far. The default takes the read window, then GetChar byte by byte; a
    // variant that can move a block at once takes it in one piece.
    virtual bool GetBlock(BYTE* p, uint32_t n, uint32_t& got, DWORD& err, CStringW& errText);
    virtual bool PutChar(BYTE ch, DWORD& err, CStringW& errText) = 0;
    virtual bool Close(DWORD& err, CStringW& errText) = 0;
    // Gives the stack up without finishing it: every layer closes without writing what it still
    // holds, and a local file being written keeps the content it had before (a string keeps
    // what was appended). The base form abandons the inner stream and resets the state.
    virtual void Abandon();
    // An upper bound of the bytes a read may still deliver; the Tic readers refuse counts
    // beyond it before they allocate.
    virtual uint64_t GetReadLimit() const { return kNerMaxTicCount; }

    // ---- small utilities -------------------------------------------------------------------
    // GetChar for readers that take many bytes: while the variant's read window holds bytes,
    // the next one comes from it without a call into the variant.
    bool NextChar(BYTE& ch, DWORD& err, CStringW& errText) {
        if (m_pWindow != m_pWindowEnd && m_nPushedBack < 0) {
            ch = *m_pWindow++;
            ++m_nPos;
            return true;
        }
        return GetChar(ch, err, errText);
    }
    bool UngetChar(BYTE ch, DWORD& err, CStringW& errText);
    // The next byte, left to be read: from the read window it is looked at in place, so that the
    // read after it stays in the window too.
    bool PeekChar(BYTE& ch, DWORD& err, CStringW& errText) {
        if (m_pWindow != m_pWindowEnd && m_nPushedBack < 0) {
            ch = *m_pWindow;
            return true;
        }
        return NextChar(ch, err, errText) && UngetChar(ch, err, errText);
    }
    // Reads while the characters belong to the zero-terminated set; ch is the first that does
    // not (consumed).
    bool GetCharSkipping(const char* set, BYTE& ch, DWORD& err, CStringW& errText);
    // Reads until a character belongs to the set; ch is that one (consumed).
    bool GetCharUntil(const char* set, BYTE& ch, DWORD& err, CStringW& errText);
    bool PutCharRepeated(BYTE ch, int n, DWORD& err, CStringW& errText);
    bool PutString(const char* text, DWORD& err, CStringW& errText);
    // GetChar for data that must go on: the end of the data becomes "Truncated data" (kind 6).
    bool GetCharNoEof(BYTE& ch, DWORD& err, CStringW& errText) {
        if (m_pWindow != m_pWindowEnd && m_nPushedBack < 0) {
            ch = *m_pWindow++;
            ++m_nPos;
            return true;
        }
        return GetCharNoEofSlow(ch, err, errText);
    }
    // The bytes of the read window not yet delivered (none while a byte is pushed back), and
    // the taking of n of them: for readers that parse a run of bytes in place.
    const BYTE* WindowBytes(uint32_t& n) const {
        n = m_nPushedBack < 0 ? WindowLeft() : 0;
        return m_pWindow;
    }
    void TakeWindowBytes(uint32_t n) {
        m_pWindow += n;
        m_nPos += n;
    }
    bool ReadBytes(BYTE* buffer, uint32_t n, DWORD& err, CStringW& errText);

    bool IsOpen() const { return m_bOpen; }
    bool IsReadMode() const { return m_bRead; }
    uint32_t GetPosition() const { return m_nPos; }
    uint32_t GetLine() const { return m_nLine; }
    CNerStream* GetInner() const { return m_pInner.Get(); }

    // ---- markup: a pull tokenizer of HTML and XML text (ner-html.h names the item kinds) ----
    // Each call reads one piece of the current item; a set skip flag collects nothing into the
    // output string but still clears it. The end of the data inside an item fails with kind 19.
    bool HtmlNextItem(bool skip, bool endIsItem, int& kind, CStringA& name, bool& closing, DWORD& err,
                      CStringW& errText);
    bool HtmlReadAttribute(bool skip, int& kind, CStringA& name, bool& hasValue, bool& quoted,
                           bool& selfClosing, DWORD& err, CStringW& errText);
    bool HtmlReadAttributeValue(bool skip, bool hasValue, bool quoted, CStringA& value, DWORD& err,
                                CStringW& errText);
    bool HtmlReadText(bool skip, CStringA& text, DWORD& err, CStringW& errText);
    // Collects whatever skip says.
    bool HtmlReadCData(bool skip, CStringA& text, DWORD& err, CStringW& errText);
    bool HtmlSkipComment(DWORD& err, CStringW& errText);
    bool HtmlSkipToTagEnd(int& kind, DWORD& err, CStringW& errText);
    bool HtmlFinishItem(int& kind, DWORD& err, CStringW& errText);
    // ch is the first character that is not white space (consumed).
    bool HtmlSkipSpace(BYTE& ch, DWORD& err, CStringW& errText);

    // ---- Tic: the compact typed format -----------------------------------------------------
    // The number and bool writers write their tag; strings, blobs and nested values leave the
    // tag to the caller (PutChar). The tag of a reader only names the field in error texts.
    bool PutTicBool(char tag, bool value, DWORD& err, CStringW& errText);
    bool PutTicInt32(char tag, int32_t value, DWORD& err, CStringW& errText);
    bool PutTicInt32Value(int32_t value, DWORD& err, CStringW& errText);
    bool PutTicInt64(char tag, int64_t value, DWORD& err, CStringW& errText);
    bool PutTicUInt16(char tag, uint16_t value, DWORD& err, CStringW& errText);
    bool PutTicUInt32(char tag, uint32_t value, DWORD& err, CStringW& errText);
    bool PutTicUInt64(char tag, uint64_t value, DWORD& err, CStringW& errText);
    bool PutTicStringA(const CStringA& value, DWORD& err, CStringW& errText);
    bool PutTicStringW(const CStringW& value, DWORD& err, CStringW& errText);
    bool PutTicWideString(const CStringW& value, DWORD& err, CStringW& errText) {
        return PutTicStringW(value, err, errText);
    }

    bool GetTicPrefix(char expected, DWORD& err, CStringW& errText);
    bool GetTicBool(char tag, bool& value, DWORD& err, CStringW& errText);
    bool GetTicInt32(char tag, int32_t& value, DWORD& err, CStringW& errText);
    bool GetTicInt64(char tag, int64_t& value, DWORD& err, CStringW& errText);
    bool GetTicUInt16(char tag, uint16_t& value, DWORD& err, CStringW& errText);
    bool GetTicUInt32(char tag, uint32_t& value, DWORD& err, CStringW& errText);
    bool GetTicUInt64(char tag, uint64_t& value, DWORD& err, CStringW& errText);
    bool GetTicStringA(char tag, CStringA& value, DWORD& err, CStringW& errText);
    bool GetTicStringW(char tag, CStringW& value, DWORD& err, CStringW& errText);
    // A counted string's bytes into a buffer the caller keeps for many of them: a reader of many
    // records makes no text for a field it looks at in place.
    bool GetTicBytes(char tag, std::string& value, DWORD& err, CStringW& errText);
    bool GetTicWideString(char tag, CStringW& value, DWORD& err, CStringW& errText) {
        return GetTicStringW(tag, value, err, errText);
    }
    // One value of any form, nested values included.
    bool SkipTicValue(char tag, DWORD& err, CStringW& errText);

    // ---- Tix: the readable "Key = value" format -------------------------------------------
    bool GetTixToken(CStringA& token, bool& quoted, DWORD& err, CStringW& errText);
    bool GetTixBool(const char* key, bool& value, DWORD& err, CStringW& errText);
    bool GetTixStringA(CStringA& value, DWORD& err, CStringW& errText);
    bool GetTixStringW(CStringW& value, DWORD& err, CStringW& errText);
    bool GetTixWideString(CStringW& value, DWORD& err, CStringW& errText) {
        return GetTixStringW(value, err, errText);
    }
    bool GetTixInt32(int32_t& value, DWORD& err, CStringW& errText);
    bool GetTixInt64(int64_t& value, DWORD& err, CStringW& errText);
    bool GetTixUInt32Octal(uint32_t& value, DWORD& err, CStringW& errText);
    bool GetTixStringList(CNerList<CStringW>& list, DWORD& err, CStringW& errText);
    bool GetTixObjectPrefix(const char* name, DWORD& err, CStringW& errText);
    // "=" and one value; a record value is passed over up to its closing tag.
    bool SkipTixValue(const char* key, DWORD& err, CStringW& errText);

    // Level L puts 2 x L spaces before the key.
    bool PutTixBool(const char* key, int level, bool value, DWORD& err, CStringW& errText);
    bool PutTixStringA(const char* key, int level, const CStringA& value, DWORD& err, CStringW& errText);
    bool PutTixStringW(const char* key, int level, const CStringW& value, DWORD& err, CStringW& errText);
    bool PutTixWideString(int level, const CStringW& value, DWORD& err, CStringW& errText) {
        return PutTixStringW(nullptr, level, value, err, errText);
    }
    bool PutTixInt32(const char* key, int level, int32_t value, DWORD& err, CStringW& errText);
    bool PutTixInt64(const char* key, int level, int64_t value, DWORD& err, CStringW& errText);
    bool PutTixUInt32Octal(const char* key, int level, uint32_t value, DWORD& err, CStringW& errText);
    bool PutTixStringList(const char* key, int level, const CNerList<CStringW>& list, DWORD& err,
                          CStringW& errText);

    // ---- JSON: the pull reader and the writer of ner-json2 (described there with the tree) -
    // JsonValueTypeOf classifies the stream's next character, already peeked (pushed back).
    bool JsonSkipWhitespace(BYTE& ch, bool peek, DWORD& err, CStringW& errText);
    bool JsonExpectChar(char c, BYTE& next, DWORD& err, CStringW& errText);
    bool JsonReadName(bool skip, CStringA& name, DWORD& err, CStringW& errText);
    bool JsonReadStringA(bool skip, CStringA& text, DWORD& err, CStringW& errText);
    bool JsonReadStringW(bool skip, CStringW& text, DWORD& err, CStringW& errText);
    bool JsonReadIdentifier(bool skip, CStringA& text, DWORD& err, CStringW& errText);
    bool JsonReadWord(bool skip, CStringA& text, DWORD& err, CStringW& errText);
    bool JsonReadBool(bool skip, bool& out, DWORD& err, CStringW& errText);
    bool JsonReadInt32(bool skip, int32_t& out, DWORD& err, CStringW& errText);
    bool JsonReadInt64(bool skip, int64_t& out, DWORD& err, CStringW& errText);
    bool JsonReadDouble(bool skip, double& out, DWORD& err, CStringW& errText);
    bool JsonReadNumber(bool skip, int64_t& integer, double& value, bool& isDouble, DWORD& err,
                        CStringW& errText);
    bool JsonReadDigits(bool skip, bool allowSign, int64_t* value, bool* negative, int& count,
                        CStringA* digits, DWORD& err, CStringW& errText);
    bool JsonReadEscape(uint16_t& value, bool& isUnicode, DWORD& err, CStringW& errText);
    bool JsonSkipValue(int depth, DWORD& err, CStringW& errText);
    bool JsonValueTypeOf(char c, int& type, DWORD& err, CStringW& errText);
    bool JsonReadValue(int depth, bool skip, CNerAutoPtr<CNerJson2Value>& out, DWORD& err, CStringW& errText);
    bool JsonUnexpectedChar(char c, DWORD& err, CStringW& errText);
    bool JsonReadError(const char16_t* message, DWORD& err, CStringW& errText);

    bool JsonNewLine(int depth, DWORD& err, CStringW& errText);
    bool JsonWriteName(const char* name, uint32_t flags, DWORD& err, CStringW& errText);
    bool JsonWriteIdentifier(const char* name, DWORD& err, CStringW& errText);
    bool JsonWriteStringA(const char* text, int length, char quote, uint32_t flags, DWORD& err,
                          CStringW& errText);
    bool JsonWriteStringW(const char16_t* text, int length, char quote, uint32_t flags, DWORD& err,
                          CStringW& errText);
    bool JsonWriteUnicodeEscape(uint16_t unit, DWORD& err, CStringW& errText);
    bool JsonWriteInt32(int32_t v, DWORD& err, CStringW& errText);
    bool JsonWriteInt64(int64_t v, DWORD& err, CStringW& errText);
    bool JsonWriteDouble(double v, DWORD& err, CStringW& errText);
    // ---- gzip adapter: a gzip container on this stream (ner-stream-gzip.cpp) -----------------
    // The mode holds "r" to read, or "w" or "a" to write, a digit for the level and "f", "h" or
    // "R" for a strategy. Null on failure.
    NerGzState* GzOpen(const char* mode, DWORD& err, CStringW& errText);
    // Up to length bytes: the count, 0 at the end of the data (kind 19), -1 or -2 on failure.
    int GzRead(NerGzState* state, BYTE* buffer, uint32_t length, DWORD& err, CStringW& errText);
    bool GzWrite(NerGzState* state, const BYTE* buffer, uint32_t length, DWORD& err, CStringW& errText);
    // Writing: the rest of the data and the trailer. The state is freed in every case.
    bool GzClose(NerGzState* state, DWORD& err, CStringW& errText);
    static bool GzAtEnd(const NerGzState* state);

protected:
    // Back to the state of a closed stream.
    void ResetState();
    // Takes the pushed-back character when there is one.
    bool TakePushedBack(BYTE& ch) {
        if (m_nPushedBack < 0)
            return false;
        ch = static_cast<BYTE>(m_nPushedBack);
        m_nPushedBack = -1;
        ++m_nPos;
        return true;
    }

    // Reading: the bytes a variant holds decoded and not yet delivered, when it keeps them in
    // one piece of memory (empty otherwise). A variant that sets it takes its own next byte
    // from it too, and a byte taken from it counts in the position like any other.
    const BYTE* m_pWindow = nullptr;
    const BYTE* m_pWindowEnd = nullptr;
    uint32_t WindowLeft() const { return static_cast<uint32_t>(m_pWindowEnd - m_pWindow); }

    bool m_bOpen = false;
    bool m_bRead = false;
    bool m_bEof = false;
    int32_t m_nPushedBack = -1;
    uint32_t m_nPos = 0;
    uint32_t m_nLine = 0;
    CNerStreamPtr m_pInner;

private:
    bool GetCharNoEofSlow(BYTE& ch, DWORD& err, CStringW& errText);
    bool SkipTicValueAt(char tag, int depth, DWORD& err, CStringW& errText);
    bool PutTixIndent(int level, DWORD& err, CStringW& errText);
    bool GetTixEquals(DWORD& err, CStringW& errText);
    bool GetTixNumberToken(CStringA& token, DWORD& err, CStringW& errText);
};

inline void CNerStreamPtr::Reset(CNerStream* p) {
    CNerStream* old = m_p;
    m_p = p;
    if (old != nullptr && old != p) {
        if (old->IsOpen())
            old->Abandon();
        delete old;
    }
}

// A local file, read or written through a 32768-byte buffer. Counts lines when reading. Writing
// is a whole-file write (CNerFile): Close puts the new content in place; a stream destroyed or
// abandoned without a successful Close leaves the file's old content.
class CNerFileStream : public CNerStream {
public:
    explicit CNerFileStream(const CStringW& path);
    ~CNerFileStream() override;

    bool Open(bool bRead, DWORD& err, CStringW& errText) override;
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override;
    bool GetBlock(BYTE* p, uint32_t n, uint32_t& got, DWORD& err, CStringW& errText) override;
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override;
    bool PutBytes(const char* p, int n, DWORD& err, CStringW& errText) override;
    bool Close(DWORD& err, CStringW& errText) override;
    void Abandon() override;

    const CStringW& GetPath() const { return m_sPath; }

private:
    CStringW m_sPath;
    CNerBufferedFile m_file;
};

// A caller's narrow string: reading takes its bytes from the start, writing appends to its
// end. The stream does not own the string.
class CNerStringStream : public CNerStream {
public:
    explicit CNerStringStream(CStringA* s) : m_pString(s) {}

    bool Open(bool bRead, DWORD& err, CStringW& errText) override;
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override;
    bool IsEof() override;
    bool GetBytes(CStringA& out, uint32_t n, DWORD& err, CStringW& errText) override;
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override;
    bool PutStringA(const CStringA& s, DWORD& err, CStringW& errText) override;
    bool Close(DWORD& err, CStringW& errText) override;
    uint64_t GetReadLimit() const override;

private:
    // The bytes of the string still unread, a pushed-back character included.
    uint32_t Left() const;

    CStringA* m_pString;
    // Index of the next byte taken from the string; kept apart from the position, which a
    // push-back lowers, so that no push-back can move a read outside the string.
    uint32_t m_nIndex = 0;
};

// String streams over s, opened for reading or for writing (appending to s). Opening a new
// string stream cannot fail.
void NerOpenStringReadStream(CStringA* s, CNerStreamPtr& out);
void NerOpenStringWriteStream(CStringA* s, CNerStreamPtr& out);

// A counted byte buffer that a record keeps as a field value; its Tic form is "!", the count,
// "<", the bytes with escapes, ">".
class CNerBlob {
public:
    CNerBlob() = default;
    CNerBlob(const void* data, uint32_t count) { SetData(data, count); }
    CNerBlob(const CNerBlob& other) { SetData(other.m_pData, other.m_nCount); }
    CNerBlob& operator=(const CNerBlob& other) {
        if (this != &other)
            SetData(other.m_pData, other.m_nCount);
        return *this;
    }
    ~CNerBlob() { Free(); }

    // Copies count bytes; false (and empty) when the memory cannot be had.
    bool SetData(const void* data, uint32_t count);
    void Free();
    const BYTE* GetData() const { return m_pData; }
    uint32_t GetCount() const { return m_nCount; }
    bool operator==(const CNerBlob& other) const;

    bool PutTic(CNerStream& stream, DWORD& err, CStringW& errText) const;
    // On failure the blob is left empty.
    bool GetTic(CNerStream& stream, DWORD& err, CStringW& errText);

private:
    BYTE* m_pData = nullptr;
    uint32_t m_nCount = 0;
};

// The prefix character, an optional "-", decimal digits and the terminator, as a 32-bit signed
// number; the tag only names the field in error texts.
bool GetTicInt32No(CNerStream& stream, char tag, char prefix, char terminator, int32_t& value, DWORD& err,
                   CStringW& errText);

} // namespace NER

using NER::CNerBlob;
using NER::CNerFileStream;
using NER::CNerStream;
using NER::CNerStreamPtr;
using NER::CNerStringStream;
using NER::GetTicInt32No;
using NER::NerOpenStringReadStream;
using NER::NerOpenStringWriteStream;
