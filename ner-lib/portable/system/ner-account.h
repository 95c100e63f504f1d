// Accounts and their SIDs, account details, user profiles and account rights.
//
// A SID travels in a CNerBlob as Windows lays it out; a Linux user is S-1-22-1-<uid>, a group
// S-1-22-2-<gid>. An account name is a user or, failing that, a group of this computer; the
// domain of every account is the computer's name. A user profile is an account whose home
// folder exists: the profile list holds one entry per such account, named by its SID text,
// with the home as its folder.
//
// Threads: no shared state; any thread may call.
#pragma once

#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The counted string the account-rights calls take: lengths in bytes.
struct LSA_UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    const char16_t* Buffer;
};

// NetUserGetInfo's status for an account that does not exist.
constexpr DWORD NERR_UserNotFound = 2221;

bool NerGetAccountSid(const CStringW& sAccount, CNerBlob& sid, DWORD& eErr, CStringW& sErr);
bool NerGetAccountNameBySid(const CNerBlob& sid, CStringW& sAccount, CStringW& sDomain, DWORD& eErr,
                            CStringW& sErr);
bool NerSidToString(const CNerBlob& sid, CStringW& sText, DWORD& eErr, CStringW& sErr);
bool NerGetUserInfo(const CStringW& sUser, CStringW& sFullName, bool& bOnlineIdentity,
                    CStringW& sPrincipalName, DWORD& eErr, CStringW& sErr);
bool NerGetProfileListPath(const CStringW& sAccount, CStringW& sFolder, DWORD& eErr, CStringW& sErr);
bool NerListProfileUsers(CNerList<CStringW>& users, CStringW& sErr);
// Linux needs no right for an account to run a service or a batch job (systemd starts a unit
// as any account), so a known right is granted or removed by doing nothing once the account
// is found; a name that is no right fails.
bool NerSetAccountRight(const CStringW& sAccount, const CStringW& sRight, bool bAdd, DWORD& eErr,
                        CStringW& sErr);
void NerInitLsaString(LSA_UNICODE_STRING* pString, const char16_t* text);

} // namespace NER

using NER::LSA_UNICODE_STRING;
using NER::NerGetAccountNameBySid;
using NER::NerGetAccountSid;
using NER::NerGetProfileListPath;
using NER::NerGetUserInfo;
using NER::NerInitLsaString;
using NER::NerListProfileUsers;
using NER::NerSetAccountRight;
using NER::NerSidToString;
