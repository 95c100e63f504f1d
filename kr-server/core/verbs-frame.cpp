#include "kr-server/core/verbs-frame.h"

#include <cstring>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-response.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfilesys/core/NerFileInfoTic.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kFirstAnnouncedProp = 20;
constexpr int kLastAnnouncedProp = 55;

CStringA HeadText(const CStringA& text) {
    CStringA out = text;
    out.Replace("\r", "_");
    out.Replace("\n", "_");
    return out;
}

void DirectAnswer(NerServerTxn& txn, const CStringW& text) {
    txn.m_nStatus = 400;
    txn.m_eErrKind = NerServerErrKindOfStatus(400);
    txn.m_sStatusText = KrtpNarrowText(text);
}

bool PathRuleAnswer(NerServerTxn& txn, const CStringW& sPath) {
    txn.m_nStatus = 400;
    txn.m_eErrKind = NerServerErrKindOfStatus(400);
    txn.m_sStatusText =
        "Path does not start with '/' or contains . or .. : " + HeadText(KrtpNarrowText(sPath));
    return true;
}

CStringA PropLines(KrFileSys& fs) {
    CStringA body;
    for (int id = kFirstAnnouncedProp; id <= kLastAnnouncedProp; ++id)
        body.AppendFormat("#%d=%d\n", id, fs.GetFSpropBool(id) ? 1 : 0);
    return body;
}

CStringA ServerInfoLine(KrFileSys& fs) {
    return "g-server-info: " + NerUrlEscape(NerGetComputerName() + u" " + fs.m_sRootText) + "\r\n";
}

// What the verbs take beyond what older servers took, for the client to use: a close that
// carries the file's times ("mod-time", "cre-time").
constexpr const char* kOfferedLines = "g-close-times: 1\r\n";

// The server's top: the user's homes as one "qhome://" entry, or for an administrator without a
// home the local file systems a client may choose from. Every path below names a URL, which the
// top's own file system hands to the file system of that URL.
bool TopListing(NerServerTxn& txn, const NerFileServerAccount& account, KrSessionFsState& state,
                ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    auto* top = new (std::nothrow) HomeFileSys();
    if (top == nullptr) {
        DirectAnswer(txn, u"Cannot create Home FS");
        return true;
    }
    state.m_pFS = top;
    state.m_sCurrentUrl.Empty();
    top->SetServerMode(true);
    KrFileSysPtr inner;
    if (!KrConnectSessionFileSys(inner, u"qhome://", account, state, eErr, sErr)) {
        DirectAnswer(txn, u"Cannot create Home FS for Server Top Listing: " + sErr);
        return true;
    }
    auto entryOf = [](KrFileSys& fs) {
        NerFileInfo item;
        item.m_bFolder = true;
        item.m_sName = fs.GetFsString(kKrPropUrlPrefix);
        item.m_sDisplay = fs.GetFsString(kKrPropDisplayName);
        item.m_nVolFlags = 3;
        return item;
    };
    if (state.m_bHomeMode) {
        // The homes' file system serves every URL of its scheme: it stays the top's target
        // whichever of its servers a path names.
        top->TopList().AddTail(entryOf(*inner.Get()));
        top->SetKeepTarget(true);
        top->InstallTarget(inner.Get());
    } else {
        for (int i = 0; i < KrGetFileSysCount(); ++i) {
            KrFileSys* prototype = KrGetFileSysPrototype(static_cast<unsigned>(i));
            if (prototype != nullptr && prototype->GetFSpropBool(kKrPropChoosableVolume) &&
                !prototype->GetFSpropBool(kKrPropHidden))
                top->TopList().AddTail(entryOf(*prototype));
        }
    }
    KrConnectInfo conn;
    conn.m_sUrl = u"root://";
    top->SetSystemUserId(account.m_sSysUserID);
    if (pProgress != nullptr)
        pProgress->ResetStop();
    if (!top->Connect(conn, pProgress, eErr, sErr)) {
        KrtpSetStatusError(txn, 500, 14, sErr);
        return true;
    }
    state.m_sCurrentUrl = u"root://";
    state.m_bCopyLocked = false;
    KrtpSetStatusHeaders(txn, 200, u"ConnectedForListing",
                         "g-root-folder: \r\ng-server: \r\ng-server-info: (root)\r\n");
    return true;
}

bool Connect(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
             KrSessionFsState& state, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (state.m_pFS)
        state.m_pFS->Close();
    if (sPath.IsEmpty())
        return TopListing(txn, account, state, pProgress, eErr, sErr);
    if (!(sPath[0] == u'/') && sPath.Find(u"://") < 0) {
        KrtpSetStatus(txn, 400,
                      "KRTP URL does not start with '/' or have FS prefix: " + KrtpNarrowText(sPath));
        return true;
    }
    const bool bCopyLocked = txn.GetHeader("copy-locked") == "1";
    state.m_pFS = nullptr;
    if (!KrConnectSessionFileSys(state.m_pFS, sPath, account, state, eErr, sErr)) {
        DirectAnswer(txn, u"Cannot create Home FS for Server Top: " + sErr);
        return true;
    }
    KrConnectInfo conn;
    conn.m_sUrl = sPath;
    conn.m_RunOpts.m_bCopyLockedFiles = bCopyLocked;
    state.m_pFS->SetSystemUserId(account.m_sSysUserID);
    if (!state.m_pFS->Connect(conn, pProgress, eErr, sErr)) {
        KrtpSetStatusError(txn, 500, eErr, sErr);
        return true;
    }
    state.m_sCurrentUrl = sPath;
    state.m_bCopyLocked = bCopyLocked;
    KrFileSys& fs = *state.m_pFS.Get();
    CStringA lines;
    lines += "g-root-folder: " + NerUrlEscape(fs.GetRootDir()) + "\r\n";
    lines += "g-home-folder: " + NerUrlEscape(account.m_sHomeFolder) + "\r\n";
    lines += "g-server: " + NerUrlEscape(fs.m_Conn.m_sUrl) + "\r\n";
    lines += ServerInfoLine(fs);
    txn.m_sRespBody = PropLines(fs);
    KrtpSetStatusHeaders(txn, 200, u"Connected", lines);
    return true;
}

bool ConnectionVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                     KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    if (verb == "SetRootDir") {
        if (!KrCheckSessionFsConnected(state, eErr, sErr)) {
            KrtpSetStatusError(txn, 500, eErr, sErr);
        } else if (!state.m_pFS->SetRootDir(sPath, eErr, sErr)) {
            KrtpSetStatusError(txn, 500, eErr, u"cannot set root folder: " + sErr);
        } else {
            txn.m_sRespBody = PropLines(*state.m_pFS.Get());
            KrtpSetStatusHeaders(txn, 200, u"RootDirSet", ServerInfoLine(*state.m_pFS.Get()) + kOfferedLines);
        }
        return true;
    }
    if (verb == "GetProp") {
        int32_t id = 0;
        const CStringA raw = txn.m_sUri;
        int at = 0;
        while (at < raw.GetLength() && (raw[at] == ' ' || raw[at] == '\t'))
            ++at;
        int end = at;
        if (end < raw.GetLength() && (raw[end] == '-' || raw[end] == '+'))
            ++end;
        while (end < raw.GetLength() && raw[end] >= '0' && raw[end] <= '9' && end - at < 10)
            ++end;
        DWORD e = 0;
        CStringW t;
        if (!KrParseInt32(raw.Mid(at, end - at), "prop", id, e, t))
            id = 0;
        CStringA line;
        line.Format("prop: %s\r\n", state.m_pFS->GetFSpropBool(id) ? "T" : "F");
        KrtpSetStatusHeaders(txn, 200, u"SendingProp", line);
        return true;
    }
    if (verb == "SetLocalSystemUserId") {
        // Which system user owns what the session writes is the administrator's to say, and only
        // from this computer: anyone else would choose whose files they write as.
        const CStringW named = NerUtf8ToWide(txn.GetHeader("sysuserid"));
        if (account.m_bIsAdmin && NerIsLoopbackPeer(txn.m_sPeerAddress)) {
            state.m_pFS->SetSystemUserId(named);
        } else {
            KrServerTrace(2, "SetLocalSystemUserId ignored for " + NerWideToUtf8(account.m_sUserID) +
                                 " from " + txn.m_sPeerAddress +
                                 ": only an administrator on this computer may name one");
            state.m_pFS->SetSystemUserId(account.m_sSysUserID);
        }
        KrtpSetStatusHeaders(txn, 200, u"OK", CStringA());
        return true;
    }
    return false;
}

} // namespace

bool KrtpFailed(NerServerTxn& txn, DWORD eErr, const CStringW& sErr) {
    txn.m_sRespBody.Empty();
    // A full disk or a passed quota has its own status; every other failure is 500.
    KrtpSetStatusError(txn, eErr == kNerErrKindDiskFull ? 507 : 500, eErr, sErr);
    return true;
}

bool KrtpAppendInfo(NerServerTxn& txn, const NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr out;
    NerOpenStringWriteStream(&txn.m_sRespBody, out);
    return NerFileInfoTicWriter(*out, info, eErr, sErr);
}

CStringA KrtpNarrowText(const CStringW& text) {
    CStringA out;
    for (int i = 0; i < text.GetLength(); ++i)
        out += text[i] < 256 ? static_cast<char>(text[i]) : '?';
    return out;
}

void KrtpSetStatusError(NerServerTxn& txn, int32_t status, DWORD kind, const CStringW& text) {
    txn.m_nStatus = status;
    txn.m_eErrKind = kind;
    txn.m_sStatusText = HeadText(NerWideToUtf8(text));
}

void KrtpSetStatus(NerServerTxn& txn, int32_t status, const CStringA& text) {
    txn.m_nStatus = status;
    txn.m_eErrKind = NerServerErrKindOfStatus(status);
    txn.m_sStatusText = text;
}

void KrtpSetStatusHeaders(NerServerTxn& txn, int32_t status, const CStringW& text, const CStringA& headers) {
    txn.m_nStatus = status;
    txn.m_eErrKind = NerServerErrKindOfStatus(status);
    txn.m_sStatusText = NerWideToUtf8(text);
    txn.m_sExtraHeaders = headers;
}

bool KrtpPathAllowed(const CStringW& sPath, bool bUrlForm) {
    if (sPath.IsEmpty())
        return true;
    for (int i = 0; i < sPath.GetLength(); ++i)
        if (sPath[i] < 0x20 || sPath[i] == 0x7F || sPath[i] == u'\\')
            return false;
    CStringW rest = sPath;
    if (sPath[0] != u'/') {
        const int scheme = bUrlForm ? sPath.Find(u"://") : -1;
        if (scheme <= 0)
            return false;
        rest = sPath.Mid(scheme + 3);
    }
    int start = 0;
    for (;;) {
        const int slash = rest.Find(u"/", start);
        const CStringW part = slash < 0 ? rest.Mid(start) : rest.Mid(start, slash - start);
        if (part == u"." || part == u"..")
            return false;
        if (slash < 0)
            return true;
        start = slash + 1;
    }
}

bool KrtpReadDescriptor(NerServerTxn& txn, uint64_t& h) {
    h = 0;
    const CStringA value = txn.GetHeader("dix");
    if (value.IsEmpty())
        return true;
    DWORD e = 0;
    CStringW t;
    if (KrParseUInt64(value, "dix", h, e, t))
        return true;
    KrtpSetStatusError(txn, 400, 6, u"bad UInt64(A) number in dix: " + NerUtf8ToWide(value));
    return false;
}

bool KrtpReadNumber(NerServerTxn& txn, const char* name, uint64_t& value) {
    const CStringA raw = txn.GetHeader(name);
    if (raw.IsEmpty()) {
        KrtpSetStatusError(txn, 400, 6, u"no " + NerUtf8ToWide(name));
        return false;
    }
    DWORD e = 0;
    CStringW t;
    if (KrParseUInt64(raw, name, value, e, t))
        return true;
    KrtpSetStatusError(txn, 400, 6, u"bad " + NerUtf8ToWide(name) + u": " + NerUtf8ToWide(raw));
    return false;
}

bool KrtpReadNumber32(NerServerTxn& txn, const char* name, uint32_t& value) {
    uint64_t wide = 0;
    if (!KrtpReadNumber(txn, name, wide))
        return false;
    if (wide > 0xFFFFFFFFull) {
        KrtpSetStatusError(txn, 400, 6,
                           u"bad " + NerUtf8ToWide(name) + u": " + NerUtf8ToWide(txn.GetHeader(name)));
        return false;
    }
    value = static_cast<uint32_t>(wide);
    return true;
}

bool KrtpReadInfoMode(NerServerTxn& txn, uint32_t& mode) {
    const CStringA raw = txn.GetHeader("info-mode");
    DWORD e = 0;
    CStringW t;
    if (!raw.IsEmpty() && KrParseUInt32(raw, "info-mode", mode, e, t))
        return true;
    KrtpSetStatus(txn, 400, "bad info mode");
    return false;
}

namespace {

// An encoded NUL would end the decoded text early and so hide what follows it.
bool TargetAllowed(const CStringW& sTarget) {
    for (int i = 0; i < sTarget.GetLength(); ++i)
        if (sTarget[i] < 0x20 || sTarget[i] == 0x7F || sTarget[i] == u'\\')
            return false;
    return true;
}

bool HoldsEncodedNul(const CStringA& raw) {
    CStringA lower = raw;
    lower.MakeLower();
    return lower.Find("%00") >= 0;
}

bool ExecuteVerb(NerServerTxn& txn, const NerFileServerAccount& account, KrSessionFsState& state,
                 KrServerContext& server, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    if (verb.IsEmpty()) {
        DirectAnswer(txn, u"Empty Verb in request, so this is likely not KR server talking");
        return true;
    }
    const CStringW sPath = NerUrlUnescapeUtf8(txn.m_sUri);
    if ((!txn.m_sUri.IsEmpty() && sPath.IsEmpty()) || HoldsEncodedNul(txn.m_sUri) ||
        !KrtpPathAllowed(sPath, verb == "Connect"))
        return PathRuleAnswer(txn, sPath);
    for (const char* header : {"dest", "target"}) {
        const CStringA raw = txn.GetHeader(header);
        const CStringW value = NerUrlUnescapeUtf8(raw);
        // A link's target is a link's content, not a path of the session: it may be relative and
        // climb; the link verbs judge where it leads. Control characters and "\" stay refused.
        const bool bTarget = std::strcmp(header, "target") == 0;
        if ((!raw.IsEmpty() && value.IsEmpty()) || HoldsEncodedNul(raw) ||
            !(bTarget ? TargetAllowed(value) : KrtpPathAllowed(value, false)))
            return PathRuleAnswer(txn, value.IsEmpty() ? NerUtf8ToWide(raw) : value);
    }
    bool bFileServer = true;
    {
        CNerLockGuard guard(&server.m_model.GetLock());
        bFileServer = server.m_model.m_Settings.m_bKrtpFileServer;
    }
    if (!bFileServer) {
        KrtpSetStatus(txn, 500, "No KRTP server here");
        return true;
    }
    if (verb == "Connect")
        return Connect(txn, sPath, account, state, pProgress, eErr, sErr);
    if (verb == "Disconnect") {
        if (state.m_pFS) {
            state.m_pFS->Close();
            state.m_pFS = nullptr;
        }
        state.m_sCurrentUrl.Empty();
        KrtpSetStatus(txn, 200, "Disconnected");
        return true;
    }
    if (!state.m_pFS || !state.m_pFS->IsConnected()) {
        KrtpSetStatusError(txn, 500, 14, u"File System Not Connected for verb " + NerUtf8ToWide(verb));
        return true;
    }
    if (state.m_pFS->m_bSleeping) {
        if (!state.m_pFS->SetSleepMode(false, eErr, sErr)) {
            KrtpSetStatusError(txn, 500, 14, u"Cannot wakeup FS: " + sErr);
            return true;
        }
        state.m_pFS->m_bSleeping = false;
    }
    if (ConnectionVerbs(txn, sPath, account, state, eErr, sErr) ||
        KrtpListingVerbs(txn, sPath, account, state, eErr, sErr) ||
        KrtpHandleVerbs(txn, sPath, account, state, eErr, sErr) ||
        KrtpTransferVerbs(txn, sPath, account, state, pProgress, eErr, sErr) ||
        KrtpNamespaceVerbs(txn, sPath, account, state, eErr, sErr) ||
        KrtpMetaVerbs(txn, sPath, account, state, eErr, sErr) ||
        KrtpMonitorVerbs(txn, sPath, account, state, eErr, sErr))
        return true;
    CStringW widened;
    for (int i = 0; i < verb.GetLength(); ++i)
        widened += static_cast<char16_t>(static_cast<unsigned char>(verb[i]));
    CStringW text =
        u"Unrecognized verb " + widened + u". Update Korvelan server to the latest version to fix this.";
    KrtpSetStatusError(txn, 400, 9, text);
    return true;
}

} // namespace

bool KrtpExecuteVerb(NerServerTxn& txn, const NerFileServerAccount& account, KrSessionFsState& state,
                     KrServerContext& server, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const bool ok = ExecuteVerb(txn, account, state, server, pProgress, eErr, sErr);
    // A home user's answer names his homes as he sees them, never the server's folders of them.
    const auto* home = state.m_bHomeMode ? dynamic_cast<const HomeFileSys*>(state.m_pFS.Get()) : nullptr;
    if (home != nullptr && txn.m_nStatus >= 300) {
        const CStringW text = NerUtf8ToWide(txn.m_sStatusText);
        const CStringW shown = home->InHomeTerms(text);
        if (shown != text)
            txn.m_sStatusText = HeadText(NerWideToUtf8(shown));
    }
    return ok;
}

} // namespace NER
