// The job bookmarks of the account store and the older bookmark files.
#include "synclib/jobs/job-bookmarks.h"

#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-base.h"
#include "portable/collections/ner-list.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "synclib/jobs/program-state.h"

namespace NER {

CStringW KrBookmarksFolder() {
    return g_sProfileFolder.IsEmpty() ? CStringW() : g_sProfileFolder + u"/Bookmarks";
}

bool KrLoadBookmarkFile(const CStringW& sPath, KrFolderCoords& fc, CStringW& sName, DWORD& eErr,
                        CStringW& sErr) {
    CNerStreamPtr stream;
    if (!NerOpenReadStream(sPath, false, CStringA(), stream, eErr, sErr))
        return false;
    if (!fc.m_Eff_Conn.GetTic(*stream, eErr, sErr))
        return false;
    DWORD closeErr = 0;
    CStringW closeText;
    stream->Close(closeErr, closeText);
    CStringW file;
    NerGetFileName(file, sPath);
    sName = file.EndsWithNoCase(u".krb") ? file.Left(file.GetLength() - 4) : file;
    return true;
}

bool KrLoadJobBookmarks(DWORD& /*eErr*/, CStringW& /*sErr*/) {
    CNerList<KrFolderCoords> made;
    KrAccounts().ForEachAccount([&](KrServerAccount& account) {
        for (POSITION pos = account.m_mapFolders.GetStartPosition(); pos != nullptr;) {
            const KrConnAcctBookmark& folder = account.m_mapFolders.GetNextValue(pos);
            KrFolderCoords fc;
            fc.m_Eff_Conn = account.m_Conn;
            fc.m_Eff_Conn.m_sUrl = folder.m_sFolderUrl;
            fc.m_sAcctKeyA = account.m_sAcctKeyA;
            fc.m_sAcctUrl = folder.m_sFolderUrl;
            fc.m_Eff_Opts = folder.m_Opts;
            // Made from the accounts at every load: never written to the store file.
            fc.m_bStored = false;
            const bool files = fc.m_Eff_Opts.bEncryptFiles;
            const bool names = fc.m_Eff_Opts.bEncryptPaths;
            if (!files && !names) {
                fc.m_sBmkName = folder.m_sFolderUrl;
                made.AddTail(fc);
                continue;
            }
            fc.m_sBmkName = folder.m_sFolderUrl + u" [Decrypted]";
            made.AddTail(fc);
            KrFolderCoords raw = fc;
            raw.m_Eff_Opts.bEncryptFiles = false;
            raw.m_Eff_Opts.bEncryptPaths = false;
            raw.m_Eff_Opts.sPasswdPlain.Empty();
            raw.m_sBmkName = folder.m_sFolderUrl + (files && names ? u" [Encrypted-FN]"
                                                    : files        ? u" [Encrypted-F]"
                                                                   : u" [Encrypted-N]");
            made.AddTail(raw);
        }
    });
    for (POSITION pos = made.GetHeadPosition(); pos != nullptr;)
        KrAccounts().SetBookmark(made.GetNext(pos));
    NerMainLog().Printf(u"KrLoadJobBookmarks: generated %d bookmarks from jobs",
                        static_cast<int>(KrAccounts().GetBookmarkCount()));
    return true;
}

bool KrLoadLegacyBookmarks(DWORD& eErr, CStringW& sErr) {
    const CStringW folder = KrBookmarksFolder();
    if (folder.IsEmpty()) {
        NerAssertReport("KrJobBookmarks", 1, 0, u"!g_sBookmarksFolder.IsEmpty()", 1);
        eErr = 6;
        sErr = u"empty bookmark folder";
        return false;
    }
    CNerList<CStringW> files;
    if (!NerReadFolderEx(folder, u"*.krb", true, false, false, files, eErr, sErr))
        return false;
    for (POSITION pos = files.GetHeadPosition(); pos != nullptr;) {
        const CStringW& file = files.GetNext(pos);
        if (file.StartsWithNoCase(u"KrOnlineAcct") || file.StartsWithNoCase(u"KrLocalAcct"))
            continue;
        const CStringW path = folder + u"/" + file;
        KrFolderCoords fc;
        CStringW name;
        DWORD fileErr = 0;
        CStringW fileText;
        if (!KrLoadBookmarkFile(path, fc, name, fileErr, fileText)) {
            NerMainLog().Printf(u"Cannot load bookmark '%s': %s", path, fileText);
            continue;
        }
        if (name.IsEmpty() || fc.m_Eff_Conn.m_sUrl.IsEmpty())
            continue;
        KrAccounts().AddServerAccount(fc);
        // Taken from a file of an older version: kept in the store file from now on.
        fc.m_bStored = true;
        fc.m_sBmkName = name;
        KrAccounts().SetBookmark(fc);
    }
    return true;
}

} // namespace NER
