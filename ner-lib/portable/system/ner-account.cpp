/*
 * Translates between account names, SIDs, home folders and right names on top of the platform
 * layer's user and group look-ups. Names come in as UTF-16, lose a qualifier that means this
 * computer, and reach the look-ups as UTF-8; results are widened again on the way out.
 * NerGetAccountSid is the shared first step for finding a profile folder and for setting a right,
 * while the profile listing goes the other way, from SID to name. Functions that can fail return
 * false with a text in sErr and, where they take one, an error kind in eErr.
 */
#include "portable/system/ner-account.h"

#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace {

constexpr DWORD kNerErrKindNoMemory = 11;
// The name buffers of the look-up by SID hold this many characters besides the terminator.
constexpr int kNameChars = 256;

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(s.c_str());
}

std::string Narrow(const CStringW& s) {
    CStringA bytes = NerWideToUtf8(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

// A name qualified by this computer ("." or its name) is the plain account.
CStringW LocalAccountName(const CStringW& sAccount) {
    // The first backslash splits the name: ".\anna" gives domain "." and returns "anna". With any
    // other domain the whole text, backslash included, goes to the look-up.
    int slash = sAccount.Find(u"\\");
    if (slash < 0)
        return sAccount;
    CStringW domain = sAccount.Left(slash);
    std::string computer;
    NerGetComputerName(computer);
    if (domain == u"." || domain.CompareNoCase(Wide(computer).GetString()) == 0)
        return sAccount.Mid(slash + 1);
    return sAccount;
}

const char* const kAccountRights[] = {
    "SeServiceLogonRight",           "SeBatchLogonRight",
    "SeInteractiveLogonRight",       "SeNetworkLogonRight",
    "SeRemoteInteractiveLogonRight", "SeDenyServiceLogonRight",
    "SeDenyBatchLogonRight",         "SeDenyInteractiveLogonRight",
    "SeDenyNetworkLogonRight",       "SeDenyRemoteInteractiveLogonRight",
};

// Logon rights are matched exactly, case included; any other name counts as known only if the
// privilege look-up finds it. The LUID itself is not used.
bool IsKnownRight(const std::string& right) {
    for (const char* r : kAccountRights) {
        if (right == r)
            return true;
    }
    uint64_t luid = 0;
    return NerLookupPrivilegeValue(right, luid);
}

} // namespace

bool NerGetAccountSid(const CStringW& sAccount, CNerBlob& sid, DWORD& eErr, CStringW& sErr) {
    std::string name = Narrow(LocalAccountName(sAccount));
    NerSidBytes bytes;
    NerAccount account;
    uint32_t gid = 0;
    // A user wins over a group of the same name. The group is tried only after ERROR_NONE_MAPPED,
    // so another look-up failure is reported as itself and not as a missing account. The last
    // error is read right after the look-up that set it; a call in between could replace it.
    if (NerLookupUserByName(name, account)) {
        bytes = NerSidOfUid(account.uid);
    } else if (NerGetLastError() == ERROR_NONE_MAPPED && NerLookupGroupByName(name, gid)) {
        bytes = NerSidOfGid(gid);
    } else if (NerGetLastError() == ERROR_NONE_MAPPED) {
        eErr = kNerErrKindGeneral;
        sErr = u"Windows User not found: ";
        sErr += sAccount;
        return false;
    } else {
        sErr = u"LookupAccountName #1 failed: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    if (!sid.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        sErr = u"cannot allocate memory";
        eErr = kNerErrKindNoMemory;
        return false;
    }
    return true;
}

bool NerGetAccountNameBySid(const CNerBlob& sid, CStringW& sAccount, CStringW& sDomain, DWORD& eErr,
                            CStringW& sErr) {
    // Gives every failure the same prefix and fills eErr from the code; it returns false so that
    // callers can return its result directly.
    auto fail = [&](DWORD code) {
        sErr = u"NerGetAccountNameBySid: ";
        sErr += NerGetErrorTextAndCode(code, eErr);
        return false;
    };
    if (!NerSidIsValid(sid.GetData(), sid.GetCount()))
        return fail(ERROR_INVALID_SID);
    uint32_t id = 0;
    std::string name;
    NerAccount account;
    switch (NerSidToUnixId(sid.GetData(), sid.GetCount(), id)) {
    case NerSidAccountKind::User:
        if (!NerLookupUserByUid(id, account))
            return fail(NerGetLastError());
        name = account.name;
        break;
    case NerSidAccountKind::Group:
        if (!NerLookupGroupByGid(id, name))
            return fail(NerGetLastError());
        break;
    case NerSidAccountKind::None:
        // A well-formed SID that stands for neither a user nor a group has no name here.
        return fail(ERROR_NONE_MAPPED);
    }
    std::string computer;
    if (!NerGetComputerName(computer))
        return fail(NerGetLastError());
    // Both names are built and measured in locals first, so a failure leaves sAccount and sDomain
    // untouched. A name of 256 UTF-16 units passes, one of 257 fails.
    CStringW account16 = Wide(name), domain16 = Wide(computer);
    if (account16.GetLength() > kNameChars || domain16.GetLength() > kNameChars)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    sAccount = account16;
    sDomain = domain16;
    return true;
}

bool NerSidToString(const CNerBlob& sid, CStringW& sText, DWORD& eErr, CStringW& sErr) {
    std::string text;
    if (!NerSidToText(sid.GetData(), sid.GetCount(), text)) {
        sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    if (text.empty()) {
        sErr = u"SID is empty";
        eErr = kNerErrKindGeneral;
        return false;
    }
    sText = Wide(text);
    return true;
}

bool NerGetUserInfo(const CStringW& sUser, CStringW& sFullName, bool& bOnlineIdentity,
                    CStringW& sPrincipalName, DWORD& eErr, CStringW& sErr) {
    // Set before the look-up, so these two outputs are defined even on failure; sFullName is
    // written only on success.
    bOnlineIdentity = false;
    sPrincipalName = CStringW();
    NerAccount account;
    // Only users are looked up: a group name that NerGetAccountSid accepts fails here.
    if (!NerLookupUserByName(Narrow(LocalAccountName(sUser)), account)) {
        DWORD status = NerGetLastError() == ERROR_NONE_MAPPED ? NERR_UserNotFound : NerGetLastError();
        eErr = kNerErrKindGeneral;
        sErr.Format(u"NetUserGetInfo error %d", static_cast<int>(status));
        return false;
    }
    sFullName = Wide(account.fullName);
    // Linux accounts are never online (internet) identities: the flag and the principal name
    // stay as set above, as on a system without that information.
    return true;
}

bool NerGetProfileListPath(const CStringW& sAccount, CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    CNerBlob sid;
    if (!NerGetAccountSid(sAccount, sid, eErr, sErr))
        return false;
    std::vector<NerProfileEntry> profiles;
    if (!NerListProfiles(profiles)) {
        sErr = u"Cannot read ProfileList: ";
        sErr += NerGetLastErrorText();
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Entries are matched by SID bytes, not by name, so the spelling of sAccount no longer matters
    // here. An account without an entry falls through to the error below.
    for (const NerProfileEntry& p : profiles) {
        if (CNerBlob(p.sid.data(), static_cast<uint32_t>(p.sid.size())) == sid) {
            sFolder = NerPathFromNative(p.home.c_str(), static_cast<int>(p.home.size()));
            return true;
        }
    }
    sErr = u"user profile not found: ";
    sErr += sAccount;
    eErr = kNerErrKindGeneral;
    return false;
}

bool NerListProfileUsers(CNerList<CStringW>& users, CStringW& sErr) {
    std::vector<NerProfileEntry> profiles;
    if (!NerListProfiles(profiles)) {
        sErr = u"Cannot read ProfileList: ";
        sErr += NerGetLastErrorText();
        return false;
    }
    // The length test in numbers: "S-1-22-1-99" has 11 characters and is skipped, "S-1-22-1-100"
    // has 12 and is kept.
    for (const NerProfileEntry& p : profiles) {
        // Short SID texts are the system's own accounts (uid below 100), never a person's.
        if (p.sidText.size() < 12 || p.home.empty())
            continue;
        CStringW folder = NerPathFromNative(p.home.c_str(), static_cast<int>(p.home.size()));
        CStringW last;
        NerGetFileName(last, folder);
        if (last.IsEmpty() || last.CompareNoCase(u"UpdatusUser") == 0)
            continue;
        CNerBlob sid(p.sid.data(), static_cast<uint32_t>(p.sid.size()));
        CStringW account, domain, err;
        DWORD kind = 0;
        // An entry whose SID no longer resolves is left out and its error dropped, so one stale
        // profile does not fail the listing. Names are appended to whatever users already holds.
        if (NerGetAccountNameBySid(sid, account, domain, kind, err))
            users.AddTail(account);
    }
    return true;
}

bool NerSetAccountRight(const CStringW& sAccount, const CStringW& sRight, bool bAdd, DWORD& eErr,
                        CStringW& sErr) {
    (void)bAdd;
    CNerBlob sid;
    // The account is checked before the right, so when both are unknown the caller gets the
    // account's error.
    if (!NerGetAccountSid(sAccount, sid, eErr, sErr))
        return false;
    LSA_UNICODE_STRING right;
    NerInitLsaString(&right, sRight.GetString());
    if (!IsKnownRight(Narrow(sRight))) {
        sErr = NerGetErrorTextAndCode(ERROR_NO_SUCH_PRIVILEGE, eErr);
        return false;
    }
    return true;
}

// Nothing is copied: Buffer points at the caller's text, which must outlive the structure.
void NerInitLsaString(LSA_UNICODE_STRING* pString, const char16_t* text) {
    if (pString == nullptr)
        return;
    // A null text gives a null Buffer and zero counts; an empty text keeps its pointer, with
    // Length 0 and MaximumLength 2.
    if (text == nullptr) {
        pString->Buffer = nullptr;
        pString->Length = 0;
        pString->MaximumLength = 0;
        return;
    }
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    // The counts are 16-bit byte counts: longer texts are cut where the count still fits.
    if (length > 0x7FFE)
        length = 0x7FFE;
    // Length leaves out the terminator and MaximumLength includes it: "abc" gives 6 and 8. At the
    // limit of 32766 characters they are 65532 and 65534; one more would make MaximumLength 65536,
    // which wraps to 0.
    pString->Buffer = text;
    pString->Length = static_cast<USHORT>(length * 2);
    pString->MaximumLength = static_cast<USHORT>(length * 2 + 2);
}

} // namespace NER
