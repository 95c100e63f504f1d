// The local file system over folders another user controls: the state folder "_krdata_" is
// reached with no link followed and only when it is the job's own, and the root is the folder the
// connection opened, not whatever its path names later. The attacks are set up by a forked child
// running as nobody; the victim is the test, as root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/tests/support/winfs_test_util.h"

using localtest::AsNobody;
using localtest::kNobody;
using localtest::kNogroup;
using localtest::S;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

std::string ModeText(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    char text[16];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

bool Put(KrFileSys& fs, const char16_t* path, const char* bytes, Err& e) {
    return KrUploadFileFromString(&fs, path, CStringA(bytes), e.code, e.text);
}

bool Get(KrFileSys& fs, const char16_t* path, std::string& bytes, Err& e) {
    CStringA data;
    const bool ok = KrDownloadFileToString(&fs, path, data, -1, e.code, e.text);
    bytes.assign(data.GetString(), static_cast<size_t>(data.GetLength()));
    return ok;
}

// What the victim's file system tries, each call expected to be refused; the texts of the
// refusals are gathered.
struct Tries {
    std::vector<std::string> texts;
    void Refused(bool ok, const Err& e, const char* what) {
        EXPECT_FALSE(ok) << what << " went through";
        texts.push_back(e.Text());
    }
    bool Said(const std::string& part) const {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

struct Attack {
    const char* id;
    const char* name;
    std::function<void(Tree&)> prepare; // as root
    std::function<int(Tree&)> plant;    // as nobody: 0 when done
    std::function<void(Tree&)> act;     // the victim's file system at work, before and after the plant
    bool plantAfterConnect;
};

// The victim's file system over the share, connected before or after the other user acts.
void AttackStateFolder(Tree& t, const std::vector<std::string>& said) {
    Connected c(t, "share");
    Tries tries;
    Err e;
    tries.Refused(c.fs.DeleteFile(u"/_krdata_/_saved_/victim.txt", e.code, e.text), e,
                  "delete through _saved_");
    e = Err();
    NerFileInfo info;
    tries.Refused(c.fs.GetInfo(u"/_krdata_", info, e.code, e.text), e, "information of the state folder");
    e = Err();
    CNerList<NerFileInfo> items;
    tries.Refused(c.fs.ListDir(u"/_krdata_/_saved_", items, e.code, e.text), e, "listing through _saved_");
    e = Err();
    tries.Refused(Put(c.fs, u"/_krdata_/lock.krl", "lock", e), e, "a lock in the state folder");
    for (const std::string& part : said)
        EXPECT_TRUE(tries.Said(part)) << part << " is not said";
    EXPECT_EQ(t.Read("share/victim.txt"), "the victim's");
    EXPECT_FALSE(t.Exists("share/_krdata_/lock.krl"));
}

const std::vector<Attack>& Attacks() {
    static const std::vector<Attack> attacks = {
        {"ForeignStateFolder", "a state folder of the other user's with _saved_ leading back into the share",
         [](Tree& t) {
             t.Folder("share", 01777);
             t.File("share/victim.txt", "the victim's");
         },
         [](Tree& t) {
             const std::string krdata = t.Path("share/_krdata_");
             return ::mkdir(krdata.c_str(), 0755) == 0 && ::symlink("..", (krdata + "/_saved_").c_str()) == 0
                        ? 0
                        : 1;
         },
         [](Tree& t) {
             AttackStateFolder(t, {t.Path("share/_krdata_"), "65534", "0755"});
         },
         false},
        {"StateFolderOthersMayWrite", "the victim's state folder, open to all, with a link planted in it",
         [](Tree& t) {
             t.Folder("share", 01777);
             t.File("share/victim.txt", "the victim's");
             t.Folder("share/_krdata_", 0777);
         },
         [](Tree& t) { return ::symlink("..", t.Path("share/_krdata_/_saved_").c_str()) == 0 ? 0 : 1; },
         [](Tree& t) {
             AttackStateFolder(t, {t.Path("share/_krdata_"), "uid 0", "0777"});
         },
         false},
        {"RootSwapped", "the folder the connection opened swapped for a link to the victim's folder",
         [](Tree& t) {
             t.Folder("shared");
             t.Folder("shared/drop", 0777);
             ASSERT_EQ(::chown(t.Path("shared").c_str(), kNobody, kNogroup), 0);
             t.File("shared/drop/theirs.txt", "dropped");
             t.Folder("victim", 0700);
             t.File("victim/secret.txt", "the victim's");
         },
         [](Tree& t) {
             if (::rename(t.Path("shared/drop").c_str(), t.Path("shared/old").c_str()) != 0)
                 return 1;
             return ::symlink(t.Path("victim").c_str(), t.Path("shared/drop").c_str()) == 0 ? 0 : 2;
         },
         nullptr, true},
    };
    return attacks;
}

class WinFileSysShared : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { KrSetLocalRootCheckInterval(0); }
    void TearDown() override { KrSetLocalRootCheckInterval(-1); }
};

} // namespace

TEST_P(WinFileSysShared, AttackIsRefused) {
    LOCALTEST_REQUIRE_ROOT("the other user is a child that drops to nobody");
    const Attack& attack = Attacks()[GetParam()];
    SCOPED_TRACE(attack.name);
    Tree t("kr-shared");
    attack.prepare(t);
    if (!attack.plantAfterConnect) {
        ASSERT_EQ(AsNobody([&] { return attack.plant(t); }), 0);
        attack.act(t);
        return;
    }
    // The victim's connection is made, then the other user swaps the folder under it.
    Connected c(t, "shared/drop");
    std::string bytes;
    Err e;
    ASSERT_TRUE(Ok(Get(c.fs, u"/theirs.txt", bytes, e), e));
    ASSERT_EQ(AsNobody([&] { return attack.plant(t); }), 0);
    Tries tries;
    e = Err();
    tries.Refused(Put(c.fs, u"/new.txt", "written by the victim's job", e), e, "upload");
    e = Err();
    tries.Refused(c.fs.MakeFolder(u"/made", e.code, e.text), e, "make folder");
    e = Err();
    tries.Refused(c.fs.DeleteFile(u"/secret.txt", e.code, e.text), e, "delete");
    e = Err();
    tries.Refused(Get(c.fs, u"/secret.txt", bytes, e), e, "download");
    EXPECT_TRUE(tries.Said(t.Path("shared/drop"))) << tries.texts[0];
    EXPECT_TRUE(tries.Said("replaced")) << tries.texts[0];
    EXPECT_EQ(localtest::CountEntries(t.Path("victim")), 1);
    EXPECT_EQ(t.Read("victim/secret.txt"), "the victim's");
    EXPECT_TRUE(c.fs.m_bConnectionLost.load());
}

INSTANTIATE_TEST_SUITE_P(Attacks, WinFileSysShared, ::testing::Range<size_t>(0, Attacks().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Attacks()[info.param].id);
                         });

// Links inside a state folder of the job's own: what the engine expects to be its folder or file
// is never reached through a link, and the refusal names it. Deleting a link itself is no use of
// it and stays allowed.
TEST(WinFileSysStateFolder, NoLinkIsFollowedInside) {
    Tree t;
    t.Folder("root");
    t.Folder("root/docs");
    t.File("root/docs/keep.txt", "keep me");
    t.File("root/victim.txt", "the victim's");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name below the root, target
        std::function<bool(WinFileSys&, Err&)> call;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"the state folder itself a link",
         {{"_krdata_", "docs"}},
         [](WinFileSys& fs, Err& e) { return Put(fs, u"/_krdata_/lock.krl", "lock", e); },
         "root/_krdata_"},
        {"_saved_ a link back to the root",
         {{"_krdata_/_saved_", ".."}},
         [](WinFileSys& fs, Err& e) {
             return fs.DeleteFile(u"/_krdata_/_saved_/victim.txt", e.code, e.text);
         },
         "root/_krdata_/_saved_"},
        {"a folder deep in _saved_ a link",
         {{"_krdata_/_saved_/sub", "../../docs"}},
         [](WinFileSys& fs, Err& e) {
             return fs.DeleteFile(u"/_krdata_/_saved_/sub/keep.txt", e.code, e.text);
         },
         "root/_krdata_/_saved_/sub"},
        {"a folder deep in _saved_ a link, listed",
         {{"_krdata_/_saved_/sub", "../../docs"}},
         [](WinFileSys& fs, Err& e) {
             CNerList<NerFileInfo> items;
             return fs.ListDir(u"/_krdata_/_saved_/sub", items, e.code, e.text);
         },
         "root/_krdata_/_saved_/sub"},
        {"the lock a link to a file of the tree",
         {{"_krdata_/lock.krl", "../docs/keep.txt"}},
         [](WinFileSys& fs, Err& e) {
             std::string bytes;
             return Get(fs, u"/_krdata_/lock.krl", bytes, e);
         },
         "root/_krdata_/lock.krl"},
        {"a file moved in over a link's folder",
         {{"_krdata_/_saved_", "../docs"}},
         [](WinFileSys& fs, Err& e) {
             return fs.MoveFile(u"/victim.txt", u"/_krdata_/_saved_/victim.txt", e.code, e.text);
         },
         "root/_krdata_/_saved_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(t.Path("root/_krdata_"));
        t.Folder("root/_krdata_", 0700);
        for (const auto& [name, target] : c.links) {
            if (name == "_krdata_")
                std::filesystem::remove_all(t.Path("root/_krdata_"));
            else
                std::filesystem::create_directories(
                    std::filesystem::path(t.Path("root/" + name)).parent_path());
            t.Link("root/" + name, target);
        }
        Connected conn(t, "root");
        Err e;
        EXPECT_FALSE(c.call(conn.fs, e));
        EXPECT_NE(e.Text().find(t.Path(c.said)), std::string::npos) << e.Text();
        EXPECT_NE(e.Text().find("link"), std::string::npos) << e.Text();
        EXPECT_EQ(t.Read("root/docs/keep.txt"), "keep me");
        EXPECT_EQ(t.Read("root/victim.txt"), "the victim's");
        EXPECT_EQ(localtest::CountEntries(t.Path("root/docs")), 1);
    }
    // Asked about, a link in the state folder is a link, whatever it names.
    std::filesystem::remove_all(t.Path("root/_krdata_"));
    t.Link("root/_krdata_", "docs");
    {
        Connected conn(t, "root");
        NerFileInfo info;
        Err e;
        ASSERT_TRUE(Ok(conn.fs.GetInfo(u"/_krdata_", info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bLink);
        EXPECT_FALSE(info.m_bFolder) << "the folder it names is not looked at";
        std::filesystem::remove(t.Path("root/_krdata_"));
    }
    // A link in the state folder is deleted as itself.
    std::filesystem::remove_all(t.Path("root/_krdata_"));
    t.Folder("root/_krdata_", 0700);
    t.Link("root/_krdata_/lock.krl", "../docs/keep.txt");
    Connected conn(t, "root");
    Err e;
    EXPECT_TRUE(Ok(conn.fs.DeleteFile(u"/_krdata_/lock.krl", e.code, e.text), e));
    EXPECT_FALSE(t.Exists("root/_krdata_/lock.krl"));
    EXPECT_EQ(t.Read("root/docs/keep.txt"), "keep me");
}

// Who may own a state folder, and with which mode: the job's user or root, writable by nobody
// else; the refusal names the folder, its owner and its mode.
TEST(WinFileSysStateFolder, OnlyTheJobsOwnIsUsed) {
    LOCALTEST_REQUIRE_ROOT("state folders of another owner");
    struct Case {
        const char* folder; // the state folder or a folder in it
        uid_t owner;
        mode_t mode;
        const char16_t* systemUser; // the account the files belong to; null: none given
        bool used;
    };
    for (const Case& c :
         {Case{"_krdata_", 0, 0700, nullptr, true}, Case{"_krdata_", 0, 0755, nullptr, true},
          Case{"_krdata_", 0, 0775, nullptr, false}, Case{"_krdata_", 0, 0757, nullptr, false},
          Case{"_krdata_", kNobody, 0700, nullptr, false}, Case{"_krdata_", kNobody, 0700, u"nobody", true},
          Case{"_krdata_", kNobody, 0770, u"nobody", false},
          Case{"_krdata_/_saved_", kNobody, 0700, nullptr, false},
          Case{"_krdata_/_saved_", 0, 0777, nullptr, false},
          Case{"_krdata_/_saved_/docs", kNobody, 0755, nullptr, false}}) {
        SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.owner) + " " + std::to_string(c.mode));
        Tree t;
        t.Folder("root");
        t.Folder("root/_krdata_", 0700);
        t.Folder("root/_krdata_/_saved_", 0700);
        t.Folder("root/_krdata_/_saved_/docs", 0700);
        t.File("root/_krdata_/_saved_/docs/old.txt", "old");
        ASSERT_EQ(::chown(t.Path(std::string("root/") + c.folder).c_str(), c.owner, 0), 0);
        ::chmod(t.Path(std::string("root/") + c.folder).c_str(), c.mode);
        Connected conn(t, "root");
        if (c.systemUser)
            conn.fs.SetSystemUserId(c.systemUser);
        Err e;
        const bool deleted = conn.fs.DeleteFile(u"/_krdata_/_saved_/docs/old.txt", e.code, e.text);
        EXPECT_EQ(deleted, c.used) << e.Text();
        EXPECT_EQ(t.Exists("root/_krdata_/_saved_/docs/old.txt"), !c.used);
        if (!c.used) {
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
            for (const std::string& part : {t.Path(std::string("root/") + c.folder),
                                            "uid " + std::to_string(c.owner), std::string(mode)})
                EXPECT_NE(e.Text().find(part), std::string::npos) << part << " not in " << e.Text();
            EXPECT_EQ(e.code, 7u);
        }
    }
}

// The engine's own folders are made for their owner alone, whatever the umask and the folder
// options ask of the tree's folders.
TEST(WinFileSysStateFolder, NewStateFoldersArePrivate) {
    Tree t;
    t.Folder("root");
    const mode_t old = ::umask(0);
    Connected conn(t, "root");
    Err e;
    EXPECT_TRUE(Ok(conn.fs.MakeFolder(u"/_krdata_", e.code, e.text), e));
    EXPECT_TRUE(Ok(conn.fs.MakeFolder(u"/_krdata_/_saved_", e.code, e.text), e));
    EXPECT_TRUE(Ok(conn.fs.MakeFolder(u"/sub", e.code, e.text), e));
    EXPECT_TRUE(Ok(conn.fs.MakeFolder(u"/sub/_krdata_", e.code, e.text), e));
    ::umask(old);
    EXPECT_EQ(ModeText(t.Path("root/_krdata_")), "0700");
    EXPECT_EQ(ModeText(t.Path("root/_krdata_/_saved_")), "0700");
    EXPECT_EQ(ModeText(t.Path("root/sub/_krdata_")), "0700") << "an embedded state folder too";
    EXPECT_EQ(ModeText(t.Path("root/sub")), "0755")
        << "the tree's folders get the folder options' permissions";
}

// The root is opened at connect, its path's links followed then and named in a message; a root
// still to be made is opened once it is there, and what lies below it before is not found.
TEST(WinFileSysRoot, OpenedOnceAtConnect) {
    Tree t;
    t.Folder("real");
    t.Link("alias", "real");
    {
        Connected c(t, "alias");
        EXPECT_TRUE(c.sink.HasMessage("2:Root folder " + t.Path("alias") + " is " + t.Path("real")));
        struct stat st;
        ASSERT_EQ(::stat(t.Path("real").c_str(), &st), 0);
        EXPECT_EQ(S(c.fs.GetFsString(NER::kKrPropRootIdentity)),
                  std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    Connected c(t, "later");
    EXPECT_EQ(S(c.fs.GetFsString(NER::kKrPropRootIdentity)), "");
    Err e;
    NerFileInfo info;
    EXPECT_FALSE(c.fs.GetInfo(u"", info, e.code, e.text));
    EXPECT_EQ(e.code, 17u);
    e = Err();
    EXPECT_FALSE(Put(c.fs, u"/f.txt", "x", e));
    EXPECT_EQ(e.code, 17u);
    e = Err();
    ASSERT_TRUE(Ok(c.fs.MakeFolder(u"", e.code, e.text), e)) << "the root itself can be made";
    ASSERT_TRUE(Ok(Put(c.fs, u"/f.txt", "x", e), e));
    EXPECT_EQ(t.Read("later/f.txt"), "x");
    EXPECT_NE(S(c.fs.GetFsString(NER::kKrPropRootIdentity)), "");
}
