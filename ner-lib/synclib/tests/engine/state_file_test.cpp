// The bytes of the state file: the side record as written, the whole file of a small tree, a
// round trip of every field and kind and of a tree 100 levels deep, the older forms the reader
// still takes, damaged and cut files, and the generations merged and pruned as they are read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/state-file.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::Utf8;

std::string Bytes(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

KrTagList Gens(std::initializer_list<uint32_t> values) {
    KrTagList list;
    for (uint32_t v : values)
        list.Add(v);
    return list;
}

std::string RecordBytes(const KrSyncSideItem& rec, const char16_t* name, const KrTagList& gens) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(KrWriteSideRecord(*s, rec, name, gens, e, t)) << Utf8(t);
    s->Close(e, t);
    return Bytes(out);
}

const char* const kFileRecord =
    "[f=0|L=0|M=1|N:5:a.txt|l[h=0|l=5|]S[h=0|l=5|]a=32|A=32|C[t=1000|]d=0|t[t=1000|]i:0:|"
    "g[a{=1|[y=1000|]|}]z=1|4:0:|6:0:|7:0:|v=0|w:0:|]";

KrSyncSideItem FileA() {
    KrSyncSideItem rec;
    KrSideItemSetFile(rec, 1000, 5, 0x20, 0, CStringA(), false);
    return rec;
}

TEST(StateRecord, WrittenForms) {
    EXPECT_EQ(RecordBytes(FileA(), u"a.txt", Gens({1000})), kFileRecord);

    KrSyncSideItem absent;
    absent.m_attrs = 0xFFFFFFFF;
    const std::string a = RecordBytes(absent, u"x", KrTagList());
    EXPECT_NE(a.find("l[h=-1|l=-2|]"), std::string::npos) << a;
    EXPECT_NE(a.find("a=-1|"), std::string::npos);
    EXPECT_NE(a.find("z=0|"), std::string::npos);
    EXPECT_NE(a.find("g[a{=0|}]"), std::string::npos);

    KrSyncSideItem stump;
    KrSideItemMarkAbsent(stump, true);
    const std::string s = RecordBytes(stump, u"x", KrTagList());
    EXPECT_EQ(s.rfind("[f=0|L=0|M=0|", 0), 0u) << s;
    EXPECT_NE(s.find("l[h=-1|l=-1|]"), std::string::npos);
    EXPECT_NE(s.find("z=1|"), std::string::npos);

    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 5, 0x40000000, false);
    const std::string f = RecordBytes(folder, u"d", KrTagList());
    EXPECT_NE(f.find("l[h=-1|l=4294967293|]"), std::string::npos) << f;
    EXPECT_NE(f.find("a=18|"), std::string::npos); // 0x10 folder + 0x2 hidden

    KrSyncSideItem big;
    KrSideItemSetFile(big, 1, 5368709120ull, 0, 0, CStringA(), false);
    const std::string b = RecordBytes(big, u"b", KrTagList());
    EXPECT_NE(b.find("l[h=1|l=1073741824|]S[h=1|l=1073741824|]"), std::string::npos) << b;
    EXPECT_NE(b.find("a=128|"), std::string::npos); // nothing set: normal

    KrSyncSideItem link;
    KrSideItemSetLink(link, 1, 0, false);
    EXPECT_NE(RecordBytes(link, u"l", KrTagList()).find("a=1024|"), std::string::npos);
}

// A job with a tree whose root has the given children (saved records of side 0).
class StateTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_job.ResetSyncTree();
        m_job.SetProgress(&m_sink);
    }
    void TearDown() override { m_job.SetProgress(nullptr); }

    KrSyncTreeNode* Add(KrSyncTreeNode* parent, const char16_t* name, const KrSyncSideItem& saved,
                        const KrTagList& gens = KrTagList()) {
        bool filled = false;
        KrSyncTreeNode* n =
            KrFindOrCreateItem(m_job, 0, nullptr, m_rules, parent, name, -1, true, false, saved, filled);
        n->m_data.m_gens[0] = gens;
        return n;
    }
    std::string Write(KrSyncTreeNode* item = nullptr) {
        CStringA out;
        CNerStreamPtr s;
        NerOpenStringWriteStream(&out, s);
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(KrWriteStateTree(*s, m_job, 0, item ? item : m_job.GetTree(), 0, m_rules, e, t))
            << Utf8(t);
        s->Close(e, t);
        return Bytes(out);
    }
    // Writes the side's whole tree of the job; false, with the error, where the write stops.
    bool TryWrite(CSyncJob& job, int side, std::string& bytes, CStringW& t) {
        CStringA out;
        CNerStreamPtr s;
        NerOpenStringWriteStream(&out, s);
        DWORD e = 0;
        if (!KrWriteStateTree(*s, job, side, job.GetTree(), 0, m_rules, e, t))
            return false;
        s->Close(e, t);
        bytes = Bytes(out);
        return true;
    }
    // Reads the bytes into the other job's tree.
    bool Read(CSyncJob& into, const std::string& bytes, CStringW& sErr, KrStateReadContext* pCtx = nullptr) {
        CStringA in(bytes.data(), static_cast<int>(bytes.size()));
        CNerStreamPtr s;
        NerOpenStringReadStream(&in, s);
        KrStateReadContext ctx;
        KrStateReadContext& use = pCtx ? *pCtx : ctx;
        use.m_rules = m_rules;
        DWORD e = 0;
        return KrReadStateStream(*s, into, 0, into.GetTree(), use, e, sErr);
    }

    // Every node of b is the node of a with the same name, record and generations.
    static void ExpectSameTree(const KrSyncTreeNode* a, const KrSyncTreeNode* b) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Utf8(a->GetName()), Utf8(b->GetName()));
        if (a->m_pParent != nullptr) {
            const KrSyncSideItem& x = a->m_data.m_saved[0];
            const KrSyncSideItem& y = b->m_data.m_saved[0];
            EXPECT_EQ(Utf8(KrSideItemDump(x)), Utf8(KrSideItemDump(y))) << Utf8(a->GetName());
            EXPECT_EQ(x.m_kind & KR_SIDE_RECORD_BITS, y.m_kind & KR_SIDE_RECORD_BITS);
            EXPECT_EQ(x.m_attrs, y.m_attrs);
            EXPECT_EQ(Utf8(x.Texts().m_fsName.Get()), Utf8(y.Texts().m_fsName.Get()));
            EXPECT_TRUE(a->m_data.m_gens[0] == b->m_data.m_gens[0]) << Utf8(a->GetName());
        }
        const KrSyncTreeNode* cb = b->m_pFirstChild;
        for (const KrSyncTreeNode* ca = a->m_pFirstChild; ca != nullptr; ca = ca->m_pNext, cb = cb->m_pNext)
            ExpectSameTree(ca, cb);
        EXPECT_EQ(cb, nullptr);
    }

    CSyncJob m_job;
    synctest::RecordingSink m_sink;
    KrNameRules m_rules;
};

TEST_F(StateTree, TheWholeFileOfOneFile) {
    Add(m_job.GetTree(), u"a.txt", FileA(), Gens({1000}));
    const std::string bytes = Write();
    const std::string root = RecordBytes(m_job.GetTree()->m_data.m_saved[0], u"", KrTagList());
    EXPECT_EQ(bytes, std::string("^[1=4|2=1|w:0:|]\n") + root + "<\n" + kFileRecord + "<>>");

    // Nothing present: the root's entry with no children.
    CSyncJob empty;
    empty.ResetSyncTree();
    std::string none;
    CStringW t;
    ASSERT_TRUE(TryWrite(empty, 1, none, t)) << Utf8(t);
    EXPECT_EQ(none.substr(none.size() - 2), "<>");
}

TEST_F(StateTree, AbsentItemsAndTheirSubtreesAreNotWritten) {
    KrSyncTreeNode* gone = Add(m_job.GetTree(), u"gone", KrSyncSideItem());
    KrSyncSideItem child = FileA();
    Add(gone, u"child", child);
    const std::string bytes = Write();
    EXPECT_EQ(bytes.find("gone"), std::string::npos);
    EXPECT_EQ(bytes.find("child"), std::string::npos);
}

TEST_F(StateTree, EveryFieldAndKindRoundTrips) {
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncSideItem file;
    KrSideItemSetFile(file, 1600000000, 5368709120ull, 0x80000000 | 0640, 1,
                      "0123456789ABCDEF0123456789ABCDEF", false);
    file.SetText(&KrSideTexts::m_owner, u"user:group");
    file.SetText(&KrSideTexts::m_acl, u"user::rw-,group::r--,other::---");
    file.SetText(&KrSideTexts::m_xattrHash, "0af0");
    file.m_cmpTime = 1600000002;
    Add(root, u"file.bin", file, Gens({100, 200, 300}));
    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 5, 0x10000000, true);
    KrSyncTreeNode* dir = Add(root, u"dir", folder, Gens({7}));
    KrSyncSideItem link;
    KrSideItemSetLink(link, 9, 0xFFFFFFFF, false);
    Add(dir, u"link", link);
    KrSyncSideItem stump;
    KrSideItemMarkAbsent(stump, true);
    Add(dir, u"stump", stump, Gens({50}));
    KrSyncSideItem odd = FileA();
    Add(root, u"a:b", odd); // kept under its key, the side's spelling in "i"

    const std::string bytes = Write();
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    ASSERT_TRUE(Read(copy, bytes, sErr)) << Utf8(sErr);
    ExpectSameTree(root, copy.GetTree());
    KrSyncTreeNode* colon = KrSyncTreeFindChild(copy.GetTree(), u"a_b");
    ASSERT_NE(colon, nullptr);
    EXPECT_EQ(Utf8(colon->m_data.m_saved[0].Texts().m_fsName.Get()), "a:b");
    EXPECT_TRUE((copy.GetTree()->m_data.m_SideData[0].m_word & KrSideMarks::STATE_ROOT) != 0);
}

// A side's name longer than a Linux name is written and read back, and one longer than the state
// file holds stops the write with its length: written, it would make the whole file unreadable,
// and the next run would find no state.
TEST_F(StateTree, LongNamesOfASideReadBackAndOnesBeyondTheStateFileStopTheWrite) {
    KrSyncSideItem file;
    KrSideItemSetFile(file, 1000, 5, 0x20, 0, CStringA(), false);
    std::u16string japanese;
    for (int i = 0; i < 255; ++i)
        japanese += u"日";
    Add(m_job.GetTree(), japanese.c_str(), file);
    const std::string bytes = Write();
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    ASSERT_TRUE(Read(copy, bytes, sErr)) << Utf8(sErr);
    const KrSyncTreeNode* first = copy.GetTree()->m_pFirstChild;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName().GetLength(), 255);

    Add(m_job.GetTree(), std::u16string(4097, u'x').c_str(), file);
    std::string refused;
    CStringW t;
    EXPECT_FALSE(TryWrite(m_job, 0, refused, t));
    EXPECT_NE(Utf8(t).find("a name of 4097 bytes"), std::string::npos) << Utf8(t);
}

// Records of odd names and texts read back as they were written: through the gzip file, whose
// decoded bytes come in blocks, with the first name's length moving every later record across
// a block's end; and from the bytes cut after any one of them, which is refused.
TEST_F(StateTree, OddRecordsReadBackAcrossBlocksAndCutOnesAreRefused) {
    // With the three characters that tell the copies below apart, 255 bytes: the most a name has.
    const std::u16string longName(252, u'x');
    std::u16string longJapanese;
    for (int i = 0; i < 84; ++i)
        longJapanese += u"日";
    const std::u16string names[] = {
        u"plain.txt",
        u"sp ace & |pipe| :colon: [br] <an> {cu} =eq -dash !bang ^hat",
        u"tab\tnew\nline\rret",
        u"back\\slash",
        u"日本語のファイル名.txt",
        u"emoji \U0001F600",
        u"\xdcff not utf-8",
        u"-",
        longName,
        longJapanese,
    };
    KrSyncSideItem file;
    KrSideItemSetFile(file, 1600000000, 5368709120ull, 0x80000000 | 0640, 1,
                      "0123456789ABCDEF0123456789ABCDEF", false);
    file.m_modNs = 123456789;
    KrSyncSideItem texts = file;
    texts.SetText(&KrSideTexts::m_owner, u"ユーザー:group|:");
    texts.SetText(&KrSideTexts::m_acl, u"user::rw-,group::r--,other::---");
    texts.SetText(&KrSideTexts::m_xattrHash, "0af0");
    // "-" is an owner's name as it stands, where it is "none" for the ACL and the attributes.
    KrSyncSideItem dash = file;
    dash.SetText(&KrSideTexts::m_owner, u"-");
    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 5, 0x10000000, true);
    KrSyncSideItem stump;
    KrSideItemMarkAbsent(stump, true);
    const KrSyncSideItem* kinds[] = {&file, &texts, &dash, &folder, &stump};

    testutil::TempFolder tmp("kr-state");
    const CStringW path = CStringW(NerUtf8ToWide(tmp.Path().c_str())) + u"/s._kr";
    for (int first = 1; first <= 255; ++first) {
        m_job.ResetSyncTree();
        KrSyncTreeNode* root = m_job.GetTree();
        Add(root, std::u16string(static_cast<size_t>(first), u'a').c_str(), FileA(), Gens({1000}));
        // Beyond one block of 32 KiB: every record lies at another offset to its end.
        for (int i = 0; i < 130; ++i) {
            const std::u16string name = names[i % std::size(names)] + u"#" +
                                        std::u16string(1, static_cast<char16_t>(u'0' + i / 26)) +
                                        std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
            Add(root, name.c_str(), *kinds[i % std::size(kinds)],
                Gens({static_cast<uint32_t>(100 + i), 5000}));
        }
        {
            CNerStreamPtr out;
            DWORD e = 0;
            CStringW t;
            ASSERT_TRUE(NerOpenWriteStream(path, true, CStringA(), out, e, t));
            ASSERT_TRUE(KrWriteStateTree(*out, m_job, 0, root, 0, m_rules, e, t));
            ASSERT_TRUE(out->Close(e, t));
        }
        CNerStreamPtr in;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NerOpenReadStream(path, true, CStringA(), in, e, t));
        CSyncJob copy;
        copy.ResetSyncTree();
        KrStateReadContext ctx;
        ctx.m_rules = m_rules;
        ASSERT_TRUE(KrReadStateStream(*in, copy, 0, copy.GetTree(), ctx, e, t)) << first << " " << Utf8(t);
        ExpectSameTree(root, copy.GetTree());
        if (HasFailure())
            FAIL() << "the first name of " << first << " characters";
    }

    // A small file of the odd records, cut after every byte but the last.
    m_job.ResetSyncTree();
    for (size_t i = 0; i < std::size(names); ++i)
        Add(m_job.GetTree(), names[i].c_str(), *kinds[i % std::size(kinds)], Gens({7, 9}));
    const std::string whole = Write();
    CStringW sErr;
    {
        CSyncJob copy;
        copy.ResetSyncTree();
        ASSERT_TRUE(Read(copy, whole, sErr)) << Utf8(sErr);
        ExpectSameTree(m_job.GetTree(), copy.GetTree());
    }
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        CSyncJob copy;
        copy.ResetSyncTree();
        EXPECT_FALSE(Read(copy, whole.substr(0, cut), sErr)) << cut;
    }
}

TEST_F(StateTree, HundredLevelsAreReadAndOneMoreIsRefused) {
    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 1, 0, false);
    KrSyncTreeNode* node = m_job.GetTree();
    for (int level = 1; level <= 100; ++level)
        node = Add(node, u"d", folder);
    const std::string hundred = Write();
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    EXPECT_TRUE(Read(copy, hundred, sErr)) << Utf8(sErr);
    int depth = 0;
    for (KrSyncTreeNode* n = copy.GetTree()->m_pFirstChild; n != nullptr; n = n->m_pFirstChild)
        ++depth;
    EXPECT_EQ(depth, 100);

    Add(node, u"d", folder);
    const std::string deeper = Write();
    CSyncJob again;
    again.ResetSyncTree();
    EXPECT_FALSE(Read(again, deeper, sErr));
    EXPECT_EQ(
        Utf8(sErr),
        "Folders go more than 100 levels deep, so your folder tree may have loops in it. Stopping Analyze.");
}

TEST_F(StateTree, OlderFormsAreRead) {
    const std::string file =
        // no N: the old name with backslashes; no f, L, M: the kind from the pair; a without A;
        // a raw checksum; file times in 100 ns units; the older list of generations; unknown
        // tags with a record, an array and a list in them.
        "^[1=4|2=1|Q[x=1|]]\n[]<\n"
        "[n:5:a\\b.c|l[h=0|l=7|]a=3|5[s:32:00112233445566778899AABBCCDDEEFF|]"
        "C[h=29440209|l=1157595136|]t[t=1000|]g[l<\n[y=5|]\n[t[t=9|]]\n[y=0|]>]"
        "X{=2|:1:a||=5||}Y<[q=1|]>Z[k[m:0:|]]]<>"
        "\n[f=1|N:3:dir|z=1|]<>"
        "\n[N:6:folder|l[h=-1|l=-3|]]<>"
        "\n[N:4:stub|l[h=-1|l=-1|]]<>"
        "\n[N:3:sha|M=1|w:40:0123456789012345678901234567890123456789|]<>"
        ">";
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    ASSERT_TRUE(Read(copy, file, sErr)) << Utf8(sErr);
    KrSyncTreeNode* a = KrSyncTreeFindChild(copy.GetTree(), u"a_b.c"); // "\" made "/" and then "_"
    ASSERT_NE(a, nullptr);
    const KrSyncSideItem& r = a->m_data.m_saved[0];
    EXPECT_TRUE(r.IsFile());
    EXPECT_EQ(r.GetSize(), 7u);
    EXPECT_EQ(r.m_attrs, 0x10000000u | 0x40000000u | 0x1u | 0x2u);
    EXPECT_STREQ(r.Texts().m_checksum.Get(), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(r.m_checksumType, 1);
    EXPECT_EQ(r.m_modTime, 1000000000u); // 2001-09-09 01:46:40 UTC
    EXPECT_TRUE(a->m_data.m_gens[0] == Gens({5, 9}));
    EXPECT_TRUE(KrSyncTreeFindChild(copy.GetTree(), u"dir")->m_data.m_saved[0].IsPresentFolder());
    EXPECT_TRUE(KrSyncTreeFindChild(copy.GetTree(), u"folder")->m_data.m_saved[0].IsPresentFolder());
    EXPECT_TRUE(KrSyncTreeFindChild(copy.GetTree(), u"stub")->m_data.m_saved[0].IsDeletion());
    EXPECT_EQ(KrSyncTreeFindChild(copy.GetTree(), u"sha")->m_data.m_saved[0].m_checksumType, 2);
}

// Each record's name is its own, whatever the record before it was named: a record with only the
// older name after a longer one, one whose in-place read stops at an unknown tag after its name,
// and a short name after a long one of more than one byte a character.
TEST_F(StateTree, EachRecordHasItsOwnName) {
    const std::string file = "^[1=4|2=1|]\n[]<"
                             "\n[N:17:a-longer-name.txt|M=1|]<>"
                             "\n[n:1:b|M=1|]<>"
                             "\n[N:12:c-name-again|Q[x=1|]M=1|]<>"
                             "\n[N:9:\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5|M=1|]<>"
                             "\n[N:1:d|M=1|]<>"
                             ">";
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    ASSERT_TRUE(Read(copy, file, sErr)) << Utf8(sErr);
    std::vector<std::string> names;
    for (const KrSyncTreeNode* n = copy.GetTree()->m_pFirstChild; n != nullptr; n = n->m_pNext) {
        names.push_back(Utf8(n->GetName()));
        EXPECT_TRUE(n->m_data.m_saved[0].IsFile()) << names.back();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a-longer-name.txt", "b", "c-name-again", "d",
                                               "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"}));
}

// A record that lies whole in the read window is read in place; the same bytes read byte by byte
// (a stream without a window) go through the field readers. Both readers come to the same tree,
// or both refuse (each stream with its own words for a cut file), over the forms every writer put
// and the values the readers refuse.
TEST_F(StateTree, RecordsReadInPlaceAsTheFieldReadersReadThem) {
    const std::string head = "^[1=4|2=1|]\n[]<";
    const std::string file =
        "[f=0|L=0|M=1|N:5:a.txt|l[h=0|l=5|]S[h=0|l=5|]a=32|A=32|C[t=1000|]d=0|t[t=1000|]i:0:|";
    const std::string tail = "z=1|4:0:|6:0:|7:0:|v=0|w:0:|]<>";
    const std::string gens = "g[a{=2|[y=1000|]|[t[t=2000|]]|}]";
    const std::string records[] = {
        // As the writer puts them: a file, a folder, a stump, an absent record, the top values.
        file + gens + tail,
        "[f=1|L=0|M=0|N:3:dir|l[h=-1|l=4294967293|]S[h=0|l=0|]a=16|A=2147484141|C[t=5|]d=0|t[t=5|]i:0:|"
        "g[a{=0|}]z=1|4:0:|6:0:|7:0:|v=0|w:0:|]<>",
        "[f=0|L=0|M=0|N:1:x|l[h=-1|l=-1|]S[h=0|l=0|]a=-1|A=-1|C[t=0|]d=0|t[t=0|]i:0:|g[a{=0|}]z=1|]<>",
        "[f=0|L=0|M=0|N:1:x|l[h=-1|l=-2|]S[h=0|l=0|]a=-1|A=0|C[t=0|]d=0|t[t=0|]i:0:|g[a{=0|}]z=0|]<>",
        "[f=0|L=1|M=1|N:4:link|S[h=-1|l=-3|]A=4294967293|C[t=4294967294|]d=1|u=999999999|v=65534|]<>",
        // Texts: UTF-8, "-" for none in the ACL and the attributes but not in the owner, a name of
        // another file system, a checksum with its type and one that tells its type by its length.
        file + "4:1:-|6:1:-|7:1:-|w:0:|]<>",
        file + "4:22:user::rw-,group::r--|6:4:0af0|7:12:\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6:g|]<>",
        "[N:3:abc|i:3:ABC|M=1|w:40:0123456789012345678901234567890123456789|]<>",
        "[N:3:md5|M=1|v=1|w:32:0123456789abcdef0123456789abcdef|u=1000000000|]<>",
        // A name that is not UTF-8, one with the record's own characters, and an empty one.
        "[N:4:a\xFF"
        "b\xC3|M=1|]<>",
        "[N:11:a|]b[c]<d>:|M=1|]<>",
        "[N:0:|M=1|]<>",
        // Numbers without digits, a "2" for a flag, signs, and one past a field's top.
        "[f=|L=|M=2|N:1:n|z=2|d=2|]<>",
        "[f=-1|L=-0|M=1|N:1:n|A=-3|]<>",
        "[N:1:n|A=4294967296|]<>",
        "[N:1:n|A=-4|]<>",
        "[N:1:n|v=65536|]<>",
        "[N:1:n|v=-2|]<>",
        "[N:1:n|f=2147483648|]<>",
        "[N:1:n|z=3|]<>",
        "[N:1:n|z=1]<>",
        // The older forms: no N, file times, the list of generations, unknown tags, a raw checksum.
        "[n:5:a\\b.c|l[h=0|l=7|]a=3|5[s:32:00112233445566778899AABBCCDDEEFF|]"
        "C[h=29440209|l=1157595136|]t[t=1000|]g[l<\n[y=5|]\n[t[t=9|]]\n[y=0|]>]"
        "X{=2|:1:a||=5||}Y<[q=1|]>Z[k[m:0:|]]]<>",
        "[N:1:n|M=1|C[t=7|h=1|]|]<>",
        "[N:1:n|M=1|g[a{=1|[y=3|q=1|]|}]]<>",
        "[N:1:n|M=1|g[a{=1|[y=3|]|}a{=1|[y=4|]|}]]<>",
        "[N:1:n|M=1|g[a{=2|[y=3|]|}]]<>",
        "[N:1:n|M=1|S[h=1|x=2|]]<>",
        // Texts that are not UTF-8, counts beyond the record and below zero, a name too long.
        "[N:1:n|7:2:\xC3\x28|]<>",
        "[N:1:n|7:-1:|]<>",
        "[N:1:n|7:900:abc|]<>",
        "[N:5000:" + std::string(5000, 'n') + "|M=1|]<>",
        // Folders with entries below them.
        "[f=1|N:1:d|z=1|]<\n[N:1:e|M=1|]<>\n[f=1|N:1:f|]<\n[N:1:g|M=1|]<>>>",
    };
    testutil::TempFolder tmp("kr-state");
    const CStringW path = CStringW(NerUtf8ToWide(tmp.Path().c_str())) + u"/s._kr";
    for (const std::string& record : records) {
        // Records before and after it, so that it lies inside the window.
        const std::string bytes = head + "\n" + file + gens + tail + "\n" + record + "\n" + file + tail + ">";
        CSyncJob byFields;
        byFields.ResetSyncTree();
        CStringW fieldsErr;
        const bool fieldsRead = Read(byFields, bytes, fieldsErr);

        {
            CNerStreamPtr out;
            DWORD e = 0;
            CStringW t;
            ASSERT_TRUE(NerOpenWriteStream(path, true, CStringA(), out, e, t));
            ASSERT_TRUE(out->PutBytes(bytes.data(), static_cast<int>(bytes.size()), e, t));
            ASSERT_TRUE(out->Close(e, t));
        }
        CNerStreamPtr in;
        DWORD e = 0;
        CStringW inPlaceErr;
        ASSERT_TRUE(NerOpenReadStream(path, true, CStringA(), in, e, inPlaceErr));
        CSyncJob inPlace;
        inPlace.ResetSyncTree();
        KrStateReadContext ctx;
        ctx.m_rules = m_rules;
        const bool inPlaceRead = KrReadStateStream(*in, inPlace, 0, inPlace.GetTree(), ctx, e, inPlaceErr);

        ASSERT_EQ(inPlaceRead, fieldsRead) << record << ": " << Utf8(fieldsErr) << " / " << Utf8(inPlaceErr);
        if (fieldsRead) {
            ExpectSameTree(byFields.GetTree(), inPlace.GetTree());
            for (const KrSyncTreeNode *a = byFields.GetTree()->m_pFirstChild,
                                      *b = inPlace.GetTree()->m_pFirstChild;
                 a != nullptr && b != nullptr; a = a->m_pNext, b = b->m_pNext) {
                const KrSideTexts& x = a->m_data.m_saved[0].Texts();
                const KrSideTexts& y = b->m_data.m_saved[0].Texts();
                EXPECT_EQ(Utf8(x.m_owner.Get()), Utf8(y.m_owner.Get())) << record;
                EXPECT_EQ(Utf8(x.m_acl.Get()), Utf8(y.m_acl.Get())) << record;
                EXPECT_STREQ(x.m_xattrHash.Get(), y.m_xattrHash.Get()) << record;
                EXPECT_STREQ(x.m_checksum.Get(), y.m_checksum.Get()) << record;
                EXPECT_EQ(a->m_data.m_saved[0].m_checksumType, b->m_data.m_saved[0].m_checksumType) << record;
                EXPECT_EQ(a->m_data.m_saved[0].m_modNs, b->m_data.m_saved[0].m_modNs) << record;
                EXPECT_EQ(a->m_data.m_saved[0].m_cmpTime, b->m_data.m_saved[0].m_cmpTime) << record;
            }
        }
        if (HasFailure())
            FAIL() << record;
    }
}

TEST_F(StateTree, DamagedAndCutFilesAreRefused) {
    Add(m_job.GetTree(), u"a.txt", FileA(), Gens({1000}));
    const std::string good = Write();
    struct Case {
        std::string bytes;
        const char* error; // the start of the error text; empty: any
    } cases[] = {
        {"<old", "cannot read old V3 state file format"},
        {"#", "bad 1st char of state file: #"},
        {good.substr(0, good.size() - 1), ""},
        {good.substr(0, good.size() / 2), ""},
        {good.substr(0, 1), ""},
        {"^[1=4|2=1|w:0:|]\n[]<\n[N:1:x|g[a{=2|[y=1|]|[y=2|]X}]]<>>", "bad char after array element: X"},
        {"^[1=4|2=1|w:0:|]\n[]<\n[N:1:x|g[a{=1|[y=1|]|X]]<>>", "bad char after array: X"},
        {"^[1=4|2=1|w:0:|]\n[]<\n[N:9:x|]<>>", ""},
        {"^[1=4|2=1|w:0:|]\n[]<\n[N:1:x|g[a{=70000|}]]<>>", "more than 65535 generations in one list"},
        {"^[1=4|2=1|w:0:|]\n[]<\n[N:1:x|z=-1|]<>>", ""},
    };
    for (const auto& c : cases) {
        CSyncJob copy;
        copy.ResetSyncTree();
        CStringW sErr;
        EXPECT_FALSE(Read(copy, c.bytes, sErr)) << c.bytes;
        if (*c.error != 0) {
            EXPECT_EQ(Utf8(sErr).rfind(c.error, 0), 0u) << Utf8(sErr);
        }
    }
}

// A name of a side that counts its names in characters (SMB, the cloud drives) is longer than a
// Linux name of 255 bytes once it is UTF-8: 255 Japanese characters take 765 bytes. The state file
// holds names of up to 4 KiB and paths of up to 32 KiB; one that lists a longer one is damaged,
// however the name is given.
TEST_F(StateTree, NamesAndPathsLongerThanAFileSystemHoldsAreRefused) {
    auto file = [](const std::string& fields) { return "^[1=4|2=1|w:0:|]\n[]<\n[" + fields + "]<>>"; };
    auto str = [](char tag, const std::string& v) {
        return std::string(1, tag) + ":" + std::to_string(v.size()) + ":" + v + "|";
    };
    const std::string n256(256, 'n'), n4096(4096, 'n'), n4097(4097, 'n');
    const std::string j255 = [] {
        std::string s;
        for (int i = 0; i < 255; ++i)
            s += "\xE6\x97\xA5"; // 日, three bytes: 765 bytes, 255 characters
        return s;
    }();
    const struct {
        const char* what;
        std::string fields;
        bool ok;
    } cases[] = {
        {"a name of 256 bytes", str('N', n256) + "M=1|", true},
        {"a name of 255 Japanese characters", str('N', j255) + "M=1|", true},
        {"a name of 4096 bytes", str('N', n4096) + "M=1|", true},
        {"a name of 4097 bytes", str('N', n4097) + "M=1|", false},
        {"an older name of 4097 bytes", str('n', n4097) + "M=1|", false},
        {"a file-system name of 4097 bytes", str('N', n256) + str('i', n4097) + "M=1|", false},
        {"a name of 200 MB that the file only announces", "N:200000000:nnn|M=1|", false},
    };
    for (const auto& c : cases) {
        CSyncJob copy;
        copy.ResetSyncTree();
        CStringW sErr;
        EXPECT_EQ(Read(copy, file(c.fields), sErr), c.ok) << c.what << ": " << Utf8(sErr);
        const KrSyncTreeNode* first = copy.GetTree()->m_pFirstChild;
        if (!c.ok) {
            EXPECT_EQ(first, nullptr) << c.what;
        }
    }

    // Folders of 255-byte names, 90 levels of them, are read into the root; below a state root
    // whose own path is 40 such levels long, they make a path of more than 32 KiB.
    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 1, 0, false);
    const CStringW longName(std::u16string(255, u'd').c_str());
    KrSyncTreeNode* node = m_job.GetTree();
    for (int level = 1; level <= 90; ++level)
        node = Add(node, longName.GetString(), folder);
    const std::string deep = Write();
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    EXPECT_TRUE(Read(copy, deep, sErr)) << Utf8(sErr);
    KrSyncTreeNode* root = copy.GetTree();
    for (int level = 1; level <= 40; ++level) {
        bool filled = false;
        root = KrFindOrCreateItem(copy, 1, nullptr, m_rules, root, longName, -1, true, false, folder, filled);
    }
    KrStateReadContext ctx;
    ctx.m_rules = m_rules;
    CStringA in(deep.data(), static_cast<int>(deep.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&in, s);
    DWORD e = 0;
    EXPECT_FALSE(KrReadStateStream(*s, copy, 1, root, ctx, e, sErr));
    EXPECT_NE(Utf8(sErr).find("a path of more than 32768 bytes"), std::string::npos) << Utf8(sErr);
}

// The header names the folders of the job that wrote the file: this side's by its URL and, where
// known, its identity, and the other side's. A reader takes a file for this folder's state when it
// names this folder, whichever other side it names (another job on the same folder); one that
// names another folder for this side is read no further than its header, and one that names
// none (an older writer's, a nested root's) as it always was.
TEST_F(StateTree, TheHeaderNamesTheFolderItBelongsTo) {
    Add(m_job.GetTree(), u"a.txt", FileA(), Gens({1000}));
    auto folders = [](const char16_t* side, const char16_t* other, const char16_t* id) {
        KrStatePair pair;
        pair.m_sSide = side;
        pair.m_sOther = other;
        pair.m_sSideId = id;
        return pair;
    };
    auto written = [&](const KrStatePair& pair) {
        CStringA out;
        CNerStreamPtr w;
        NerOpenStringWriteStream(&out, w);
        DWORD e = 0;
        CStringW t;
        EXPECT_TRUE(KrWriteStateTree(*w, m_job, 0, m_job.GetTree(), 0, m_rules, e, t, pair)) << Utf8(t);
        w->Close(e, t);
        return Bytes(out);
    };
    const KrStatePair pair = folders(u"file:///data/left", u"sftp://host/backup", u"");
    const std::string named = written(pair);
    EXPECT_EQ(named.rfind("^[1=4|2=1|w:0:|p:17:file:///data/left|o:18:sftp://host/backup|]\n", 0), 0u)
        << named.substr(0, 80);
    const KrStatePair local = folders(u"file:///data/left", u"sftp://host/backup", u"2049:1234");
    const std::string identified = written(local);
    EXPECT_EQ(identified.rfind(
                  "^[1=4|2=1|w:0:|p:17:file:///data/left|o:18:sftp://host/backup|d:9:2049:1234|]\n", 0),
              0u)
        << identified.substr(0, 100);
    const std::string unnamed = Write();

    const struct {
        const char* what;
        const std::string& bytes;
        KrStatePair expected;
        bool other;
    } cases[] = {
        {"the same folders", named, pair, false},
        {"nothing expected", named, KrStatePair(), false},
        {"a file that names none", unnamed, pair, false},
        {"another job on this folder", named, folders(u"file:///data/left", u"krtp://server/copy", u""),
         false},
        {"another job, this folder's identity", identified,
         folders(u"file:///data/left", u"file:///media/usb", u"2049:1234"), false},
        {"this folder reached by another name", identified,
         folders(u"file:///srv/link-to-left", u"sftp://host/backup", u"2049:1234"), false},
        {"this URL, another identity (the folder made anew)", identified,
         folders(u"file:///data/left", u"sftp://host/backup", u"2049:999"), false},
        {"the sides swapped", named, folders(u"sftp://host/backup", u"file:///data/left", u""), true},
        {"another folder for this side", named, folders(u"file:///data/left2", u"sftp://host/backup", u""),
         true},
        {"another folder, another identity", identified,
         folders(u"file:///data/left2", u"sftp://host/backup", u"2049:999"), true},
        {"another folder, no identity here", identified,
         folders(u"file:///data/left2", u"sftp://host/backup", u""), true},
    };
    for (const auto& c : cases) {
        CSyncJob copy;
        copy.ResetSyncTree();
        KrStateReadContext ctx;
        ctx.m_expected = c.expected;
        CStringW sErr;
        ASSERT_TRUE(Read(copy, c.bytes, sErr, &ctx)) << c.what << ": " << Utf8(sErr);
        EXPECT_EQ(ctx.m_bOtherFolder, c.other) << c.what;
        const KrSyncTreeNode* a = KrSyncTreeFindChild(copy.GetTree(), u"a.txt");
        EXPECT_EQ(a == nullptr, c.other) << c.what << ": nothing of another folder enters the tree";
        if (&c.bytes == &identified) {
            EXPECT_EQ(Utf8(ctx.m_found.m_sSide), "file:///data/left") << c.what;
            EXPECT_EQ(Utf8(ctx.m_found.m_sOther), "sftp://host/backup") << c.what;
            EXPECT_EQ(Utf8(ctx.m_found.m_sSideId), "2049:1234") << c.what;
        }
    }
}

// The moment the side's state was taken goes into the header; every file keeps the nanoseconds
// of its time, where the side gave them, whatever its second. Out-of-range parts read as none (a
// record) or as the second's start (the header).
TEST_F(StateTree, TheMomentAndThePartsOfASecond) {
    auto file = [](uint32_t t, uint32_t ns) {
        KrSyncSideItem rec;
        KrSideItemSetFile(rec, t, 5, 0x20, 0, CStringA(), false);
        rec.m_modNs = ns;
        return rec;
    };
    Add(m_job.GetTree(), u"a.txt", file(1000, 700000000), Gens({1000}));
    Add(m_job.GetTree(), u"b.txt", file(999, 500000000), Gens({999}));
    Add(m_job.GetTree(), u"c.txt", file(1000, kNerNoSubsecond), Gens({1000}));
    m_job.m_sides[0].m_stateTaken.m_nSeconds = 1000;
    m_job.m_sides[0].m_stateTaken.m_nNanoseconds = 250000000;
    const std::string bytes = Write();
    m_job.m_sides[0].m_stateTaken = KrStateMoment();
    EXPECT_EQ(bytes.rfind("^[1=4|2=1|w:0:|s=1000|u=250000000|]\n", 0), 0u) << bytes.substr(0, 80);
    EXPECT_NE(bytes.find("N:5:a.txt|"), std::string::npos);
    EXPECT_NE(bytes.find("v=0|w:0:|u=700000000|]"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("v=0|w:0:|u=500000000|]"), std::string::npos) << "a second earlier: " << bytes;

    CSyncJob copy;
    copy.ResetSyncTree();
    KrStateReadContext ctx;
    CStringW sErr;
    ASSERT_TRUE(Read(copy, bytes, sErr, &ctx)) << Utf8(sErr);
    EXPECT_EQ(ctx.m_taken.m_nSeconds, 1000u);
    EXPECT_EQ(ctx.m_taken.m_nNanoseconds, 250000000u);
    const struct {
        const char16_t* name;
        uint32_t ns;
    } read[] = {{u"a.txt", 700000000u}, {u"b.txt", 500000000u}, {u"c.txt", kNerNoSubsecond}};
    for (const auto& r : read) {
        const KrSyncTreeNode* n = KrSyncTreeFindChild(copy.GetTree(), r.name);
        ASSERT_NE(n, nullptr) << Utf8(r.name);
        EXPECT_EQ(n->m_data.m_saved[0].m_modNs, r.ns) << Utf8(r.name);
    }

    std::string bad = bytes;
    bad.replace(bad.find("u=250000000"), 11, "u=2000000000");
    bad.replace(bad.find("u=700000000"), 11, "u=1500000000");
    CSyncJob other;
    other.ResetSyncTree();
    KrStateReadContext badCtx;
    ASSERT_TRUE(Read(other, bad, sErr, &badCtx)) << Utf8(sErr);
    EXPECT_EQ(badCtx.m_taken.m_nSeconds, 1000u);
    EXPECT_EQ(badCtx.m_taken.m_nNanoseconds, 0u);
    const KrSyncTreeNode* a = KrSyncTreeFindChild(other.GetTree(), u"a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_data.m_saved[0].m_modNs, kNerNoSubsecond);
}

// A name is the side's own bytes: one that is not UTF-8 (a Linux name) is no damage, and reads
// back as those bytes, not as a U+FFFD that another name shares.
TEST_F(StateTree, ANameThatIsNotUtf8ReadsBackAsItsBytes) {
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    ASSERT_TRUE(Read(copy, "^[1=4|2=1|w:0:|]\n[]<\n[N:1:\xff|]<>>", sErr)) << Utf8(sErr);
    EXPECT_NE(KrSyncTreeFindChild(copy.GetTree(), u"\xdcff"), nullptr);
    EXPECT_EQ(KrSyncTreeFindChild(copy.GetTree(), u"\xfffd"), nullptr);
}

TEST_F(StateTree, TheGzipContainerMustBeWhole) {
    for (int i = 0; i < 2000; ++i) {
        CStringW name;
        name.Format(u"file-%04d.txt", i);
        Add(m_job.GetTree(), name.GetString(), FileA(), Gens({static_cast<uint32_t>(1000 + i)}));
    }
    testutil::TempFolder tmp("kr-state");
    const CStringW path = CStringW(NerUtf8ToWide(tmp.Path().c_str())) + u"/s._kr";
    {
        CNerStreamPtr out;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NerOpenWriteStream(path, true, CStringA(), out, e, t));
        ASSERT_TRUE(KrWriteStateTree(*out, m_job, 0, m_job.GetTree(), 0, m_rules, e, t));
        ASSERT_TRUE(out->Close(e, t));
    }
    const std::string gz = testutil::ReadAll(tmp.Path() + "/s._kr");
    auto readFile = [&](const std::string& bytes) {
        testutil::WriteAll(tmp.Path() + "/t._kr", bytes);
        CNerStreamPtr in;
        DWORD e = 0;
        CStringW t;
        if (!NerOpenReadStream(CStringW(NerUtf8ToWide(tmp.Path().c_str())) + u"/t._kr", true, CStringA(), in,
                               e, t))
            return false;
        CSyncJob copy;
        copy.ResetSyncTree();
        KrStateReadContext ctx;
        const bool ok = KrReadStateStream(*in, copy, 0, copy.GetTree(), ctx, e, t);
        return ok;
    };
    EXPECT_TRUE(readFile(gz));
    // The trailer cut off, or its check sum wrong: the content may be whole, the file is not.
    EXPECT_FALSE(readFile(gz.substr(0, gz.size() - 4)));
    std::string badCrc = gz;
    badCrc[badCrc.size() - 6] ^= 0x55;
    EXPECT_FALSE(readFile(badCrc));
    EXPECT_FALSE(readFile(gz.substr(0, gz.size() / 2)));
}

TEST_F(StateTree, GenerationsAreMergedAndPruned) {
    KrSyncSideItem folder;
    KrSideItemSetFolder(folder, 1, 0, false);
    KrSyncTreeNode* root = m_job.GetTree();
    Add(root, u"near", FileA(), Gens({1000, 1001, 1003}));
    Add(root, u"order", FileA(), Gens({1003, 1000}));
    const int64_t now = 2000000000;
    const uint32_t month = 2678400;
    Add(root, u"old", FileA(),
        Gens({static_cast<uint32_t>(now - 9 * month), static_cast<uint32_t>(now - 8 * month),
              static_cast<uint32_t>(now - 7 * month), static_cast<uint32_t>(now - 6 * month),
              static_cast<uint32_t>(now - 5 * month)}));
    Add(root, u"future", FileA(),
        Gens({static_cast<uint32_t>(now + 2 * month), static_cast<uint32_t>(now - 10)}));
    KrSyncSideItem stump;
    KrSideItemMarkAbsent(stump, true);
    Add(root, u"stump", stump, Gens({static_cast<uint32_t>(now - 5 * month)}));
    Add(root, u"young-stump", stump, Gens({static_cast<uint32_t>(now - 10)}));

    CSyncJob copy;
    copy.ResetSyncTree();
    KrStateReadContext ctx;
    ctx.m_nKeepSeconds = month;
    ctx.m_tNow = now;
    CStringW sErr;
    ASSERT_TRUE(Read(copy, Write(), sErr, &ctx)) << Utf8(sErr);
    KrSyncTreeNode* c = copy.GetTree();
    EXPECT_TRUE(KrSyncTreeFindChild(c, u"near")->m_data.m_gens[0] == Gens({1000, 1003}));
    EXPECT_TRUE(KrSyncTreeFindChild(c, u"order")->m_data.m_gens[0] == Gens({1000, 1003}));
    EXPECT_TRUE(KrSyncTreeFindChild(c, u"old")->m_data.m_gens[0] ==
                Gens({static_cast<uint32_t>(now - 7 * month), static_cast<uint32_t>(now - 6 * month),
                      static_cast<uint32_t>(now - 5 * month)}));
    EXPECT_TRUE(KrSyncTreeFindChild(c, u"future")->m_data.m_gens[0] ==
                Gens({static_cast<uint32_t>(now - 10)}));
    EXPECT_FALSE(KrSyncTreeFindChild(c, u"stump")->m_data.m_saved[0].IsFilled());
    EXPECT_TRUE(KrSyncTreeFindChild(c, u"young-stump")->m_data.m_saved[0].IsDeletion());
    EXPECT_EQ(ctx.m_nRemovedGenerations, 1u + 2u);
    EXPECT_EQ(ctx.m_nRemovedStumps, 1u);
}

TEST_F(StateTree, ASecondFileMergesIntoTheTree) {
    KrSyncTreeNode* root = m_job.GetTree();
    Add(root, u"a.txt", FileA(), Gens({1000}));
    const std::string first = Write();
    CSyncJob copy;
    copy.ResetSyncTree();
    CStringW sErr;
    ASSERT_TRUE(Read(copy, first, sErr));
    // The same item once more with another generation: the lists merge and the item is marked.
    KrSyncTreeNode* a = KrSyncTreeFindChild(m_job.GetTree(), u"a.txt");
    a->m_data.m_gens[0] = Gens({1000, 5000});
    ASSERT_TRUE(Read(copy, Write(), sErr));
    KrSyncTreeNode* b = KrSyncTreeFindChild(copy.GetTree(), u"a.txt");
    EXPECT_TRUE(b->m_data.m_gens[0] == Gens({1000, 5000}));
    EXPECT_TRUE((b->m_data.m_SideData[0].m_bits & KrSideMarks::STATE_UPDATE) != 0);
    EXPECT_EQ(Utf8(b->GetReason()), "state merge");
}

} // namespace
