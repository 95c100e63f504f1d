// KrFolderCoords: where a synchronised folder is. Either directly, as a full connection record
// and options, or by reference to the account store (AccountManager.h), as the key or name of a
// server account and the folder's URL inside it; from the reference come the effective
// connection and options a job side or a browse view connects with. Job sides and the named
// folder bookmarks of the account store take this form.
//
// The Tic form holds only the reference (older records that carried the connection and some
// options inline are still read); the readable Tix object "SideOptions" holds the full
// connection and the reference.
//
// Also here: the text forms that carry a connection between programs, a connection record or a
// connection with options and item paths (KrConnOptsList) as Base64 text, which the file
// explorer takes as "/conn=" and on its private clipboard format.
//
// Threads: the record has no lock; every call into the account store runs under the store's lock.
#pragma once

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFolderOptions.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"

namespace NER {

class KrFolderCoords {
public:
    // Reads "[" and the tags up to "]". A direct record with a URL is registered with the account
    // store (and so gets its key); a reference is looked up in the store, and when that fails its
    // message is left in sErr and a trace line written, but the read still succeeds.
    bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    // "[", the account key, the account URL and the bookmark name, "]"; nothing else.
    bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr) const;
    // Reads "SideOptions"; a direct record with a URL is registered, a reference is not looked up.
    bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& stream, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const;

    // Refreshes the connection (not the options) from the account store: by key (following
    // account links) when there is no account name, else by name. Nothing to do without an
    // account URL. Code 6 "Account not found by Key: " / "Account not found by Name: ".
    bool ResolveAccount(DWORD& eErr, CStringW& sErr);
    // The resolved URL; empty (and a report) when the account is not found.
    CStringW GetEffectiveUrl();
    // One line for logs; the password never shown.
    CStringW Dump() const;
    // No account key and no account URL: the connection and options are the record's own.
    bool IsDirect() const { return m_sAcctKeyA.IsEmpty() && m_sAcctUrl.IsEmpty(); }

    // The passwords that older records kept in the account URL or key, cut out.
    void DropUrlPasswords();

    KrConnectInfo m_Eff_Conn;
    KrFolderOptions m_Eff_Opts;
    CStringA m_sAcctKeyA;
    CStringW m_sAcctName;
    CStringW m_sAcctUrl;
    CStringW m_sBmkName;
    // One of the named bookmarks the account store writes to its file.
    bool m_bStored = false;
};

// The connection handed to the file explorer: the connection, its options and the paths of the
// items (relative to the connection's URL) to select.
struct KrConnOptsList {
    KrConnectInfo m_Conn;
    KrFolderOptions m_Opts;
    CNerList<CStringW> m_lstItems;
};

// The connection's Tic record in standard Base64; empty (and a report) when it cannot be written.
CStringA KrConnectInfoToText(const KrConnectInfo& conn);
// False for an empty or undecodable text, else the result of reading the record.
bool KrConnectInfoFromText(const CStringA& sText, KrConnectInfo& conn);
CStringA KrConnOptsListToText(const KrConnOptsList& list);
bool KrConnOptsListFromText(const CStringA& sText, KrConnOptsList& list);
// The explorer's argument: "/conn=" and the text; and its reading (false without the prefix).
CStringW KrConnOptsListToArgument(const KrConnOptsList& list);
bool KrConnOptsListFromArgument(const CStringW& sArgument, KrConnOptsList& list);

} // namespace NER

using NER::KrConnectInfoFromText;
using NER::KrConnectInfoToText;
using NER::KrConnOptsList;
using NER::KrConnOptsListFromArgument;
using NER::KrConnOptsListFromText;
using NER::KrConnOptsListToArgument;
using NER::KrConnOptsListToText;
using NER::KrFolderCoords;
