// The names a share hands out, planted on a test smbd's disk under the private-use spellings
// that decode to names no item may have: the listing shows none of them under the decoded name,
// each is an error item under the share's own spelling, and a change record that names one
// becomes "changes were lost", so a full scan judges it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/smb/WinNetFileSysMonitor.h"
#include "krfilesys/tests/support/smb_peer.h"

using namespace NER;

namespace {

std::string Text(const CStringW& s) {
    return localtest::S(s);
}

// Each hostile name as the share's disk holds it (UTF-8) and what it would decode to.
struct Planted {
    const char* onDisk;
    const char* decodesTo;
};
const Planted kPlanted[] = {
    {".\xef\x80\xae", ".."}, // a dot and an encoded dot at the end
    {"\xef\x80\xae", "."},   // an encoded dot alone
    {"a\xef\x81\x9c"
     "b",
     "a\\b"},                // an encoded backslash
    {"\xef\x80\x80", "NUL"}, // an encoded zero character
    {"x\xef\x80\x80y", "xNULy"},
};

using WinNetFileSysNames = smbtest::PeerTest;

TEST_F(WinNetFileSysNames, NamesThatDecodeToNoNameAreErrorItemsUnderTheSharesSpelling) {
    for (const Planted& p : kPlanted)
        testutil::WriteAll(m_peer.ShareFolder() + "/" + p.onDisk, p.decodesTo);
    testutil::WriteAll(m_peer.ShareFolder() + "/ok", "fine");
    WinNetFileSys fs;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.Connect(m_peer.Conn(m_peer.Url()), nullptr, eErr, sErr)) << Text(sErr);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(CStringW(), items, eErr, sErr)) << Text(sErr);
    std::map<std::string, const NerFileInfo*> byName;
    for (POSITION pos = items.GetHeadPosition(); pos;) {
        const NerFileInfo& info = items.GetNext(pos);
        byName[Text(info.m_sName)] = &info;
        DWORD eCheck = 0;
        CStringW why;
        EXPECT_TRUE(KrCheckListedName(info.m_sName, eCheck, why)) << Text(why);
    }
    ASSERT_EQ(byName.size(), std::size(kPlanted) + 1);
    ASSERT_TRUE(byName.count("ok"));
    EXPECT_TRUE(byName["ok"]->m_bValid);
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.decodesTo);
        ASSERT_TRUE(byName.count(p.onDisk)) << "not listed under the share's own spelling";
        const NerFileInfo& item = *byName[p.onDisk];
        EXPECT_FALSE(item.m_bValid) << "listed as an item that can be read";
        EXPECT_NE(Text(item.m_sError).find(std::string("the share's name \"")), std::string::npos)
            << Text(item.m_sError);
    }
    for (const char* decoded : {"..", ".", "a\\b"}) {
        EXPECT_FALSE(byName.count(decoded)) << decoded;
    }
    // The decoded names do not lead anywhere either.
    NerFileInfo info;
    EXPECT_FALSE(fs.GetInfo(u"/..", info, eErr, sErr));
    EXPECT_FALSE(fs.GetInfo(u"/a\\b", info, eErr, sErr));
    fs.Disconnect();
}

// The records the monitor makes of what the share reports.
TEST(WinNetFileSysMonitorRecords, ReportedNamesAreDecodedAndChecked) {
    struct Case {
        uint32_t action;
        const char* reported;
        int32_t kind;
        const char* path; // below the watched folder (the monitor of no watch has the empty one)
    };
    const Case cases[] = {
        {1, "new.txt", kKrChangeAdded, "/new.txt"},
        {2, "sub\\gone", kKrChangeRemoved, "/sub/gone"},
        {3,
         "a\xef\x80\xba"
         "b",
         kKrChangeModified, "/a:b"},
        {4, "old", kKrChangeRenamedFrom, "/old"},
        {5, "dir\\new", kKrChangeRenamedTo, "/dir/new"},
        {1, "sub\\.\xef\x80\xae", kKrChangeLost, ""},
        {1,
         "a\xef\x81\x9c"
         "b",
         kKrChangeLost, ""},
        {1, "x\\\\y", kKrChangeLost, ""}, // an empty component
        {1, "..\\x", kKrChangeLost, ""},
        {1, "a/b", kKrChangeLost, ""},
        {7, "stream", kKrChangeLost, ""}, // no action of a file's content
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        CKrSmbMonitor monitor;
        monitor.AddReported(c.action, CStringA(c.reported));
        CNerList<ChangedItem> taken;
        monitor.TakeChanges(taken);
        ASSERT_EQ(taken.GetCount(), 1u);
        EXPECT_EQ(taken.GetHead().m_nKind, c.kind);
        const std::string path = Text(taken.GetHead().m_sPath);
        EXPECT_EQ(path, c.kind == kKrChangeLost ? std::string() : std::string("") + c.path);
    }
}

} // namespace
