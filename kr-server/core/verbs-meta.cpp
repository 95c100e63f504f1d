// The metadata verbs: attribute bits, modification times, lengths by name, owners, access lists,
// whole security descriptors and extended attributes.
//
// Rights: the server runs as root, so what it sets for a session must be what that session's
// user could set. An account that is not an administrator never sets a set-user-ID, set-group-ID
// or sticky bit: a Unix mode it sends is cut to its 0777 part. Owner, access-list and descriptor
// changes are made only for an administrator or for an account whose requests run as its own
// system user (impersonated), where the kernel judges them; anyone else is refused with code 7,
// so no one hands a file to root or opens another user's file through the server.
#include "kr-server/core/verbs-frame.h"

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/NerFileInfoTic.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Reads and changes what is stored about an item apart from its content and name: times, attribute
// bits, length, owner, access list and extended attributes. KrtpMetaVerbs chooses a helper by the
// verb, and the helper tests the verb again to choose the exact file system call, so a new verb
// has to be added in both places. Each helper checks the session's rights first, then reads the
// request's values, then calls the file system and answers. Verbs ending in "Ex" also read an info
// mode, whose bit 1 asks for the changed item's record. Code 7 marks a refused security change.
constexpr DWORD kKindRefused = 7;

// Returns true so that a helper can finish with it in one statement: the request is answered and
// no other verb group should try it.
bool Ok(NerServerTxn& txn) {
    KrtpSetStatusHeaders(txn, 200, u"OK", CStringA());
    return true;
}

// Only bit 1 of the mode matters here: mode 0 or 2 gives a bare 200, mode 1 or 3 adds the record.
// It is called after the change has been made, so an error from here concerns the record and does
// not undo the change.
bool ItemRecord(NerServerTxn& txn, uint32_t infoMode, const NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if ((infoMode & 1) != 0 && !KrtpAppendInfo(txn, info, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    return Ok(txn);
}

// "cre-time" is optional and never an error: what does not read as a number is 0.
DWORD CreationTime(const NerServerTxn& txn) {
    uint32_t value = 0;
    DWORD e = 0;
    CStringW t;
    const CStringA raw = txn.GetHeader("cre-time");
    // The parser's code and text go to locals, so a bad creation time leaves the caller's eErr and
    // sErr as they were.
    if (raw.IsEmpty() || !KrParseUInt32(raw, "cre-time", value, e, t))
        return 0;
    return value;
}

bool Times(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
           KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (verb == "GetFileModTime" || verb == "GetFolderModTime") {
        DWORD mod = 0, cre = 0;
        // The order of the two operands matters: the read check stops the evaluation before the
        // file system is touched. Whichever fails has filled eErr and sErr, so one failure answer
        // serves both.
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr) ||
            !(verb == "GetFileModTime" ? fs.GetFileModTime(sPath, mod, cre, eErr, sErr)
                                       : fs.GetFolderModTime(sPath, mod, cre, eErr, sErr)))
            return KrtpFailed(txn, eErr, sErr);
        CStringA lines;
        lines.Format("mod-time: %u\r\n", mod);
        // 0 stands for no creation time, so the line is left out. This mirrors CreationTime, where
        // an absent header reads as 0.
        if (cre != 0)
            lines.AppendFormat("cre-time: %u\r\n", cre);
        KrtpSetStatusHeaders(txn, 200, u"SendingTime", lines);
        return true;
    }
    // The prefix matches both the plain and the "Ex" handle verb, and both need the descriptor and
    // its own write check in place of the path check.
    const bool bHandle = verb.StartsWith("SetFileModTimeByHandle");
    if (!(bHandle ? KrtpCheckDescriptorWrite(account, state, sPath, eErr, sErr)
                  : KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr)))
        return KrtpFailed(txn, eErr, sErr);
    uint64_t h = 0;
    uint32_t mod = 0, infoMode = 0;
    // The descriptor is read just for the handle verbs; for the others h stays 0 and is not used.
    // Unlike cre-time, mod-time is required, and the helper stops here without it.
    if ((bHandle && !KrtpReadDescriptor(txn, h)) || !KrtpReadNumber32(txn, "mod-time", mod))
        return true;
    const DWORD cre = CreationTime(txn);
    const bool bEx = verb.EndsWith("Ex");
    // The mode is read before the time is set, so a request with a bad mode changes nothing.
    if (bEx && !KrtpReadInfoMode(txn, infoMode))
        return true;
    NerFileInfo info;
    // The final else stands for SetFileModTimeByHandleEx and relies on the verb list in
    // KrtpMetaVerbs. A verb added there without a branch here would end up in that call.
    bool ok = false;
    if (verb == "SetFileModTime")
        ok = fs.SetFileModTime(sPath, mod, cre, eErr, sErr);
    else if (verb == "SetFolderModTime")
        ok = fs.SetFolderModTime(sPath, mod, cre, eErr, sErr);
    else if (verb == "SetFileModTimeEx")
        ok = fs.SetFileModTimeEx(sPath, mod, cre, infoMode, info, eErr, sErr);
    else if (verb == "SetFileModTimeByHandle")
        ok = fs.SetFileModTimeByHandle(h, mod, cre, eErr, sErr);
    else
        ok = fs.SetFileModTimeByHandleEx(h, mod, cre, infoMode, info, eErr, sErr);
    if (!ok)
        return KrtpFailed(txn, eErr, sErr);
    return bEx ? ItemRecord(txn, infoMode, info, eErr, sErr) : Ok(txn);
}

bool Attributes(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    KrFileSys& fs = *state.m_pFS.Get();
    if (txn.m_sMethod == "GetAttributes") {
        // There is no separate call for the attributes: they are taken from the item's full
        // record, so this fails whenever GetInfo fails.
        NerFileInfo info;
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr) ||
            !fs.GetInfo(sPath, info, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        CStringA line;
        line.Format("attributes: %u\r\n", info.m_nAttrs);
        KrtpSetStatusHeaders(txn, 200, u"SendingAttrs", line);
        return true;
    }
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    uint32_t attrs = 0;
    if (!KrtpReadNumber32(txn, "attributes", attrs))
        return true;
    // For example, mode 04755 with the Unix flag becomes 0755 with the flag: the set-user-ID bit
    // is gone, and so is every other bit outside the low nine. The flag has to be put back because
    // the mask removes it too. A value without the flag passes unchanged, as does whatever an
    // administrator sends.
    if (!account.m_bIsAdmin && (attrs & kNerAttrUnixMode) != 0)
        attrs = kNerAttrUnixMode | (attrs & 0777u);
    return fs.SetAttributes(sPath, attrs, eErr, sErr) ? Ok(txn) : KrtpFailed(txn, eErr, sErr);
}

bool LengthByName(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                  KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    KrFileSys& fs = *state.m_pFS.Get();
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    uint64_t length = 0;
    if (!KrtpReadNumber(txn, "length", length))
        return true;
    uint32_t options = 0;
    const CStringA raw = txn.GetHeader("sfln-options");
    // An absent sfln-options means 0, but one that is present and malformed is refused with 400,
    // unlike cre-time, which falls back to 0.
    if (!raw.IsEmpty() && !KrParseUInt32(raw, "sfln-options", options, eErr, sErr)) {
        KrtpSetStatusError(txn, 400, 6, sErr);
        return true;
    }
    // The file system takes a signed length, so a larger value would turn negative in the casts
    // below. 9223372036854775807 is accepted and 9223372036854775808 is refused. This has to stay
    // ahead of both calls.
    if (length > static_cast<uint64_t>(INT64_MAX)) {
        KrtpSetStatusError(txn, 400, 6, u"bad length: " + NerUtf8ToWide(txn.GetHeader("length")));
        return true;
    }
    if (txn.m_sMethod == "SetFileLengthByName")
        return fs.SetFileLengthByName(sPath, static_cast<LONGLONG>(length), options, eErr, sErr)
                   ? Ok(txn)
                   : KrtpFailed(txn, eErr, sErr);
    // Read after the plain verb has returned, since that verb carries no mode, and before the
    // length changes.
    uint32_t infoMode = 0;
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    NerFileInfo info;
    if (!fs.SetFileLengthByNameEx(sPath, static_cast<LONGLONG>(length), options, infoMode, info, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    return ItemRecord(txn, infoMode, info, eErr, sErr);
}

// Who may change owners and access lists (see the head of this file).
bool MayChangeSecurity(const NerFileServerAccount& account, DWORD& eErr, CStringW& sErr) {
    // Either flag is enough. eErr and sErr are written on refusal alone, so a caller may chain
    // this after another check and report whichever failed.
    if (account.m_bIsAdmin || account.m_bImpersonate)
        return true;
    eErr = kKindRefused;
    sErr = u"Owners and access lists are changed only for an administrator or an account that runs as its "
           u"own system user";
    return false;
}

// Used for the descriptor text on its way out as a response body; WidenBytes handles the way in.
CStringA ByteText(const CStringW& text) {
    return KrtpNarrowText(text);
}

// Maps each byte to the character of the same number without decoding, so a descriptor body keeps
// its length and values. The step through unsigned char is needed: where char is signed, byte 0xE9
// would otherwise widen to 0xFFE9 and not 0x00E9. The loop goes by length, so a zero byte does not
// end it.
CStringW WidenBytes(const CStringA& bytes) {
    CStringW out;
    for (int i = 0; i < bytes.GetLength(); ++i)
        out.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
    return out;
}

bool Security(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
              KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    // The four reading verbs need the read right alone; MayChangeSecurity guards just the changes
    // further down.
    if (verb.StartsWith("Get")) {
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        CStringW value;
        if (verb == "GetFileOwner") {
            if (!fs.GetFileOwner(sPath, value, eErr, sErr))
                return KrtpFailed(txn, eErr, sErr);
            KrtpSetStatusHeaders(txn, 200, u"SendingFileOwner", "owner: " + NerWideToUtf8(value) + "\r\n");
        } else if (verb == "GetFileACL") {
            if (!fs.GetFileACL(sPath, value, eErr, sErr))
                return KrtpFailed(txn, eErr, sErr);
            KrtpSetStatusHeaders(txn, 200, u"OK", "acl: " + NerWideToUtf8(value) + "\r\n");
        } else {
            // GetFileOwnerACL and GetSecurityDescr both arrive here and get the same answer.
            if (!fs.GetFileOwnerACL(sPath, value, eErr, sErr))
                return KrtpFailed(txn, eErr, sErr);
            // The combined descriptor travels in the body, while an owner or an access list alone
            // is sent as a header line.
            txn.m_sRespBody = ByteText(value);
            KrtpSetStatus(txn, 200, "OK");
        }
        return true;
    }
    // Write access by itself is not enough: the account must also pass MayChangeSecurity, and both
    // are settled before the file system is called.
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr) ||
        !MayChangeSecurity(account, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    // The owner and the access list come from headers. SetFileOwnerACL and SetSecurityDescr share
    // the last branch, which takes the whole body as the descriptor.
    bool ok = false;
    if (verb == "SetFileOwner")
        ok = fs.SetFileOwner(sPath, NerUtf8OrLatin1ToWide(txn.GetHeader("owner")), eErr, sErr);
    else if (verb == "SetFileACL")
        ok = fs.SetFileACL(sPath, NerUtf8OrLatin1ToWide(txn.GetHeader("acl")), eErr, sErr);
    else
        ok = fs.SetFileOwnerACL(sPath, WidenBytes(txn.m_sBody), eErr, sErr);
    if (!ok)
        return KrtpFailed(txn, eErr, sErr);
    KrtpSetStatus(txn, 200, "OK");
    return true;
}

bool ExtendedAttrs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                   KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    // One map serves both directions: filled from the file system for a read, from the request
    // body for a change.
    KrExtAttrMap attrs;
    if (verb == "GetExtendedAttrs") {
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr) ||
            !fs.GetExtendedAttrs(sPath, attrs, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        CNerStreamPtr out;
        NerOpenStringWriteStream(&txn.m_sRespBody, out);
        if (!PutTicAttrMap(*out, attrs, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        KrtpSetStatus(txn, 200, "OK");
        return true;
    }
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    // The stream reads a local copy, declared before the stream so that it is destroyed after it.
    CStringA body = txn.m_sBody;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    // The whole map is parsed before the file system is called, so a malformed body leaves the
    // item's attributes as they were.
    if (!GetTicAttrMap(*in, attrs, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    if (verb == "SetExtendedAttrs")
        return fs.SetExtendedAttrs(sPath, attrs, eErr, sErr) ? Ok(txn) : KrtpFailed(txn, eErr, sErr);
    // A bad mode also stops the request before the attributes are set.
    uint32_t infoMode = 0;
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    NerFileInfo info;
    if (!fs.SetExtendedAttrsEx(sPath, attrs, infoMode, info, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    return ItemRecord(txn, infoMode, info, eErr, sErr);
}

} // namespace

// Sends the verb to the helper for its group and passes on the helper's result. False means that
// no group here knows the verb, so nothing has been checked or answered.
bool KrtpMetaVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                   KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    if (verb == "GetFileModTime" || verb == "GetFolderModTime" || verb == "SetFileModTime" ||
        verb == "SetFileModTimeEx" || verb == "SetFileModTimeByHandle" ||
        verb == "SetFileModTimeByHandleEx" || verb == "SetFolderModTime")
        return Times(txn, sPath, account, state, eErr, sErr);
    if (verb == "GetAttributes" || verb == "SetAttributes")
        return Attributes(txn, sPath, account, state, eErr, sErr);
    if (verb == "SetFileLengthByName" || verb == "SetFileLengthByNameEx")
        return LengthByName(txn, sPath, account, state, eErr, sErr);
    // The two SecurityDescr verbs are other names for the OwnerACL pair; Security tells them apart
    // just by "Get" and its final else branches.
    if (verb == "GetFileOwner" || verb == "SetFileOwner" || verb == "GetFileACL" || verb == "SetFileACL" ||
        verb == "GetFileOwnerACL" || verb == "GetSecurityDescr" || verb == "SetFileOwnerACL" ||
        verb == "SetSecurityDescr")
        return Security(txn, sPath, account, state, eErr, sErr);
    if (verb == "GetExtendedAttrs" || verb == "SetExtendedAttrs" || verb == "SetExtendedAttrsEx")
        return ExtendedAttrs(txn, sPath, account, state, eErr, sErr);
    return false;
}

} // namespace NER
