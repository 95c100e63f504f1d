// The listing and information verbs, and the free space of the volume under a path.
#include "kr-server/core/verbs-frame.h"

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Answers the read-only questions about a session's file system: folder listings, the record of
// one item by path or by open descriptor, and the free space under a path. KrtpListingVerbs
// returns false for a verb it does not handle and true once it has taken the verb, even when that
// ended in an error. Verbs that name a path pass the read check before the file system is asked.
// Records go into the response body as they are produced and the success status is set last, so a
// failure on the way ends in an error answer. Code 17 from the two GetInfo verbs is not treated as
// a failure.
constexpr DWORD kKindNotFound = 17;

// Signed headers that may be absent (0); false with the text when present and not a number.
bool ReadOptionalInt32(const NerServerTxn& txn, const char* name, int32_t& value, CStringW& sErr) {
    // Cleared before the header is looked at, so an absent header returns true with a definite 0.
    value = 0;
    const CStringA raw = txn.GetHeader(name);
    if (raw.IsEmpty())
        return true;
    DWORD e = 0;
    if (KrParseInt32(raw, name, value, e, sErr))
        return true;
    // Replaces the parser's own text with one that names the header and quotes the value, such as
    // "bad Int32(A) number in listdir-options: abc". The parser's code in e is dropped, since the
    // caller picks its own.
    sErr = CStringW(u"bad Int32(A) number in ") + NerUtf8ToWide(name) + u": " + NerUtf8ToWide(raw);
    return false;
}

bool WriteInfoEx(NerServerTxn& txn, const NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr out;
    NerOpenStringWriteStream(&txn.m_sRespBody, out);
    return PutTicFileInfoEx(*out, info, eErr, sErr);
}

void BodyFailed(NerServerTxn& txn, DWORD eErr, const CStringW& sErr) {
    KrtpFailed(txn, eErr, sErr);
}

} // namespace

bool KrtpListingVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                      KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    // The session must already hold a file system here, even for a verb that is turned down below.
    KrFileSys& fs = *state.m_pFS.Get();
    const bool bNamed = verb == "ListDir" || verb == "ListDirEx" || verb == "GetInfo" ||
                        verb == "GetInfoEx" || verb == "GetFreeDiskSpace";
    if (!bNamed && verb != "GetInfoByHandle")
        return false;
    // GetInfoByHandle finds its item by the descriptor and makes no use of sPath, so the path
    // check is limited to the named verbs.
    if (bNamed && !KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr)) {
        KrtpSetStatusError(txn, 500, eErr, sErr);
        return true;
    }
    if (verb == "ListDir") {
        CNerList<NerFileInfo> items;
        if (!fs.ListDir(sPath, items, eErr, sErr)) {
            KrtpSetStatusError(txn, 500, eErr, sErr);
            return true;
        }
        // GetNext moves pos on, which is why the loop has no step of its own. An empty folder
        // writes no records and still gets 200.
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            if (!KrtpAppendInfo(txn, items.GetNext(pos), eErr, sErr)) {
                BodyFailed(txn, eErr, sErr);
                return true;
            }
        KrtpSetStatus(txn, 200, "SendingListing");
        return true;
    }
    if (verb == "ListDirEx") {
        int32_t options = 0, maxItems = 0;
        // A malformed listdir-options is refused with 400, as the options shape the listing.
        if (!ReadOptionalInt32(txn, "listdir-options", options, sErr)) {
            KrtpSetStatusError(txn, 400, 6, sErr);
            return true;
        }
        CStringW ignored;
        // A malformed max-items is forgiven: "abc" counts as 0, just like an absent header. Its
        // text goes to a separate string so that sErr stays untouched.
        if (!ReadOptionalInt32(txn, "max-items", maxItems, ignored))
            maxItems = 0;
        CNerList<CStringW> names;
        CStringA body = txn.m_sBody;
        CNerStreamPtr in;
        NerOpenStringReadStream(&body, in);
        // The name list is read before the file system is called, so a malformed body costs a 400
        // and no listing work.
        if (!GetTicNameList(*in, names, eErr, sErr)) {
            KrtpSetStatusError(txn, 400, eErr, sErr);
            return true;
        }
        CNerList<NerFileInfoEx> items;
        // The header is read as signed but the file system takes unsigned bits, so "-1" arrives as
        // 4294967295, all 32 bits set.
        if (!fs.ListDirEx(sPath, static_cast<DWORD>(options), maxItems, names, items, eErr, sErr)) {
            KrtpSetStatusError(txn, 500, eErr, sErr);
            return true;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            if (!WriteInfoEx(txn, items.GetNext(pos), eErr, sErr)) {
                BodyFailed(txn, eErr, sErr);
                return true;
            }
        KrtpSetStatus(txn, 200, "SendingListing");
        return true;
    }
    if (verb == "GetInfo" || verb == "GetInfoEx") {
        NerFileInfoEx info;
        const bool ok =
            verb == "GetInfo" ? fs.GetInfo(sPath, info, eErr, sErr) : fs.GetInfoEx(sPath, info, eErr, sErr);
        // A missing item goes on to the record and the 200 below; other errors end here.
        if (!ok && eErr != kKindNotFound) {
            KrtpSetStatusError(txn, 500, eErr, sErr);
            return true;
        }
        const bool written =
            verb == "GetInfo" ? KrtpAppendInfo(txn, info, eErr, sErr) : WriteInfoEx(txn, info, eErr, sErr);
        if (!written) {
            BodyFailed(txn, eErr, sErr);
            return true;
        }
        // The client tells a missing item from a found one by this line, since the status is 200
        // for both: 0 when found, 1 when not.
        txn.m_sExtraHeaders.AppendFormat("not-found: %d\r\n", ok ? 0 : 1);
        KrtpSetStatus(txn, 200, "SendingInfo");
        return true;
    }
    if (verb == "GetInfoByHandle") {
        uint64_t h = 0;
        if (!KrtpReadDescriptor(txn, h))
            return true;
        NerFileInfo info;
        if (!fs.GetInfoByHandle(h, info, eErr, sErr)) {
            KrtpSetStatusError(txn, 500, eErr, sErr);
            return true;
        }
        if (!KrtpAppendInfo(txn, info, eErr, sErr)) {
            BodyFailed(txn, eErr, sErr);
            return true;
        }
        KrtpSetStatus(txn, 200, "SendingInfo");
        return true;
    }
    // GetFreeDiskSpace
    LONGLONG available = 0, total = 0, free = 0;
    if (!fs.GetFreeDiskSpace(sPath, available, total, free, eErr, sErr)) {
        KrtpSetStatusError(txn, 500, eErr, sErr);
        return true;
    }
    CStringA lines;
    // The lines go out as available, free, total, while the call above fills available, total,
    // free. Keep each value with its label when changing either order. The casts make the
    // arguments fit %lld whatever type LONGLONG is.
    lines.Format("available: %lld\r\nfree: %lld\r\ntotal: %lld\r\n", static_cast<long long>(available),
                 static_cast<long long>(free), static_cast<long long>(total));
    KrtpSetStatusHeaders(txn, 200, u"SendingFreeSpaceData", lines);
    return true;
}

} // namespace NER
