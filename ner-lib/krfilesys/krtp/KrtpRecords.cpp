// Reading and checking the record lists of reply bodies.
#include "krfilesys/krtp/KrtpRecords.h"

#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

void PrefixBody(const char* verb, CStringW& sErr) {
    sErr = CStringW(NerUtf8ToWide(verb)) + u" body: " + sErr;
}

// Reads every record of the body with read(stream, record) and hands each to keep(record),
// which may refuse it.
template <typename T, typename Read, typename Check>
bool ReadList(const CStringA& body, const char* verb, CNerList<T>& out, Read read, Check check, DWORD& eErr,
              CStringW& sErr) {
    // The opener takes a pointer to a string it may change, so the const body is copied first. The
    // copy is declared before the stream and so is destroyed after it.
    CStringA text = body;
    CNerStreamPtr in;
    NerOpenStringReadStream(&text, in);
    while (!in->IsEof()) {
        T record;
        if (!read(*in, record, eErr, sErr)) {
            // Replaces whatever kind the reader set; only its text survives, behind the prefix. A
            // refusal by check below keeps the kind that check gave.
            eErr = kNerErrKindGeneral;
            PrefixBody(verb, sErr);
            return false;
        }
        if (!check(record, eErr, sErr)) {
            sErr = CStringW(NerUtf8ToWide(verb)) + u": " + sErr;
            return false;
        }
        // The list is never cleared here, so records go behind whatever the caller already had in
        // it.
        out.AddTail(record);
    }
    return true;
}

bool IsBareScheme(const CStringW& sName) {
    const int end = sName.GetLength() - 3;
    if (end <= 0 || sName.Mid(end) != u"://")
        return false;
    for (int i = 0; i < end; ++i) {
        const char16_t c = sName[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    return true;
}

// "/" alone, or "/" and components none of which could leave its folder: a mount point. A
// component that fails refuses the whole name; nothing is dropped or joined to make it pass.
bool IsMountPoint(const CStringW& sName) {
    if (sName.IsEmpty() || sName[0] != u'/')
        return false;
    if (sName.GetLength() == 1)
        return true;
    // Scratch values: a refusal here is not yet an error, since CheckName then tries the whole
    // name and reports from that.
    DWORD e = 0;
    CStringW s;
    for (int from = 1;;) {
        const int slash = sName.FindChar(u'/', from);
        // "/mnt/data" yields "mnt" (from 1, slash 4), then "data" (from 5, no slash left).
        if (!KrCheckListedName(slash < 0 ? sName.Mid(from) : sName.Mid(from, slash - from), e, s))
            return false;
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

// The size is checked first and for every kind of listing; the listing kind only widens which
// names pass.
bool CheckName(const NerFileInfo& info, KrtpListing listing, DWORD& eErr, CStringW& sErr) {
    if (!KrCheckListedSize(info, eErr, sErr))
        return false;
    if (listing == KrtpListing::ServerTop && IsBareScheme(info.m_sName))
        return true;
    if (listing == KrtpListing::Computer && IsMountPoint(info.m_sName))
        return true;
    return KrCheckListedName(info.m_sName, eErr, sErr);
}

} // namespace

bool KrtpReadInfoList(const CStringA& body, const char* verb, CNerList<NerFileInfo>& items, DWORD& eErr,
                      CStringW& sErr, KrtpListing listing) {
    return ReadList(
        body, verb, items, GetTicFileInfo,
        [listing](const NerFileInfo& info, DWORD& e, CStringW& s) { return CheckName(info, listing, e, s); },
        eErr, sErr);
}

bool KrtpReadInfoExList(const CStringA& body, const char* verb, CNerList<NerFileInfoEx>& items, DWORD& eErr,
                        CStringW& sErr, KrtpListing listing) {
    return ReadList(
        body, verb, items, GetTicFileInfoEx,
        [listing](const NerFileInfoEx& info, DWORD& e, CStringW& s) {
            return CheckName(info, listing, e, s);
        },
        eErr, sErr);
}

bool KrtpReadChangedItems(const CStringA& body, CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    return ReadList(body, "GetChangedItems", changes, GetTicChangedItem, KrtpCheckChangedPath, eErr, sErr);
}

bool KrtpCheckChangedPath(const ChangedItem& item, DWORD& eErr, CStringW& sErr) {
    // Tested before the path, because an error text would fail the leading "/" test.
    if (item.m_nKind == kKrChangeLost || item.m_nKind == kKrChangeQueueOverflow ||
        item.m_nKind == kKrChangeNetworkError)
        return true;
    const CStringW& path = item.m_sPath;
    // Also keeps path[0] below from reading an empty string.
    if (path.IsEmpty())
        return true;
    if (path[0] != u'/') {
        eErr = kNerErrKindBadData;
        sErr =
            CStringW(u"Refused changed path \"") + path + u"\" from the server: it does not begin with \"/\"";
        return false;
    }
    // Component by component: "/a/../../x" climbs out, "/a//b" and "/a/" name no item.
    int start = 1;
    // "/a/b" gives "a" (start 1, end 2), then "b" (start 3, end -1). "/" alone has no early exit
    // here, unlike in IsMountPoint: its one empty component goes to the check.
    for (;;) {
        int end = path.FindChar(u'/', start);
        const CStringW part = end < 0 ? path.Mid(start) : path.Mid(start, end - start);
        if (!KrCheckListedName(part, eErr, sErr)) {
            // Only the text is wrapped, to show the whole path; the kind stays as
            // KrCheckListedName set it.
            sErr = CStringW(u"Refused changed path \"") + path + u"\": " + sErr;
            return false;
        }
        if (end < 0)
            return true;
        start = end + 1;
    }
}

} // namespace NER
