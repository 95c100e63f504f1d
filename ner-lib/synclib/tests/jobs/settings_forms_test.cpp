// The settings object's stored forms: Tix and Tic written to the exact bytes and read back, the
// collection errors, the older job and group files and the job sequence with its group record.

#include <gtest/gtest.h>

#include <string>

#include "portable/formats/ner-crypt.h"
#include "synclib/jobs/group-forms.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/tests/support/joblist_test_util.h"

using namespace NER;
using jobstest::JobNames;
using stream_test::Reader;
using stream_test::T;
using stream_test::Writer;
using testutil::U;

namespace {

class SettingsFormsTest : public joblisttest::JobListTest {};

CJobGroup UserGroup(const char16_t* name, std::initializer_list<const char16_t*> members) {
    CJobGroup g;
    g.Name = name;
    for (const char16_t* m : members)
        g.JobsInGroup.Add(m);
    return g;
}

std::string JobTix(CKorvelanSettings& s, int i, int level) {
    Writer w;
    EXPECT_TRUE(s.GetJobAt(i)->GetOptions().PutTix(*w.stream, false, level, w.err, w.errText));
    return w.Text();
}
std::string JobTic(CKorvelanSettings& s, int i) {
    Writer w;
    EXPECT_TRUE(s.GetJobAt(i)->GetOptions().PutTic(*w.stream, w.err, w.errText));
    return w.Text();
}
std::string OptionsTix(const ProgramOptions& o, int level) {
    Writer w;
    EXPECT_TRUE(KrProgramOptionsPutTix(o, *w.stream, false, level, w.err, w.errText));
    return w.Text();
}
std::string OptionsTic(const ProgramOptions& o) {
    Writer w;
    EXPECT_TRUE(KrProgramOptionsPutTic(o, *w.stream, w.err, w.errText));
    return w.Text();
}

std::string TixOf(CKorvelanSettings& s, AccountManager& accounts, int level = 0) {
    Writer w;
    EXPECT_TRUE(KrSettingsPutTix(s, accounts, *w.stream, false, level, w.err, w.errText)) << T(w.errText);
    return w.Text();
}
std::string TicOf(CKorvelanSettings& s) {
    Writer w;
    EXPECT_TRUE(KrSettingsPutTic(s, *w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

struct Read {
    bool ok;
    DWORD err;
    std::string text;
};

template <class F>
Read ReadWith(const std::string& text, F read) {
    Reader r(text);
    const bool ok = read(*r.stream, r.err, r.errText);
    return {ok, r.err, T(r.errText)};
}

Read FromTix(CKorvelanSettings& s, AccountManager& a, const std::string& text) {
    return ReadWith(text,
                    [&](CNerStream& st, DWORD& e, CStringW& t) { return KrSettingsGetTix(s, a, st, e, t); });
}
Read FromTic(CKorvelanSettings& s, const std::string& text) {
    return ReadWith(text,
                    [&](CNerStream& st, DWORD& e, CStringW& t) { return KrSettingsGetTic(s, st, e, t); });
}

// A settings object with two jobs, a user group and the system groups.
void Fill(CKorvelanSettings& s) {
    s.m_sExtFileVer = "10.1";
    s.m_ProgOptions.m_nParallelAutoJobs = 2;
    jobstest::AddJob(s, u"Docs", 0, u"file:///home/me/docs", u"ftp://host/docs");
    jobstest::AddJob(s, u"Photos", 2, u"file:///home/me/photos", u"ftp://host/photos");
    jobstest::AddSystemGroups(s);
    s.PutGroupCopy(UserGroup(u"Work", {u"Docs"}));
}

std::string GroupNames(CKorvelanSettings& s) {
    std::string names;
    KrSettingsAccess::ForEachGroup(s, [&](CJobGroup& g) { names += jobstest::Utf8(g.Name) + ";"; });
    return names;
}

} // namespace

TEST_F(SettingsFormsTest, TixExactBytesAndRoundTrip) {
    CKorvelanSettings s;
    Fill(s);
    AccountManager accounts;
    const std::string tix = TixOf(s, accounts);
    Writer groupText;
    ASSERT_TRUE(KrJobGroupPutTix(*s.FindGroup(u"Work"), *groupText.stream, false, 0, groupText.err,
                                 groupText.errText));
    EXPECT_EQ(tix, "<KorvelanSettings>\n"
                   "ExtFileVer = \"10.1\"\n"
                   "ProgOptions = " +
                       OptionsTix(s.m_ProgOptions, 1) +
                       "ServerAccounts = <AccountManager>\nServers = { } Bookmarks = { } </AccountManager>\n"
                       "Jobs = { | " +
                       JobTix(s, 0, 0) + " | " + JobTix(s, 1, 0) + " } Groups = { | " + groupText.Text() +
                       " } </KorvelanSettings>\n")
        << "only the user group is stored";

    CKorvelanSettings back;
    back.PutGroupCopy(UserGroup(u"Stale", {}));
    AccountManager backAccounts;
    ASSERT_TRUE(FromTix(back, backAccounts, tix).ok) << FromTix(back, backAccounts, tix).text;
    EXPECT_EQ(JobNames(back), (std::vector<std::string>{"Docs", "Photos"}));
    EXPECT_EQ(GroupNames(back), "Work;") << "the group map is emptied when its key comes";
    EXPECT_TRUE(back.FindGroup(u"Work")->JobsInGroup.Contains(u"Docs"));
    EXPECT_EQ(back.m_ProgOptions.m_nParallelAutoJobs, 2);
    EXPECT_EQ(testutil::A(back.m_sExtFileVer), "10.1");
    // Read sides are registered with the account store and gain their account reference, so
    // the second text is the one that stays.
    const std::string again = TixOf(back, backAccounts);
    CKorvelanSettings third;
    ASSERT_TRUE(FromTix(third, backAccounts, again).ok);
    EXPECT_EQ(TixOf(third, backAccounts), again);
}

TEST_F(SettingsFormsTest, TixCarriesTheGivenAccountStore) {
    CKorvelanSettings s;
    AccountManager accounts;
    KrServerAccount a;
    a.m_sAcctKeyA = "ftp://me@host";
    a.m_Conn.m_sUrl = u"ftp://host";
    accounts.PutAccount(a);
    const std::string tix = TixOf(s, accounts, 0);
    EXPECT_NE(
        tix.find("ServerAccounts = <AccountManager>\nServers = { | <ServerAcct>\n  Key = \"ftp://me@host\""),
        std::string::npos)
        << tix;
    CKorvelanSettings back;
    AccountManager read;
    ASSERT_TRUE(FromTix(back, read, tix).ok);
    EXPECT_TRUE(read.HasAccount("ftp://me@host"));
    EXPECT_FALSE(KrAccounts().HasAccount("ftp://me@host")) << "the program's own store is not touched";
}

TEST_F(SettingsFormsTest, TixCollectionsAndKeys) {
    struct Bad {
        std::string text;
        std::string error;
    };
    const Bad cases[] = {
        {"<KorvelanSettings> Jobs { } </KorvelanSettings>", "TIX_GET_OBJP_ARRAY expecting = getting {"},
        {"<KorvelanSettings> Jobs = { <Job> </Job> } </KorvelanSettings>",
         "TIX_GET_OBJP_ARRAY expecting | getting <Job>"},
        {"<KorvelanSettings> Groups = ( ) </KorvelanSettings>", "TIX_GET_OBJ_KEY_MAP expecting { getting ("},
        {"<KorvelanSettings> Groups = { | <Group> Name = \"G\" </Group> | <Group> Name = \"G\" </Group> } "
         "</KorvelanSettings>",
         "key already in Key Map CJobGroup: G"},
        {"<KorvelanSettings> \"Jobs\" = { } </KorvelanSettings>", "string where token expected"},
    };
    for (const Bad& c : cases) {
        CKorvelanSettings s;
        AccountManager a;
        const Read r = FromTix(s, a, c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.err, 6u) << c.text;
        EXPECT_EQ(r.text, c.error);
    }
    // Empty collections, unknown keys with a word or an object as their value.
    CKorvelanSettings s;
    Fill(s);
    AccountManager a;
    ASSERT_TRUE(
        FromTix(s, a,
                "<KorvelanSettings> Odd = 5 Obj = <Thing> X = <Y> </Y> </Thing> Jobs = { } Groups = { } "
                "</KorvelanSettings>")
            .ok);
    EXPECT_EQ(s.GetJobCount(), 0);
    EXPECT_EQ(GroupNames(s), "");
    // A failing job discards that job; the ones before it stay.
    CKorvelanSettings partial;
    const Read r =
        FromTix(partial, a,
                "<KorvelanSettings> Jobs = { | <Job> Name = \"A\" </Job> | <Job> Name = 5 </Job> } "
                "</KorvelanSettings>");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(JobNames(partial), (std::vector<std::string>{"A"}));
}

TEST_F(SettingsFormsTest, TicExactBytesAndRoundTrip) {
    CKorvelanSettings s;
    Fill(s);
    const std::string tic = TicOf(s);
    Writer group;
    ASSERT_TRUE(KrJobGroupPutTic(*s.FindGroup(u"Work"), *group.stream, group.err, group.errText));
    EXPECT_EQ(tic, "[v:4:10.1|o" + OptionsTic(s.m_ProgOptions) + "j{=2|\n" + JobTic(s, 0) + "|\n" +
                       JobTic(s, 1) + "|}g(\n" + group.Text() + ")]");
    CKorvelanSettings back;
    ASSERT_TRUE(FromTic(back, tic).ok);
    EXPECT_EQ(JobNames(back), (std::vector<std::string>{"Docs", "Photos"}));
    EXPECT_EQ(GroupNames(back), "Work;");
    EXPECT_EQ(back.m_ProgOptions.m_nParallelAutoJobs, 2);
    EXPECT_EQ(TicOf(back), tic);

    CKorvelanSettings empty;
    EXPECT_EQ(TicOf(empty), "[v:0:|o" + OptionsTic(empty.m_ProgOptions) + "j{=0|}g()]");
}

TEST_F(SettingsFormsTest, TicReaderRules) {
    // Accounts in the job list are read and dropped; unknown letters are skipped.
    CKorvelanSettings s;
    ASSERT_TRUE(FromTic(s, "[a[m(\n[k:4:ftp:|n:0:|c[u:10:ftp://host|]b()])b()t=1|]z:2:ab|v:1:x|]").ok);
    EXPECT_EQ(KrAccounts().GetAccountCount(), 0u);
    EXPECT_EQ(testutil::A(s.m_sExtFileVer), "x");
    struct Bad {
        std::string text;
        std::string error;
    };
    const Bad cases[] = {
        {"[j{=1|[]|}]", "bad char after arrayP element: ["},
        {"[j{=1|\n[]x}]", "bad char after arrayP element: x"},
        {"[j{=0|]", "bad char after array: ]"},
        {"[j{=70000|]", "job count 70000 is more than a job list holds"},
        {"[j{=-1|]", "job count 4294967295 is more than a job list holds"},
        {"[g(\n[n:1:G|]\n[n:1:G|])]", "key already in Key Map: CJobGroup: G"},
    };
    for (const Bad& c : cases) {
        CKorvelanSettings x;
        const Read r = FromTic(x, c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.err, 6u) << c.text;
        EXPECT_EQ(r.text, c.error) << c.text;
    }
    // A count beyond the list's limit stores no job of it.
    CKorvelanSettings big;
    FromTic(big, "[j{=70000|\n[]|\n[]|}]");
    EXPECT_EQ(big.GetJobCount(), 0);
    CKorvelanSettings prefix;
    EXPECT_FALSE(FromTic(prefix, "j{=0|}]").ok);
}

TEST_F(SettingsFormsTest, OlderJobsFile) {
    CKorvelanSettings s;
    Fill(s);
    const std::string job0 = JobTic(s, 0);
    const std::string job1 = JobTic(s, 1);
    CKorvelanSettings legacy;
    const Read r =
        ReadWith("[x=1|l<\n" + job0 + "\n" + job1 + ">]", [&](CNerStream& st, DWORD& e, CStringW& t) {
            return KrSettingsGetLegacyJobsTic(legacy, st, e, t);
        });
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(JobNames(legacy), (std::vector<std::string>{"Docs", "Photos"}));
    CKorvelanSettings bad;
    EXPECT_FALSE(ReadWith("[l<[x]>]", [&](CNerStream& st, DWORD& e, CStringW& t) {
                     return KrSettingsGetLegacyJobsTic(bad, st, e, t);
                 }).ok);
}

TEST_F(SettingsFormsTest, JobSequenceWithItsGroupRecord) {
    CKorvelanSettings s;
    Fill(s);
    // The groups of an older job file: the system groups are dropped and members that name no
    // job (letter case does not count) are left out.
    const std::string groupList = "<JobGroupList>\n  GroupCount = 03\n  CurrentGroup = \"Work\"\n"
                                  "<Group> Name = \"All Jobs\" JobsInGroup = ( \"Docs\" ) </Group>\n"
                                  "<Group> Name = \"Work\" JobsInGroup = ( \"docs\" \"Gone\" ) </Group>\n"
                                  "<Group> Name = \"Play\" JobsInGroup = ( \"Photos\" ) </Group>\n"
                                  "</JobGroupList>\n";
    const CStringA encoded = NerBase64Encode(testutil::Bytes(groupList));
    // The group information rides in the slices of the pseudo-job.
    const std::string groupJob = "<Job> Name = \"KR10GroupInfo\" GroupSliceCount = 1 GroupSlice0 = \"" +
                                 testutil::A(encoded) + "\" </Job>";
    const std::string text = JobTix(s, 0, 0) + "\n" + JobTix(s, 1, 0) + groupJob + " \r\n ";
    CKorvelanSettings seq;
    const Read r = ReadWith(text, [&](CNerStream& st, DWORD& e, CStringW& t) {
        return KrSettingsGetJobSequenceTix(seq, st, e, t);
    });
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(JobNames(seq), (std::vector<std::string>{"Docs", "Photos"})) << "the pseudo-job is not added";
    EXPECT_EQ(GroupNames(seq).find("All Jobs"), std::string::npos);
    ASSERT_NE(seq.FindGroup(u"Work"), nullptr);
    EXPECT_EQ(seq.FindGroup(u"Work")->JobsInGroup.GetCount(), 1u);
    EXPECT_TRUE(seq.FindGroup(u"Work")->JobsInGroup.Contains(u"docs"));
    ASSERT_NE(seq.FindGroup(u"Play"), nullptr);

    // A group record that is no group list.
    const std::string broken = "<Job> Name = \"KR10GroupInfo\" GroupSliceCount = 1 GroupSlice0 = \"" +
                               testutil::A(NerBase64Encode(testutil::Bytes("<Other> </Other>"))) +
                               "\" </Job>";
    CKorvelanSettings bad;
    const Read b = ReadWith(broken, [&](CNerStream& st, DWORD& e, CStringW& t) {
        return KrSettingsGetJobSequenceTix(bad, st, e, t);
    });
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.text, "failed to parse group info: Bad object prefix '<Other>', '<JobGroupList>' expected");
    // A failing job ends the read.
    CKorvelanSettings worse;
    EXPECT_FALSE(
        ReadWith(JobTix(s, 0, 0) + "<Job> Name = 5 </Job>", [&](CNerStream& st, DWORD& e, CStringW& t) {
            return KrSettingsGetJobSequenceTix(worse, st, e, t);
        }).ok);
    EXPECT_EQ(worse.GetJobCount(), 1);
}

TEST_F(SettingsFormsTest, GroupListCountAndCurrentGroupOrder) {
    CKorvelanSettings s;
    Fill(s);
    // The count must come before the current group: otherwise no group record is read there.
    const Read r = ReadWith(
        "<JobGroupList> CurrentGroup = \"x\" GroupCount = 01 </JobGroupList>",
        [&](CNerStream& st, DWORD& e, CStringW& t) { return KrSettingsGetJobGroupListTix(s, st, e, t); });
    EXPECT_TRUE(r.ok);
    const Read bad = ReadWith(
        "<JobGroupList> GroupCount = 09 </JobGroupList>",
        [&](CNerStream& st, DWORD& e, CStringW& t) { return KrSettingsGetJobGroupListTix(s, st, e, t); });
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, "bad Tix UInt32 octal number: 09");
}
