/*
 * Checks how a connected Linux file system object reads and changes file metadata: modes, times,
 * owners, ACLs, extended attributes, compression flags and snapshots. A test builds a scratch
 * Tree, opens a Connected over it, makes calls with paths relative to that tree, and mostly
 * compares the result with what outside tools such as stat, getfacl or lsattr report. Error code
 * and text land in the shared c.e, so they are read right after the call that set them. Several
 * tests need root, or check more when they have it.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "krfilesys/local/VssDll.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "portable/system/ner-time.h"
#include "portable/tests/support/env_test_util.h"

using namespace NER;
using localtest::AsNobody;
using localtest::S;
using localtest::Tool;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

// Gives the octal mode as stat prints it, without a leading zero: 0644 reads "644". Set-id and
// sticky bits show up as a fourth digit, as in "4755" or "1777".
std::string Mode(const std::string& path) {
    return ToolOut({"stat", "-c", "%a", path});
}

// Gives the inode change time, not the modification time. A successful chmod moves it even when
// the mode stays the same, so an unchanged string shows that no chmod was made.
std::string ChangeTime(const std::string& path) {
    return ToolOut({"stat", "-c", "%z", path});
}

} // namespace

TEST(WinFileSysMeta, UnixAttributeWordsAreTheModeBits) {
    Tree t;
    t.File("f");
    ::chmod(t.Path("f").c_str(), 0644);
    Connected c(t);
    struct Case {
        // With kNerAttrUnixMode set, the low bits are taken as a mode; without it the word is read
        // as Windows flags.
        DWORD word;
        const char* mode;
    } cases[] = {
        {kNerAttrUnixMode | 0600, "600"},
        {kNerAttrUnixMode | 0755, "755"},
        {kNerAttrUnixMode | 01777, "1777"},
        // Set-id bits from another store are never applied without the owner.
        {kNerAttrUnixMode | 04755, "755"},
        {kNerAttrUnixMode | 02750, "750"},
        // A Windows word only speaks of read-only (from 0644): the write bits go, and clearing
        // it gives the owner write access.
        {kNerAttrReadOnly, "444"},
        {kNerWinAttrReadOnly | 0x20, "444"},
        {0x20, "644"},
        {kNerAttrHidden | kNerAttrSystem, "644"},
    };
    ::chmod(t.Path("f").c_str(), 0644);
    // The rows share one file and run in order, so a row may start from the mode the row before it
    // left. The plain 0x20 row depends on this: it finds 444 and must turn it into 644.
    for (const Case& k : cases) {
        // The row before leaves 0750, and taking the write bits from that would give 550. Going
        // back to 0644 makes the expected 444 come out.
        if (k.word == kNerAttrReadOnly)
            ::chmod(t.Path("f").c_str(), 0644);
        ASSERT_TRUE(Ok(c.fs.SetAttributes(u"/f", k.word, c.e.code, c.e.text), c.e)) << std::hex << k.word;
        EXPECT_EQ(Mode(t.Path("f")), k.mode) << std::hex << k.word;
    }
    // With the owners carried, a set-user-ID program is copied as such.
    c.fs.SetOptionBool(kKrOptCarryOwners, true);
    // This is the same word that gave 755 in the table, so the owner option alone accounts for the
    // extra 4000.
    ASSERT_TRUE(Ok(c.fs.SetAttributes(u"/f", kNerAttrUnixMode | 04755, c.e.code, c.e.text), c.e));
    EXPECT_EQ(Mode(t.Path("f")), "4755");
    EXPECT_FALSE(c.fs.SetAttributes(u"/missing", kNerAttrUnixMode | 0600, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    // rfind with position 0 is a starts-with test: it returns 0 if the text begins with the prefix
    // and npos otherwise. The wording after the prefix is left open.
    EXPECT_EQ(c.e.Text().rfind("cannot get original file attrs: ", 0), 0u) << c.e.Text();
}

TEST(WinFileSysMeta, SettingTheAttributesAFileHasWritesNothing) {
    Tree t;
    t.File("f");
    ::chmod(t.Path("f").c_str(), 0640);
    t.Folder("d");
    ::chmod(t.Path("d").c_str(), 02775); // a shared folder's group inheritance
    // Taken after the chmod above and before the pause, so that a later chmod would get a visibly
    // different stamp even where the file system clock moves in coarse ticks.
    const std::string before = ChangeTime(t.Path("f"));
    ::usleep(20000);
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.SetAttributes(u"/f", kNerAttrUnixMode | 0640, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ChangeTime(t.Path("f")), before) << "no chmod was made";
    // Unlike the file above, the folder does need a change, from 775 to 755. The word lacks 02000,
    // yet the bit must survive, or new items would stop inheriting the folder's group.
    ASSERT_TRUE(Ok(c.fs.SetAttributes(u"/d", kNerAttrUnixMode | 0755, c.e.code, c.e.text), c.e));
    EXPECT_EQ(Mode(t.Path("d")), "2755") << "a folder keeps its set-group-ID bit";
}

TEST(WinFileSysMeta, TimesOfFilesFoldersAndLinks) {
    Tree t;
    t.File("f");
    t.Folder("d");
    t.Link("lf", "f");
    t.Link("ld", "d");
    Connected c(t);
    // The first number is the modification time, the second the creation time.
    ASSERT_TRUE(Ok(c.fs.SetFileModTime(u"/f", 1111111111, 1000000000, c.e.code, c.e.text), c.e))
        << "a creation time cannot be set and is no failure";
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("f")}), "1111111111");
    const std::string before = ToolOut({"stat", "-c", "%Y", t.Path("f")});
    ASSERT_TRUE(Ok(c.fs.SetFileModTime(u"/f", 0, 0, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("f")}), before) << "0 leaves the time";
    // A link's own time changes, not its target's.
    ASSERT_TRUE(Ok(c.fs.SetFileModTime(u"/lf", 1222222222, 0, c.e.code, c.e.text), c.e));
    // stat without -L describes the link itself, so link and target can be checked apart:
    // 1222222222 on lf, still 1111111111 on f.
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("lf")}), "1222222222");
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("f")}), "1111111111");
    // A folder link gives its folder the time.
    ASSERT_TRUE(Ok(c.fs.SetFolderModTime(u"/ld", 1333333333, 0, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("d")}), "1333333333");
    EXPECT_FALSE(c.fs.SetFileModTime(u"/none", 1, 0, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    EXPECT_EQ(c.e.Text().rfind("Cannot SetFileModTime: ", 0), 0u);
    EXPECT_FALSE(c.fs.SetFolderModTime(u"/none", 1, 0, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text().rfind("Cannot SetFolderModTime of " + t.Path("none") + ": ", 0), 0u) << c.e.Text();
    // By handle.
    ASSERT_TRUE(Ok(c.fs.OpenFile(4, u"/f", kKrOpenWrite | kKrOpenExisting, c.e.code, c.e.text), c.e));
    // The caller picks the handle number, 4, and uses it for open, set and close. The result is
    // read after the close, so the time must also outlast the closing of a handle opened for
    // writing.
    ASSERT_TRUE(Ok(c.fs.SetFileModTimeByHandle(4, 1444444444, 0, c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.CloseFile(4, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("f")}), "1444444444");
}

TEST(WinFileSysMeta, FatTimesKeepTheDaylightSavingCorrection) {
    Tree t;
    t.File("f");
    Connected c(t);
    // Turns the FAT treatment on by hand, so the test does not need a real FAT volume.
    WinFileSysTestAccess::SetFat(c.fs, true);
    const DWORD want = 1500000000;
    ASSERT_TRUE(Ok(c.fs.SetFileModTime(u"/f", want, 0, c.e.code, c.e.text), c.e));
    // The disk holds the corrected time, not the requested one. The expected value comes from the
    // helper instead of a fixed number, so the test does not depend on how large the correction is
    // here.
    EXPECT_EQ(ToolOut({"stat", "-c", "%Y", t.Path("f")}), std::to_string(NerDstFixToFileTime(want)));
    NerFileInfo info;
    ASSERT_TRUE(Ok(c.fs.GetInfo(u"/f", info, c.e.code, c.e.text), c.e));
    // Reading undoes the correction. The expected value takes the same way there and back as the
    // call does, so the test holds even if the two conversions are not exact inverses for this
    // time.
    EXPECT_EQ(info.m_nModTime, static_cast<DWORD>(NerDstFixFromFileTime(NerDstFixToFileTime(want))));
}

TEST(WinFileSysMeta, OwnersAsRoot) {
    LOCALTEST_REQUIRE_ROOT("giving files away needs root");
    Tree t;
    t.File("f");
    Connected c(t);
    CStringW owner;
    ASSERT_TRUE(Ok(c.fs.GetFileOwner(u"/f", owner, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(owner), "root:root");
    ASSERT_TRUE(Ok(c.fs.SetFileOwner(u"/f", u"nobody:nogroup", c.e.code, c.e.text), c.e));
    EXPECT_EQ(ToolOut({"stat", "-c", "%U:%G", t.Path("f")}), "nobody:nogroup");
    ASSERT_TRUE(Ok(c.fs.SetFileOwner(u"/f", u"4242:4343", c.e.code, c.e.text), c.e));
    ASSERT_TRUE(Ok(c.fs.GetFileOwner(u"/f", owner, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(owner), "4242:4343") << "numbers where no account has a name";
    EXPECT_FALSE(c.fs.SetFileOwner(u"/f", u"", c.e.code, c.e.text));
    // An empty owner is refused with its own text, while an unknown account name below is told by
    // code 6.
    EXPECT_EQ(c.e.Text(), "SetFileOwner: empty sOwner");
    EXPECT_FALSE(c.fs.SetFileOwner(u"/f", u"kr-no-such-user", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u);
    CStringW both;
    // The combined form is the owner on the first line and the ACL entries after it. The mask
    // entry belongs there because a POSIX ACL with a named user must have one.
    ASSERT_TRUE(
        Ok(c.fs.SetFileOwnerACL(
               u"/f", u"nobody:nogroup\nuser::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::---\n",
               c.e.code, c.e.text),
           c.e));
    ASSERT_TRUE(Ok(c.fs.GetFileOwnerACL(u"/f", both, c.e.code, c.e.text), c.e));
    // getfacl runs without its header (-c) and without effective-rights remarks (-E). ToolOut
    // drops the closing newline, as the stat comparisons show, so one is added back to match the
    // ACL text.
    EXPECT_EQ(S(both), "nobody:nogroup\n" + ToolOut({"getfacl", "-c", "-E", t.Path("f")}) + "\n");
}

TEST(WinFileSysMeta, AnOrdinaryUserMayNotGiveAFileAway) {
    LOCALTEST_REQUIRE_ROOT("the ordinary user's view needs a file of another user");
    Tree t;
    t.File("mine");
    // The file must belong to the ordinary user, so that the refusal below concerns giving it away
    // and not touching another user's file.
    ASSERT_EQ(::chown(t.Path("mine").c_str(), 65534, 65534), 0);
    // The body reports through its return number: 1 means the change to root went through or
    // failed with a code other than 7, 2 means the group change was refused.
    const int code = AsNobody([&] {
        Connected c(t);
        if (c.fs.SetFileOwner(u"/mine", u"root", c.e.code, c.e.text) || c.e.code != 7)
            return 1;
        // Its own group is allowed.
        return c.fs.SetFileOwner(u"/mine", u":nogroup", c.e.code, c.e.text) ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

TEST(WinFileSysMeta, SetFileOwnerIfYouCan) {
    LOCALTEST_REQUIRE_ROOT("the give-up path needs an owner change that fails as another user");
    Tree t;
    t.File("f");
    ASSERT_EQ(::chown(t.Path("f").c_str(), 65534, 65534), 0);
    // Both display variables are removed for the length of the test; without a terminal as well,
    // the run does not count as a session.
    envtest::ScopedEnv noDisplay("DISPLAY", nullptr);
    envtest::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    const int code = AsNobody([&] {
        Connected c(t);
        if (!c.fs.SetFileOwnerIfYouCan(u"/f", c.e.code, c.e.text))
            return 1; // no system user id: nothing to do
        c.fs.SetSystemUserId(u"root");
        // Not in a session (no terminal, no display): the failure is told once and given up.
        if (::isatty(0) || ::isatty(2))
            return 0;
        // Returns true although the change to root fails: the failure goes to the sink as a
        // message and the copy may carry on.
        if (!c.fs.SetFileOwnerIfYouCan(u"/f", c.e.code, c.e.text))
            return 2;
        if (!c.sink.HasMessage("2:Give up on SetFileOwner: file=" + t.Path("f") +
                               " smb=0 m_sSystemUserId=root error="))
            return 3;
        // The emptied id is how giving up is remembered. Later calls then take the path of the
        // first call above, where no id means success with nothing done.
        if (!c.fs.m_sSystemUserId.IsEmpty())
            return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(WinFileSysMeta, AclsAndTheirDefaults) {
    Tree t;
    t.File("f");
    t.Folder("d");
    // Sets one access entry and one default entry, so both kinds must come through the reading
    // below.
    ASSERT_EQ(Tool({"setfacl", "-m", "u:nobody:rw-,d:g:nogroup:r-x", t.Path("d")}).exitCode, 0);
    Connected c(t);
    CStringW acl;
    ASSERT_TRUE(Ok(c.fs.GetFileACL(u"/d", acl, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(acl), ToolOut({"getfacl", "-c", "-E", t.Path("d")}) + "\n");
    EXPECT_NE(S(acl).find("default:group:nogroup:r-x"), std::string::npos);
    t.Folder("e");
    // The text read from d is written to e unchanged, which shows that what GetFileACL returns is
    // valid input for SetFileACL, default entries included.
    ASSERT_TRUE(Ok(c.fs.SetFileACL(u"/e", acl, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ToolOut({"getfacl", "-c", "-E", t.Path("e")}), ToolOut({"getfacl", "-c", "-E", t.Path("d")}));
    EXPECT_FALSE(c.fs.SetFileACL(u"/f", u"nonsense", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u);
    EXPECT_TRUE(c.fs.GetFSpropBool(42)) << "this volume keeps POSIX ACLs";
}

TEST(WinFileSysMeta, UserExtendedAttributes) {
    Tree t;
    t.File("f");
    ASSERT_EQ(Tool({"setfattr", "-n", "user.one", "-v", "1", t.Path("f")}).exitCode, 0);
    Connected c(t);
    KrExtAttrMap attrs;
    ASSERT_TRUE(Ok(c.fs.GetExtendedAttrs(u"/f", attrs, c.e.code, c.e.text), c.e));
    ASSERT_EQ(attrs.GetCount(), 1u);
    // The map leaves out user.one, which the file has. Setting it must therefore remove one
    // attribute as well as add two; a plain merge would fail the last check.
    KrExtAttrMap want;
    want.SetAt(CStringA("user.two"), CStringA("2"));
    want.SetAt(CStringA("user.three"), CStringA("three"));
    ASSERT_TRUE(Ok(c.fs.SetExtendedAttrs(u"/f", want, c.e.code, c.e.text), c.e));
    const std::string dump = ToolOut({"getfattr", "--absolute-names", "-d", t.Path("f")});
    EXPECT_NE(dump.find("user.two=\"2\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("user.three=\"three\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("user.one"), std::string::npos) << "made exactly the map";
}

TEST(WinFileSysMeta, CompressionAfterACopy) {
    Tree t;
    t.File("f", "data");
    t.Folder("d");
    Connected c(t);
    // The same string runs through the whole test and grows by one phrase per change made, so an
    // unchanged string means that a call did nothing.
    CStringW action = u"copied";
    // Without the preferences nothing is asked of the volume.
    ASSERT_TRUE(Ok(c.fs.PostCopyFileOperations(u"/f", action, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(action), "copied");
    c.fs.m_Opts.bPreferCompressed = true;
    // ext4 keeps the compression flag (btrfs also compresses by it).
    ASSERT_TRUE(Ok(c.fs.PostCopyFileOperations(u"/f", action, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(action), "copied, compress file");
    // lsattr prints the flags before the path. Cutting at 22 characters keeps a 'c' in the path
    // out of the search, and the compression letter has the ninth place, index 8.
    EXPECT_EQ(ToolOut({"lsattr", "-d", t.Path("f")}).substr(0, 22).find('c'), 8u)
        << ToolOut({"lsattr", t.Path("f")});
    ASSERT_TRUE(Ok(c.fs.PostCopyFileOperations(u"/f", action, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(action), "copied, compress file") << "an already compressed file: nothing to do";
    ASSERT_TRUE(Ok(c.fs.PostCopyFolderOperations(u"/d", action, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(action), "copied, compress file, mark folder as compressed");
    // The file still carries the flag set above, so the opposite preference has something to undo.
    c.fs.m_Opts.bPreferCompressed = false;
    c.fs.m_Opts.bPreferUncompressed = true;
    ASSERT_TRUE(Ok(c.fs.PostCopyFileOperations(u"/f", action, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(action), "copied, compress file, mark folder as compressed, uncompress file");
}

TEST(WinFileSysMeta, AVolumeWithoutCompressionSaysSo) {
    LOCALTEST_REQUIRE_ROOT("a tmpfs mount needs root");
    Tree t;
    t.Folder("ram");
    if (::mount("kr-ram", t.Path("ram").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system refuses to mount a tmpfs";
    // Created after the mount, so that it lies on the tmpfs and not in the folder hidden beneath
    // it.
    t.File("ram/f", "x");
    {
        // Rooted at the mount, so "/f" is ram/f. The inner block ends the connection before the
        // umount, which an item still open there could make fail as busy.
        Connected c(t, "ram");
        CStringW action;
        c.fs.m_Opts.bPreferCompressed = true;
        const bool ok = c.fs.PostCopyFileOperations(u"/f", action, c.e.code, c.e.text);
        // A tmpfs either has no flags at all (the item is left alone) or refuses the one flag.
        if (!ok)
            EXPECT_EQ(c.e.Text().rfind("Cannot compress file: ", 0), 0u) << c.e.Text();
        else
            EXPECT_TRUE(action.IsEmpty());
    }
    ::umount(t.Path("ram").c_str());
}

TEST(WinFileSysMeta, NoVolumeSnapshotsOnLinux) {
    // A new object gives the test its own load state, which WasLoadTried reads later. It lives on
    // this stack, so the last line must take it out of use again; the checks here are EXPECTs,
    // which go on to that line after a failure.
    CVssDll fresh;
    KrSetVssDllForTesting(&fresh);
    Tree t;
    t.File("f", "x");
    Connected c(t);
    CStringW snapshot;
    c.e.code = 8; // the caller's code for a locked file stays
    EXPECT_FALSE(c.fs.GetShadowCopy(W(t.Path("f")), snapshot, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 8u);
    EXPECT_EQ(c.e.Text(), "Non-Elevated GetVolumeSnapshot: Cannot Init VSS DLL");
    EXPECT_TRUE(fresh.WasLoadTried());
    EXPECT_FALSE(c.fs.GetVolumeSnapshot(u"/", snapshot, c.e.code, c.e.text));
    EXPECT_EQ(c.e.Text(), "Cannot Init VSS DLL");
    // A download asked to read through a snapshot fails and turns locked-file copies off.
    c.fs.m_bReadSnapshot = true;
    // Switched on first, so that finding it off afterwards shows that the failed download did it.
    c.fs.m_Conn.m_RunOpts.m_bCopyLockedFiles = true;
    EXPECT_FALSE(c.fs.OpenDownload(u"/f", 1, c.e.code, c.e.text));
    // The text grows by a prefix per level: GetVolumeSnapshot gives the bare reason, GetShadowCopy
    // puts its part before it, and OpenDownload adds "Snapping Locked File: ".
    EXPECT_EQ(c.e.Text(), "Snapping Locked File: Non-Elevated GetVolumeSnapshot: Cannot Init VSS DLL");
    EXPECT_FALSE(c.fs.m_Conn.m_RunOpts.m_bCopyLockedFiles);
    KrSetVssDllForTesting(nullptr);
}

// The owners of a folder's items read together are the owners GetFileOwner gives one by one: a
// link's own, not its target's; a name that is not one item of the folder, or is gone, gets
// none; and the reader stops where the caller says.
TEST(WinFileSysMeta, FolderOwnersAreEachItemsOwnOwner) {
    Tree t;
    t.File("a", "x");
    t.File("b", "y");
    t.Folder("d");
    t.File("d/inner", "z");
    t.Link("l", "a");
    if (::geteuid() == 0) {
        // Three owners to tell apart, the link's other than its target's.
        ASSERT_EQ(::lchown(t.Path("b").c_str(), 4242, 4343), 0);
        ASSERT_EQ(::lchown(t.Path("l").c_str(), 4244, 4345), 0);
    }
    Connected c(t);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(c.fs.ListDir(u"", items, c.e.code, c.e.text), c.e));
    // Adds records the listing did not produce. "d/inner", ".." and "." do exist on disk, so a
    // reader that merely looked up the name would wrongly give them an owner.
    for (const char16_t* odd : {u"gone", u"d/inner", u"..", u"."}) {
        NerFileInfo& extra = items.GetAt(items.AddTail());
        extra.m_sName = odd;
        extra.SetIsFile();
    }
    std::map<std::string, std::string> owners;
    ASSERT_TRUE(c.fs.GetFolderOwners(u"", items, [&](const CStringW& name, const CStringW& owner) {
        // emplace reports false for a name already present, so an item handed over twice fails
        // here.
        EXPECT_TRUE(owners.emplace(S(name), S(owner)).second) << S(name);
        return true;
    }));
    std::map<std::string, std::string> oneByOne;
    for (const char* name : {"a", "b", "d", "l"}) {
        CStringW owner;
        ASSERT_TRUE(Ok(c.fs.GetFileOwner(CStringW(u"/") + W(name), owner, c.e.code, c.e.text), c.e));
        oneByOne[name] = S(owner);
    }
    // Compares names as well as owners, so an owner given for one of the odd records would fail
    // too.
    EXPECT_EQ(owners, oneByOne);
    if (::geteuid() == 0) {
        EXPECT_EQ(owners["b"], "4242:4343");
        EXPECT_EQ(owners["l"], "4244:4345");
    }
    int calls = 0;
    // The callback returns true on call 1 (1 < 2) and false on call 2 (2 < 2), which stops the
    // reader with items left. Stopping early still counts as success.
    EXPECT_TRUE(c.fs.GetFolderOwners(u"", items, [&](const CStringW&, const CStringW&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

// Asked by a listing's part handler for the part it was handed, the owners are those the
// listing read with each entry, as the rest of the entry's record is: an entry removed since
// still has its owner, and one given to another account since keeps the owner read. Records
// the listing did not hand over (a copy of them) are read again.
TEST(WinFileSysMeta, FolderOwnersOfAListedPartAreThoseTheListingRead) {
    Tree t;
    t.File("a", "x");
    t.File("b", "y");
    t.Folder("d");
    const bool bRoot = ::geteuid() == 0;
    if (bRoot)
        ASSERT_EQ(::lchown(t.Path("b").c_str(), 4242, 4343), 0);
    Connected c(t);
    // The owners before the listing starts, to be compared with what the part handler gets.
    std::map<std::string, std::string> read;
    for (const char* name : {"a", "b", "d"}) {
        CStringW owner;
        ASSERT_TRUE(Ok(c.fs.GetFileOwner(CStringW(u"/") + W(name), owner, c.e.code, c.e.text), c.e));
        read[name] = S(owner);
    }
    std::map<std::string, std::string> inPart, ofCopy;
    // Runs while ListDirInParts is handing over entries it has read: it changes the disk first and
    // then asks for owners. The unlink must succeed, so the test counts on the small folder
    // arriving in one part.
    auto onPart = [&](CNerList<NerFileInfo>& part, DWORD&, CStringW&) {
        EXPECT_EQ(::unlink(t.Path("a").c_str()), 0);
        if (bRoot)
            EXPECT_EQ(::lchown(t.Path("b").c_str(), 4444, 4545), 0);
        EXPECT_TRUE(c.fs.GetFolderOwners(u"", part, [&](const CStringW& name, const CStringW& owner) {
            inPart[S(name)] = S(owner);
            return true;
        }));
        // The copy holds the same records in another list, so its owners must come from the disk
        // as it is now: none for a, and as root the new one for b.
        CNerList<NerFileInfo> copy;
        copy.Copy(part);
        EXPECT_TRUE(c.fs.GetFolderOwners(u"", copy, [&](const CStringW& name, const CStringW& owner) {
            ofCopy[S(name)] = S(owner);
            return true;
        }));
        return true;
    };
    ASSERT_TRUE(Ok(c.fs.ListDirInParts(u"", onPart, c.e.code, c.e.text), c.e));
    EXPECT_EQ(inPart, read);
    // Built from the earlier owners by the handler's two changes. As root, b goes from "4242:4343"
    // to "4444:4545"; d stays as it was.
    std::map<std::string, std::string> now = read;
    now.erase("a");
    if (bRoot)
        now["b"] = "4444:4545";
    EXPECT_EQ(ofCopy, now);
}
