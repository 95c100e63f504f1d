// The client of the mediator's online accounts: create, update, delete and retrieve an account
// (with one-time codes), translate an e-mail address into a user id, and list, add and delete
// the folders an account shares. An account is a user id and a password with a display name and
// an e-mail address; the mediator keeps it, and kr-server registers under it so that clients
// find their computers from anywhere.
//
// Every call is one HTTPS request of its own to the mediator of the installation settings
// (KrMediator.h): without a configured host each call fails at once and sends nothing. The
// mediator never sees a password: it keeps the pass-hash (KrOnlineAccountPassHash), and the
// requests answer its Digest challenge with the password, whose Digest key in the mediator's
// realm is that very hash. Account creation needs the installation's creation credentials and
// fails clearly while they are not configured.
//
// No password, pass-hash or one-time code is ever written to a log.
//
// The one-time code prompt of the console programs (KrAskOneTimeCode) reads the code from the
// controlling terminal; a program without one fails with the mediator's prompt text. The window
// programs put a dialog in its place (KrSetOneTimeCodePrompt).
//
// Threads: free functions on the caller's thread with objects of their own; the identity
// strings are only read.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "platform/types.h"

namespace NER {

// One folder an account shares: who shares it (U), on which computer (c), the folder (p), the
// account (T) or e-mail address (t) it is shared with, a text the mediator adds (f, kept and
// never sent), the name the recipient sees (n) and whether he may only read (r). Texts UTF-8.
struct KrSharedFolder {
    CStringA m_sOwnerUserA;
    CStringA m_sComputerA;
    CStringA m_sFolderA;
    CStringA m_sToUserA;
    CStringA m_sToEmailA;
    CStringA m_sExtraA;
    CStringA m_sToFolderA;
    bool m_bReadOnly = false;

    // One "[" ... "]" record of the mediator's reply; fields of other names are skipped whole.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
};
using KrSharedFolderList = CNerList<KrSharedFolder>;

// The lower-case hexadecimal MD5 of the UTF-8 user id, ":Pelgrove Lanterns:" and the UTF-8
// password.
CStringA KrOnlineAccountPassHash(const CStringA& sUserIdA, const CStringW& sPassword);

// A new account for the e-mail address; its user id is the address sanitised by the connect-id
// rule, which the mediator confirms in its reply.
bool NerOnlineAccountCreate(const CStringW& sEmail, const CStringW& sPassword, const CStringW& sName,
                            CStringA& sUserIdA, DWORD& eErr, CStringW& sErr);
bool NerOnlineAccountUpdate(const CStringW& sUserId, const CStringW& sPassword, const CStringW& sNewPassword,
                            const CStringW& sName, const CStringW& sEmail, DWORD& eErr, CStringW& sErr);
bool NerOnlineAccountDelete(const CStringW& sUserId, const CStringW& sPassword, DWORD& eErr, CStringW& sErr);
// The account of a user id or an e-mail address (translated first). With bOtpAllowed the request
// tells the mediator that a one-time code can be given, and carries sOtpA when it is not empty.
// sOtpPromptA is the mediator's prompt, on failure too: not empty means it wants a code.
bool NerOnlineAccountGet(const CStringW& sUserOrEmail, const CStringW& sPassword, const CStringA& sOtpA,
                         bool bOtpAllowed, CStringA& sUserIdA, CStringW& sEmail, CStringA& sNameA,
                         CStringA& sOtpPromptA, DWORD& eErr, CStringW& sErr);
bool NerOnlineAccountTranslateEmail(const CStringW& sEmail, CStringA& sUserIdA, DWORD& eErr, CStringW& sErr);
// Appends the account's shared folders to the list (which is not emptied first).
bool NerOnlineAccountGetShared(const CStringW& sUserId, const CStringW& sPassword, KrSharedFolderList& list,
                               DWORD& eErr, CStringW& sErr);
bool NerOnlineAccountAddShared(const CStringW& sUserId, const CStringW& sPassword,
                               const KrSharedFolder& folder, bool bForceCreate, DWORD& eErr, CStringW& sErr);
bool NerOnlineAccountDeleteShared(const CStringW& sUserId, const CStringW& sPassword,
                                  const KrSharedFolder& folder, DWORD& eErr, CStringW& sErr);

// --- one-time codes in console programs -----------------------------------------------------------

// Shows the prompt on the controlling terminal and reads one line as the code. No terminal, an
// empty line or the end of input: false, kind 3, the prompt as the text.
bool KrAskOneTimeCode(const CStringA& sPromptA, CStringA& sCodeA, DWORD& eErr, CStringW& sErr);
// The terminal KrAskOneTimeCode opens ("/dev/tty"); the tests hand it a pseudo-terminal.
void KrSetOneTimeCodeTerminal(const CStringA& sPathA);
// A program with windows asks in a dialog instead: with a prompt set, KrAskOneTimeCode hands
// it the mediator's prompt and takes the code it gives (trimmed); false (cancelled) or an empty
// code fail as an empty line does. Null goes back to the terminal. The prompt runs on the
// asking thread.
using KrOneTimeCodePromptFn = bool (*)(const CStringA& sPromptA, CStringA& sCodeA);
void KrSetOneTimeCodePrompt(KrOneTimeCodePromptFn fn);

// NerOnlineAccountGet as a connecting client uses it: first without a code, then, while the
// mediator fails with kind 3 and a prompt, again with the code the user types, until a success
// or another failure (at most five rounds). A prompt given up (no terminal, an empty line) ends
// with the prompt's failure, or, with a cancel prefix, with the mediator's own failure behind it.
bool NerOnlineAccountGetAsking(const CStringW& sUserOrEmail, const CStringW& sPassword, CStringA& sUserIdA,
                               CStringW& sEmail, CStringA& sNameA, DWORD& eErr, CStringW& sErr,
                               const char16_t* pszCancelPrefix = nullptr);

} // namespace NER

using NER::KrAskOneTimeCode;
using NER::KrOnlineAccountPassHash;
using NER::KrOneTimeCodePromptFn;
using NER::KrSetOneTimeCodePrompt;
using NER::KrSetOneTimeCodeTerminal;
using NER::KrSharedFolder;
using NER::KrSharedFolderList;
using NER::NerOnlineAccountAddShared;
using NER::NerOnlineAccountCreate;
using NER::NerOnlineAccountDelete;
using NER::NerOnlineAccountDeleteShared;
using NER::NerOnlineAccountGet;
using NER::NerOnlineAccountGetAsking;
using NER::NerOnlineAccountGetShared;
using NER::NerOnlineAccountTranslateEmail;
using NER::NerOnlineAccountUpdate;
