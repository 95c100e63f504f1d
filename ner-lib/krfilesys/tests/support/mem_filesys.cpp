// The file system in memory of the layer's tests.
#include "krfilesys/tests/support/mem_filesys.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "portable/system/ner-path.h"

namespace fstest {

namespace {

std::mutex g_storesLock;
std::map<std::u16string, std::shared_ptr<MemStore>> g_stores;
std::atomic<int> g_live{0};
std::atomic<int> g_destroyed{0};

std::u16string U16(const CStringW& s) {
    return std::u16string(s.GetString(), s.GetLength());
}

CStringW W(const std::u16string& s) {
    return CStringW(s.data(), static_cast<int>(s.size()));
}

std::u16string ParentOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string NameOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

} // namespace

void MemStore::PutFile(const std::u16string& path, const std::string& data, DWORD modTime) {
    MemNode& n = nodes[path];
    n = MemNode();
    n.data = data;
    n.modTime = modTime;
}

void MemStore::PutFolder(const std::u16string& path) {
    MemNode& n = nodes[path];
    n = MemNode();
    n.folder = true;
}

void MemStore::PutLink(const std::u16string& path, const std::u16string& target) {
    MemNode& n = nodes[path];
    n = MemNode();
    n.link = true;
    n.target = target;
}

bool MemStore::Exists(const std::u16string& path) const {
    return path.empty() || nodes.count(path) != 0;
}

MemFileSys::MemFileSys(MemConfig config) : m_config(std::move(config)) {
    g_live.fetch_add(1);
}

MemFileSys::~MemFileSys() {
    g_live.fetch_sub(1);
    g_destroyed.fetch_add(1);
}

std::shared_ptr<MemStore> MemFileSys::Store(const std::u16string& name) {
    std::lock_guard<std::mutex> hold(g_storesLock);
    std::shared_ptr<MemStore>& store = g_stores[name];
    if (!store)
        store = std::make_shared<MemStore>();
    return store;
}

void MemFileSys::ResetStores() {
    std::lock_guard<std::mutex> hold(g_storesLock);
    g_stores.clear();
}

int MemFileSys::LiveCount() {
    return g_live.load();
}

int MemFileSys::DestroyedCount() {
    return g_destroyed.load();
}

void MemFileSys::FailNext(const std::string& op, DWORD code, const char16_t* text, int times) {
    for (int i = 0; i < times; ++i)
        m_failures[op].emplace_back(code, text);
}

int MemFileSys::Calls(const std::string& op) const {
    auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

bool MemFileSys::Enter(const char* op, DWORD& eErr, CStringW& sErr) {
    ++m_calls[op];
    auto it = m_failures.find(op);
    if (it == m_failures.end() || it->second.empty())
        return true;
    auto failure = it->second.front();
    it->second.pop_front();
    return Fail(failure.first, W(failure.second), eErr, sErr);
}

bool MemFileSys::NeedConnected(DWORD& eErr, CStringW& sErr) {
    if (m_bConnected && m_store)
        return true;
    return Fail(14, u"Memory file system is not connected", eErr, sErr);
}

std::u16string MemFileSys::StorePath(const CStringW& sPath) const {
    std::u16string path = U16(m_sRootDir) + U16(sPath);
    if (!path.empty() && path.back() == u'/')
        path.pop_back();
    return path;
}

MemNode* MemFileSys::Find(const std::u16string& path) {
    auto it = m_store->nodes.find(path);
    return it == m_store->nodes.end() ? nullptr : &it->second;
}

bool MemFileSys::ParentIsFolder(const std::u16string& path) {
    const std::u16string parent = ParentOf(path);
    if (parent.empty())
        return true;
    MemNode* n = Find(parent);
    return n && n->folder;
}

bool MemFileSys::FillInfo(const std::u16string& path, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    if (path.empty() || path == U16(m_sRootDir)) {
        info.m_bFolder = true;
        info.m_nSize = 0;
        if (path.empty())
            return true;
    }
    MemNode* n = Find(path);
    if (!n)
        return Fail(17, CStringW(u"not found: ") + W(path), eErr, sErr);
    const CStringW name = W(NameOf(path));
    if (path != U16(m_sRootDir) && !NER::KrCheckListedName(name, eErr, sErr))
        return false;
    info.m_sName = name;
    info.m_bFolder = n->folder;
    info.m_bLink = n->link;
    info.m_bFile = !n->folder && !n->link;
    info.m_nSize = n->folder ? 0 : static_cast<LONGLONG>(n->data.size());
    info.m_nModTime = n->modTime;
    info.m_nCreTime = n->creTime;
    info.m_nAttrs = n->attrs;
    return true;
}

NER::KrFileSys* MemFileSys::NewInstance() {
    return new MemFileSys(m_config);
}

bool MemFileSys::GetFSpropBool(int id) {
    auto it = m_config.boolProps.find(id);
    return it != m_config.boolProps.end() && it->second;
}

CStringW MemFileSys::GetFsString(int id) {
    switch (id) {
    case NER::kKrPropDisplayName:
        return m_config.displayName;
    case NER::kKrPropUrlPrefix:
        return m_config.prefix;
    case NER::kKrPropSecureUrlPrefix:
        return m_config.securePrefix;
    default:
        return CStringW();
    }
}

int MemFileSys::GetFSpropInt(int id) {
    auto it = m_config.intProps.find(id);
    return it != m_config.intProps.end() ? it->second : KrFileSys::GetFSpropInt(id);
}

bool MemFileSys::Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                         CStringW& sErr) {
    m_lastConnect = conn;
    if (!Enter("Connect", eErr, sErr))
        return false;
    CStringW server, path;
    if (!BreakURL(conn.m_sUrl, server, path, sErr))
        return Fail(6, sErr, eErr, sErr);
    const CStringW prefix =
        server.StartsWithNoCase(m_config.prefix) ? m_config.prefix : m_config.securePrefix;
    std::u16string storeName = U16(server.Mid(prefix.GetLength()));
    if (!m_config.fixedStore.empty()) {
        storeName = m_config.fixedStore;
        path = conn.m_sUrl.Mid(prefix.GetLength());
        server = prefix;
    }
    if (storeName.empty())
        return Fail(6, CStringW(u"no store named in ") + conn.m_sUrl, eErr, sErr);
    NerRemoveTrailingSlash(path);
    std::shared_ptr<MemStore> store = Store(storeName);
    if (!path.IsEmpty()) {
        auto it = store->nodes.find(U16(path));
        if (it == store->nodes.end() || !it->second.folder)
            return Fail(17, CStringW(u"root folder not found: ") + path, eErr, sErr);
    }
    m_Conn = conn;
    m_Conn.m_sComment = CStringW(u"memory store ") + W(storeName);
    m_store = store;
    m_sRootUrlPrefix = server;
    m_sRootDir = path;
    m_sRootText = CStringW(u"Memory store ") + W(storeName);
    m_pProgress = pProgress;
    m_bConnected = true;
    return true;
}

void MemFileSys::Disconnect() {
    m_open.clear();
    m_bUploading = false;
    m_uploadData.clear();
    m_bDownloading = false;
    m_downloadData.clear();
    m_store.reset();
    KrFileSys::Disconnect();
}

bool MemFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    if (!Enter("ListDir", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    const std::u16string folder = StorePath(sPath);
    if (!folder.empty()) {
        MemNode* n = Find(folder);
        if (!n || !n->folder)
            return Fail(17, CStringW(u"folder not found: ") + W(folder), eErr, sErr);
    }
    const std::u16string lead = folder + u"/";
    for (auto it = m_store->nodes.lower_bound(lead); it != m_store->nodes.end(); ++it) {
        if (it->first.compare(0, lead.size(), lead) != 0)
            break;
        if (it->first.find(u'/', lead.size()) != std::u16string::npos)
            continue;
        NerFileInfo info;
        if (!FillInfo(it->first, info, eErr, sErr))
            return false;
        items.AddTail(info);
    }
    return true;
}

bool MemFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if (!Enter("GetInfo", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    return FillInfo(StorePath(sPath), info, eErr, sErr);
}

bool MemFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if (!Enter("GetLinkTargetInfo", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    MemNode* n = Find(StorePath(sPath));
    if (!n || !n->link)
        return Fail(17, CStringW(u"no link at ") + sPath, eErr, sErr);
    const CStringW name = W(NameOf(StorePath(sPath)));
    if (!FillInfo(StorePath(W(n->target)), info, eErr, sErr))
        return false;
    info.m_sName = name;
    info.m_bLink = true;
    return true;
}

bool MemFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    if (!Enter("CreateLink", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    const std::u16string path = StorePath(sPath);
    if (Find(path))
        return Fail(20, CStringW(u"already exists: ") + sPath, eErr, sErr);
    if (!ParentIsFolder(path))
        return Fail(17, CStringW(u"parent folder not found: ") + sPath, eErr, sErr);
    m_store->PutLink(path, U16(sTarget));
    return true;
}

bool MemFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!Enter("DeleteFile", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    const std::u16string path = StorePath(sPath);
    MemNode* n = Find(path);
    if (!n)
        return Fail(17, CStringW(u"not found: ") + sPath, eErr, sErr);
    if (n->folder)
        return Fail(6, CStringW(u"is a folder: ") + sPath, eErr, sErr);
    m_store->nodes.erase(path);
    return true;
}

bool MemFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!Enter("MakeFolder", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    const std::u16string path = StorePath(sPath);
    m_bCreatedAlready = false;
    if (MemNode* n = Find(path)) {
        if (!n->folder)
            return Fail(20, CStringW(u"a file is in the way: ") + sPath, eErr, sErr);
        m_bCreatedAlready = true;
        return true;
    }
    if (!ParentIsFolder(path))
        return Fail(17, CStringW(u"parent folder not found: ") + sPath, eErr, sErr);
    m_store->PutFolder(path);
    return true;
}

bool MemFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!Enter("DeleteFolder", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    const std::u16string path = StorePath(sPath);
    MemNode* n = Find(path);
    if (!n || !n->folder)
        return Fail(17, CStringW(u"folder not found: ") + sPath, eErr, sErr);
    auto next = m_store->nodes.lower_bound(path + u"/");
    if (next != m_store->nodes.end() && next->first.compare(0, path.size() + 1, path + u"/") == 0)
        return Fail(21, CStringW(u"folder not empty: ") + sPath, eErr, sErr);
    m_store->nodes.erase(path);
    return true;
}

bool MemFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!Enter("MoveFile", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    const std::u16string from = StorePath(sFrom), to = StorePath(sTo);
    if (!Find(from))
        return Fail(17, CStringW(u"not found: ") + sFrom, eErr, sErr);
    if (Find(to))
        return Fail(20, CStringW(u"already exists: ") + sTo, eErr, sErr);
    if (!ParentIsFolder(to))
        return Fail(17, CStringW(u"parent folder not found: ") + sTo, eErr, sErr);
    // The item and everything below it.
    std::map<std::u16string, MemNode> moved;
    for (auto it = m_store->nodes.begin(); it != m_store->nodes.end();) {
        if (it->first == from || it->first.compare(0, from.size() + 1, from + u"/") == 0) {
            moved[to + it->first.substr(from.size())] = it->second;
            it = m_store->nodes.erase(it);
        } else {
            ++it;
        }
    }
    m_store->nodes.insert(moved.begin(), moved.end());
    return true;
}

bool MemFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!Enter("MoveFolder", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    MemNode* n = Find(StorePath(sFrom));
    if (!n || !n->folder)
        return Fail(17, CStringW(u"folder not found: ") + sFrom, eErr, sErr);
    // Counted apart from MoveFile: the move itself is the same.
    --m_calls["MoveFile"];
    return MoveFile(sFrom, sTo, eErr, sErr);
}

bool MemFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!Enter("CopyFileFs", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    MemNode* n = Find(StorePath(sFrom));
    if (!n || n->folder)
        return Fail(17, CStringW(u"file not found: ") + sFrom, eErr, sErr);
    const std::u16string to = StorePath(sTo);
    if (!ParentIsFolder(to))
        return Fail(17, CStringW(u"parent folder not found: ") + sTo, eErr, sErr);
    const MemNode copy = *n;
    m_store->nodes[to] = copy;
    return true;
}

bool MemFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr) {
    if (!Enter("SetFileModTime", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    MemNode* n = Find(StorePath(sPath));
    if (!n)
        return Fail(17, CStringW(u"not found: ") + sPath, eErr, sErr);
    n->modTime = nModTime;
    n->creTime = nCreTime;
    return true;
}

// --- transfers ---------------------------------------------------------------------------------

bool MemFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    if (!Enter("OpenUpload", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    if (m_bUploading)
        return Fail(6, u"an upload is open already", eErr, sErr);
    const std::u16string path = StorePath(sPath);
    MemNode* n = Find(path);
    if (n && n->folder)
        return Fail(6, CStringW(u"is a folder: ") + sPath, eErr, sErr);
    if (!ParentIsFolder(path))
        return Fail(17, CStringW(u"parent folder not found: ") + sPath, eErr, sErr);
    m_bUploading = true;
    m_uploadPath = path;
    m_uploadData.clear();
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    return true;
}

bool MemFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!Enter("UploadBuf", eErr, sErr))
        return false;
    if (!m_bUploading)
        return Fail(6, u"no upload open", eErr, sErr);
    m_uploadData.append(static_cast<const char*>(pData), nCount);
    m_nTransferDone += nCount;
    return true;
}

// Nothing reaches the store before the commit: an abandoned upload leaves no trace.
// A close that fails still ends the upload, as a backend's close releases what it held.
bool MemFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    const bool wasOpen = m_bUploading;
    m_bUploading = false;
    std::string data;
    data.swap(m_uploadData);
    if (!Enter(bCommit ? "CloseUpload(commit)" : "CloseUpload(abandon)", eErr, sErr))
        return false;
    if (!wasOpen)
        return Fail(6, u"no upload open", eErr, sErr);
    if (bCommit && m_store)
        m_store->PutFile(m_uploadPath, data, m_TransferInfo.m_nModTime);
    return true;
}

bool MemFileSys::OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) {
    if (!Enter("OpenDownload", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    if (m_bDownloading)
        return Fail(6, u"a download is open already", eErr, sErr);
    MemNode* n = Find(StorePath(sPath));
    if (!n || n->folder || n->link)
        return Fail(17, CStringW(u"file not found: ") + sPath, eErr, sErr);
    m_bDownloading = true;
    m_downloadData = n->data;
    m_downloadPosn = 0;
    m_nTransferSize = n->data.size();
    m_nTransferDone = 0;
    return FillInfo(StorePath(sPath), m_TransferInfo, eErr, sErr);
}

bool MemFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    if (!Enter("DownloadBuf", eErr, sErr))
        return false;
    if (!m_bDownloading)
        return Fail(6, u"no download open", eErr, sErr);
    nGot = static_cast<DWORD>(std::min<size_t>(nSize, m_downloadData.size() - m_downloadPosn));
    std::memcpy(pBuffer, m_downloadData.data() + m_downloadPosn, nGot);
    m_downloadPosn += nGot;
    m_nTransferDone += nGot;
    return true;
}

bool MemFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    const bool wasOpen = m_bDownloading;
    m_bDownloading = false;
    m_downloadData.clear();
    if (!Enter(bCommit ? "CloseDownload(commit)" : "CloseDownload(abandon)", eErr, sErr))
        return false;
    if (!wasOpen)
        return Fail(6, u"no download open", eErr, sErr);
    return true;
}

// --- handle operations ------------------------------------------------------------------------------

bool MemFileSys::FindOpen(DWORD64 h, OpenEntry*& entry, DWORD& eErr, CStringW& sErr) {
    auto it = m_open.find(h);
    if (it == m_open.end())
        return Fail(6, u"bad file handle", eErr, sErr);
    entry = &it->second;
    return true;
}

bool MemFileSys::OpenFile(DWORD64 h, const CStringW& sPath, DWORD openMode, DWORD& eErr, CStringW& sErr) {
    if (!Enter("OpenFile", eErr, sErr) || !NeedConnected(eErr, sErr))
        return false;
    if (m_open.count(h))
        return Fail(6, u"file handle in use", eErr, sErr);
    const std::u16string path = StorePath(sPath);
    MemNode* n = Find(path);
    if (n && (n->folder || n->link))
        return Fail(6, CStringW(u"not a file: ") + sPath, eErr, sErr);
    switch (NER::KrOpenModeCreation(openMode)) {
    case NER::kKrOpenCreateNew:
        if (n)
            return Fail(20, CStringW(u"already exists: ") + sPath, eErr, sErr);
        break;
    case NER::kKrOpenExisting:
    case NER::kKrOpenTruncateExisting:
        if (!n)
            return Fail(17, CStringW(u"not found: ") + sPath, eErr, sErr);
        break;
    default:
        break;
    }
    if (!n && !ParentIsFolder(path))
        return Fail(17, CStringW(u"parent folder not found: ") + sPath, eErr, sErr);
    const DWORD creation = NER::KrOpenModeCreation(openMode);
    if (!n)
        m_store->PutFile(path, std::string());
    else if (creation == NER::kKrOpenTruncateExisting || creation == NER::kKrOpenCreateAlways)
        n->data.clear();
    m_open[h] = OpenEntry{path, openMode, 0};
    return true;
}

bool MemFileSys::GetInfoByHandle(DWORD64 h, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("GetInfoByHandle", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    return FillInfo(e->path, info, eErr, sErr);
}

bool MemFileSys::CloseFile(DWORD64 h, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("CloseFile", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    m_open.erase(h);
    return true;
}

bool MemFileSys::GetFilePosn(DWORD64 h, LONGLONG& nPosn, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("GetFilePosn", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    nPosn = e->posn;
    return true;
}

bool MemFileSys::SetFilePosn(DWORD64 h, LONGLONG nPosn, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("SetFilePosn", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    if (nPosn < 0)
        return Fail(6, u"negative file position", eErr, sErr);
    e->posn = nPosn;
    return true;
}

bool MemFileSys::SetFileLength(DWORD64 h, LONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("SetFileLength", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    MemNode* n = Find(e->path);
    if (!n || nLength < 0 || !NER::KrOpenModeWrites(e->mode))
        return Fail(7, u"cannot set the length", eErr, sErr);
    n->data.resize(static_cast<size_t>(nLength));
    return true;
}

bool MemFileSys::ReadBuf(DWORD64 h, void* pBuffer, DWORD nCount, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("ReadBuf", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    MemNode* n = Find(e->path);
    if (!n || !NER::KrOpenModeReads(e->mode))
        return Fail(7, u"not open for reading", eErr, sErr);
    const size_t posn = std::min<size_t>(static_cast<size_t>(e->posn), n->data.size());
    nGot = static_cast<DWORD>(std::min<size_t>(nCount, n->data.size() - posn));
    std::memcpy(pBuffer, n->data.data() + posn, nGot);
    e->posn = static_cast<LONGLONG>(posn + nGot);
    return true;
}

bool MemFileSys::WriteBuf(DWORD64 h, const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    OpenEntry* e = nullptr;
    if (!Enter("WriteBuf", eErr, sErr) || !FindOpen(h, e, eErr, sErr))
        return false;
    MemNode* n = Find(e->path);
    if (!n || !NER::KrOpenModeWrites(e->mode))
        return Fail(7, u"not open for writing", eErr, sErr);
    const size_t posn = static_cast<size_t>(e->posn);
    if (n->data.size() < posn + nCount)
        n->data.resize(posn + nCount);
    std::memcpy(&n->data[posn], pData, nCount);
    e->posn = static_cast<LONGLONG>(posn + nCount);
    return true;
}

// --- the bare file system ---------------------------------------------------------------------------

CStringW BareFileSys::GetFsString(int id) {
    switch (id) {
    case NER::kKrPropDisplayName:
        return CStringW(u"Bare");
    case NER::kKrPropUrlPrefix:
        return CStringW(u"bare://");
    default:
        return CStringW();
    }
}

bool BareFileSys::Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    m_sRootUrlPrefix = u"bare://";
    m_pProgress = pProgress;
    m_bConnected = true;
    return true;
}

bool BareFileSys::GetInfo(const CStringW& sPath, NerFileInfo&, DWORD& eErr, CStringW& sErr) {
    return Fail(17, CStringW(u"not found: ") + sPath, eErr, sErr);
}

} // namespace fstest
