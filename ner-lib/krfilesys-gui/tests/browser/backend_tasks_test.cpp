// The browse tasks and the file-operation tasks over every registered file system, one backend
// fixture each (file://, smb:// on a private smbd, the encrypting wrapper and the one-file
// container over a local folder, a home of home://, sftp:// on a private sshd, s3:// on the S3
// fake): servers listed, a location connected at its root with its relative path, folders listed
// with their links, a tree deleted deepest first; and trees copied and moved between the pairs
// file/smb, file/encr, file/onefile, file/sftp, file/s3, file/krtp (on the built kr-server) and
// inside one server, each copy equal to its source in names, bytes and times (where the
// destination keeps times).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_sink.h"
#include "krfilesys/core/KrFileSysRegistry.h"

namespace browsertest {
namespace {

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

// A tree with a nested folder, an empty folder, a file of several transfer buffers, an empty file
// and a small one, each file with a time of its own.
std::vector<TreeItem> SourceTree(bool bLink) {
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += static_cast<char>('a' + (i * 7919) % 26);
    std::vector<TreeItem> items = {
        {"/src", TreeItem::Folder},
        {"/src/docs", TreeItem::Folder},
        {"/src/docs/inner", TreeItem::Folder},
        {"/src/empty", TreeItem::Folder},
        {"/src/docs/a.txt", TreeItem::File, "first file\n", 1400000000},
        {"/src/docs/inner/big.bin", TreeItem::File, big, 1400000100},
        {"/src/top.txt", TreeItem::File, "top\n", 1400000200},
        {"/src/zero.txt", TreeItem::File, "", 1400000300},
    };
    if (bLink)
        items.push_back({"/src/docs/ln", TreeItem::Link, "a.txt"});
    return items;
}

// Asked of a connected file system: a home answers after the folder it maps onto.
bool HasLinks(const BackendSide& side) {
    NER::KrFileSysPtr fs;
    std::string why;
    return side.Connect(fs, why) && fs->GetFSpropBool(NER::kKrPropLinks);
}

class SideTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        m_side = std::make_unique<BackendSide>(GetParam());
        const std::string skip = m_side->SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        std::string why;
        ASSERT_TRUE(m_side->Prepare(why)) << why;
    }

    BrowserRegistry m_registry;
    std::unique_ptr<BackendSide> m_side;
};

TEST_P(SideTest, ListServers) {
    NER::KrFolderCoords location = m_side->Location();
    // The network shares list the share connections the program holds (where a computer
    // elsewhere has its mapped drives): one is held while the list is made.
    NER::KrFileSysPtr held;
    std::string why;
    ASSERT_TRUE(m_side->Connect(held, why)) << why;
    CListServersTask task(location, nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = task.ExecTask(eErr, sErr);
    ASSERT_TRUE(task.m_fs) << "the task keeps the file system it made";
    if (!task.m_fs->GetFSpropBool(NER::kKrPropListsServers)) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(S(sErr), "File System " + S(location.m_Eff_Conn.m_sUrl) + " cannot list servers.");
        return;
    }
    ASSERT_TRUE(ok) << S(sErr);
    EXPECT_FALSE(task.m_servers.IsEmpty());
    if (GetParam() == Backend::Smb) {
        bool share = false;
        for (POSITION pos = task.m_servers.GetHeadPosition(); pos != nullptr;) {
            const CStringW url = task.m_servers.GetNext(pos).m_sUrl;
            share = share || url.EndsWithNoCase(u"/data");
        }
        EXPECT_TRUE(share) << "the held share is among the servers";
    }
}

TEST_P(SideTest, RootConnectGivesTheRelativePath) {
    std::string why;
    ASSERT_TRUE(m_side->Arrange({{"/sub", TreeItem::Folder}, {"/sub/deeper", TreeItem::Folder}}, why)) << why;
    const std::string rel = m_side->NamesFoldersBelowBase() ? "/sub/deeper" : "";
    std::vector<NER::KrFolderCoords> locations = {m_side->Location(rel)};
    if (GetParam() == Backend::Smb) {
        // The share's name in other letters reaches the same folder.
        NER::KrFolderCoords other = m_side->Location(rel);
        other.m_Eff_Conn.m_sUrl.Replace(u"/data/", u"/DATA/");
        locations.push_back(other);
    }
    for (const NER::KrFolderCoords& location : locations) {
        SCOPED_TRACE(S(location.m_Eff_Conn.m_sUrl));
        CRootConnectTask task(location, nullptr);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
        ASSERT_TRUE(task.m_fs);
        EXPECT_TRUE(task.m_bRootValid);
        EXPECT_TRUE(task.m_folderInfo.m_bFolder);
        if (GetParam() == Backend::Encr) {
            EXPECT_EQ(S(task.m_sRelPath), "") << "an encrypted location keeps its root";
            continue;
        }
        EXPECT_TRUE(task.m_sRelPath.EndsWith(u"/sub/deeper")) << S(task.m_sRelPath);
        CStringW url = location.m_Eff_Conn.m_sUrl;
        EXPECT_EQ(task.m_fs->MakeFullUrl(task.m_sRelPath).CompareNoCase(url.GetString()), 0)
            << S(task.m_fs->MakeFullUrl(task.m_sRelPath));
        // The folder is reached below the new root.
        CNerList<NerFileInfo> items;
        EXPECT_TRUE(task.m_fs->ListDir(task.m_sRelPath, items, eErr, sErr)) << S(sErr);
    }
}

TEST_P(SideTest, ListingShowsLinkTargets) {
    if (!HasLinks(*m_side))
        GTEST_SKIP() << BackendName(GetParam()) << " keeps no links";
    std::string why;
    // The container reads a link's target as a path of its own tree.
    const std::string target = GetParam() == Backend::OneFile ? "/links/target.txt" : "target.txt";
    ASSERT_TRUE(m_side->Arrange({{"/links", TreeItem::Folder},
                                 {"/links/dir", TreeItem::Folder},
                                 {"/links/target.txt", TreeItem::File, "t"},
                                 {"/links/to-file", TreeItem::Link, target},
                                 {"/links/dangling", TreeItem::Link, "missing.txt"}},
                                why))
        << why;
    NER::KrFileSysPtr fs;
    ASSERT_TRUE(m_side->Connect(fs, why)) << why;
    CListDirTask task(fs, u"/links", 1, nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_EQ(task.m_nCallerFlag, 1);
    int links = 0;
    for (POSITION pos = task.m_listing.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = task.m_listing.GetNext(pos);
        if (!item.m_bLink)
            continue;
        ++links;
        SCOPED_TRACE(S(item.m_sName));
        EXPECT_FALSE(item.m_sComment.IsEmpty()) << "the target text is the comment";
        EXPECT_FALSE(item.m_sComment.StartsWith(u"Error: ")) << S(item.m_sComment);
        if (item.m_sName == u"to-file") {
            EXPECT_TRUE(item.m_sComment.EndsWith(u"target.txt")) << S(item.m_sComment);
            EXPECT_TRUE(item.m_bFile);
        }
    }
    EXPECT_EQ(links, 2);
}

TEST_P(SideTest, DeleteRemovesDeepestFirst) {
    std::string why;
    ASSERT_TRUE(m_side->Arrange({{"/del", TreeItem::Folder},
                                 {"/del/a", TreeItem::Folder},
                                 {"/del/a/y", TreeItem::Folder},
                                 {"/del/c", TreeItem::Folder},
                                 {"/del/a/x.txt", TreeItem::File, "x"},
                                 {"/del/a/y/z.txt", TreeItem::File, "z"},
                                 {"/del/b.txt", TreeItem::File, "b"},
                                 {"/keep.txt", TreeItem::File, "keep"}},
                                why))
        << why;
    CNerList<CStringW> items;
    for (const char16_t* item : {u"/del/a", u"/del/b.txt", u"/del/c", u"/del/a"})
        items.AddTail(item);
    CDeleteTask task(m_side->Location(), items);
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_TRUE(task.m_ItemErrors.IsEmpty())
        << (task.m_ItemErrors.IsEmpty() ? "" : S(task.m_ItemErrors.GetHead().text));
    std::vector<std::string> left;
    ASSERT_TRUE(m_side->Dump("/del", left, why)) << why;
    EXPECT_EQ(Join(left), "");
    EXPECT_TRUE(m_side->Exists("/keep.txt"));
    // Each item went before the folder that held it; an item selected twice went once.
    const std::vector<std::string> order = sink.Steps(kKrFsOpDeleting);
    EXPECT_EQ(order.size(), 6u) << Join(order);
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(order[i].rfind(order[j] + "/", 0), 0u) << order[i] << " after its folder " << order[j];
    // One folder holds the whole selection: the task connects right there, unless names are
    // encrypted (the folders below the root are stored under their encrypted names).
    const std::vector<std::string> connected = sink.Steps(kKrFsOpConnecting);
    ASSERT_EQ(connected.size(), 1u);
    const std::string base = S(m_side->Location().m_Eff_Conn.m_sUrl);
    EXPECT_EQ(connected[0], GetParam() == Backend::Encr ? base : base + "/del");
}

INSTANTIATE_TEST_SUITE_P(Sides, SideTest,
                         ::testing::Values(Backend::File, Backend::Smb, Backend::Encr, Backend::OneFile,
                                           Backend::Home, Backend::Sftp, Backend::S3),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return BackendName(info.param);
                         });

// --- copy and move between pairs -------------------------------------------------------------------

struct PairCase {
    Backend src;
    Backend dst; // the same kind: inside one server (one side)
    bool move;
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << BackendName(c.src) << "To" << BackendName(c.dst) << (c.move ? "Move" : "Copy");
}

class PairTest : public ::testing::TestWithParam<PairCase> {
protected:
    void SetUp() override {
        m_src = std::make_unique<BackendSide>(GetParam().src);
        if (GetParam().dst != GetParam().src)
            m_dstOwn = std::make_unique<BackendSide>(GetParam().dst);
        BackendSide& dst = Dst();
        for (BackendSide* side : {m_src.get(), &dst}) {
            const std::string skip = side->SkipReason();
            if (!skip.empty())
                GTEST_SKIP() << skip;
        }
        std::string why;
        ASSERT_TRUE(m_src->Prepare(why)) << why;
        if (m_dstOwn) {
            ASSERT_TRUE(m_dstOwn->Prepare(why)) << why;
        }
    }
    BackendSide& Dst() { return m_dstOwn ? *m_dstOwn : *m_src; }

    BrowserRegistry m_registry;
    std::unique_ptr<BackendSide> m_src;
    std::unique_ptr<BackendSide> m_dstOwn;
};

TEST_P(PairTest, TreeArrivesEqual) {
    const PairCase& c = GetParam();
    BackendSide& dst = Dst();
    const bool links = HasLinks(*m_src) && HasLinks(dst);
    std::string why;
    ASSERT_TRUE(m_src->Arrange(SourceTree(links), why)) << why;
    ASSERT_TRUE(dst.Arrange({{"/dst", TreeItem::Folder}}, why)) << why;
    // Times are compared where both sides keep the times they are given.
    const bool times = m_src->KeepsTimes() && dst.KeepsTimes();
    std::vector<std::string> before;
    ASSERT_TRUE(m_src->Dump("/src", before, why, times)) << why;

    CCopyMoveTask task(c.move,
                       m_src->Collection("", {"/src/docs", "/src/empty", "/src/top.txt", "/src/zero.txt"}),
                       dst.Location(), u"/dst");
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr) << "\n" << Join(sink.Events());
    EXPECT_TRUE(task.m_ItemErrors.IsEmpty())
        << (task.m_ItemErrors.IsEmpty() ? "" : S(task.m_ItemErrors.GetHead().text)) << "\n"
        << Join(sink.Events());

    std::vector<std::string> arrived;
    ASSERT_TRUE(dst.Dump("/dst", arrived, why, times)) << why;
    EXPECT_EQ(Join(arrived), Join(before));
    std::vector<std::string> left;
    ASSERT_TRUE(m_src->Dump("/src", left, why, times)) << why;
    EXPECT_EQ(Join(left), c.move ? "" : Join(before));

    // Where both sides are plain folders, the system's own tools agree.
    const std::string a = m_src->PlainFolder();
    const std::string b = dst.PlainFolder();
    if (!c.move && !a.empty() && !b.empty()) {
        EXPECT_EQ(localtest::Tool({"diff", "-r", a + "/src", b + "/dst"}).exitCode, 0);
        EXPECT_EQ(
            localtest::Tool({"cmp", a + "/src/docs/inner/big.bin", b + "/dst/docs/inner/big.bin"}).exitCode,
            0);
        struct stat sa {};
        struct stat sb {};
        ASSERT_EQ(::stat((a + "/src/docs/a.txt").c_str(), &sa), 0);
        ASSERT_EQ(::stat((b + "/dst/docs/a.txt").c_str(), &sb), 0);
        EXPECT_EQ(sa.st_mtime, sb.st_mtime);
    }
}

const PairCase kPairs[] = {
    {Backend::File, Backend::Smb, false},        {Backend::File, Backend::Smb, true},
    {Backend::Smb, Backend::File, false},        {Backend::Smb, Backend::File, true},
    {Backend::File, Backend::Encr, false},       {Backend::File, Backend::Encr, true},
    {Backend::Encr, Backend::File, false},       {Backend::Encr, Backend::File, true},
    {Backend::File, Backend::OneFile, false},    {Backend::File, Backend::OneFile, true},
    {Backend::OneFile, Backend::File, false},    {Backend::OneFile, Backend::File, true},
    {Backend::File, Backend::File, false},       {Backend::File, Backend::File, true},
    {Backend::Smb, Backend::Smb, false},         {Backend::Smb, Backend::Smb, true},
    {Backend::Encr, Backend::Encr, false},       {Backend::Encr, Backend::Encr, true},
    {Backend::OneFile, Backend::OneFile, false}, {Backend::OneFile, Backend::OneFile, true},
    {Backend::Home, Backend::Home, false},       {Backend::Home, Backend::Home, true},
    {Backend::File, Backend::Sftp, false},       {Backend::File, Backend::Sftp, true},
    {Backend::Sftp, Backend::File, false},       {Backend::Sftp, Backend::File, true},
    {Backend::Sftp, Backend::Sftp, false},       {Backend::Sftp, Backend::Sftp, true},
    {Backend::File, Backend::S3, false},         {Backend::File, Backend::S3, true},
    {Backend::S3, Backend::File, false},         {Backend::S3, Backend::File, true},
    {Backend::S3, Backend::S3, false},           {Backend::S3, Backend::S3, true},
    {Backend::File, Backend::Krtp, false},       {Backend::File, Backend::Krtp, true},
    {Backend::Krtp, Backend::File, false},       {Backend::Krtp, Backend::File, true},
    {Backend::Krtp, Backend::Krtp, false},       {Backend::Krtp, Backend::Krtp, true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, PairTest, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                             return std::string(BackendName(info.param.src)) + "To" +
                                    BackendName(info.param.dst) + (info.param.move ? "Move" : "Copy");
                         });

} // namespace
} // namespace browsertest
