// Access by path: finding, making and storing values under names and indexes.
#include <limits>

#include "portable/formats/ner-json-internal.h"
#include "portable/formats/ner-json.h"

namespace NER {

namespace {

// Finds and stores values in a tree by paths such as a.b[2].c. GetByPath and SetByPath split off
// the first step, resolve it in the current value and call themselves on the next value with the
// rest of the path. Lookup changes nothing and answers nullptr when a step does not fit; storing
// creates the objects and arrays missing on the way. GetObj, GetArr and GetArrayList look first
// and store a new container only when asked to. Malformed paths are reported through Report and
// then fail like any other.
void Report(int line, const char16_t* expr) {
    NerAssertReport(kNerJsonSource, line, 0, expr, 1);
}

// The first ".", "/" or "[" without a backslash right before it, or -1.
int FindSeparator(const CStringW& path) {
    for (int start = 0;;) {
        const int at = path.FindOneOf(u"./[", start);
        // A separator at 0 has nothing before it that could escape it, and -1 means none is left.
        // In "a\.b.c" the dot at 2 is skipped and the one at 4 returned.
        if (at <= 0 || path[at - 1] != u'\\')
            return at;
        start = at + 1;
    }
}

// Drops every backslash, so the head "a\.b" becomes the member name "a.b".
CStringW PlainName(const CStringW& text) {
    CStringW name = text;
    name.Remove(u'\\');
    return name;
}

// The leading decimal digits of count characters from start as an index. -1 without digits,
// -2 for an index beyond the 32-bit range: such an index must find nothing rather than the
// element its low bits happen to name.
int64_t LeadingIndex(const CStringW& text, int start, int count) {
    int64_t value = -1;
    for (int i = start; i < start + count && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int64_t digit = text[i] - u'0';
        value = value < 0 ? digit : value * 10 + digit;
        // Checked after each digit, so value is within 32 bits before the next multiplication and
        // int64_t cannot overflow, however long the digits run.
        if (value > std::numeric_limits<int32_t>::max())
            return -2;
    }
    return value;
}

// The bracket of a path that starts with "[": false, reported, when it is not closed or empty.
bool FindCloseBracket(const CStringW& path, int& close) {
    close = path.FindChar(u']', 1);
    if (close <= 0) {
        Report(__LINE__, u"nCloseBrPos>0");
        return false;
    }
    if (close <= 1) {
        Report(__LINE__, u"nCloseBrPos > nSepPos+1");
        return false;
    }
    return true;
}

} // namespace

CNerJsonValue* CNerJsonValue::GetByPath(const CStringW& path) {
    // Also ends the recursion: in "a." the rest behind the dot is empty and a itself is the
    // result.
    if (path.IsEmpty())
        return this;
    // Only containers can be searched; a path that goes on below a string or number finds nothing.
    if (!IsObject() && !IsArray() && !IsNew())
        return nullptr;
    const int sep = FindSeparator(path);
    if (sep < 0) {
        if (IsNew())
            return path == u"type" ? GetTypeValue() : nullptr;
        if (!IsObject())
            return nullptr;
        CNerJsonMember* member = FindMember(path);
        if (member == nullptr || member->GetValue() == nullptr)
            return nullptr;
        CNerJsonValue* value = member->GetValue();
        return value->IsNew() ? value->GetNewResult() : value;
    }
    const CStringW head = PlainName(path.Left(sep));
    const char16_t separator = path[sep];
    if (separator == u'.') {
        CNerJsonMember* member = FindMember(head);
        CNerJsonValue* value = member != nullptr ? member->GetValue() : nullptr;
        // A dot does not lead into an array; its elements are reached by "[" alone.
        if (value == nullptr || !(value->IsObject() || value->IsNew()))
            return nullptr;
        return value->GetByPath(path.Mid(sep + 1));
    }
    if (separator == u'[' && sep > 0) {
        CNerJsonMember* member = FindMember(head);
        CNerJsonValue* value = member != nullptr ? member->GetValue() : nullptr;
        if (value == nullptr || !(value->IsArray() || value->IsObject() || value->IsNew()))
            return nullptr;
        // The "[" stays in the rest, so the next call sees it at position 0 and takes the bracket
        // branch below.
        return value->GetByPath(path.Mid(sep));
    }
    if (separator == u'[') {
        int close = 0;
        if (!FindCloseBracket(path, close))
            return nullptr;
        // Number of characters between the brackets. For "[2].name" close is 2 and inner 1;
        // element 2 is then asked for "name".
        const int inner = close - 1;
        CNerJsonValue* found = nullptr;
        const int64_t index = LeadingIndex(path, 1, inner);
        // -2 must stay in this branch: an index too large is a well-formed step that finds
        // nothing, not a quoted name. On an object an index finds nothing either.
        if (index != -1) {
            if (index >= 0 && IsArray())
                found = GetAt(static_cast<int>(index));
        } else if (inner > 2 && (path[1] == u'\'' || path[1] == u'"') && path[close - 1] == path[1]) {
            // Cuts off both quotes: in ["ab"] close is 5 and inner 4, so two characters from
            // position 2 remain. They are taken as a path from this value.
            found = GetByPath(path.Mid(2, inner - 2));
        } else {
            Report(__LINE__, inner <= 2 ? u"(nCloseBrPos-(nSepPos+1)) > 2" : u"FALSE");
            return nullptr;
        }
        if (found == nullptr)
            return nullptr;
        const CStringW rest = path.Mid(close + 1);
        if (rest.IsEmpty())
            return found;
        if (rest[0] == u'.')
            return found->GetByPath(rest.Mid(1));
        if (rest[0] == u'[')
            return found->GetByPath(rest);
        Report(__LINE__, u"FALSE");
        return nullptr;
    }
    // Reached only for an unescaped "/", which FindSeparator stops at but no branch follows.
    Report(__LINE__, u"FALSE");
    return nullptr;
}

// When the path finds nothing, out is not touched.
bool CNerJsonValue::GetStringByPath(const CStringW& path, CStringW& out) {
    CNerJsonValue* value = GetByPath(path);
    return value != nullptr && value->GetString(out);
}

bool CNerJsonValue::GetBoolByPath(const CStringW& path, bool& out) {
    CNerJsonValue* value = GetByPath(path);
    return value != nullptr && value->GetBool(out);
}

// With create set, a value of another kind at the path is replaced by a new empty object, not
// kept.
bool CNerJsonValue::GetObj(const CStringW& path, CNerJsonValue*& obj, bool create) {
    CNerJsonValue* value = GetByPath(path);
    if (value != nullptr && value->IsObject()) {
        obj = value;
        return true;
    }
    if (!create)
        return false;
    auto* made = new CNerJsonObject();
    // SetByPath owns made from its first line on, also when it fails, so nothing may be deleted
    // here.
    if (!SetByPath(path, made))
        return false;
    obj = made;
    return true;
}

bool CNerJsonValue::GetArr(const CStringW& path, CNerJsonValue*& arr, bool create) {
    CNerJsonValue* value = GetByPath(path);
    if (value != nullptr && value->IsArray()) {
        arr = value;
        return true;
    }
    if (!create)
        return false;
    auto* made = new CNerJsonArray(false);
    if (!SetByPath(path, made))
        return false;
    arr = made;
    return true;
}

bool CNerJsonValue::GetArrayList(const CStringW& path, CNerJsonValueList*& items, bool create) {
    CNerJsonValue* arr = nullptr;
    // The order matters: arr is set only when GetArr succeeds.
    return GetArr(path, arr, create) && arr->GetArray(items);
}

// Takes ownership of value at once, so each early return deletes it. Detach passes it on to the
// store or to the next level. For "a[2].b" the calls handle "a", "[2]" and "b" in turn.
bool CNerJsonValue::SetByPath(const CStringW& path, CNerJsonValue* value) {
    CNerAutoPtr<CNerJsonValue> owned(value);
    if (!IsObject() && !IsArray()) {
        Report(__LINE__, u"IsObject() || IsArray()");
        return false;
    }
    const int sep = FindSeparator(path);
    // A "." names a member wherever it stands (a leading one names the empty name, as in
    // lookup); a "[" does only behind a name.
    if (sep < 0 || path[sep] == u'.' || (sep > 0 && path[sep] == u'[')) {
        // Members are an object's alone: an array reached by a member name stores nothing.
        if (!IsObject()) {
            Report(__LINE__, u"FALSE");
            return false;
        }
        if (sep < 0) {
            SetProperty(path, owned.Detach());
            return true;
        }
        // The separator behind a name tells what the name must hold: "[" an array, "." an object.
        const bool wantArray = path[sep] == u'[';
        const CStringW head = PlainName(path.Left(sep));
        const CStringW rest = wantArray ? path.Mid(sep) : path.Mid(sep + 1);
        CNerJsonMember* member = FindMember(head);
        CNerJsonValue* next = member != nullptr ? member->GetValue() : nullptr;
        // An existing value of the wrong kind is replaced with all it contains.
        if (next == nullptr || (wantArray ? !next->IsArray() : !next->IsObject())) {
            next = wantArray ? static_cast<CNerJsonValue*>(new CNerJsonArray(false)) : new CNerJsonObject();
            next->SetParent(this);
            if (member != nullptr)
                member->SetValue(next);
            else
                SetProperty(head, next);
            // Storing deletes what it cannot keep (no memory for the member).
            member = FindMember(head);
            // Compares pointers only. If the store did not keep next, it is already deleted and
            // must not be used.
            if (member == nullptr || member->GetValue() != next)
                return false;
        }
        return next->SetByPath(rest, owned.Detach());
    }
    if (path[sep] != u'[') {
        Report(__LINE__, u"FALSE");
        return false;
    }
    int close = 0;
    if (!FindCloseBracket(path, close))
        return false;
    const int64_t index = LeadingIndex(path, 1, close - 1);
    // Storing accepts only a number in leading brackets; the quoted form known to lookup gives -1
    // and is refused.
    if (index < 0) {
        Report(__LINE__,
               index == -1 ? u"GetDecNumber(((LPCTSTR)sPath)+nSepPos+1, nCloseBrPos-(nSepPos+1), dwIndex, 0)"
                           : u"FALSE");
        return false;
    }
    if (!IsArray()) {
        Report(__LINE__, u"FALSE");
        return false;
    }
    // LeadingIndex returned at most the 32-bit maximum, so the cast loses nothing.
    const int at = static_cast<int>(index);
    const CStringW rest = path.Mid(close + 1);
    if (rest.IsEmpty()) {
        SetAt(at, owned.Detach());
        return true;
    }
    if (rest[0] != u'.' && rest[0] != u'[') {
        Report(__LINE__, u"FALSE");
        return false;
    }
    // What follows the bracket decides the kind of the element, as it does for members.
    const bool wantArray = rest[0] == u'[';
    CNerJsonValue* next = GetAt(at);
    if (next == nullptr || (wantArray ? !next->IsArray() : !next->IsObject())) {
        next = wantArray ? static_cast<CNerJsonValue*>(new CNerJsonArray(false)) : new CNerJsonObject();
        SetAt(at, next);
        // The same test as for members: go on only if the array really holds next.
        if (GetAt(at) != next)
            return false;
    }
    // "[" is kept because the next call needs it to see an index; "." is dropped, since left in
    // place it would name an empty member.
    return next->SetByPath(wantArray ? rest : rest.Mid(1), owned.Detach());
}

} // namespace NER
