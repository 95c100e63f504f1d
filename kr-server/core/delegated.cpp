/*
 * Confirms a ticket that a client presents for an account and settles which folders the session
 * may reach. The mediator is asked first, with the account's own credentials, and answers with a
 * list of shared folders. That list is cut down to what lies inside the account's folders, by
 * comparing cleaned path text, and the result goes into the session's state with the client's id.
 * A refusal at either step leaves that state and the bound client as they were. The account's own
 * user gets no folder list, as the session is then not a share session.
 */
#include "kr-server/core/delegated.h"

#include <vector>

#include "kr-server/core/context.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-headers.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// An absolute path without "." or ".." steps and without a trailing "/" (but "/").
bool CleanAbsolute(std::string& path) {
    if (path.empty() || path[0] != '/')
        return false;
    // Rebuilt step by step, so that equal folders become equal text: "/a//b/" yields the steps
    // "a", "", "b" and "", the empty ones are skipped, and "/a/b" remains. On refusal path keeps
    // its old text.
    std::string out;
    size_t at = 0;
    while (at < path.size()) {
        const size_t next = path.find('/', at + 1);
        const std::string step = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (step == "." || step == "..")
            return false;
        if (!step.empty())
            out += "/" + step;
        at = next == std::string::npos ? path.size() : next;
    }
    path = out.empty() ? "/" : out;
    return true;
}

bool Inside(const std::string& path, const std::string& root) {
    if (root == "/")
        return true;
    // The added "/" makes the match end at a whole step: root "/data" holds "/data/x" but not
    // "/database". The root "/" is answered above because it would become "//" here.
    return path == root || path.compare(0, root.size() + 1, root + "/") == 0;
}

// A folder of this computer named by a path or a local URL, cleaned; empty when neither.
std::string LocalFolder(const CStringW& folder) {
    CStringW path = folder;
    if (folder.Find(u"://") >= 0) {
        // Other schemes name no folder of this computer and give the empty string, which
        // KrGrantedFoldersOf passes over as a root. A relative path ends the same way through
        // CleanAbsolute.
        if (folder.Left(7).CompareNoCase(u"file://") != 0)
            return std::string();
        path = KrUrlToLocalPath(folder);
    }
    std::string out = NerWideToUtf8(path).GetString();
    return CleanAbsolute(out) ? out : std::string();
}

} // namespace

bool KrGrantedFoldersOf(const CStringA& body, const NerFileServerAccount& account,
                        std::map<std::string, std::string>& granted, DWORD& eErr, CStringW& sErr) {
    std::vector<std::string> roots;
    if (!account.m_sHomeFolder.IsEmpty())
        roots.push_back(LocalFolder(account.m_sHomeFolder));
    for (POSITION pos = account.m_HomeMap.GetStartPosition(); pos != nullptr;) {
        CStringW name, value;
        account.m_HomeMap.GetNextAssoc(pos, name, value);
        // The first character of a mapped value is not part of the path and is cut off.
        if (!value.IsEmpty())
            roots.push_back(LocalFolder(value.Mid(1)));
    }
    // The whole disk is a root only for an administrator with no folders set. A home folder that
    // is not local still counts as set, so it opens nothing; any other account without folders has
    // no root and every grant is dropped.
    if (account.m_sHomeFolder.IsEmpty() && account.m_HomeMap.IsEmpty() && account.m_bIsAdmin)
        roots.push_back("/");
    granted.clear();
    // The stream is given a pointer to this copy, which is declared first and so outlives it.
    CStringA text = body;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&text, stream);
    while (!stream->IsEof()) {
        KrSharedFolder folder;
        if (!folder.GetTic(*stream, eErr, sErr))
            return false;
        std::string path = folder.m_sFolderA.GetString();
        // CleanAbsolute also rewrites path, so the comparison below and the stored value both use
        // the cleaned form. A grant without a name is dropped too.
        bool inside = CleanAbsolute(path) && !folder.m_sToFolderA.IsEmpty();
        if (inside) {
            inside = false;
            for (const std::string& root : roots)
                inside = inside || (!root.empty() && Inside(path, root));
        }
        if (!inside) {
            KrServerTrace(1, "Ticket session: granted folder " + folder.m_sToFolderA + " (" + folder.m_sFolderA +
                                 ") is not inside the account's folders, dropped");
            continue;
        }
        // The first character carries the access: a read-only "/data/x" is stored as "R/data/x", a
        // writable one as "w/data/x". A name that comes twice keeps its last folder.
        granted[std::string(folder.m_sToFolderA.GetString())] = (folder.m_bReadOnly ? "R" : "w") + path;
    }
    return true;
}

bool KrApplyConfirmedTicket(const NerFileServerAccount& account, KrSessionFsState& state, CStringA& boundClient,
                            const CStringA& frUser, const CStringA& granted, DWORD& eErr, CStringW& sErr) {
    // The first confirmed ticket binds the session to its client; later ones must name the same
    // client, in any letter case.
    if (!boundClient.IsEmpty() && boundClient.CompareNoCase(frUser) != 0) {
        eErr = 9;
        sErr = u"The session belongs to another client";
        return false;
    }
    // Filled apart from the state, because KrGrantedFoldersOf may fail after some entries. Nothing
    // of the session changes until it has succeeded.
    std::map<std::string, std::string> folders;
    const bool own = NerUtf8ToWide(frUser).CompareNoCase(account.m_sUserID) == 0;
    if (!own && !KrGrantedFoldersOf(granted, account, folders, eErr, sErr))
        return false;
    boundClient = frUser;
    // The same grant confirmed again keeps the file system open; a switch between own and shared
    // use, or any changed folder or access, closes it.
    if (state.m_pFS && (state.m_bShareSession != !own || state.m_grantedFolders != folders)) {
        // The file system was connected under another grant and holds its folders: it goes,
        // and the client's next Connect is judged by the grant of the ticket it presents now.
        KrServerTrace(2, "Ticket session: the grant changed, the session's file system is closed");
        state.m_pFS->Close();
        state.m_pFS = nullptr;
        state.m_sCurrentUrl.Empty();
    }
    state.m_bShareSession = !own;
    state.m_grantedFolders = folders;
    return true;
}

bool KrServerCheckAuthWithMediator(const CStringW& accountUser, const CStringW& accountPassword,
                                   const CStringA& computer, const CStringA& frUser, const CStringA& ticket,
                                   CStringA& granted, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    CStringA& h = txn.m_sReqHeadersA;
    NerAppendHeaderLine(h, "fr-user", frUser);
    NerAppendHeaderLine(h, "user", NerWideToUtf8(accountUser));
    NerAppendHeaderLine(h, "to-user-key", NerWideToUtf8(accountUser));
    NerAppendHeaderLine(h, "to-comp", computer);
    NerAppendHeaderLine(h, "computer", computer);
    NerAppendHeaderLine(h, "ticket", ticket);
    // The asking server, as the mediator knows it (each line only with a value).
    NerAppendHeaderLine(h, "fr-device-id", g_sDeviceIdA);
    NerAppendHeaderLine(h, "fr-computer", g_sComputerIdA);
    NerAppendHeaderLine(h, "fr-device-descr", g_sDeviceDescrA);
    if (!KrMediatorRequest("/server-check-auth", accountUser, accountPassword, txn, pProgress, eErr, sErr))
        return false;
    // Set only after a successful request; a failed one leaves the caller's text alone.
    granted = txn.m_sRespBodyA;
    return true;
}

bool KrConfirmDelegatedTicket(const NerFileServerAccount& account, const CStringA& computer, const CStringA& frUser,
                              const CStringA& ticket, KrSessionFsState& state, CStringA& boundClient,
                              CStringA& granted, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // The order matters: the grant is applied only once the mediator has confirmed the ticket. If
    // applying fails, granted already holds the reply, so the caller must go by the return value.
    return KrServerCheckAuthWithMediator(account.m_sUserID, account.m_sPassword, computer, frUser, ticket, granted,
                                         pProgress, eErr, sErr) &&
           KrApplyConfirmedTicket(account, state, boundClient, frUser, granted, eErr, sErr);
}

} // namespace NER
