// The password source of the server's authentication (the user-check callback of
// NerServerAuthenticate): for the user a request names and the kind of hash the scheme needs it
// gives the value the request must match, or refuses the user. A user is known as
//   1. the limited account "crhssra-xvpd", which local programs use to reach their own server;
//      it exists only while the setting LimitedAccountPasswordFile names a plain file owned by
//      root that no one else may read or write (mode 0600 or stricter), whose first line is its
//      password; otherwise the id is looked up like any other;
//   2. an account of users.tix, read afresh from the server's account table at every check, so
//      a deleted user, a changed password or a changed right counts from the next request on
//      (a change of the file by another process once the server looked at it again, at most
//      kKrAccountsRecheckMs later);
//   3. a password file in the htpass folder (setting HtpassAuthFolderPath): one file per user,
//      named by the user id, whose first line is "<user>:<32-digit MD5>".
// An id that is none of these is answered with the hash of a password nobody can send: the
// scheme refuses it as it refuses a wrong password, so a caller that has not logged in learns
// nothing of which ids exist.
//
// Threads: any connection thread; the account table is reached through the context's copies.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class KrServerContext;

constexpr const char16_t* kKrLimitedAccountId = u"crhssra-xvpd";
constexpr const char* kKrServerRealm = "Korvelan Server";

// The callback form of NerServerAuthenticate. pContext: a NerFileServerAccount to fill with the
// user's current account (may be null).
bool KrCheckHtpassUser(const CStringW& userIn, CStringW& userOut, int32_t kind, CStringA& expected,
                       void* pContext, DWORD& eErr, CStringW& sErr);

// HtpassHome with "%userid%" and then "%USERID%" replaced by the user id.
CStringW KrExpandUserIdMacro(const CStringW& userId, KrServerContext& server);

// The limited account's password from the file, when the file is root's alone; false with why.
bool KrReadLimitedAccountPassword(const CStringW& path, CStringW& password, CStringW& sErr);

// The htpass folder the checks use is taken from the settings once; tests start afresh.
void KrResetHtpassFolderCache();

} // namespace NER

using NER::kKrLimitedAccountId;
using NER::kKrServerRealm;
using NER::KrCheckHtpassUser;
using NER::KrExpandUserIdMacro;
using NER::KrReadLimitedAccountPassword;
using NER::KrResetHtpassFolderCache;
