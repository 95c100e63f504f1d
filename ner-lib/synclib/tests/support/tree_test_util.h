// Small sync trees built directly for the tests of the comparison, the decision and the rules
// that follow it: a job with a recording sink, nodes linked in the order given, and records set
// as a scan or the state file would set them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace synctest {

// Collects assertion reports while it lives.
class AssertCatcher {
public:
    AssertCatcher() {
        Reports().clear();
        NER::NerSetAssertHook(Record);
    }
    ~AssertCatcher() { NER::NerSetAssertHook(nullptr); }
    AssertCatcher(const AssertCatcher&) = delete;
    AssertCatcher& operator=(const AssertCatcher&) = delete;

    static std::vector<std::u16string>& Reports() {
        static std::vector<std::u16string> s_reports;
        return s_reports;
    }

private:
    static int Record(const char*, int, int, const char16_t* expr, int) {
        Reports().push_back(expr != nullptr ? expr : u"");
        return 1;
    }
};

// Records as the scan and the state file set them.
inline void SetFile(KrSyncSideItem& r, uint32_t t, uint64_t size) {
    r.Clear();
    r.m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
    r.SetSize(size);
    r.m_modTime = t;
    r.m_cmpTime = t;
}
inline void SetFolder(KrSyncSideItem& r, uint32_t t = 1000) {
    r.Clear();
    r.MakePresentFolder(t, 0, false);
}
inline void SetLink(KrSyncSideItem& r, uint32_t t) {
    r.Clear();
    r.m_kind = KR_SIDE_PRESENT | KR_SIDE_LINK;
    r.m_modTime = t;
    r.m_cmpTime = t;
}
inline void SetDeleted(KrSyncSideItem& r) {
    r.Clear();
    r.m_kind = KR_SIDE_PRESENT;
}

// A job with a recording sink and a tree of its own; the tree is freed with the job.
struct TreeJob {
    CSyncJob job;
    RecordingSink sink;
    TreeJob() {
        job.SetProgress(&sink);
        job.ResetSyncTree();
        job.m_sides[0].m_tScanStart = 5000;
        job.m_sides[1].m_tScanStart = 5003;
    }
    ~TreeJob() { job.SetProgress(nullptr); }
    TreeJob(const TreeJob&) = delete;
    TreeJob& operator=(const TreeJob&) = delete;

    KrSyncTreeNode* Root() const { return job.GetTree(); }
    // A child linked last under the parent (the root when null).
    KrSyncTreeNode* Add(const char16_t* name, KrSyncTreeNode* parent = nullptr) {
        if (parent == nullptr)
            parent = Root();
        auto* n = new KrSyncTreeNode();
        n->SetName(name);
        n->m_pParent = parent;
        if (parent->m_pFirstChild == nullptr) {
            parent->m_pFirstChild = n;
            return n;
        }
        KrSyncTreeNode* last = parent->m_pFirstChild;
        while (last->m_pNext != nullptr)
            last = last->m_pNext;
        last->m_pNext = n;
        return n;
    }
    std::string Log() { return sink.LogText(); }
    bool Logged(const std::string& part) { return sink.Logged(part); }
};

inline std::string Reason(const KrSyncTreeNode* n) {
    return Utf8(n->GetReason());
}

inline void SetGens(KrSyncTreeNode* n, int side, std::initializer_list<uint32_t> gens) {
    n->m_data.m_gens[side].Free();
    for (uint32_t g : gens)
        n->m_data.m_gens[side].Add(g);
}

inline std::vector<uint32_t> Gens(const KrSyncTreeNode* n, int side) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n->m_data.m_gens[side].GetCount(); ++i)
        v.push_back(n->m_data.m_gens[side].GetAt(i));
    return v;
}

inline bool Requested(const KrSyncTreeNode* n, int side) {
    return n->m_data.m_SideData[side].RequestsNewGen();
}
inline void SetRequest(KrSyncTreeNode* n, int side, bool on = true) {
    n->m_data.m_SideData[side].SetBit(NER::KrSideMarks::REQUEST_NEW_GEN, on);
}
inline bool StateUpdate(const KrSyncTreeNode* n, int side) {
    return (n->m_data.m_SideData[side].m_bits & NER::KrSideMarks::STATE_UPDATE) != 0;
}

} // namespace synctest
