// The four tasks a file view queues while the user browses: the servers (computers, buckets,
// drives, devices) behind a location, a location connected and turned to the top of its server
// or volume, one folder listed, and file systems closed. They run on the view's task queue
// (fs-async.h); the view reads their results after TakeFinished.
//
// The first three keep the view's progress sink, which the view owns; a view without one gets a
// stop sink of the task's own, so a stop reaches every wait of the task (a sign-in in the
// browser among them) whether or not the view reports progress. Their Cancel is a hard stop
// request on that sink ("requested by user"), which the running file-system operation sees and
// returns from; closing file systems is not cancelled.
//
// Threads: as every task: ExecTask on the queue thread, Cancel on the stopping thread while
// ExecTask may run. A file system made by a task is used only by that task until the view takes
// the result.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "krfilesys-gui/browser/fs-async.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-copyprogress.h"
#include "platform-gui/api/win-messages.h"

namespace NER {

// The view's messages for the four results.
constexpr UINT kKrMsgServersListed = WM_APP + 1;
constexpr UINT kKrMsgRootConnected = WM_APP + 2;
constexpr UINT kKrMsgFolderListed = WM_APP + 3;
constexpr UINT kKrMsgFileSystemsClosed = WM_APP + 4;
// A listing's feed got parts while it held none (lParam: the feed, only to be looked up by the
// view, never dereferenced from the message).
constexpr UINT kKrMsgFolderPart = WM_APP + 7;

// The parts of one listing on their way from its task to the window: the task puts each part in
// as the folder is read, the window takes what has come. Shared by both, so neither a window
// gone nor a task discarded leaves a part behind.
class CListingFeed {
public:
    struct Part {
        CNerList<NerFileInfo> items{10};
        CNerMap<CStringW, CStringW> owners; // by item name
    };
    // Queue thread. True when the feed held no part before: the window has been told of none
    // still waiting, so it must be told now.
    bool Put(std::unique_ptr<Part> part);
    // Window thread: the parts come so far, in the order the task put them, as many as hold
    // fewer than maxItems items and at least one; bMore tells whether parts are left.
    std::vector<std::unique_ptr<Part>> Take(size_t maxItems, bool& bMore);

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<Part>> m_parts;
};

class CListServersTask : public CAsyncTask {
public:
    CListServersTask(const KrFolderCoords& location, ICopyProgress* pProgress);

    CStringW Describe() override;
    // Makes an unconnected file system for the location's URL and lists its servers. Kinds that
    // sign in through the service's page and the own protocol's kind ask for credentials first
    // and keep the server account up to date; a user id changed in the prompt moves the
    // account's links to the new id.
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }
    void Cancel() override;

    KrFolderCoords m_location;
    CNerList<KrConnectInfo> m_servers{10};
    KrFileSysPtr m_fs; // kept also when the task fails
    ICopyProgress m_ownStop;
    ICopyProgress* m_pProgress = nullptr;

private:
    bool Work(DWORD& eErr, CStringW& sErr);
};

class CRootConnectTask : public CAsyncTask {
public:
    CRootConnectTask(const KrFolderCoords& location, ICopyProgress* pProgress);

    CStringW Describe() override;
    // Connects the location and moves the root to the top of its server or volume (not for an
    // encrypted location, whose folder is the root of its names); the location's folder is then
    // m_sRelPath below the new root.
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }
    void Cancel() override;

    KrFolderCoords m_location;
    ICopyProgress m_ownStop;
    ICopyProgress* m_pProgress = nullptr;
    KrFileSysPtr m_fs;
    CStringW m_sRelPath;
    NerFileInfo m_folderInfo; // the location's own folder; an empty folder entry when it is missing
    bool m_bRootValid = false;
    NerFileInfo m_rootInfo;
    // A password that logged in is kept in the account store (AccountManager::SaveLogin), for
    // the next connection to the server.
    bool m_bKeepLogin = false;

private:
    bool Work(DWORD& eErr, CStringW& sErr);
};

class CListDirTask : public CAsyncTask {
public:
    CListDirTask(const KrFileSysPtr& fs, const CStringW& sPath, int nCallerFlag, ICopyProgress* pProgress);

    CStringW Describe() override;
    // Lists the folder. On a file system with links each link's target text goes into the
    // item's comment ("Error: " and the reason when it cannot be read), a folder link whose
    // target cannot be resolved becomes a plain folder entry, and a link that is neither file nor
    // folder takes its target's kind. Link failures never fail the listing. With m_bReadOwners
    // on a file system that has owners, the owner of each item that is no disk is read here too
    // (a failure leaves that item without one), so the window that shows them asks nothing of
    // the file system itself.
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }
    void Cancel() override;

    KrFileSysPtr m_fs;
    CStringW m_sPath;
    CNerList<NerFileInfo> m_listing{10};
    int m_nCallerFlag = 0;
    bool m_bReadOwners = false;
    CNerMap<CStringW, CStringW> m_owners; // by item name
    ICopyProgress m_ownStop;
    ICopyProgress* m_pProgress = nullptr;
    // With a feed the listing goes there in parts as it is read, each time the feed was empty
    // announced to m_hParentWnd by kKrMsgFolderPart; m_listing and m_owners then stay empty.
    std::shared_ptr<CListingFeed> m_pFeed;

private:
    bool Work(DWORD& eErr, CStringW& sErr);
    // The links' targets and the owners of the items of one part (or of the whole listing).
    bool DescribeItems(CNerList<NerFileInfo>& items, CNerMap<CStringW, CStringW>& owners, DWORD& eErr,
                       CStringW& sErr);
};

class CDisconnectTask : public CAsyncTask {
public:
    CDisconnectTask() = default;

    // The holder's reference moves into the task; the holder is empty afterwards. Always true.
    bool AddFileSys(KrFileSysPtr& fs);

    CStringW Describe() override;
    // Closes every file system and drops the task's references. Always true.
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }
    void Cancel() override {}

    CNerList<KrFileSysPtr> m_fileSystems{10};

private:
    bool Work(DWORD& eErr, CStringW& sErr);
};

// Turns the record into an empty folder entry: folder, no size, no attributes (the name and
// times stay).
void KrSetFolderEntry(NerFileInfo& info);

} // namespace NER

using NER::CDisconnectTask;
using NER::CListDirTask;
using NER::CListingFeed;
using NER::CListServersTask;
using NER::CRootConnectTask;
using NER::KrSetFolderEntry;
