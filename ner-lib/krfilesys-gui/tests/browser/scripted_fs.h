// A file system that lists exactly what the test gives it ("scripted://<host>/<path>"): the
// children of a folder are the names the test wrote down, in its order, with no name check of
// its own (so "..", "a/b", "" and names with a zero character reach the caller as a hostile
// store would send them). Items live in one table shared by every instance; links can be made
// unreadable or unresolvable, and the URL of the root can be made to come back in upper case
// after the root moves, as a store that writes its server names in its own case does.
//
// Threads: one test thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/system/ner-error.h"

namespace browsertest {

struct ScriptedNode {
    bool folder = false;
    bool file = false;
    bool link = false;
    std::string data;
    DWORD modTime = 1600000000;
    std::u16string linkTarget;
    bool linkUnreadable = false; // GetLinkInfo fails
    bool linkUnresolved = false; // GetLinkInfo says its target cannot be resolved
    BYTE nodeKind = NER::kNerNodePlain; // what the listed record says beyond its kind
};

struct ScriptedStore {
    // Full paths from the store's top ("/a/b"); the top is a folder without an entry.
    std::map<std::u16string, ScriptedNode> nodes;
    // The listing of a folder, names as given.
    std::map<std::u16string, std::vector<std::u16string>> listings;
    bool upperCaseRootUrl = false;
    // Connect waits (bounded) for a hard stop on its sink and then fails, as a connect to a
    // server that does not answer would.
    bool connectWaitsForStop = false;
    std::atomic<bool> connectWaiting{false};
    // Connect refuses a connection whose certificate pin is not this one with the refusal
    // text, as a server whose certificate this computer does not trust is refused.
    std::string pinWanted;
    std::u16string pinRefusal;
    std::vector<std::u16string> downloads; // paths opened for reading, in order

    void Folder(const std::u16string& path, std::vector<std::u16string> names) {
        if (!path.empty())
            nodes[path].folder = true;
        listings[path] = std::move(names);
    }
    void File(const std::u16string& path, const std::string& data, DWORD modTime = 1600000000) {
        ScriptedNode& n = nodes[path];
        n.file = true;
        n.data = data;
        n.modTime = modTime;
    }
};

inline std::shared_ptr<ScriptedStore>& ScriptedStoreRef() {
    static std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
    return store;
}

class ScriptedFileSys : public NER::KrFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new ScriptedFileSys(); }
    bool GetFSpropBool(int id) override {
        return id == NER::kKrPropLinks || id == NER::kKrPropCaseSensitive || id == NER::kKrPropSetModTime;
    }
    CStringW GetFsString(int id) override {
        if (id == NER::kKrPropDisplayName)
            return u"Scripted";
        if (id == NER::kKrPropUrlPrefix)
            return u"scripted://";
        return CStringW();
    }

    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override {
        const CStringW prefix = u"scripted://";
        if (!conn.m_sUrl.StartsWith(prefix))
            return NER::NerFail(eErr, sErr, 6, u"not a scripted URL");
        const CStringW rest = conn.m_sUrl.Mid(prefix.GetLength());
        const int slash = rest.FindChar(u'/');
        m_sRootUrlPrefix = prefix + (slash < 0 ? rest : rest.Left(slash));
        m_sRootDir = slash < 0 ? CStringW() : rest.Mid(slash);
        if (!ScriptedStoreRef()->pinWanted.empty() &&
            std::string(conn.m_sCertPinA.GetString()) != ScriptedStoreRef()->pinWanted)
            return NER::NerFail(eErr, sErr, 5, CStringW(ScriptedStoreRef()->pinRefusal.c_str()));
        if (ScriptedStoreRef()->connectWaitsForStop) {
            ScriptedStoreRef()->connectWaiting = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (pProgress == nullptr || !pProgress->CheckHardStop(eErr, sErr)) {
                if (std::chrono::steady_clock::now() > end)
                    return NER::NerFail(eErr, sErr, 15, u"scripted: no stop came");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        }
        NerRemoveTrailingSlashLocal(m_sRootDir);
        m_Conn = conn;
        m_pProgress = pProgress;
        m_bConnected = true;
        return true;
    }
    bool SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) override {
        if (!KrFileSys::SetRootDir(sRootDir, eErr, sErr))
            return false;
        if (ScriptedStoreRef()->upperCaseRootUrl)
            m_sRootUrlPrefix.MakeUpper();
        return true;
    }

    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        const std::u16string full = Full(sPath);
        auto& store = *ScriptedStoreRef();
        auto it = store.listings.find(full);
        if (it == store.listings.end())
            return NER::NerFail(eErr, sErr, 17, u"scripted: no such folder");
        for (const std::u16string& name : it->second) {
            NerFileInfo info;
            info.m_sName = CStringW(name.data(), static_cast<int>(name.size()));
            auto node = store.nodes.find(full + u"/" + name);
            if (node != store.nodes.end()) {
                Fill(node->second, info);
            } else {
                info.SetIsFile();
                info.m_nSize = 0;
            }
            items.AddTail(info);
        }
        return true;
    }
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        info.Clear();
        const std::u16string full = Full(sPath);
        if (full.empty()) {
            info.SetIsFolder();
            return true;
        }
        auto& store = *ScriptedStoreRef();
        auto node = store.nodes.find(full);
        if (node == store.nodes.end())
            return NER::NerFail(eErr, sErr, 17, u"scripted: not found");
        Fill(node->second, info);
        const size_t slash = full.rfind(u'/');
        info.m_sName = CStringW(full.data() + slash + 1, static_cast<int>(full.size() - slash - 1));
        return true;
    }
    bool GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bUnresolved, DWORD& eErr,
                     CStringW& sErr) override {
        bUnresolved = false;
        auto& store = *ScriptedStoreRef();
        auto node = store.nodes.find(Full(sPath));
        if (node == store.nodes.end() || !node->second.link)
            return NER::NerFail(eErr, sErr, 17, u"scripted: no link");
        if (node->second.linkUnreadable)
            return NER::NerFail(eErr, sErr, 7, u"scripted link cannot be read");
        sTarget = CStringW(node->second.linkTarget.data(), static_cast<int>(node->second.linkTarget.size()));
        bUnresolved = node->second.linkUnresolved;
        return true;
    }
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override {
        return NER::NerFail(eErr, sErr, 7, u"scripted: read-only");
    }
    bool OpenUpload(const CStringW&, ULONGLONG, DWORD& eErr, CStringW& sErr) override {
        return NER::NerFail(eErr, sErr, 7, u"scripted: read-only");
    }
    bool UploadBuf(const void*, DWORD, DWORD& eErr, CStringW& sErr) override {
        return NER::NerFail(eErr, sErr, 7, u"scripted: read-only");
    }
    bool CloseUpload(bool, DWORD&, CStringW&) override { return true; }
    bool OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) override {
        auto& store = *ScriptedStoreRef();
        const std::u16string full = Full(sPath);
        store.downloads.push_back(full);
        auto node = store.nodes.find(full);
        if (node == store.nodes.end() || !node->second.file)
            return NER::NerFail(eErr, sErr, 17, u"scripted: no file");
        m_download = node->second.data;
        m_downloadAt = 0;
        return true;
    }
    bool DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD&, CStringW&) override {
        nGot = static_cast<DWORD>(std::min<size_t>(nSize, m_download.size() - m_downloadAt));
        std::memcpy(pBuffer, m_download.data() + m_downloadAt, nGot);
        m_downloadAt += nGot;
        return true;
    }
    bool CloseDownload(bool, DWORD&, CStringW&) override { return true; }

private:
    static void NerRemoveTrailingSlashLocal(CStringW& s) {
        if (s.GetLength() > 0 && s[s.GetLength() - 1] == u'/')
            s = s.Left(s.GetLength() - 1);
    }
    std::u16string Full(const CStringW& sPath) const {
        CStringW full = m_sRootDir + sPath;
        NerRemoveTrailingSlashLocal(full);
        return std::u16string(full.GetString(), static_cast<size_t>(full.GetLength()));
    }
    static void Fill(const ScriptedNode& n, NerFileInfo& info) {
        info.m_bFolder = n.folder;
        info.m_bFile = n.file;
        info.m_bLink = n.link;
        info.m_nSize = n.file ? static_cast<LONGLONG>(n.data.size()) : 0;
        info.m_nModTime = n.modTime;
        info.m_nNodeKind = n.nodeKind;
    }

    std::string m_download;
    size_t m_downloadAt = 0;
};

} // namespace browsertest
