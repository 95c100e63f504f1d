// Saving a settings file with its temporary file and its backup.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "portable/system/ner-fileops.h"
#include "portable/tests/support/test_util.h"

namespace {

int ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool Save(const testutil::TempFolder& dir, const std::string& content, const CStringW& backup) {
    DWORD eErr = 0;
    CStringW sErr;
    return NER::NerSaveFileKeepingBackup(dir.W("list.tic"), dir.W("list.tmp"), backup,
                                         testutil::Bytes(content), eErr, sErr);
}

} // namespace

TEST(SaveFileKeepingBackup, ReplacesTheFileAndKeepsThePreviousOne) {
    testutil::TempFolder dir("kr-save");
    ASSERT_TRUE(Save(dir, "first", dir.W("list.bak")));
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.tic")), "first");
    EXPECT_EQ(ModeOf(dir.Path("list.tic")), 0600);
    EXPECT_EQ(ModeOf(dir.Path("list.bak")), -1) << "nothing to keep at the first save";
    EXPECT_EQ(ModeOf(dir.Path("list.tmp")), -1);

    // An older file that others could read: its backup is made the user's alone.
    ::chmod(dir.Path("list.tic").c_str(), 0644);
    ASSERT_TRUE(Save(dir, "second", dir.W("list.bak")));
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.tic")), "second");
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.bak")), "first");
    EXPECT_EQ(ModeOf(dir.Path("list.bak")), 0600);
    EXPECT_EQ(ModeOf(dir.Path("list.tic")), 0600);
}

TEST(SaveFileKeepingBackup, WithoutAFileTheBackupStays) {
    testutil::TempFolder dir("kr-save");
    testutil::WriteAll(dir.Path("list.bak"), "last good copy");
    ASSERT_TRUE(Save(dir, "new", dir.W("list.bak")));
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.bak")), "last good copy");
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.tic")), "new");
}

TEST(SaveFileKeepingBackup, BackupNames) {
    CStringW bak = NER::NerSaveBackupPath(u"/p/jobs-groups-options.tic", false);
    EXPECT_EQ(testutil::U(bak), u"/p/jobs-groups-options.bak");
    const std::u16string stamped = testutil::U(NER::NerSaveBackupPath(u"/p/export.tix", true));
    ASSERT_EQ(stamped.size(), std::u16string(u"/p/export-2024-0101-000000.tic").size());
    EXPECT_EQ(stamped.substr(0, 10), u"/p/export-");
    EXPECT_EQ(stamped.substr(stamped.size() - 4), u".tic");
}

TEST(SaveFileKeepingBackup, AFailedWriteLeavesBoth) {
    testutil::TempFolder dir("kr-save");
    ASSERT_TRUE(Save(dir, "first", dir.W("list.bak")));
    ASSERT_TRUE(Save(dir, "second", dir.W("list.bak")));
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NER::NerSaveFileKeepingBackup(dir.W("list.tic"), dir.W("missing/list.tmp"),
                                               dir.W("list.bak"), testutil::Bytes("third"), eErr, sErr));
    EXPECT_EQ(testutil::U(sErr).rfind(u"Cannot write ", 0), 0u);
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.tic")), "second");
    EXPECT_EQ(testutil::ReadAll(dir.Path("list.bak")), "first");
}
