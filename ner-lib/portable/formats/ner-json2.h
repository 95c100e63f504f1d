// The main JSON library: a value tree (strings, numbers, arrays, objects and the undefined
// value) that is queried by member name, index or path, the readers that fill it from any
// CNerStream, and the writers that put it (or single values, for callers that compose a body
// member by member) back on a stream.
//
// The grammar read is JSON with a few leniencies that replies in the wild need: single-quoted
// strings, bare member names, bare words as values, "//" line comments, numbers such as +5, .5
// and 5., and \u escapes of one to four hex digits (also written \U). Every read member of the
// stream (declared in ner-stream.h) reports failures the stream's way: false, a whole-sentence
// text with the position, and kind 6, or 19 when the data ended before the value did. A value
// cut off anywhere inside an object or array is a failure, never a shorter success.
//
// Outside input cannot exhaust the stack: objects and arrays nest at most kNerJson2MaxDepth
// levels, deeper input is a format error. Integers that do not fit 64 bits and decimals that do
// not fit a double are errors too; nothing wraps.
//
// Ownership: an array owns its elements, an object its members, a member its name and value;
// deleting a value deletes its subtree. The root is held by a CNerAutoPtr<CNerJson2Value>.
// Threads: none of this takes a lock; a tree, like a stream, belongs to one thread at a time.
#pragma once

#include <concepts>
#include <cstdint>

#include "portable/collections/ner-list.h"
#include "portable/collections/ner-ref.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"

namespace NER {

// Writer flags; they may be combined.
constexpr uint32_t JsonFlagUtf8 = 0x01;          // non-ASCII text as UTF-8 bytes, not \u escapes
constexpr uint32_t JsonFlagKeepSlash = 0x02;     // "/" unchanged instead of \/
constexpr uint32_t JsonFlagBareNames = 0x04;     // identifier-like member names without quotes
constexpr uint32_t JsonFlagQuoteReserved = 0x08; // with bare names: reserved words keep quotes
constexpr uint32_t JsonFlagRaw = 0x10;    // narrow strings: controls, <, > and bytes >= 128 as they are
constexpr uint32_t JsonFlagPretty = 0x20; // one member or element per line, indented by 4

// Value type codes of JsonValueTypeOf and JsonParseValue.
constexpr int kJson2TypeObject = 0;
constexpr int kJson2TypeArray = 1;
constexpr int kJson2TypeString = 2;
constexpr int kJson2TypeNumber = 3;
constexpr int kJson2TypeBool = 4;
constexpr int kJson2TypeWord = 5;

// The deepest nesting of objects and arrays the readers follow; the outermost container is
// level 1.
constexpr int kNerJson2MaxDepth = 512;

// Kinds of values.
constexpr int32_t kJson2Undefined = 0;
constexpr int32_t kJson2String = 1;
constexpr int32_t kJson2Number = 2;
constexpr int32_t kJson2Array = 3;
constexpr int32_t kJson2Object = 4;

class CNerJson2Member;

class CNerJson2Value {
public:
    using ElementList = CNerList<CNerJson2Value*>;
    using MemberList = CNerList<CNerJson2Member*>;

    virtual ~CNerJson2Value() = default;
    CNerJson2Value(const CNerJson2Value&) = delete;
    CNerJson2Value& operator=(const CNerJson2Value&) = delete;

    // Typed access: false (or none) for a value of another kind.
    virtual bool GetInt64(int64_t& out) const;
    virtual bool GetInt32(int32_t& out) const;
    virtual bool GetDouble(double& out) const;
    bool GetBool(bool& out) const;
    virtual bool GetArray(ElementList*& out);
    virtual bool GetStringW(CStringW& out) const;
    virtual bool GetStringA(CStringA& out) const;
    virtual bool IsWord(const char* literal) const;
    virtual bool IsQuoted() const;
    virtual bool GetQuotedStringW(CStringW& out) const;
    virtual bool GetQuotedStringA(CStringA& out) const;
    virtual bool IsDouble() const;
    virtual bool GetPropList(MemberList*& out);

    // Containers. Called on a value that does not support them they report "FALSE" and do
    // nothing; a value handed to such a call is deleted, since the caller gave up ownership.
    //
    // Stores value (owned from now on; none stores an undefined value) under name with its
    // backslashes removed; an existing member of that name keeps its place and gets the value.
    virtual void SetProperty(const CStringA& name, CNerJson2Value* value);
    // The first member whose name equals name with its backslashes removed, byte for byte.
    virtual CNerJson2Member* FindMember(const CStringA& name);
    // The element at index, none beyond the end or for an empty slot.
    virtual CNerJson2Value* GetAt(int index);
    virtual int64_t GetCount() const;
    // Stores value (owned) at index, appending empty slots up to it; the old value goes.
    virtual void SetAt(int index, CNerJson2Value* value);

    // Writes the value and its subtree at the given indentation depth (0 for a root).
    virtual bool Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const = 0;

    int32_t GetKind() const { return m_nKind; }
    bool IsUndefined() const { return m_nKind == kJson2Undefined; }
    bool IsArray() const { return m_nKind == kJson2Array; }
    bool IsObject() const { return m_nKind == kJson2Object; }
    CNerJson2Value* GetParent() const { return m_pParent; }
    void SetParent(CNerJson2Value* parent) { m_pParent = parent; }

    // The value a path such as a.b, a[2].c, [0], ['a'] or ["a"] names, or none. "\." "\/" and
    // "\[" put a separator into a name. Malformed brackets are reported and give none.
    CNerJson2Value* GetByPath(const CStringA& path);
    bool GetStringWByPath(const CStringA& path, CStringW& out);

protected:
    explicit CNerJson2Value(int32_t kind) : m_nKind(kind) {}

private:
    const int32_t m_nKind;
    CNerJson2Value* m_pParent = nullptr;
};

class CNerJson2Undefined final : public CNerJson2Value {
public:
    CNerJson2Undefined() : CNerJson2Value(kJson2Undefined) {}
    bool Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const override;
};

// How a string came: quoted, or as a bare word (true, false, null or any other letters).
constexpr uint32_t kJson2Quoted = 1;
constexpr uint32_t kJson2Word = 2;

class CNerJson2String final : public CNerJson2Value {
public:
    // form is kJson2Quoted or kJson2Word (a value with neither cannot be written).
    CNerJson2String(const CStringA& text, uint32_t form)
        : CNerJson2Value(kJson2String), m_sText(text), m_bWord((form & kJson2Word) != 0),
          m_bQuoted((form & kJson2Quoted) != 0) {}

    bool GetStringW(CStringW& out) const override;
    bool GetStringA(CStringA& out) const override;
    bool IsWord(const char* literal) const override;
    bool IsQuoted() const override { return m_bQuoted; }
    bool GetQuotedStringW(CStringW& out) const override;
    bool GetQuotedStringA(CStringA& out) const override;
    bool Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const override;

    const CStringA& GetText() const { return m_sText; }

private:
    CStringA m_sText; // UTF-8, any bytes
    bool m_bWord;
    bool m_bQuoted;
};

class CNerJson2Number final : public CNerJson2Value {
public:
    // An integer; GetInt32 refuses one outside the 32-bit range.
    template <std::integral I>
    explicit CNerJson2Number(I v)
        : CNerJson2Value(kJson2Number), m_bDouble(false),
          m_nInt32(static_cast<int32_t>(static_cast<int64_t>(v))), m_nInt64(static_cast<int64_t>(v)),
          m_dValue(0) {}
    explicit CNerJson2Number(double v)
        : CNerJson2Value(kJson2Number), m_bDouble(true), m_nInt32(0), m_nInt64(0), m_dValue(v) {}

    bool GetInt64(int64_t& out) const override;
    bool GetInt32(int32_t& out) const override;
    bool GetDouble(double& out) const override;
    bool IsDouble() const override { return m_bDouble; }
    bool Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const override;

private:
    bool m_bDouble;
    int32_t m_nInt32;
    int64_t m_nInt64;
    double m_dValue;
};

class CNerJson2Array final : public CNerJson2Value {
public:
    CNerJson2Array() : CNerJson2Value(kJson2Array), m_elements(10) {}
    ~CNerJson2Array() override;

    bool GetArray(ElementList*& out) override {
        out = &m_elements;
        return true;
    }
    CNerJson2Value* GetAt(int index) override;
    int64_t GetCount() const override { return static_cast<int64_t>(m_elements.GetCount()); }
    void SetAt(int index, CNerJson2Value* value) override;
    // Appends value (owned) as the last element.
    void Add(CNerJson2Value* value) { m_elements.AddTail(value); }
    // An empty slot is written as null.
    bool Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const override;

private:
    ElementList m_elements; // a slot may be null
};

class CNerJson2Object final : public CNerJson2Value {
public:
    CNerJson2Object() : CNerJson2Value(kJson2Object), m_members(10) {}
    ~CNerJson2Object() override;

    bool GetPropList(MemberList*& out) override {
        out = &m_members;
        return true;
    }
    void SetProperty(const CStringA& name, CNerJson2Value* value) override;
    CNerJson2Member* FindMember(const CStringA& name) override;
    bool Write(CNerStream& s, uint32_t flags, int depth, DWORD& err, CStringW& errText) const override;

private:
    CNerJson2Member* FindExact(const CStringA& name);

    MemberList m_members; // in insertion order
};

class CNerJson2Member {
public:
    // The name becomes a quoted string; value is owned.
    CNerJson2Member(const CStringA& name, CNerJson2Value* value)
        : m_pName(new CNerJson2String(name, kJson2Quoted)), m_pValue(value) {}
    ~CNerJson2Member() {
        delete m_pValue;
        delete m_pName;
    }
    CNerJson2Member(const CNerJson2Member&) = delete;
    CNerJson2Member& operator=(const CNerJson2Member&) = delete;

    CNerJson2String* GetName() const { return m_pName; }
    CNerJson2Value* GetValue() const { return m_pValue; }
    // Deletes the old value and takes value.
    void ReplaceValue(CNerJson2Value* value) {
        if (value == m_pValue)
            return;
        delete m_pValue;
        m_pValue = value;
    }

private:
    CNerJson2String* m_pName;
    CNerJson2Value* m_pValue;
};

// Reads one value of the given type code into out (nothing is stored when skip is set); depth
// is the nesting level of the value, 1 for the outermost.
bool JsonParseValue(int type, CNerStream& s, int depth, bool skip, CNerAutoPtr<CNerJson2Value>& out,
                    DWORD& err, CStringW& errText);
// Deletes any old tree in out and reads one whole value from s; what follows the value stays in
// the stream. Callers pass depth 0 and skip false.
bool JsonParse(CNerAutoPtr<CNerJson2Value>& out, CNerStream& s, int depth, bool skip, DWORD& err,
               CStringW& errText);

// Whether a member name must be written in quotes when bare names are asked for.
bool JsonNameNeedsQuotes(const char* name, bool checkReserved);
// One of the 64 words of the script language that some consumers refuse as bare names.
bool JsonIsReservedWord(const CStringA& name);

} // namespace NER

using NER::CNerJson2Array;
using NER::CNerJson2Member;
using NER::CNerJson2Number;
using NER::CNerJson2Object;
using NER::CNerJson2String;
using NER::CNerJson2Undefined;
using NER::CNerJson2Value;
using NER::JsonFlagBareNames;
using NER::JsonFlagKeepSlash;
using NER::JsonFlagPretty;
using NER::JsonFlagQuoteReserved;
using NER::JsonFlagRaw;
using NER::JsonFlagUtf8;
using NER::JsonIsReservedWord;
using NER::JsonNameNeedsQuotes;
using NER::JsonParse;
using NER::JsonParseValue;
