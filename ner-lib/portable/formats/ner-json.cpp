// The value tree: accessors, member and element storage, ownership.
#include "portable/formats/ner-json.h"

#include <limits>

#include "portable/formats/ner-json-internal.h"

namespace NER {

namespace {

// Reports an operation the class does not offer.
void Unsupported(int line) {
    // The line is the caller's own __LINE__, so the report points at the operation that was called
    // and not at this helper.
    NerAssertReport(kNerJsonSource, line, 0, u"FALSE", 1);
}

} // namespace

// ---- CNerJsonValue: the defaults ------------------------------------------------------------

bool CNerJsonValue::GetInt64(int64_t& /*out*/) const {
    // Refusing leaves out as the caller set it, here and in the other defaults that return false,
    // so the result has to be tested before out is used.
    return false;
}

bool CNerJsonValue::GetInt32(int32_t& /*out*/) const {
    return false;
}

bool CNerJsonValue::GetDouble(double& /*out*/) const {
    return false;
}

bool CNerJsonValue::GetBool(bool& out) const {
    // Goes through the virtual IsWord, so this one body serves every kind: a class that does not
    // override IsWord gets false for both words, and a quoted "true" is no boolean because
    // CNerJsonString::IsWord wants an unquoted word.
    if (IsWord(u"true")) {
        out = true;
        return true;
    }
    if (IsWord(u"false")) {
        out = false;
        return true;
    }
    return false;
}

bool CNerJsonValue::GetArray(CNerJsonValueList*& /*out*/) {
    return false;
}

bool CNerJsonValue::GetString(CStringW& /*out*/) const {
    return false;
}

bool CNerJsonValue::IsWord(const char16_t* /*literal*/) const {
    return false;
}

bool CNerJsonValue::GetQuotedString(CStringW& /*out*/) const {
    return false;
}

bool CNerJsonValue::GetPropList(CNerJsonMemberList*& /*out*/) {
    return false;
}

void CNerJsonValue::SetProperty(const CStringW& /*name*/, CNerJsonValue* value) {
    Unsupported(__LINE__);
    // The value was handed over with the call, so it is deleted even though nothing stored it; a
    // null value is harmless to delete.
    delete value;
}

CNerJsonMember* CNerJsonValue::FindMember(const CStringW& /*name*/) {
    Unsupported(__LINE__);
    return nullptr;
}

CNerJsonValue* CNerJsonValue::GetTypeValue() {
    Unsupported(__LINE__);
    return nullptr;
}

CNerJsonValue* CNerJsonValue::GetNewResult() {
    Unsupported(__LINE__);
    return nullptr;
}

bool CNerJsonValue::GetNewArgs(CNerJsonValueList*& /*out*/) {
    // Refuses without a report, unlike GetTypeValue and GetNewResult, so it can be used to probe a
    // value of unknown kind.
    return false;
}

CNerJsonValue* CNerJsonValue::GetAt(int /*index*/) {
    Unsupported(__LINE__);
    return nullptr;
}

int64_t CNerJsonValue::GetCount() const {
    Unsupported(__LINE__);
    return 0;
}

void CNerJsonValue::SetAt(int /*index*/, CNerJsonValue* value) {
    Unsupported(__LINE__);
    delete value;
}

bool CNerJsonValue::Parse(CNerTextReader& /*r*/, bool /*store*/, int /*depth*/, CStringW& /*errText*/) {
    // Succeeds without taking anything from the reader; the value stays undefined.
    return true;
}

bool CNerJsonValue::GetNewType(CStringW& /*out*/) const {
    return false;
}

// ---- CNerJsonString -------------------------------------------------------------------------

CNerJsonString::CNerJsonString(const CStringW& text) : CNerJsonValue(kNerJsonString), m_sText(text) {
    // The word flag stays clear, so a string made here from the text null answers GetQuotedString
    // and not IsWord.
    m_bQuoted = true;
}

bool CNerJsonString::GetString(CStringW& out) const {
    // A string built by the default constructor is undefined until parsed, which is different from
    // holding an empty text.
    if (IsUndefined())
        return false;
    out = m_sText;
    return true;
}

bool CNerJsonString::IsWord(const char16_t* literal) const {
    return !m_bQuoted && m_bWord && m_sText.Compare(literal) == 0;
}

bool CNerJsonString::GetQuotedString(CStringW& out) const {
    if (!m_bQuoted || m_bWord)
        return false;
    return GetString(out);
}

// ---- CNerJsonNumber -------------------------------------------------------------------------

bool CNerJsonNumber::GetInt64(int64_t& out) const {
    if (IsUndefined())
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"!IsUndefined()", 1);
    // The stored form decides, not the value: a number held as a decimal is refused even when its
    // fraction is zero.
    if (m_bDouble)
        return false;
    out = m_nInt64;
    return true;
}

bool CNerJsonNumber::GetInt32(int32_t& out) const {
    if (IsUndefined())
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"!IsUndefined()", 1);
    if (m_bDouble)
        return false;
    // A count or size cut to its low 32 bits would be a wrong number that looks right.
    if (m_nInt64 < std::numeric_limits<int32_t>::min() || m_nInt64 > std::numeric_limits<int32_t>::max())
        return false;
    // The range check makes this cast lossless: 2147483647 passes, while 4294967297, whose low 32
    // bits read as 1, has been refused.
    out = static_cast<int32_t>(m_nInt64);
    return true;
}

bool CNerJsonNumber::GetDouble(double& out) const {
    if (IsUndefined())
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"!IsUndefined()", 1);
    // Integers are not converted, so a caller that accepts either form must ask GetInt64 as well.
    if (!m_bDouble)
        return false;
    out = m_dValue;
    return true;
}

// ---- CNerJsonArray --------------------------------------------------------------------------

CNerJsonArray::~CNerJsonArray() {
    // GetNext moves pos on before the element is deleted. Empty slots hold null, which delete
    // ignores.
    for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr;)
        delete m_list.GetNext(pos);
}

bool CNerJsonArray::GetArray(CNerJsonValueList*& out) {
    // Hands out the live list, not a copy: changes made through it change the array, which still
    // owns the elements.
    out = &m_list;
    return true;
}

CNerJsonValue* CNerJsonArray::GetAt(int index) {
    // A negative index, converted, lies beyond every list.
    POSITION pos = m_list.FindIndex(static_cast<size_t>(index));
    return pos != nullptr ? m_list.GetAt(pos) : nullptr;
}

void CNerJsonArray::SetAt(int index, CNerJsonValue* value) {
    // Tested before any conversion to size_t: -1 would become the largest value, the count wanted
    // below would wrap to 0, and the value would land in whatever slot is last.
    if (index < 0) {
        NerAssertReport(kNerJsonSource, __LINE__, 0, u"index >= 0", 1);
        delete value;
        return;
    }
    if (value != nullptr)
        value->SetParent(this);
    if (POSITION pos = m_list.FindIndex(static_cast<size_t>(index))) {
        CNerJsonValue*& slot = m_list.GetAt(pos);
        // Storing the pointer a slot already holds must not delete it, or the slot would keep a
        // dangling pointer.
        if (slot != value) {
            delete slot;
            slot = value;
        }
        return;
    }
    // Fills the gap with empty slots: for index 3 in a list of one element, three are added and
    // the value goes into the last.
    while (m_list.GetCount() < static_cast<size_t>(index) + 1) {
        if (m_list.AddTail(nullptr) == nullptr) {
            // The list could not grow. The value is released as taken over; slots already appended
            // stay.
            delete value;
            return;
        }
    }
    m_list.GetTail() = value;
}

// ---- CNerJsonObject -------------------------------------------------------------------------

CNerJsonObject::~CNerJsonObject() {
    for (POSITION pos = m_members.GetHeadPosition(); pos != nullptr;)
        delete m_members.GetNext(pos);
}

bool CNerJsonObject::GetPropList(CNerJsonMemberList*& out) {
    out = &m_members;
    return true;
}

CNerJsonMember* CNerJsonObject::FindMember(const CStringW& name) {
    CStringW wanted = name;
    // An escaped name from a path, such as a\.b, thus finds the member called a.b. The search is
    // linear and stops at the first match.
    wanted.Remove(u'\\');
    for (POSITION pos = m_members.GetHeadPosition(); pos != nullptr;) {
        CNerJsonMember* member = m_members.GetNext(pos);
        CStringW text;
        if (member->GetName() != nullptr && member->GetName()->GetString(text) && text == wanted)
            return member;
    }
    return nullptr;
}

void CNerJsonObject::SetProperty(const CStringW& name, CNerJsonValue* value) {
    CStringW plain = name;
    plain.Remove(u'\\');
    if (value == nullptr)
        value = new CNerJsonValue();
    value->SetParent(this);
    if (CNerJsonMember* member = FindMember(plain)) {
        // Only the first member of that name changes; later ones with the same name keep their
        // values.
        member->SetValue(value);
        return;
    }
    auto* member = new CNerJsonMember(plain, value);
    if (m_members.AddTail(member) == nullptr)
        delete member;
}

// ---- CNerJsonNew ----------------------------------------------------------------------------

bool CNerJsonNew::GetNewType(CStringW& out) const {
    // There is no type string until one has been parsed.
    if (!m_pType)
        return false;
    return m_pType->GetString(out);
}

// ---- CNerJsonMember -------------------------------------------------------------------------

CNerJsonMember::CNerJsonMember(const CStringW& name, CNerJsonValue* value)
    : m_pName(new CNerJsonString(name)), m_pValue(value != nullptr ? value : new CNerJsonValue()) {}

} // namespace NER
