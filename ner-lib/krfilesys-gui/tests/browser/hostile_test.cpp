// Hostile input to the file-operation tasks, as a table: a store that lists "..", "a/b", "" and
// a name with a zero character, collection items that leave their location ("/../x"), a
// destination inside the source, a link the copy made that a later item would be written
// through, and two sides of one server with other encryption. Nothing may be written outside
// the destination (or removed outside the location), and an encrypted destination holds only
// encrypted names and bodies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys-gui/tests/browser/scripted_sink.h"
#include "krfilesys/local/WinFileSys.h"

namespace browsertest {
namespace {

// Every path below the folder, relative, sorted ("dst/sel/ok.txt"); links not followed.
std::set<std::string> Everything(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.insert(std::filesystem::relative(it->path(), root, ec).string());
    return out;
}

std::vector<std::string> ErrorsOf(const CAsyncTask& task) {
    std::vector<std::string> out;
    for (POSITION pos = task.m_ItemErrors.GetHeadPosition(); pos != nullptr;) {
        const CTaskItemError& e = task.m_ItemErrors.GetNext(pos);
        out.push_back(S(e.path) + ": " + S(e.text));
    }
    return out;
}

std::string Join(const std::set<std::string>& items) {
    std::string s;
    for (auto& i : items)
        s += i + "\n";
    return s;
}
std::string Join(const std::vector<std::string>& items) {
    std::string s;
    for (auto& i : items)
        s += i + "\n";
    return s;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedStoreRef() = std::make_shared<ScriptedStore>();
        m_tree.Folder("dst");
        m_tree.Folder("outside");
        m_tree.File("outside/keep.txt", "keep");
    }
    NER::KrFolderCoords Local(const std::string& rel) {
        NER::KrFolderCoords fc;
        fc.m_Eff_Conn.m_sUrl = localtest::W("file://" + m_tree.Path(rel));
        return fc;
    }
    NER::KrConnOptsList Collection(const CStringW& url, const std::vector<std::u16string>& items) {
        NER::KrConnOptsList list;
        list.m_Conn.m_sUrl = url;
        for (const auto& i : items)
            list.m_lstItems.AddTail(CStringW(i.data(), static_cast<int>(i.size())));
        return list;
    }

    secretstest::TestInstallation m_install;
    BrowserRegistry m_registry;
    localtest::Tree m_tree{"kr-browser-hostile"};
};

// --- names a store lists, items another program hands over -------------------------------------

struct NameCase {
    const char* name;
    std::function<void(ScriptedStore&)> arrange; // the store's "/sel" and what it lists
    std::vector<std::u16string> items;           // the collection's items
    std::set<std::string> arrived;               // what the destination holds afterwards
    std::string error;                           // the start of the one item error's text
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

void ListsUnder(ScriptedStore& s, const std::u16string& name) {
    s.Folder(u"/sel", {name, u"ok.txt"});
    s.File(u"/sel/ok.txt", "ok");
    s.File(u"/sel/" + name, "hostile bytes");
}

const NameCase kNameCases[] = {
    {"DotDot",
     [](ScriptedStore& s) { ListsUnder(s, u".."); },
     {u"/sel"},
     {"sel", "sel/ok.txt"},
     "scripted://store/sel: bad name: Refused item name \"..\""},
    {"Slash",
     [](ScriptedStore& s) { ListsUnder(s, u"a/b"); },
     {u"/sel"},
     {"sel", "sel/ok.txt"},
     "scripted://store/sel: bad name: Refused item name \"a/b\""},
    {"Empty",
     [](ScriptedStore& s) { ListsUnder(s, u""); },
     {u"/sel"},
     {"sel", "sel/ok.txt"},
     "scripted://store/sel: bad name: Refused item name \"\""},
    {"ZeroCharacter",
     [](ScriptedStore& s) { ListsUnder(s, std::u16string(u"x\0y", 3)); },
     {u"/sel"},
     {"sel", "sel/ok.txt"},
     "scripted://store/sel: bad name: Refused item name \"x\\0y\""},
    {"ItemLeavesTheLocation",
     [](ScriptedStore& s) {
         s.Folder(u"", {u"sel"});
         s.Folder(u"/sel", {});
         s.File(u"/../x", "outside the location");
     },
     {u"/../x", u"/sel"},
     {"sel"},
     "/../x: bad name: Refused item name \"..\""},
    {"ItemWithoutLeadingSlash",
     [](ScriptedStore& s) {
         s.Folder(u"", {u"sel"});
         s.Folder(u"/sel", {});
     },
     {u"sel/../..", u"/sel"},
     {"sel"},
     "sel/../..: bad name: Refused item path \"sel/../..\""},
};

class HostileNames : public Hostile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileNames, NothingLeavesTheDestination) {
    const NameCase& c = GetParam();
    c.arrange(*ScriptedStoreRef());
    const auto before = Everything(m_tree.Path());
    CCopyMoveTask task(false, Collection(u"scripted://store", c.items), Local("dst"), CStringW());
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr) << "\n" << Join(sink.Events());
    EXPECT_EQ(Join(Everything(m_tree.Path("dst"))), Join(c.arrived));
    // Outside the destination nothing changed.
    std::set<std::string> now = Everything(m_tree.Path());
    std::set<std::string> others;
    for (const auto& p : now)
        if (p.rfind("dst", 0) != 0)
            others.insert(p);
    std::set<std::string> othersBefore;
    for (const auto& p : before)
        if (p.rfind("dst", 0) != 0)
            othersBefore.insert(p);
    EXPECT_EQ(Join(others), Join(othersBefore));
    const auto errors = ErrorsOf(task);
    ASSERT_EQ(errors.size(), 1u) << Join(errors);
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    // The refused name's bytes were never read.
    for (const auto& path : ScriptedStoreRef()->downloads)
        EXPECT_EQ(path, u"/sel/ok.txt");
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A delete handed an item that climbs out of its location removes nothing out there.
TEST_F(Hostile, DeleteOfAnItemOutsideTheLocation) {
    m_tree.Folder("loc");
    m_tree.File("loc/mine.txt", "mine");
    m_tree.File("victim.txt", "not the location's");
    CNerList<CStringW> items;
    items.AddTail(u"/../victim.txt");
    items.AddTail(u"/mine.txt");
    CDeleteTask task(Local("loc"), items);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_TRUE(m_tree.Exists("victim.txt"));
    EXPECT_FALSE(m_tree.Exists("loc/mine.txt"));
    const auto errors = ErrorsOf(task);
    ASSERT_EQ(errors.size(), 1u) << Join(errors);
    EXPECT_EQ(errors[0].rfind("/../victim.txt: bad name: ", 0), 0u) << errors[0];
}

// Two items of different folders whose names share their last component: one part of the
// common folder each. The selection is connected at their deepest common folder, whole names
// only: "/ab/x" and "/ac/y" share "/", not "/a".
TEST_F(Hostile, CommonFolderOfNamesSharingLetters) {
    m_tree.Folder("loc");
    m_tree.Folder("loc/ab");
    m_tree.Folder("loc/ac");
    m_tree.Folder("loc/a");
    m_tree.Folder("loc/a/b");
    m_tree.File("loc/ab/x", "selected");
    m_tree.File("loc/ac/y", "selected");
    m_tree.File("loc/a/b/x", "not selected");
    CNerList<CStringW> items;
    items.AddTail(u"/ab/x");
    items.AddTail(u"/ac/y");
    CDeleteTask task(Local("loc"), items);
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_FALSE(m_tree.Exists("loc/ab/x"));
    EXPECT_FALSE(m_tree.Exists("loc/ac/y"));
    EXPECT_TRUE(m_tree.Exists("loc/a/b/x")) << "an item that was not selected is deleted";
    EXPECT_EQ(sink.Steps(kKrFsOpConnecting), std::vector<std::string>{"file://" + m_tree.Path("loc")});
}

// --- destinations ------------------------------------------------------------------------------------

struct DestinationCase {
    const char* name;
    bool move;
    const char* items;  // one item
    const char* dstDir; // below the same location
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
    *os << c.name;
}

const DestinationCase kIntoItself[] = {
    {"CopyIntoItself", false, "/dir", "/dir"},
    {"CopyBelowItself", false, "/dir", "/dir/sub"},
    {"MoveBelowItself", true, "/dir", "/dir/sub/deeper"},
    {"MoveOntoItsOwnFolder", true, "/dir/sub/file.txt", "/dir/sub"},
    {"CopyOntoItsOwnFolder", false, "/dir/sub/file.txt", "/dir/sub"},
};

class IntoItself : public Hostile, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(IntoItself, RefusedBeforeAnythingIsWritten) {
    const DestinationCase& c = GetParam();
    m_tree.Folder("src");
    m_tree.Folder("src/dir");
    m_tree.Folder("src/dir/sub");
    m_tree.Folder("src/dir/sub/deeper");
    m_tree.File("src/dir/sub/file.txt", "content");
    const auto before = Everything(m_tree.Path());
    CCopyMoveTask task(c.move,
                       Collection(localtest::W("file://" + m_tree.Path("src")),
                                  {std::u16string(c.items, c.items + std::strlen(c.items))}),
                       Local("src"), localtest::W(c.dstDir));
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "Cannot copy or move 'file://" + m_tree.Path("src") + c.items + "' into itself");
    EXPECT_EQ(Join(Everything(m_tree.Path())), Join(before));
    EXPECT_TRUE(sink.Steps(kKrFsOpConnecting).empty()) << "refused before connecting";
}

INSTANTIATE_TEST_SUITE_P(Destinations, IntoItself, ::testing::ValuesIn(kIntoItself),
                         [](const ::testing::TestParamInfo<DestinationCase>& info) {
                             return info.param.name;
                         });

// A destination whose information calls follow links (as some servers' do): a link there looks
// like the folder it points to. Local folders under "linkview://" URLs.
class LinkFollowingLocal : public NER::WinFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new LinkFollowingLocal(); }
    bool MatchesUrl(const CStringW& sUrl) override { return sUrl.StartsWith(u"linkview://"); }
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                 CStringW& sErr) override {
        NER::KrConnectInfo local = conn;
        local.m_sUrl = u"file://" + conn.m_sUrl.Mid(11);
        return WinFileSys::Connect(local, pProgress, eErr, sErr);
    }
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        if (!WinFileSys::GetInfo(sPath, info, eErr, sErr))
            return false;
        if (info.m_bLink && info.m_bFolder)
            info.SetIsFolder();
        return true;
    }
};

// The copy makes a link at the destination; a later selected folder of the same name takes it for
// a folder of its own, and its content would go through the link into another folder. It does not.
TEST_F(Hostile, NothingIsWrittenThroughALinkTheCopyMade) {
    NER::KrFileSysDone();
    BrowserRegistry registry([](NER::KrFsPrototypeMakers& makers) {
        makers.make[static_cast<int>(NER::KrFsKind::Sftp)] = [] { return new LinkFollowingLocal(); };
    });
    m_tree.Folder("src");
    m_tree.Folder("src/a");
    m_tree.Folder("src/b");
    m_tree.Folder("src/b/same");
    m_tree.Link("src/a/same", m_tree.Path("outside"));
    m_tree.File("src/b/same/x.txt", "would land outside");
    NER::KrFolderCoords dst;
    dst.m_Eff_Conn.m_sUrl = localtest::W("linkview://" + m_tree.Path("dst"));
    CCopyMoveTask task(false,
                       Collection(localtest::W("file://" + m_tree.Path("src")), {u"/a/same", u"/b/same"}),
                       dst, CStringW());
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr) << "\n" << Join(sink.Events());
    EXPECT_FALSE(m_tree.Exists("outside/x.txt")) << "written through the link";
    EXPECT_EQ(Join(Everything(m_tree.Path("outside"))), "keep.txt\n");
    struct stat st {};
    ASSERT_EQ(::lstat(m_tree.Path("dst/same").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link arrived as a link";
    const auto errors = ErrorsOf(task);
    ASSERT_EQ(errors.size(), 1u) << Join(errors);
    EXPECT_NE(errors[0].find("src/b/same/x.txt: not written through the link 'file://" + m_tree.Path("dst") +
                             "/same'"),
              std::string::npos)
        << errors[0];
}

// --- encryption ---------------------------------------------------------------------------------------

// Plain and encrypted sides on one server (both local): the files go through two connections,
// so the encrypted side holds only encrypted names and bodies, and the plain side plain ones.
TEST_F(Hostile, OtherEncryptionOnTheSameServer) {
    m_tree.Folder("plain");
    m_tree.Folder("plain/folder");
    m_tree.File("plain/secret.txt", "TOP SECRET BODY");
    m_tree.File("plain/folder/inner-secret.txt", "TOP SECRET INNER");
    m_tree.Folder("enc");
    NER::KrFolderCoords enc = Local("enc");
    enc.m_Eff_Opts.bEncryptFiles = true;
    enc.m_Eff_Opts.bEncryptPaths = true;
    enc.m_Eff_Opts.sPasswdPlain = "hostile test password";
    CCopyMoveTask task(
        false, Collection(localtest::W("file://" + m_tree.Path("plain")), {u"/secret.txt", u"/folder"}), enc,
        CStringW());
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_TRUE(task.m_ItemErrors.IsEmpty()) << Join(ErrorsOf(task));
    const auto stored = Everything(m_tree.Path("enc"));
    EXPECT_EQ(stored.size(), 3u) << Join(stored);
    for (const auto& p : stored) {
        EXPECT_EQ(p.find("secret"), std::string::npos) << "a clear name is stored: " << p;
        EXPECT_EQ(p.find("folder"), std::string::npos) << "a clear name is stored: " << p;
        if (std::filesystem::is_regular_file(m_tree.Path("enc/" + p))) {
            EXPECT_EQ(m_tree.Read("enc/" + p).find("TOP SECRET"), std::string::npos) << "a clear body: " << p;
        }
    }

    // And back: the plain side receives plain names and bodies.
    m_tree.Folder("back");
    NER::KrConnOptsList source;
    source.m_Conn = enc.m_Eff_Conn;
    source.m_Opts = enc.m_Eff_Opts;
    source.m_lstItems.AddTail(u"/secret.txt");
    source.m_lstItems.AddTail(u"/folder");
    CCopyMoveTask back(false, source, Local("back"), CStringW());
    ASSERT_TRUE(back.ExecTask(eErr, sErr)) << S(sErr);
    EXPECT_EQ(m_tree.Read("back/secret.txt"), "TOP SECRET BODY");
    EXPECT_EQ(m_tree.Read("back/folder/inner-secret.txt"), "TOP SECRET INNER");
}

// Sides that encrypt alike, in one folder, share one connection: the server moves the files.
TEST_F(Hostile, SameEncryptionInOneFolderSharesOneConnection) {
    m_tree.Folder("enc");
    NER::KrFolderCoords enc = Local("enc");
    enc.m_Eff_Opts.bEncryptFiles = true;
    enc.m_Eff_Opts.bEncryptPaths = true;
    enc.m_Eff_Opts.sPasswdPlain = "hostile test password";
    {
        NER::KrFileSys* made = nullptr;
        DWORD eErr = 0;
        CStringW sErr;
        NER::KrFolderCoords fc = enc;
        ASSERT_TRUE(NER::KrResolveConnectFS(made, fc, nullptr, eErr, sErr)) << S(sErr);
        NER::KrFileSysPtr fs(made);
        ASSERT_TRUE(fs->MakeFolder(u"/a", eErr, sErr));
        ASSERT_TRUE(fs->MakeFolder(u"/b", eErr, sErr));
        ASSERT_TRUE(fs->OpenUpload(u"/a/f.txt", 5, eErr, sErr) && fs->UploadBuf("hello", 5, eErr, sErr) &&
                    fs->CloseUpload(true, eErr, sErr));
        fs->Close();
    }
    NER::KrConnOptsList source;
    source.m_Conn = enc.m_Eff_Conn;
    source.m_Opts = enc.m_Eff_Opts;
    source.m_lstItems.AddTail(u"/a/f.txt");
    CCopyMoveTask task(true, source, enc, u"/b");
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr) << "\n" << Join(sink.Events());
    const std::string url = "file://" + m_tree.Path("enc");
    // The first connect learns the destination's properties, the second is the shared one.
    EXPECT_EQ(sink.Steps(kKrFsOpConnecting), (std::vector<std::string>{url, url}));
    EXPECT_TRUE(task.m_ItemErrors.IsEmpty()) << Join(ErrorsOf(task));
}

// Two folders encrypted alike: the names below each are encrypted from its own folder, so the
// files still go through two connections and arrive readable in the other folder.
TEST_F(Hostile, SameEncryptionInTwoFoldersGoesThroughTwoConnections) {
    auto encrypted = [this](const char* rel) {
        NER::KrFolderCoords fc = Local(rel);
        fc.m_Eff_Opts.bEncryptFiles = true;
        fc.m_Eff_Opts.bEncryptPaths = true;
        fc.m_Eff_Opts.sPasswdPlain = "hostile test password";
        return fc;
    };
    m_tree.Folder("encA");
    m_tree.Folder("encB");
    DWORD eErr = 0;
    CStringW sErr;
    {
        NER::KrFileSys* made = nullptr;
        NER::KrFolderCoords fc = encrypted("encA");
        ASSERT_TRUE(NER::KrResolveConnectFS(made, fc, nullptr, eErr, sErr)) << S(sErr);
        NER::KrFileSysPtr fs(made);
        ASSERT_TRUE(fs->OpenUpload(u"/f.txt", 5, eErr, sErr) && fs->UploadBuf("hello", 5, eErr, sErr) &&
                    fs->CloseUpload(true, eErr, sErr));
        fs->Close();
    }
    const NER::KrFolderCoords a = encrypted("encA");
    NER::KrConnOptsList source;
    source.m_Conn = a.m_Eff_Conn;
    source.m_Opts = a.m_Eff_Opts;
    source.m_lstItems.AddTail(u"/f.txt");
    CCopyMoveTask task(false, source, encrypted("encB"), CStringW());
    ScriptedSink sink;
    task.SetProgress(&sink);
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr) << "\n" << Join(sink.Events());
    EXPECT_EQ(sink.Steps(kKrFsOpConnecting),
              (std::vector<std::string>{"file://" + m_tree.Path("encA"), "file://" + m_tree.Path("encB")}));
    NER::KrFileSys* made = nullptr;
    NER::KrFolderCoords b = encrypted("encB");
    ASSERT_TRUE(NER::KrResolveConnectFS(made, b, nullptr, eErr, sErr)) << S(sErr);
    NER::KrFileSysPtr fs(made);
    NerFileInfo info;
    ASSERT_TRUE(fs->GetInfo(u"/f.txt", info, eErr, sErr)) << S(sErr);
    EXPECT_EQ(info.m_nSize, 5);
}

} // namespace
} // namespace browsertest
