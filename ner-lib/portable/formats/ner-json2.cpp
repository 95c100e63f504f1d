#include "portable/formats/ner-json2.h"

#include <cstdint>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-json2-internal.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

using json2::ReportFalse;

bool SameBytes(const CStringA& a, const CStringA& b) {
    return a.GetLength() == b.GetLength() &&
           std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(a.GetLength())) == 0;
}

CStringA WithoutBackslashes(const CStringA& text) {
    CStringA copy(text);
    copy.Remove('\\');
    return copy;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// ---- the base: everything a kind does not support --------------------------------------------

bool CNerJson2Value::GetInt64(int64_t& /*out*/) const {
    return false;
}
bool CNerJson2Value::GetInt32(int32_t& /*out*/) const {
    return false;
}
bool CNerJson2Value::GetDouble(double& /*out*/) const {
    return false;
}
bool CNerJson2Value::GetBool(bool& out) const {
    if (IsWord("true")) {
        out = true;
        return true;
    }
    if (IsWord("false")) {
        out = false;
        return true;
    }
    return false;
}
bool CNerJson2Value::GetArray(ElementList*& /*out*/) {
    return false;
}
bool CNerJson2Value::GetStringW(CStringW& /*out*/) const {
    return false;
}
bool CNerJson2Value::GetStringA(CStringA& /*out*/) const {
    return false;
}
bool CNerJson2Value::IsWord(const char* /*literal*/) const {
    return false;
}
bool CNerJson2Value::IsQuoted() const {
    return false;
}
bool CNerJson2Value::GetQuotedStringW(CStringW& /*out*/) const {
    return false;
}
bool CNerJson2Value::GetQuotedStringA(CStringA& /*out*/) const {
    return false;
}
bool CNerJson2Value::IsDouble() const {
    return false;
}
bool CNerJson2Value::GetPropList(MemberList*& /*out*/) {
    return false;
}

void CNerJson2Value::SetProperty(const CStringA& /*name*/, CNerJson2Value* value) {
    ReportFalse(__LINE__);
    delete value;
}

CNerJson2Member* CNerJson2Value::FindMember(const CStringA& /*name*/) {
    ReportFalse(__LINE__);
    return nullptr;
}

CNerJson2Value* CNerJson2Value::GetAt(int /*index*/) {
    ReportFalse(__LINE__);
    return nullptr;
}

int64_t CNerJson2Value::GetCount() const {
    ReportFalse(__LINE__);
    return 0;
}

void CNerJson2Value::SetAt(int /*index*/, CNerJson2Value* value) {
    ReportFalse(__LINE__);
    delete value;
}

// ---- strings and numbers ---------------------------------------------------------------------

bool CNerJson2String::GetStringW(CStringW& out) const {
    out = NerUtf8ToWide(m_sText);
    return true;
}

bool CNerJson2String::GetStringA(CStringA& out) const {
    out = m_sText;
    return true;
}

bool CNerJson2String::IsWord(const char* literal) const {
    if (!m_bWord || m_bQuoted || literal == nullptr)
        return false;
    const size_t n = std::strlen(literal);
    return static_cast<size_t>(m_sText.GetLength()) == n && std::memcmp(m_sText.GetString(), literal, n) == 0;
}

bool CNerJson2String::GetQuotedStringW(CStringW& out) const {
    return m_bQuoted && !m_bWord && GetStringW(out);
}

bool CNerJson2String::GetQuotedStringA(CStringA& out) const {
    return m_bQuoted && !m_bWord && GetStringA(out);
}

bool CNerJson2Number::GetInt64(int64_t& out) const {
    if (m_bDouble)
        return false;
    out = m_nInt64;
    return true;
}

bool CNerJson2Number::GetInt32(int32_t& out) const {
    // A number beyond 32 bits is refused rather than cut to its low bits, which would hand the
    // caller a plausible but wrong count or size from a server's reply.
    if (m_bDouble || m_nInt64 < INT32_MIN || m_nInt64 > INT32_MAX)
        return false;
    out = static_cast<int32_t>(m_nInt64);
    return true;
}

bool CNerJson2Number::GetDouble(double& out) const {
    if (!m_bDouble)
        return false;
    out = m_dValue;
    return true;
}

// ---- arrays ----------------------------------------------------------------------------------

CNerJson2Array::~CNerJson2Array() {
    for (POSITION pos = m_elements.GetHeadPosition(); pos != nullptr;)
        delete m_elements.GetNext(pos);
}

CNerJson2Value* CNerJson2Array::GetAt(int index) {
    if (index < 0 || static_cast<int64_t>(index) >= GetCount())
        return nullptr;
    POSITION pos = m_elements.GetHeadPosition();
    for (int i = 0; i < index; ++i)
        m_elements.GetNext(pos);
    return m_elements.GetAt(pos);
}

void CNerJson2Array::SetAt(int index, CNerJson2Value* value) {
    if (index < 0) {
        ReportFalse(__LINE__, u"index >= 0");
        delete value;
        return;
    }
    if (static_cast<int64_t>(index) < GetCount()) {
        POSITION pos = m_elements.GetHeadPosition();
        for (int i = 0; i < index; ++i)
            m_elements.GetNext(pos);
        CNerJson2Value*& slot = m_elements.GetAt(pos);
        if (slot != value) {
            delete slot;
            slot = value;
        }
        return;
    }
    while (GetCount() < static_cast<int64_t>(index))
        m_elements.AddTail(nullptr);
    m_elements.AddTail(value);
}

// ---- objects ---------------------------------------------------------------------------------

CNerJson2Object::~CNerJson2Object() {
    for (POSITION pos = m_members.GetHeadPosition(); pos != nullptr;)
        delete m_members.GetNext(pos);
}

CNerJson2Member* CNerJson2Object::FindExact(const CStringA& name) {
    for (POSITION pos = m_members.GetHeadPosition(); pos != nullptr;) {
        CNerJson2Member* member = m_members.GetNext(pos);
        CStringA text;
        if (member->GetName()->GetStringA(text) && SameBytes(text, name))
            return member;
    }
    return nullptr;
}

CNerJson2Member* CNerJson2Object::FindMember(const CStringA& name) {
    return FindExact(WithoutBackslashes(name));
}

void CNerJson2Object::SetProperty(const CStringA& name, CNerJson2Value* value) {
    const CStringA key = WithoutBackslashes(name);
    if (value == nullptr)
        value = new CNerJson2Undefined();
    value->SetParent(this);
    if (CNerJson2Member* member = FindExact(key)) {
        member->ReplaceValue(value);
        return;
    }
    m_members.AddTail(new CNerJson2Member(key, value));
}

// ---- paths -----------------------------------------------------------------------------------

bool CNerJson2Value::GetStringWByPath(const CStringA& path, CStringW& out) {
    CNerJson2Value* value = GetByPath(path);
    return value != nullptr && value->GetStringW(out);
}

CNerJson2Value* CNerJson2Value::GetByPath(const CStringA& path) {
    if (path.IsEmpty())
        return this;
    if (!IsObject() && !IsArray())
        return nullptr;

    // The first separator that no backslash escapes.
    int sep = -1;
    for (int from = 0;;) {
        sep = path.FindOneOf("./[", from);
        if (sep <= 0 || path[sep - 1] != '\\')
            break;
        from = sep + 1;
    }

    if (sep < 0) {
        if (!IsObject())
            return nullptr;
        CNerJson2Member* member = FindMember(path);
        return member != nullptr ? member->GetValue() : nullptr;
    }

    const char sepChar = path[sep];
    const CStringA head = WithoutBackslashes(path.Left(sep));

    if (sepChar == '/') {
        // The separator splits a path, but nothing descends through it.
        ReportFalse(__LINE__);
        return nullptr;
    }

    if (sepChar == '.') {
        CNerJson2Member* member = FindMember(head);
        CNerJson2Value* value = member != nullptr ? member->GetValue() : nullptr;
        if (value == nullptr || !value->IsObject())
            return nullptr;
        return value->GetByPath(path.Mid(sep + 1));
    }

    if (sep > 0) {
        CNerJson2Member* member = FindMember(head);
        CNerJson2Value* value = member != nullptr ? member->GetValue() : nullptr;
        if (value == nullptr || (!value->IsArray() && !value->IsObject()))
            return nullptr;
        return value->GetByPath(path.Mid(sep));
    }

    // A bracket at the start: an index or a quoted name.
    const int close = path.FindChar(']', 1);
    if (close <= 0) {
        ReportFalse(__LINE__, u"nCloseBrPos>0");
        return nullptr;
    }
    const CStringA inner = path.Mid(1, close - 1);
    CNerJson2Value* found = nullptr;
    if (!inner.IsEmpty() && IsDigit(inner[0])) {
        // An index too large for an int names no element; it must not wrap onto one.
        int64_t index = 0;
        for (int i = 0; i < inner.GetLength() && IsDigit(inner[i]); ++i) {
            index = index * 10 + (inner[i] - '0');
            if (index > INT32_MAX)
                return nullptr;
        }
        if (!IsArray())
            return nullptr;
        found = GetAt(static_cast<int>(index));
    } else if (inner.IsEmpty()) {
        ReportFalse(__LINE__, u"nCloseBrPos > nSepPos+1");
        return nullptr;
    } else if (inner.GetLength() <= 2) {
        ReportFalse(__LINE__, u"(nCloseBrPos-(nSepPos+1)) > 2");
        return nullptr;
    } else {
        const char first = inner[0];
        const char last = inner[inner.GetLength() - 1];
        if ((first != '\'' && first != '"') || first != last) {
            ReportFalse(__LINE__);
            return nullptr;
        }
        found = GetByPath(inner.Mid(1, inner.GetLength() - 2));
    }
    if (found == nullptr)
        return nullptr;
    if (close + 1 == path.GetLength())
        return found;
    if (path[close + 1] == '.')
        return found->GetByPath(path.Mid(close + 2));
    if (path[close + 1] == '[')
        return found->GetByPath(path.Mid(close + 1));
    ReportFalse(__LINE__);
    return nullptr;
}

} // namespace NER
