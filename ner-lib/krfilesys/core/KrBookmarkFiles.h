// Bookmark files: one connection record under a name, one small file per bookmark ("<name>.krb"
// holding the record's Tic form), in the user bookmarks folder of the profile or in the machine
// bookmarks folder of the local server. Two of them are account bookmarks: "KrOnlineAcct.krb" of
// the user holds the online account of the own transfer protocol, "KrLocalAcct.krb" of the
// machine the account with which this computer's programs log in to the local server. An account
// bookmark's password is protected twice: first by the operating system's protected data (for the
// user or the machine), and that text is then stored like any connection password, under the
// installation's master key.
//
// Every bookmark file is written whole through a synced temporary file renamed into place, and is
// its owner's alone (0600): it carries a stored password. The machine account bookmark is written
// by the local server's setup, which runs as root, so only root can read it; its password grants
// the server's rights.
//
// Threads: the two folder paths are set at start-up and only read afterwards; g_sComputerIdA is
// written by KrConnectAccountLoad only while it is empty (start-up). No locks.
#pragma once

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The user bookmarks folder: the profile folder's "Bookmarks", set by KrCreateBookmarksFolder.
extern CStringW g_sBookmarksFolder;

constexpr const char16_t* kKrOnlineAccountBookmark = u"KrOnlineAcct.krb";
constexpr const char16_t* kKrLocalAccountBookmark = u"KrLocalAcct.krb";

// Sets the user bookmarks folder under the profile folder and creates it (0755) with its parents.
// False with "Cannot create Bookmarks folder: " and the reason; the path stays set.
bool KrCreateBookmarksFolder(const CStringW& sProfileFolder, DWORD& eErr, CStringW& sErr);
// Reads the record of a bookmark file; the bookmark name is the file name without ".krb" (any
// case).
bool KrLoadBookmarkFile(const CStringW& sPath, KrConnectInfo& conn, CStringW& sBmkName, DWORD& eErr,
                        CStringW& sErr);
// Writes the bookmark's connection record. An empty bookmark name writes nothing: "No bookmark
// name specified.".
bool KrSaveBookmarkFile(const CStringW& sPath, const KrFolderCoords& bmk, DWORD& eErr, CStringW& sErr);
bool KrDeleteBookmarkFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr);

// Reads an account bookmark and turns its password back into the connection's ordinary stored
// password ("Cannot Decrypt: " when the protected text does not open here). A user id that is
// an e-mail address moves to the e-mail when that is empty; the e-mail is normalised. While the
// computer id is not known yet, an account URL of the older form ("krtp://" computer "." user
// ".korvelan") gives it and the user id.
bool KrConnectAccountLoad(const CStringW& sPath, KrConnectInfo& conn, DWORD& eErr, CStringW& sErr);
// KrConnectAccountLoad's work on a record already read from its file (KrLoadBookmarkFile):
// the protected text opened, the e-mail and the older URL form taken care of.
bool KrOpenAccountRecord(KrConnectInfo& conn, DWORD& eErr, CStringW& sErr);
// KrConnectAccountLoad of the machine bookmarks folder's "KrLocalAcct.krb".
bool KrLoadLocalAccount(KrConnectInfo& conn, DWORD& eErr, CStringW& sErr);
// Writes an account bookmark for the record's user id ("krtp://<user>.korvelan"), its password
// protected for the machine (bMachine) or the current user. "Cannot Enrypt: " when it cannot be
// protected; nothing is written then.
bool KrSaveOnlineAccount(const CStringW& sPath, bool bMachine, const KrConnectInfo& conn, DWORD& eErr,
                         CStringW& sErr);
// The bookmark KrSaveOnlineAccount writes, made without writing it: the sealing needs the
// process's own keys, the write may then be made as another account.
bool KrMakeAccountBookmark(const CStringW& sPath, bool bMachine, const KrConnectInfo& conn,
                           KrFolderCoords& bmk, DWORD& eErr, CStringW& sErr);

// The text without the prefix when it begins with it (case-sensitive), else the text.
CStringW KrStripPrefix(const CStringW& sText, const CStringW& sPrefix);
// The text without the suffix when it ends with it (any case), else the text.
CStringW KrStripSuffixNoCase(const CStringW& sText, const CStringW& sSuffix);

} // namespace NER

using NER::g_sBookmarksFolder;
using NER::kKrLocalAccountBookmark;
using NER::kKrOnlineAccountBookmark;
using NER::KrConnectAccountLoad;
using NER::KrCreateBookmarksFolder;
using NER::KrDeleteBookmarkFile;
using NER::KrLoadBookmarkFile;
using NER::KrLoadLocalAccount;
using NER::KrMakeAccountBookmark;
using NER::KrOpenAccountRecord;
using NER::KrSaveBookmarkFile;
using NER::KrSaveOnlineAccount;
using NER::KrStripPrefix;
using NER::KrStripSuffixNoCase;
