// mtp:// listing, resolution and file operations on the simulated device, with the names and
// counts a device cannot be trusted with, and the rename onto an existing file.
#include <gtest/gtest.h>

#include "krfilesys/mtp/MtpFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/mtp_sim.h"

namespace {

using namespace NER;
using localtest::W;
std::string U8(const CStringW& s) {
    return localtest::S(s);
}

// Uses error variables of its own, so the fixture's stay as the last tested call left them. A
// failed listing is recorded as a test failure and does not end the test.
std::vector<std::string> Names(MtpFileSys& fs, const CStringW& path) {
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(fs.ListDir(path, items, eErr, sErr)) << U8(sErr);
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos;)
        names.push_back(U8(items.GetNext(pos).m_sName));
    return names;
}

// Connects to phone/Card, so /a in a test is phone/Card/a in the simulator. Members are destroyed
// in reverse order: m_fs goes before the sink it was given and before the simulated devices, and
// the declarations must keep that order.
class MtpOps : public ::testing::Test {
protected:
    void SetUp() override {
        m_sim.Folder("phone/Card/a");
        m_sim.Folder("phone/Card/b");
        m_sim.File("phone/Card/a/x.txt", "xx");
        m_sim.File("phone/Card/a/y.txt", "yyy");
        ASSERT_TRUE(m_sim.Connect(m_fs, "/Card", m_eErr, m_sErr, &m_sink)) << U8(m_sErr);
    }
    mtptest::SimDevices m_sim;
    fstest::RecordingSink m_sink;
    MtpFileSys m_fs;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(MtpOps, ListingNamesAndStorages) {
    EXPECT_EQ(Names(m_fs, u"/a"), (std::vector<std::string>{"x.txt", "y.txt"}));
    NerFileInfo info;
    ASSERT_TRUE(m_fs.GetInfo(u"/a/y.txt", info, m_eErr, m_sErr));
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 3);
    EXPECT_NE(info.m_nModTime, 0u);
    // The simulated file has a single date, which is reported as both times.
    EXPECT_EQ(info.m_nCreTime, info.m_nModTime);
    // Names keep their case: /A is not /a.
    EXPECT_FALSE(m_fs.GetInfo(u"/A", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
    EXPECT_EQ(U8(m_sErr), "Not found");
    // info still held y.txt from the successful call, so this shows that a failed lookup clears
    // it.
    EXPECT_FALSE(info.m_bFile || info.m_bFolder);
    // Two drive-letter storages become Storage and Storage1; other names stay.
    m_sim.Folder("phone/C:");
    m_sim.Folder("phone/D:");
    m_sim.Folder("phone/1:");
    ASSERT_TRUE(m_fs.SetRootDir(u"", m_eErr, m_sErr)) << U8(m_sErr);
    // A second connection is opened at the device root, because m_fs stays bound to the Card
    // storage even after SetRootDir("").
    MtpFileSys root;
    ASSERT_TRUE(m_sim.Connect(root, "", m_eErr, m_sErr)) << U8(m_sErr);
    // C: and D: are renamed in the order they are listed, the first without a number. 1: does not
    // begin with a letter, so it is not taken for a drive.
    EXPECT_EQ(Names(root, u""), (std::vector<std::string>{"1:", "Storage", "Card", "Storage1"}));
    CNerList<MtpEntry> top;
    // ListObjects starts one level above ListDir: its empty path holds the single object Device,
    // and the storages lie below that. This is why the FindChild path begins with /Device.
    ASSERT_TRUE(root.ListObjects(u"", top, m_eErr, m_sErr));
    ASSERT_EQ(top.GetCount(), 1);
    EXPECT_EQ(U8(top.GetHead().info.m_sName), "Device");
    // A path with an empty middle part resolves like the plain one.
    std::u16string id;
    MtpEntry entry;
    ASSERT_TRUE(root.FindChild(u"/Device//Card", id, entry, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(id, u"s:Card");
}

TEST_F(MtpOps, ListDirOfAFileAndOfAMissingPath) {
    CNerList<NerFileInfo> items;
    // An existing file and a missing path are told apart by kind: 6 for the wrong type, 17 for not
    // found.
    EXPECT_FALSE(m_fs.ListDir(u"/a/x.txt", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(U8(m_sErr), "Not a folder");
    EXPECT_FALSE(m_fs.ListDir(u"/nope", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
}

TEST_F(MtpOps, NamesTheDeviceGivesAreCheckedAndBounded) {
    m_sim.File("phone/Card/a/back\\slash", "z");
    m_sim.File("phone/Card/a/bloat.txt", "z");
    // Set after the connection is made, so the option acts only on the calls below.
    m_sim.Options("bloat");
    EXPECT_EQ(Names(m_fs, u"/a"), (std::vector<std::string>{"x.txt", "y.txt"}));
    EXPECT_TRUE(m_sink.HasMessage("2:An object of the device is left out"));
    NerFileInfo info;
    // Lookup follows the same rule as listing: an object whose name is refused cannot be reached
    // by spelling that name out.
    EXPECT_FALSE(m_fs.GetInfo(u"/a/back\\slash", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
}

TEST_F(MtpOps, AnEnumerationThatNeverEndsIsCutOffAndAStopEndsIt) {
    m_sim.Options("endless");
    // Lowered so that the endless enumeration reaches its limit soon. Reaching it fails the whole
    // call; the part already read is not passed off as a complete folder.
    m_fs.m_nMaxListedObjects = 640;
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(m_fs.ListDir(u"/a", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(U8(m_sErr), "The device lists more than 640 objects in one folder");
    // Raised far above what is needed, so that the stop request and not the limit ends the second
    // listing, which kind 13 confirms.
    m_fs.m_nMaxListedObjects = 1 << 20;
    m_sink.RequestStop(false, "test");
    EXPECT_FALSE(m_fs.ListDir(u"/a", items, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 13u);
}

TEST_F(MtpOps, SixtyFourChildrenTakeTwoBatches) {
    // Starting at 1000 keeps the names distinct and equally long. A child lost or repeated where
    // one batch ends and the next begins would change the count.
    for (int i = 0; i < 64; ++i)
        m_sim.File("phone/Card/b/" + std::to_string(1000 + i));
    EXPECT_EQ(Names(m_fs, u"/b").size(), 64u);
}

TEST_F(MtpOps, FoldersAndDeletes) {
    ASSERT_TRUE(m_fs.MakeFolder(u"/a/new", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_TRUE(m_sim.Exists("phone/Card/a/new"));
    // MakeFolder succeeds whether or not the folder was there; this flag is how a caller learns
    // which it was.
    EXPECT_FALSE(m_fs.m_bCreatedAlready);
    // A folder that is there is taken as made.
    ASSERT_TRUE(m_fs.MakeFolder(u"/a/new", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_TRUE(m_fs.m_bCreatedAlready);
    struct Case {
        std::function<bool()> op;
        DWORD kind;
        const char* text;
    };
    // The cases share one tree and run in order, and each refusal must leave it unchanged: /a/new
    // has to remain a folder, and x.txt a file, for the later entries and for the deletes after
    // the loop.
    const Case cases[] = {
        {[&] { return m_fs.MakeFolder(u"/a/x.txt", m_eErr, m_sErr); }, 9,
         "Item with such name already exists"},
        {[&] { return m_fs.MakeFolder(u"/none/new", m_eErr, m_sErr); }, 17, "Parent folder: Not found"},
        {[&] { return m_fs.DeleteFolder(u"/a", m_eErr, m_sErr); }, 21, "Folder not empty"},
        {[&] { return m_fs.DeleteFolder(u"/a/x.txt", m_eErr, m_sErr); }, 6, "Not a folder"},
        {[&] { return m_fs.DeleteFile(u"/a/new", m_eErr, m_sErr); }, 9, "Refusing to delete folder as file"},
        {[&] { return m_fs.DeleteFile(u"/a/none", m_eErr, m_sErr); }, 17, "Not found"},
        {[&] { return m_fs.MoveFolder(u"/a", u"/c", m_eErr, m_sErr); }, 6, "Move folder not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(c.op());
        EXPECT_EQ(m_eErr, c.kind);
        EXPECT_EQ(U8(m_sErr), c.text);
    }
    ASSERT_TRUE(m_fs.DeleteFolder(u"/a/new", m_eErr, m_sErr)) << U8(m_sErr);
    ASSERT_TRUE(m_fs.DeleteFile(u"/a/x.txt", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_FALSE(m_sim.Exists("phone/Card/a/x.txt"));
    EXPECT_FALSE(m_sim.Exists("phone/Card/a/new"));
}

TEST_F(MtpOps, RenamesStayInTheirFolder) {
    struct Case {
        const char* from;
        const char* to;
        DWORD kind;
        const char* text;
    };
    // An empty text means that only the kind is checked. None of these may touch x.txt, which the
    // renames below still need.
    const Case refused[] = {
        {"/a/x.txt", "/b/x.txt", 6, "Can't move files between folders"},
        {"/a/x.txt", "/a/x.txt", 6, "Source and destination are the same file"},
        {"/a", "/b2", 6, "MoveFile target is not a file"},
        {"/a/x.txt", "/a/..", 9, ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.to);
        EXPECT_FALSE(m_fs.MoveFile(W(c.from), W(c.to), m_eErr, m_sErr));
        EXPECT_EQ(m_eErr, c.kind);
        if (*c.text)
            EXPECT_EQ(U8(m_sErr), c.text);
    }
    m_sim.Folder("phone/Card/a/dir");
    EXPECT_FALSE(m_fs.MoveFile(u"/a/x.txt", u"/a/dir", m_eErr, m_sErr));
    // Replacing a destination goes through the file delete, so its refusal of folders also
    // protects a folder here, and the prefix tells which step failed.
    EXPECT_EQ(U8(m_sErr), "MoveFile: delete destination: Refusing to delete folder as file");
    // A change of case only goes through a temporary name.
    ASSERT_TRUE(m_fs.MoveFile(u"/a/x.txt", u"/a/X.txt", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(Names(m_fs, u"/a"), (std::vector<std::string>{"X.txt", "dir", "y.txt"}));
    // A name with two dots must arrive whole, although the object's own name is cut at a dot.
    ASSERT_TRUE(m_fs.MoveFile(u"/a/X.txt", u"/a/z.tar.gz", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(m_sim.Read("phone/Card/a/z.tar.gz"), "xx");
}

TEST_F(MtpOps, RenameOntoAnExistingFileKeepsItWhenTheRenameFails) {
    // The device refuses to rename x.txt: y.txt, put aside first, comes back whole.
    m_sim.Options("refusefrom=x.txt");
    EXPECT_FALSE(m_fs.MoveFile(u"/a/x.txt", u"/a/y.txt", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(m_sim.Read("phone/Card/a/y.txt"), "yyy");
    EXPECT_EQ(m_sim.Read("phone/Card/a/x.txt"), "xx");
    // The exact list also shows that the temporary name used for putting y.txt aside is gone.
    EXPECT_EQ(Names(m_fs, u"/a"), (std::vector<std::string>{"x.txt", "y.txt"}));
    // Without the refusal the source takes the name and the old file is gone.
    m_sim.Options("");
    ASSERT_TRUE(m_fs.MoveFile(u"/a/x.txt", u"/a/y.txt", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(m_sim.Read("phone/Card/a/y.txt"), "xx");
    // One entry remains: neither the source nor the file that was put aside is left behind.
    EXPECT_EQ(Names(m_fs, u"/a"), (std::vector<std::string>{"y.txt"}));
}

TEST_F(MtpOps, AnUnpluggedDeviceReadsAsSuch) {
    // The device goes away under a live connection. The lookup must then report the lost device
    // with kind 9, not claim with kind 17 that the file does not exist.
    m_sim.Options("gone");
    NerFileInfo info;
    EXPECT_FALSE(m_fs.GetInfo(u"/a/x.txt", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(U8(m_sErr), "Device disconnected. Check your USB cable.");
}

} // namespace
