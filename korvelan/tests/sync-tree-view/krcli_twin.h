// The console program as the second opinion on a view's runs: the same two folders made twice
// (names, contents and times alike), one pair run through the view, the other through krcli in a
// profile of its own; then the planned actions and the synced folders of both are compared.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/layers_test_util.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/engine/tree-insert.h"

namespace korvelantest {

// One item of a fixture: a path below the side's folder ("a/b.txt"; a trailing "/" makes a
// folder), its contents and its modification time in seconds since 1970.
struct TwinItem {
    int side; // 0 left, 1 right
    std::string path;
    std::string contents;
    int64_t mtime;
};

inline void MakeTwinItems(const std::string& left, const std::string& right,
                          const std::vector<TwinItem>& items) {
    std::filesystem::create_directories(left);
    std::filesystem::create_directories(right);
    for (const TwinItem& it : items) {
        const std::string full = (it.side == 0 ? left : right) + "/" + it.path;
        if (!it.path.empty() && it.path.back() == '/') {
            std::filesystem::create_directories(full);
            continue;
        }
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << it.contents;
        struct timespec times[2] = {{it.mtime, 0}, {it.mtime, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, full.c_str(), times, 0)) << full;
    }
}

// A planned action as both programs can tell it: the item's path from the job's root and its
// direction: "->" left to right, "<-" right to left, "??" a conflict, "!!" an error, "<>" only
// the sync state changes.
using KrPlannedActions = std::set<std::pair<std::string, std::string>>;

inline const char* DirectionOfAction(BYTE action) {
    switch (action & 0xF0) {
    case 64:
        return "->";
    case 32:
        return "<-";
    default:
        break;
    }
    switch (action) {
    case CONFLICT:
        return "??";
    case ERROR:
        return "!!";
    case UPD_STATE_MERGE_GENS:
        return "<>";
    default:
        return nullptr;
    }
}

// The actions the job's tree holds (what the view shows): every item that is not excluded and
// that something is planned for.
inline void CollectPlannedActions(const KrSyncTreeNode* node, KrPlannedActions& out) {
    if ((node->m_data.m_marks & KR_MARK_EXCLUDED) != 0)
        return;
    if (node->m_pParent != nullptr) {
        if (const char* dir = DirectionOfAction(node->GetEffectiveAction()))
            out.insert({std::string(NER::NerWideToUtf8(NER::KrItemSidePath(node, 0)).GetString()),
                        std::string(dir)});
    }
    for (const KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
        CollectPlannedActions(c, out);
}

// The change list krcli printed between its two markers, as planned actions.
inline KrPlannedActions ParseChangeList(const std::string& out) {
    KrPlannedActions actions;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("=== Change List Start ===") != std::string::npos) {
            inside = true;
            continue;
        }
        if (line.find("=== Change List End ===") != std::string::npos)
            break;
        if (!inside)
            continue;
        // A saved job's lines begin with the run's number; a temporary job's do not.
        const size_t digits = line.find_first_not_of("0123456789");
        if (digits != std::string::npos && digits > 0 && line[digits] == ' ')
            line.erase(0, digits + 1);
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || line.size() < 2)
            continue;
        const std::string head = line.substr(0, 2);
        const std::string path = line.substr(colon + 2);
        std::string dir;
        if (head == "->" || head == "x>")
            dir = "->";
        else if (head == "<-" || head == "<x")
            dir = "<-";
        else if (line.compare(0, 11, "?? CONFLICT") == 0)
            dir = "??";
        else if (line.compare(0, 8, "?? ERROR") == 0)
            dir = "!!";
        else if (head == "<>")
            dir = "<>";
        else
            dir = "unknown: " + line;
        actions.insert({path, dir});
    }
    return actions;
}

// krcli in a profile of its own below root (its platform root, home and configuration there too).
class KrcliTwin {
public:
    KrcliTwin(const std::string& krcli, const std::string& root) : m_krcli(krcli), m_root(root) {
        for (const char* d : {"platform", "profile", "home", "config", "server"})
            std::filesystem::create_directories(m_root + "/" + d);
    }
    std::string Left() const { return m_root + "/left"; }
    std::string Right() const { return m_root + "/right"; }

    // krcli's words after the profile switch; its output, its exit code in status.
    layertest::RunResult Run(const std::string& words) const {
        using layertest::Quote;
        return layertest::RunTool("env KR_PLATFORM_ROOT=" + Quote(m_root + "/platform") + " HOME=" +
                                  Quote(m_root + "/home") + " XDG_CONFIG_HOME=" + Quote(m_root + "/config") +
                                  " KR_SERVER_PROFILE=" + Quote(m_root + "/server") + " " + Quote(m_krcli) +
                                  " " + Quote("/profile=" + m_root + "/profile") + " /no-log-stamp " + words);
    }
    // A one-time job over the two folders with the run switch ("/analyze" or "/sync").
    layertest::RunResult RunJob(const std::string& runSwitch, bool bListChanges) const {
        using layertest::Quote;
        return Run(std::string(bListChanges ? "/list-changes " : "") + "/group-log-lines=no job-tmp Twin " +
                   Quote("/f1=" + Left()) + " " + Quote("/f2=" + Right()) + " " + runSwitch);
    }

private:
    std::string m_krcli;
    std::string m_root;
};

// Every item below the folder, the state folder left out: relative path to its contents
// ("<dir>" for a folder).
inline std::map<std::string, std::string> FolderItems(const std::string& folder) {
    std::map<std::string, std::string> items;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string rel = std::filesystem::relative(it->path(), folder).string();
        if (rel.rfind("_krdata_", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory()) {
            items[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            items[rel] = s.str();
        }
    }
    return items;
}

} // namespace korvelantest
