// The older of the system's two JSON libraries: a tree of values over UTF-16 text, its reader,
// its writer and access by path.
//
// The grammar it reads reaches beyond JSON towards JavaScript object literals: single or double
// quotes, bare member names and bare words, optional and repeated commas, elided array
// elements, values in parentheses and constructor calls such as new Date(1, 2). The tree keeps
// enough of the text's form (quote character, bare or quoted, parentheses) for the writer to
// give it back.
//
// Ownership: a container owns its elements and members, a member its name and its value, a
// new-expression its type and its arguments; deleting a value deletes its subtree. Every
// operation that is handed a value takes it over, also when it cannot store it (it then
// deletes it), so a caller never has to tell the two cases apart to avoid a leak.
//
// Outside input is bounded: the reader opens at most kNerJsonMaxDepth nested containers and
// refuses integers beyond 64 bits and decimals beyond the range of a double; the accessors
// refuse a value that does not fit the type asked for.
//
// Threads: none of these classes takes a lock. A tree and a reader belong to one thread at a
// time; different trees share nothing.
#pragma once

#include <cstdint>

#include "portable/collections/ner-list.h"
#include "portable/collections/ner-ref.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerJsonValue;
class CNerJsonMember;
class CNerJsonString;

// The deepest nesting of objects, arrays and new-expressions the reader follows.
constexpr int kNerJsonMaxDepth = 512;

// The kinds of values.
constexpr int32_t kNerJsonUndefined = 0;
constexpr int32_t kNerJsonString = 1;
constexpr int32_t kNerJsonNumber = 2;
constexpr int32_t kNerJsonArray = 3;
constexpr int32_t kNerJsonObject = 4;
constexpr int32_t kNerJsonNew = 5;

using CNerJsonValueList = CNerList<CNerJsonValue*>;
using CNerJsonMemberList = CNerList<CNerJsonMember*>;

// A reader over UTF-16 text in memory that the caller keeps alive: a read position, a line
// count, and the members that read the grammar above. A CR directly followed by an LF is read
// as one LF.
class CNerTextReader {
public:
    // length < 0: the text runs to its terminating zero.
    CNerTextReader(const char16_t* text, int length);
    virtual ~CNerTextReader() = default;
    CNerTextReader(const CNerTextReader&) = delete;
    CNerTextReader& operator=(const CNerTextReader&) = delete;

    // At the end of the text: errText = "Premature end of data", false.
    virtual bool GetChar(char16_t& ch, CStringW& errText);
    // One unit back; at the start only reported.
    virtual void UngetChar();
    // Empty for text in memory.
    virtual void GetSourceName(CStringW& out) const;
    virtual int32_t GetLine() const { return m_nLine; }
    virtual uint32_t GetPos() const { return m_nReadPos; }

    // Reads TAB, LF, CR and space and stands on the first other character; the end of the
    // text fails.
    bool JsonSkipWhitespace(CStringW& errText);
    bool JsonNextNonSpace(char16_t& ch, CStringW& errText);
    // Peeks: a quote, "_" or a letter.
    bool JsonIsNameStart(bool& yes, CStringW& errText);
    // Peeks: a decimal digit of any script, "+" or "-".
    bool JsonIsNumberStart(bool& yes, CStringW& errText);
    // The escape behind a backslash.
    bool JsonReadEscape(char16_t& ch, CStringW& errText);
    // One value into out. With store clear the value is checked but containers stay empty.
    // depth is the number of containers around the value.
    bool JsonReadValue(CNerAutoPtr<CNerJsonValue>& out, bool store, int depth, CStringW& errText);

private:
    const char16_t* m_pText;
    uint32_t m_nLength;
    uint32_t m_nReadPos = 0;
    int32_t m_nLine = 0;
};

// Places a reader's message: "at pos %d: %s" for text in memory, "%s(%d): %s" with the source
// name and line otherwise. Always false, so that a failing parse can return it.
bool JsonPositionError(const CNerTextReader& r, const char16_t* message, CStringW& errText);

// Where the writer puts its text; supplied by the user of the writer. Both operations return
// false on failure with errText filled.
class INerJsonOutput {
public:
    virtual ~INerJsonOutput() = default;
    virtual bool Write(const CStringW& text, CStringW& errText) = 0;
    // Appends the text and ends the line.
    virtual bool WriteLine(const CStringW& text, CStringW& errText) = 0;
};

// The base of every value; its own instances are undefined values. Operations a class does not
// support are reported through NerAssertReport ("FALSE") and give false, 0 or none.
class CNerJsonValue {
public:
    CNerJsonValue() = default;
    virtual ~CNerJsonValue() = default;
    CNerJsonValue(const CNerJsonValue&) = delete;
    CNerJsonValue& operator=(const CNerJsonValue&) = delete;

    // Integers only. GetInt32 refuses a number outside the 32-bit range instead of cutting it.
    virtual bool GetInt64(int64_t& out) const;
    virtual bool GetInt32(int32_t& out) const;
    // Decimals only.
    virtual bool GetDouble(double& out) const;
    // The bare words true and false.
    virtual bool GetBool(bool& out) const;
    virtual bool GetArray(CNerJsonValueList*& out);
    virtual bool GetString(CStringW& out) const;
    // A bare word (true, false or null) whose text is the literal.
    virtual bool IsWord(const char16_t* literal) const;
    virtual bool IsQuoted() const { return false; }
    // The text of a quoted string.
    virtual bool GetQuotedString(CStringW& out) const;
    virtual bool IsDouble() const { return false; }
    virtual bool GetPropList(CNerJsonMemberList*& out);
    // Backslashes are removed from the name. Replaces the value of the first member of that
    // name, or appends a member; no value stores an undefined one.
    virtual void SetProperty(const CStringW& name, CNerJsonValue* value);
    // The first member whose name equals the name with its backslashes removed.
    virtual CNerJsonMember* FindMember(const CStringW& name);
    // What the path "type" gives on a new-expression.
    virtual CNerJsonValue* GetTypeValue();
    // What a path gives for a new-expression found as a member's value.
    virtual CNerJsonValue* GetNewResult();
    virtual bool GetNewArgs(CNerJsonValueList*& out);
    // None beyond the end, for a negative index and for an empty slot.
    virtual CNerJsonValue* GetAt(int index);
    virtual int64_t GetCount() const;
    // Replaces the value at the index, or appends empty slots up to it.
    virtual void SetAt(int index, CNerJsonValue* value);
    virtual bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText);
    // Stops at the first output operation that fails.
    bool Write(INerJsonOutput& out, int depth, CStringW& errText) const;
    virtual bool WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const;
    virtual bool GetNewType(CStringW& out) const;

    int32_t GetKind() const { return m_nKind; }
    bool IsUndefined() const { return m_nKind == kNerJsonUndefined; }
    bool IsString() const { return m_nKind == kNerJsonString; }
    bool IsNumber() const { return m_nKind == kNerJsonNumber; }
    bool IsArray() const { return m_nKind == kNerJsonArray; }
    bool IsObject() const { return m_nKind == kNerJsonObject; }
    bool IsNew() const { return m_nKind == kNerJsonNew; }
    void SetParent(CNerJsonValue* parent) { m_pParent = parent; }
    CNerJsonValue* GetParent() const { return m_pParent; }
    void SetParenthesized(bool yes) { m_bParenthesized = yes; }
    bool IsParenthesized() const { return m_bParenthesized; }

    // ---- paths: names separated by ".", indexes and quoted names in brackets ("a.b[2]",
    // "['a.b']"); a backslash before ".", "/" or "[" makes it part of a name ----------------
    // The value at the path, or none. An empty path gives this value.
    CNerJsonValue* GetByPath(const CStringW& path);
    bool GetStringByPath(const CStringW& path, CStringW& out);
    bool GetBoolByPath(const CStringW& path, bool& out);
    // The object (array) at the path. When there is none there, with create a new empty one
    // replaces what the path holds; without create false.
    bool GetObj(const CStringW& path, CNerJsonValue*& obj, bool create);
    bool GetArr(const CStringW& path, CNerJsonValue*& arr, bool create);
    bool GetArrayList(const CStringW& path, CNerJsonValueList*& items, bool create);
    // Stores the value at the path, making objects and arrays on the way; this value must be
    // an object or an array. False (the value deleted, the tree as it was or with the empty
    // containers made on the way) when the path cannot hold it.
    bool SetByPath(const CStringW& path, CNerJsonValue* value);

protected:
    explicit CNerJsonValue(int32_t kind) : m_nKind(kind) {}

    int32_t m_nKind = kNerJsonUndefined;
    CNerJsonValue* m_pParent = nullptr;
    bool m_bParenthesized = false;
};

// Text, quoted or bare; the words true, false and null are bare strings with the word flag.
class CNerJsonString : public CNerJsonValue {
public:
    // Undefined until parsed.
    CNerJsonString() = default;
    // A quoted string of that text, as the tree makes member names.
    explicit CNerJsonString(const CStringW& text);

    bool GetString(CStringW& out) const override;
    bool IsWord(const char16_t* literal) const override;
    bool IsQuoted() const override { return m_bQuoted; }
    bool GetQuotedString(CStringW& out) const override;
    bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) override;
    bool WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const override;

    const CStringW& GetText() const { return m_sText; }
    char16_t GetQuoteChar() const { return m_chQuote; }
    void SetEscapeNonAscii(bool yes) { m_bEscapeNonAscii = yes; }

private:
    CStringW m_sText;
    bool m_bWord = false;
    bool m_bQuoted = false;
    bool m_bEscapeNonAscii = true;
    char16_t m_chQuote = u'"';
};

// An integer (64-bit) or a decimal.
class CNerJsonNumber : public CNerJsonValue {
public:
    // Undefined until parsed.
    CNerJsonNumber() = default;

    bool GetInt64(int64_t& out) const override;
    bool GetInt32(int32_t& out) const override;
    bool GetDouble(double& out) const override;
    bool IsDouble() const override { return m_bDouble; }
    bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) override;
    bool WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const override;

private:
    bool m_bDouble = false;
    int64_t m_nInt64 = 0;
    double m_dValue = 0;
};

// Elements in order; a slot may hold an undefined value or no value at all. A parenthesised
// list is the argument list of a new-expression.
class CNerJsonArray : public CNerJsonValue {
public:
    explicit CNerJsonArray(bool parenthesizedList = false)
        : CNerJsonValue(kNerJsonArray), m_bParenthesizedList(parenthesizedList) {}
    ~CNerJsonArray() override;

    bool GetArray(CNerJsonValueList*& out) override;
    CNerJsonValue* GetAt(int index) override;
    int64_t GetCount() const override { return static_cast<int64_t>(m_list.GetCount()); }
    void SetAt(int index, CNerJsonValue* value) override;
    bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) override;
    bool WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const override;

    bool IsParenthesizedList() const { return m_bParenthesizedList; }

private:
    CNerJsonValueList m_list{10};
    bool m_bParenthesizedList;
};

// Members in reading order; one name may occur several times.
class CNerJsonObject : public CNerJsonValue {
public:
    CNerJsonObject() : CNerJsonValue(kNerJsonObject) {}
    ~CNerJsonObject() override;

    bool GetPropList(CNerJsonMemberList*& out) override;
    void SetProperty(const CStringW& name, CNerJsonValue* value) override;
    CNerJsonMember* FindMember(const CStringW& name) override;
    bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) override;
    bool WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const override;

private:
    CNerJsonMemberList m_members{10};
};

// new Type(arguments). The path "type" gives the type string, and a path that ends on a
// new-expression gives the new-expression itself.
class CNerJsonNew : public CNerJsonValue {
public:
    CNerJsonNew() : CNerJsonValue(kNerJsonNew), m_args(true) {}

    CNerJsonValue* GetTypeValue() override { return m_pType.Get(); }
    CNerJsonValue* GetNewResult() override { return this; }
    bool GetNewArgs(CNerJsonValueList*& out) override { return m_args.GetArray(out); }
    CNerJsonValue* GetAt(int index) override { return m_args.GetAt(index); }
    void SetAt(int index, CNerJsonValue* value) override { m_args.SetAt(index, value); }
    bool GetNewType(CStringW& out) const override;
    // The word new and the white space behind it have been read.
    bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText) override;
    bool WriteBody(INerJsonOutput& out, int depth, CStringW& errText) const override;

private:
    CNerAutoPtr<CNerJsonString> m_pType;
    CNerJsonArray m_args;
};

// One member of an object: a name and a value, both owned.
class CNerJsonMember {
public:
    CNerJsonMember() = default;
    // The name becomes a quoted string; no value stores an undefined one.
    CNerJsonMember(const CStringW& name, CNerJsonValue* value);
    virtual ~CNerJsonMember() = default;
    CNerJsonMember(const CNerJsonMember&) = delete;
    CNerJsonMember& operator=(const CNerJsonMember&) = delete;

    // A name, a colon and a value; the object passes its own depth.
    virtual bool Parse(CNerTextReader& r, bool store, int depth, CStringW& errText);
    virtual bool Write(INerJsonOutput& out, int depth, CStringW& errText) const;

    CNerJsonString* GetName() const { return m_pName.Get(); }
    CNerJsonValue* GetValue() const { return m_pValue.Get(); }
    // Deletes the old value unless it is the same.
    void SetValue(CNerJsonValue* value) { m_pValue.Attach(value); }

private:
    CNerAutoPtr<CNerJsonString> m_pName;
    CNerAutoPtr<CNerJsonValue> m_pValue;
};

// Reads one value (white space before it skipped, text after it not examined) into root,
// which keeps what it held when the parse fails. Failure: err = 6 and the reader's text.
bool NerJsonParse(CNerTextReader& r, CNerAutoPtr<CNerJsonValue>& root, unsigned& err, CStringW& errText);
bool NerJsonParseW(const CStringW& text, CNerAutoPtr<CNerJsonValue>& root, unsigned& err, CStringW& errText);
// UTF-8 text; text that is not valid UTF-8 fails with the conversion's message.
bool NerJsonParseA(const CStringA& utf8, CNerAutoPtr<CNerJsonValue>& root, unsigned& err, CStringW& errText);

} // namespace NER

using NER::CNerJsonArray;
using NER::CNerJsonMember;
using NER::CNerJsonMemberList;
using NER::CNerJsonNew;
using NER::CNerJsonNumber;
using NER::CNerJsonObject;
using NER::CNerJsonString;
using NER::CNerJsonValue;
using NER::CNerJsonValueList;
using NER::CNerTextReader;
using NER::INerJsonOutput;
using NER::JsonPositionError;
using NER::NerJsonParse;
using NER::NerJsonParseA;
using NER::NerJsonParseW;
