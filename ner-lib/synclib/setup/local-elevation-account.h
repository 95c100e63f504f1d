// The local elevation account: the server account with which this computer's programs log in to
// the local kr-server for what needs its rights, and the machine bookmark that holds its login
// ("KrLocalAcct.krb" in the server's Bookmarks folder, readable by root only). kr-runner's
// install steps and kr-server's account commands make it here.
//
// Threads: the caller's; the server model's lock is taken for the account table and the save.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr const char16_t* kKrLocalElevationUserId = u"mjyv_yanjq_oh_gj";
// The length of its generated password.
constexpr int kKrLocalElevationPasswordLength = 10;

// Gives the account a new password from the cryptographic generator (an account of that id that
// is there already is replaced, so the bookmark's password is the one the server checks), saves
// the server's settings and users (loaded first when this process has not) and writes the
// bookmark with the password sealed for the machine. Every step is tried; false with the last
// failure: "Saving Server Settings: " or "Saving Server Bookmark: " and the reason.
bool KrCreateLocalElevationAccount(DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kKrLocalElevationPasswordLength;
using NER::kKrLocalElevationUserId;
using NER::KrCreateLocalElevationAccount;
