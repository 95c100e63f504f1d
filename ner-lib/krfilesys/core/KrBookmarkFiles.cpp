// Bookmark files and the two account bookmarks.
#include "krfilesys/core/KrBookmarkFiles.h"

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/net/ner-email.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// Set by KrCreateBookmarksFolder in this file and otherwise only read here or not at all; empty
// until then.
CStringW g_sBookmarksFolder;

bool KrCreateBookmarksFolder(const CStringW& sProfileFolder, DWORD& eErr, CStringW& sErr) {
    g_sBookmarksFolder = sProfileFolder;
    NerAddTrailingSlash(g_sBookmarksFolder);
    g_sBookmarksFolder += u"Bookmarks";
    // The reason is collected apart from sErr, so that the fixed words can be put in front of it.
    CStringW why;
    if (NerCreateFolderPath(g_sBookmarksFolder, kNerAttrUnixMode | 0755, eErr, why))
        return true;
    sErr = u"Cannot create Bookmarks folder: " + why;
    return false;
}

// A conn that was not empty before keeps what the file does not name, since GetTic sets only the
// fields it meets; sBmkName is written on success alone.
bool KrLoadBookmarkFile(const CStringW& sPath, KrConnectInfo& conn, CStringW& sBmkName, DWORD& eErr,
                        CStringW& sErr) {
    CNerStreamPtr stream;
    if (!NerOpenReadStream(sPath, false, CStringA(), stream, eErr, sErr))
        return false;
    const bool ok = conn.GetTic(*stream, eErr, sErr);
    // The stream is closed whether or not the record parsed. Close reports into variables of its
    // own, since its outcome would otherwise overwrite the parse error the caller is to see.
    DWORD eClose = 0;
    CStringW sClose;
    stream->Close(eClose, sClose);
    if (!ok)
        return false;
    CStringW name;
    NerGetFileName(name, sPath);
    sBmkName = KrStripSuffixNoCase(name, CStringW(u".krb"));
    return true;
}

// Only the connection record goes into the file. The bookmark's name is not stored:
// KrLoadBookmarkFile takes it from the file name, so the caller has to choose a path that fits the
// name.
bool KrSaveBookmarkFile(const CStringW& sPath, const KrFolderCoords& bmk, DWORD& eErr, CStringW& sErr) {
    if (bmk.m_sBmkName.IsEmpty()) {
        NerAssertReport("KrBookmarkFiles.cpp", __LINE__, 0, u"!bmk.m_sBmkName.IsEmpty()", 0);
        eErr = kNerErrKindGeneral;
        sErr = u"No bookmark name specified.";
        return false;
    }
    // The record is put together in memory first. When PutTic fails, for example because there is
    // no master key to seal the token with, the bookmark already on disk is still untouched.
    CStringA text;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&text, stream);
    if (!bmk.m_Eff_Conn.PutTic(*stream, eErr, sErr) || !stream->Close(eErr, sErr))
        return false;
    // The file carries a stored password: its owner's alone, and never half written.
    NerAtomicWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    const int err = NerWriteFileAtomic(NerPathToNative(sPath).GetString(), text.GetString(),
                                       static_cast<size_t>(text.GetLength()), options);
    if (err == 0)
        return true;
    sErr = u"Cannot write bookmark file " + sPath + u": ";
    sErr += NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
    return false;
}

bool KrDeleteBookmarkFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return NerDeleteFile(sPath, eErr, sErr);
}

// The record is reset first because GetTic keeps a URL that is already there and leaves fields the
// file does not name; values of an earlier account would otherwise mix with this one.
bool KrConnectAccountLoad(const CStringW& sPath, KrConnectInfo& conn, DWORD& eErr, CStringW& sErr) {
    conn = KrConnectInfo();
    CStringW name;
    return KrLoadBookmarkFile(sPath, conn, name, eErr, sErr) && KrOpenAccountRecord(conn, eErr, sErr);
}

// Undoes the two layers from the outside in: GetPasswordPlain opens the master-key layer,
// NerUnprotectData the operating system's. It works once per record: a second call would hand the
// plain password to NerUnprotectData. KrConnectAccountLoad has already made the call.
bool KrOpenAccountRecord(KrConnectInfo& conn, DWORD& eErr, CStringW& sErr) {
    const CStringW stored = conn.GetPasswordPlain();
    CStringA protectedA;
    // The protected text is bytes kept one to a wide character, so each is narrowed by value
    // rather than converted: character 233 becomes the single byte 0xE9, where UTF-8 would make
    // two.
    for (int i = 0; i < stored.GetLength(); ++i) {
        if (stored[i] >= 256) {
            NerAssertReport("KrBookmarkFiles.cpp", __LINE__, 0, u"NerIsByteStringW(sPwdEnc)", 0);
            break;
        }
        protectedA.AppendChar(static_cast<char>(stored[i]));
    }
    CStringW plain;
    CStringW why;
    if (!NerUnprotectData(protectedA, plain, eErr, why)) {
        sErr = u"Cannot Decrypt: " + why;
        return false;
    }
    // Seals the password again under the master key alone, the form the rest of the program
    // expects. On the return above, conn still holds the protected text.
    conn.SetPasswordPlain(plain);
    if (conn.m_sUserEmail.IsEmpty() && KrIsEmailAddress(NerWideToUtf8(conn.m_sUserID))) {
        conn.m_sUserEmail = conn.m_sUserID;
        conn.m_sUserID.Empty();
    }
    NerNormalizeEmail(conn.m_sUserEmail);
    // Only a URL of the older form names a computer: "krtp://" computer "." user ".korvelan".
    // One of the present form ("krtp://" user ".korvelan") keeps its user id.
    const CStringW u = KrStripSuffixNoCase(conn.m_sUrl, CStringW(u".korvelan"));
    CStringW before, after;
    if (g_sComputerIdA.IsEmpty() && NerSplitAtChar(u, before, after, u'.')) {
        conn.m_sUserID = after;
        const CStringW computer = KrStripPrefix(before, CStringW(u"krtp://"));
        g_sComputerIdA = NerWideToUtf8(computer);
        NerMainLog().Printf(u"KrConnectAccountLoad: migrated from old format: sThisComputerId=%s conn=%s\n",
                            computer, conn.Dump(false));
    }
    return true;
}

bool KrLoadLocalAccount(KrConnectInfo& conn, DWORD& eErr, CStringW& sErr) {
    if (g_sBookmarksFolder_Machine.IsEmpty())
        NerAssertReport("KrBookmarkFiles.cpp", __LINE__, 0, u"!g_sBookmarksFolder_Machine.IsEmpty()", 0);
    return KrConnectAccountLoad(g_sBookmarksFolder_Machine + u"/" + kKrLocalAccountBookmark, conn, eErr,
                                sErr);
}

bool KrSaveOnlineAccount(const CStringW& sPath, bool bMachine, const KrConnectInfo& conn, DWORD& eErr,
                         CStringW& sErr) {
    KrFolderCoords bmk;
    return KrMakeAccountBookmark(sPath, bMachine, conn, bmk, eErr, sErr) &&
           KrSaveBookmarkFile(sPath, bmk, eErr, sErr);
}

// The reverse of KrOpenAccountRecord: the protected text is made first and then stored as if it
// were the password. The bookmark's name is the file name with its ".krb", which is enough for
// KrSaveBookmarkFile's check for an empty name.
bool KrMakeAccountBookmark(const CStringW& sPath, bool bMachine, const KrConnectInfo& conn,
                           KrFolderCoords& bmk, DWORD& eErr, CStringW& sErr) {
    bmk = KrFolderCoords();
    NerGetFileName(bmk.m_sBmkName, sPath);
    bmk.m_Eff_Conn = conn;
    bmk.m_Eff_Conn.m_sUrl.Format(u"krtp://%s.%S", conn.m_sUserID, "korvelan");
    CStringA protectedA;
    CStringW why;
    if (!NerProtectData(conn.GetPasswordPlain(), bMachine, protectedA, eErr, why)) {
        sErr = u"Cannot Enrypt: " + why;
        return false;
    }
    bmk.m_Eff_Conn.SetPasswordPlain(CStringW(protectedA.GetString()));
    return true;
}

CStringW KrStripPrefix(const CStringW& sText, const CStringW& sPrefix) {
    return sText.StartsWith(sPrefix) ? sText.Mid(sPrefix.GetLength()) : sText;
}

CStringW KrStripSuffixNoCase(const CStringW& sText, const CStringW& sSuffix) {
    // The cut goes by length, so the rest keeps its own case: "Work.KRB" without ".krb" is "Work".
    return sText.EndsWithNoCase(sSuffix) ? sText.Left(sText.GetLength() - sSuffix.GetLength()) : sText;
}

} // namespace NER
