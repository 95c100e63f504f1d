// WinNetFileSys: the metadata a share keeps (DOS attributes, the server's file id, the owner and
// the ACL of its security descriptor) and the refusals of what libsmbclient does not reach
// (links, extended attributes, snapshots).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "krfilesys/smb/WinNetFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Turns libsmbclient's text attributes into the program's own attributes, file ids and security
// descriptors, and back again. Reading an ACL or owner goes from the session's text through
// KrSmbParseSecurityText into a NerSecurityDescriptor and then out as SDDL. Writing parses the
// SDDL, lays the chosen parts over the descriptor just read and sends the whole thing back through
// KrSmbSecurityText. The ACL methods and the SDDL side of the owner methods are thin callers of
// ReadSecurityText and WriteSecurity, which differ only in the part bits they pass. Operations a
// share cannot serve end in a refusal with a message.
constexpr const char* kSecDescAll = "system.nt_sec_desc.*";
// The trailing "+" asks for the owner as an account name; the same attribute without it, below,
// takes the SID text. SetFileOwner chooses between the two by whether its input parses as a SID.
constexpr const char* kOwnerName = "system.nt_sec_desc.owner+";
constexpr const char* kOwnerSid = "system.nt_sec_desc.owner";
constexpr const char* kDosMode = "system.dos_attr.mode";
constexpr uint32_t kWinAttrDirectory = 0x10;
// The only bits SetAttributes compares and takes from the caller; any other bit in the request is
// dropped without an error.
constexpr uint32_t kShareAttrs = kKrSmbAttrReadOnly | kKrSmbAttrHidden | kKrSmbAttrSystem | kKrSmbAttrArchive;
// An ACE with a flag outside this set is refused on reading instead of being stripped, because
// WriteSecurity sends the whole descriptor back and would otherwise lose the flag on the server.
constexpr uint8_t kKnownAceFlags =
    OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE;

// Accepts a number only when the whole text is one and it does not exceed limit. Base 0 lets
// strtoull take both forms the descriptor text may hold: "0x1f01ff" and "2032127" give the same
// value. On failure value may already have been overwritten, so callers must look at the result
// first.
bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno and never clears it, so an older error would
    // make a good number look bad.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    // The sign test matters because strtoull accepts a minus and wraps: "-18446744073709551615"
    // would come out as 1 and pass a limit of 255. The test on end refuses trailing characters, as
    // in "12x".
    return errno == 0 && end != nullptr && *end == 0 && value <= limit && text[0] != '-' && text[0] != '+';
}

} // namespace

// libsmbclient's text of a descriptor: "REVISION:1,OWNER:S-...,GROUP:S-...,ACL:S-...:0/0/0x...".
bool KrSmbParseSecurityText(const CStringA& sText, NerSecurityDescriptor& sd, CStringW& sErr) {
    // Starts from an empty descriptor so nothing of the caller's earlier content survives. When a
    // later part is refused, sd keeps the parts read up to then and must not be used.
    sd = NerSecurityDescriptor();
    // The control bits are set here, not read from the text, so the descriptor is marked as having
    // a DACL even before the first ACL part is seen.
    sd.control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
    const std::string text(sText.GetString(), static_cast<size_t>(sText.GetLength()));
    size_t start = 0;
    // "<=" lets a text that ends in a separator make one more round, which finds an empty part at
    // the end and breaks. Without a trailing separator, start becomes size + 1 after the last part
    // and the loop ends by itself.
    while (start <= text.size()) {
        size_t end = text.find_first_of(",\t\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            if (end == text.size())
                break;
            continue;
        }
        // Splits at the first colon only, since an ACL value has another one:
        // "ACL:S-1-1-0:0/3/0x1f01ff" gives the key "ACL" and the value "S-1-1-0:0/3/0x1f01ff".
        const size_t colon = part.find(':');
        const std::string key = colon == std::string::npos ? part : part.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : part.substr(colon + 1);
        // Always returns false, so each refusal below can set the message and leave in one
        // statement. The message quotes the offending part, not the whole descriptor.
        auto bad = [&](const char* why) {
            sErr = CStringW(u"the share's security descriptor cannot be read (") + NerUtf8ToWide(why) +
                   u"): " + NerUtf8ToWide(CStringA(part.c_str()));
            return false;
        };
        if (key == "REVISION") {
            // The revision must be a number up to 255 but is not kept; KrSmbSecurityText always
            // writes 1.
            unsigned long long revision = 0;
            if (!ParseNumber(value, 255, revision))
                return bad("revision");
        } else if (key == "OWNER" || key == "GROUP") {
            NerSidBytes sid;
            if (!NerSidFromText(value, sid))
                return bad("not a SID");
            (key == "OWNER" ? sd.owner : sd.group) = sid;
        } else if (key == "ACL") {
            // <sid>:<type>/<flags>/<mask>; the SID holds no ":".
            const size_t sep = value.rfind(':');
            if (sep == std::string::npos)
                return bad("ACE");
            const std::string rest = value.substr(sep + 1);
            const size_t s1 = rest.find('/');
            // For "0/3/0x1f01ff" s1 is 1 and s2 is 3, which gives type 0, flags 3 and mask
            // 2032127.
            const size_t s2 = s1 == std::string::npos ? std::string::npos : rest.find('/', s1 + 1);
            unsigned long long type = 0, flags = 0, mask = 0;
            // The test on s2 must come first: it also covers a missing first slash, and the substr
            // arithmetic after it relies on both positions being real.
            if (s2 == std::string::npos || !ParseNumber(rest.substr(0, s1), 255, type) ||
                !ParseNumber(rest.substr(s1 + 1, s2 - s1 - 1), 255, flags) ||
                !ParseNumber(rest.substr(s2 + 1), 0xFFFFFFFFull, mask))
                return bad("ACE");
            // Other ACE types carry meaning this type/flags/mask form is not used for here, so one
            // of them fails the whole read rather than being left out of a descriptor that may be
            // written back.
            if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE)
                return bad("an ACE that neither allows nor denies");
            if ((flags & ~static_cast<unsigned long long>(kKnownAceFlags)) != 0)
                return bad("ACE flags");
            NerAce ace;
            ace.type = static_cast<uint8_t>(type);
            ace.flags = static_cast<uint8_t>(flags);
            ace.mask = static_cast<uint32_t>(mask);
            if (!NerSidFromText(value.substr(0, sep), ace.sid))
                return bad("not a SID");
            // Entries keep the order of the text. Windows evaluates a DACL in order, so sorting or
            // merging here could change who gets access.
            sd.dacl.push_back(ace);
        } else {
            // An unknown key is an error, not something to skip: a later whole write would
            // silently drop whatever it stood for.
            return bad("unknown part");
        }
    }
    return true;
}

// The reverse of KrSmbParseSecurityText, without the control bits. An empty owner or group is left
// out of the text. When a SID cannot be turned into text the result is false and sText stays as it
// was, because it is assigned only at the end.
bool KrSmbSecurityText(const NerSecurityDescriptor& sd, CStringA& sText) {
    std::string out = "REVISION:1";
    std::string sid;
    if (!sd.owner.empty()) {
        if (!NerSidToText(sd.owner.data(), sd.owner.size(), sid))
            return false;
        out += ",OWNER:" + sid;
    }
    if (!sd.group.empty()) {
        if (!NerSidToText(sd.group.data(), sd.group.size(), sid))
            return false;
        out += ",GROUP:" + sid;
    }
    for (const NerAce& ace : sd.dacl) {
        if (!NerSidToText(ace.sid.data(), ace.sid.size(), sid))
            return false;
        // Three 32-bit decimals of at most 10 digits, three separators and the terminator need 34
        // bytes, so the tail is never cut.
        char tail[48];
        // libsmbclient writes masks in hexadecimal but reads them back only in decimal.
        std::snprintf(tail, sizeof tail, ":%u/%u/%u", static_cast<unsigned>(ace.type),
                      static_cast<unsigned>(ace.flags), static_cast<unsigned>(ace.mask));
        out += ",ACL:" + sid + tail;
    }
    sText = CStringA(out.c_str(), static_cast<int>(out.size()));
    return true;
}

// --- attributes and identifiers --------------------------------------------------------------------

bool WinNetFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    NerFileInfo current;
    // The current attributes are needed to decide whether a write is due at all, so a path that
    // cannot be read fails here before anything is changed.
    if (!GetInfo(sPath, current, eErr, sErr)) {
        sErr = CStringW(u"cannot get original file attrs: ") + sErr;
        return false;
    }
    // Of another family's word (Unix modes) only the portable bits count.
    const uint32_t wanted = NerAttrsToWindows(nAttrs) & kShareAttrs;
    const uint32_t have = NerAttrsToWindows(current.m_nAttrs) & kShareAttrs;
    // A folder's hidden, system and archive bits cannot be read back by path: only its read-only
    // bit tells whether anything is to be written.
    const uint32_t seen = current.m_bFolder ? kKrSmbAttrReadOnly : kShareAttrs;
    // A file is left alone when all four share bits already match. A folder must match on all four
    // as well, so a difference in a bit that cannot be read back still leads to a write.
    if ((wanted & seen) == (have & seen) && (!current.m_bFolder || wanted == have))
        return true;
    // 0 would leave the attributes as they are, and so does "normal" through libsmbclient: the
    // archive bit alone is the nearest a file comes to none (the server sets it at every write).
    uint32_t value = wanted != 0 ? wanted : kKrSmbAttrArchive;
    if (current.m_bFolder)
        value = wanted | kWinAttrDirectory;
    CStringA text;
    text.Format("0x%x", static_cast<unsigned>(value));
    return OnSession(
        CStringW(u"SetAttributes ") + net + u": ", eErr, sErr,
        [&](IKrSmbSession& session, int& err) { return session.SetAttr(UrlOf(net), kDosMode, text, err); });
}

// nId is zeroed first and stays 0 on every failure. Zero therefore means "no id" to callers, which
// is why a server that reports 0 is treated as an error and not as a valid identifier.
bool WinNetFileSys::GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) {
    nId = 0;
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    KrSmbStat st;
    int err = 0;
    if (!StatNet(net, st, err))
        return Failed(err, CStringW(u"GetFileIdentifier ") + net + u": ", eErr, sErr);
    if (st.m_nFileId == 0) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"GetFileIdentifier ") + net + u": the server gives no file id";
        return false;
    }
    nId = st.m_nFileId;
    return true;
}

// --- owners and ACLs -------------------------------------------------------------------------------

bool WinNetFileSys::ReadSecurity(const CStringW& sPath, CStringW& sNet, NerSecurityDescriptor& sd,
                                 DWORD& eErr, CStringW& sErr) {
    // sNet is an output too: callers reuse the resolved network path for their messages and for
    // the next request.
    if (!NetPath(sPath, sNet, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    CStringA text;
    int err = 0;
    bool ok;
    {
        // The entry's lock covers just the session call; the text is a local copy of the answer,
        // so parsing runs after the lock is released.
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->GetAttr(UrlOf(sNet), kSecDescAll, text, err);
    }
    if (!ok) {
        Failed(err, CStringW(u"Cannot read the security descriptor of ") + sNet + u": ", eErr, sErr);
        // The hint is appended after Failed has built the message.
        if (err == ENODATA)
            sErr +=
                u" (the server gave none: libsmbclient asks for it through the server's RPC services on the "
                u"standard SMB port)";
        return false;
    }
    // The parser's message does not know the path, so it is put in front here, and the code
    // becomes "bad data" to tell an unreadable answer from a failed request.
    if (!KrSmbParseSecurityText(text, sd, sErr)) {
        eErr = kNerErrKindBadData;
        sErr = sNet + u": " + sErr;
        return false;
    }
    return true;
}

// Replaces only the parts named by the bits in parts. The SDDL is checked before the share is
// contacted, so bad text never costs a request or changes anything.
bool WinNetFileSys::WriteSecurity(const CStringW& sPath, const CStringW& sSddl, DWORD parts, DWORD& eErr,
                                  CStringW& sErr) {
    NerSecurityDescriptor given;
    std::string why;
    const CStringA sddl = NerWideToUtf8(sSddl);
    if (!NerSecurityDescriptorFromSddl(
            std::string_view(sddl.GetString(), static_cast<size_t>(sddl.GetLength())), given, why)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"bad security descriptor text: ") + NerUtf8ToWide(CStringA(why.c_str()));
        return false;
    }
    // A text such as "O:S-1-1-0" passed for the DACL must stop here; otherwise the empty list in
    // given would replace the file's real entries.
    if ((parts & DACL_SECURITY_INFORMATION) && !given.HasDacl()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"bad security descriptor text: no DACL in ") + sSddl;
        return false;
    }
    // The parts not given stay as they are: the descriptor is written whole, so they are read
    // first.
    CStringW net;
    NerSecurityDescriptor sd;
    if (!ReadSecurity(sPath, net, sd, eErr, sErr))
        return false;
    // An owner or group the text does not mention keeps the server's value even when its bit is
    // set. The DACL, by contrast, is replaced as a whole and never merged.
    if ((parts & OWNER_SECURITY_INFORMATION) && !given.owner.empty())
        sd.owner = given.owner;
    if ((parts & GROUP_SECURITY_INFORMATION) && !given.group.empty())
        sd.group = given.group;
    if (parts & DACL_SECURITY_INFORMATION)
        sd.dacl = given.dacl;
    CStringA text;
    if (!KrSmbSecurityText(sd, text)) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"bad security descriptor text: ") + sSddl;
        return false;
    }
    return OnSession(CStringW(u"Cannot write the security descriptor of ") + net + u": ", eErr, sErr,
                     [&](IKrSmbSession& session, int& err) {
                         return session.SetAttr(UrlOf(net), kSecDescAll, text, err);
                     });
}

// The text is emptied first, so a failed read leaves nothing stale behind. Only the components
// named in parts go into the SDDL, though the whole descriptor is fetched each time.
bool WinNetFileSys::ReadSecurityText(const CStringW& sPath, DWORD parts, CStringW& sText, CStringW& sNet,
                                     DWORD& eErr, CStringW& sErr) {
    sText.Empty();
    NerSecurityDescriptor sd;
    if (!ReadSecurity(sPath, sNet, sd, eErr, sErr))
        return false;
    std::string sddl;
    if (!NerSecurityDescriptorToSddl(sd, parts, sddl)) {
        eErr = kNerErrKindBadData;
        sErr = sNet + u": the share's security descriptor has no SDDL form";
        return false;
    }
    sText = NerUtf8ToWide(CStringA(sddl.c_str()));
    return true;
}

// The text covers owner, group and DACL, the same three parts SetFileOwnerACL writes, so it can be
// handed back to that method.
bool WinNetFileSys::GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    return ReadSecurityText(
        sPath, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sOwnerAcl,
        net, eErr, sErr);
}

bool WinNetFileSys::SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                                    CStringW& sErr) {
    return WriteSecurity(sPath, sOwnerAcl,
                         OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                         eErr, sErr);
}

bool WinNetFileSys::GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    return ReadSecurityText(sPath, DACL_SECURITY_INFORMATION, sAcl, net, eErr, sErr);
}

// Owner and group sections in sAcl are ignored, because only the DACL bit is passed; a text
// without a DACL is refused.
bool WinNetFileSys::SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    return WriteSecurity(sPath, sAcl, DACL_SECURITY_INFORMATION, eErr, sErr);
}

bool WinNetFileSys::GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    // The account's name as the server knows it ("DOMAIN\user"); a SID it cannot name is given
    // as the descriptor's owner and group.
    CStringW net, sddl;
    // This read comes first because it supplies both the resolved path for the name query and the
    // fallback text. Its failure is the only one the caller sees.
    if (!ReadSecurityText(sPath, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, sddl, net, eErr,
                          sErr))
        return false;
    CStringA name;
    // The name query gets its own error variables: its failure is not the method's failure, and
    // eErr and sErr must not report an error next to a true result.
    DWORD eName = 0;
    CStringW sName;
    if (OnSession(CStringW(), eName, sName,
                  [&](IKrSmbSession& session, int& err) {
                      return session.GetAttr(UrlOf(net), kOwnerName, name, err);
                  }) &&
        !name.IsEmpty() && !name.StartsWith("S-1-")) {
        sOwner = NerUtf8ToWide(name);
        return true;
    }
    sOwner = sddl;
    return true;
}

// Takes three forms. A text starting with "O:" goes through the descriptor and may set the group
// too; a SID or an account name sets the owner attribute directly, without reading the descriptor.
bool WinNetFileSys::SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    if (sOwner.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"SetFileOwner: empty sOwner";
        return false;
    }
    // An owner text as GetFileOwner gives it: SDDL, a SID, or a name the server looks up.
    if (sOwner.StartsWith(u"O:"))
        return WriteSecurity(sPath, sOwner, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, eErr,
                             sErr);
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    NerSidBytes sid;
    const CStringA owner = NerWideToUtf8(sOwner);
    // The parsed bytes are not used further: parsing only decides which attribute to address, and
    // the owner's text is sent as the caller wrote it.
    const bool bySid =
        NerSidFromText(std::string_view(owner.GetString(), static_cast<size_t>(owner.GetLength())), sid);
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->SetAttr(UrlOf(net), bySid ? kOwnerSid : kOwnerName, owner, err);
    }
    if (ok)
        return true;
    Failed(err, CStringW(u"SetFileOwner ") + net + u": ", eErr, sErr);
    // The extra words go in front of the message Failed has built, so the network path and the
    // original error remain readable.
    if (err == ENOENT || err == EINVAL)
        sErr = CStringW(u"Windows User not found: ") + sOwner + u": " + sErr;
    return false;
}

// Makes no request and leaves the error outputs alone. A true result says nothing about who owns
// the file, so callers must not take it as proof of a change.
bool WinNetFileSys::SetFileOwnerIfYouCan(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)eErr;
    (void)sErr;
    return true;
}

// --- what libsmbclient does not reach -------------------------------------------------------------------

bool WinNetFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bUnreadable, DWORD& eErr,
                                CStringW& sErr) {
    (void)sPath;
    // The outputs are cleared before the refusal so that a caller who reads them anyway finds no
    // target left from an earlier call.
    sTarget.Empty();
    bUnreadable = false;
    return NotHere(u"GetLinkInfo", eErr, sErr);
}
bool WinNetFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)info;
    return NotHere(u"GetLinkTargetInfo", eErr, sErr);
}
bool WinNetFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    (void)sTarget;
    return NotHere(u"CreateLink", eErr, sErr);
}
bool WinNetFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    return NotHere(u"DeleteLink", eErr, sErr);
}
bool WinNetFileSys::GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr,
                                     CStringW& sErr) {
    (void)sPath;
    // The map is emptied even though the call fails, so attributes gathered from another file
    // cannot be mistaken for this one's.
    attrs.RemoveAll();
    eErr = kNerErrKindGeneral;
    sErr = u"GetExtendedAttrs: not available on a network share: the SMB client library reaches no extended "
           u"attributes of a share's files";
    return false;
}
bool WinNetFileSys::SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                     CStringW& sErr) {
    (void)sPath;
    (void)attrs;
    eErr = kNerErrKindGeneral;
    sErr = u"SetExtendedAttrs: not available on a network share: the SMB client library reaches no extended "
           u"attributes of a share's files";
    return false;
}
bool WinNetFileSys::GetShadowCopy(const CStringW& sPath, CStringW& sSnapshotPath, DWORD& eErr,
                                  CStringW& sErr) {
    (void)sPath;
    // Clears the path so that no earlier snapshot path survives the refusal.
    sSnapshotPath.Empty();
    eErr = kNerErrKindGeneral;
    sErr = u"Volume snapshots are not available for network volumes";
    return false;
}
bool WinNetFileSys::GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                                      CStringW& sErr) {
    // A volume is refused in the same way as a single path, with the same code and message.
    return GetShadowCopy(sVolume, sSnapshotPath, eErr, sErr);
}

} // namespace NER
