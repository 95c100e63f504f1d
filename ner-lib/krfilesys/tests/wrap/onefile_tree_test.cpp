// The one-file container's tree and stored forms: the record reader, node order and names,
// path resolution with its link rule, and content written and read byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/tests/support/wrap_test_util.h"
#include "krfilesys/wrap/OneFileFileSysTree.h"

using namespace NER;
using wraptest::Err;
using wraptest::Ok;
using wraptest::S;
using wraptest::W;

namespace {

bool ReadInfo(const std::string& text, NerFileInfo& info, Err& e) {
    CStringA bytes(text.data(), static_cast<int>(text.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&bytes, s);
    return NerFileInfoTicReader(*s, info, e.code, e.text);
}

std::string Written(const std::function<bool(CNerStream&, DWORD&, CStringW&)>& write) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(write(*s, eErr, sErr)) << S(sErr);
    return testutil::A(out);
}

bool ReadContent(const std::string& text, std::unique_ptr<OneFileNode>& root, Err& e) {
    CStringA bytes(text.data(), static_cast<int>(text.size()));
    CNerStreamPtr s;
    NerOpenStringReadStream(&bytes, s);
    return OneFileReadContent(*s, root, e.code, e.text);
}

std::vector<std::string> ChildNames(const OneFileNode& node) {
    std::vector<std::string> names;
    for (const auto& child : node.Children())
        names.push_back(S(child->Name()));
    return names;
}

OneFileNode* Add(OneFileNode* root, const char16_t* path, std::unique_ptr<OneFileNode> node, Err& e) {
    bool inserted = false;
    OneFileNode* at = OneFileAddNodeAtPath(root, path, node, inserted, e.code, e.text);
    EXPECT_TRUE(at && inserted) << S(path) << ": " << e.Text();
    return at;
}

} // namespace

// Keys in any order, unknown keys and values of every form skipped, the Windows bits standing in
// for the stored word when "A" is missing.
TEST(OneFileRecord, ReaderKeysAndDefaults) {
    NerFileInfo info;
    Err e;
    ASSERT_TRUE(Ok(ReadInfo("[m=7|n:3:abc|Q:5:later|a=16|W=99|X[x=1|]Y<>s=0|]", info, e), e));
    EXPECT_EQ(S(info.m_sName), "abc");
    EXPECT_EQ(info.m_nModTime, 7u);
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(info.m_bFile);
    EXPECT_FALSE(info.m_bLink);
    EXPECT_EQ(info.m_nAttrs, 0u) << "the Windows bits as the stored word (0x10 is not kept)";
    EXPECT_TRUE(info.m_bValid);
    EXPECT_EQ(info.m_nSize, 0);

    ASSERT_TRUE(Ok(ReadInfo("[a=1040|]", info, e), e));
    EXPECT_TRUE(info.m_bFolder && info.m_bLink && !info.m_bFile) << "0x410: a link to a folder";
    ASSERT_TRUE(Ok(ReadInfo("[a=33|]", info, e), e));
    EXPECT_TRUE(info.m_bFile && !info.m_bFolder);
    EXPECT_EQ(info.m_nAttrs, kNerAttrReadOnly | 0x21u);
    ASSERT_TRUE(Ok(ReadInfo("[a=16|A=2147484141|f=1|F=0|]", info, e), e));
    EXPECT_EQ(info.m_nAttrs, 2147484141u) << "A wins over a";
    EXPECT_TRUE(info.m_bFile);
    EXPECT_FALSE(info.m_bFolder) << "the flags as read when A is there";
    ASSERT_TRUE(Ok(ReadInfo("[n:1:x|]", info, e), e));
    EXPECT_EQ(info.m_nAttrs, 4294967295u) << "no attributes at all";
    EXPECT_EQ(info.m_nSize, -1);

    for (const char* bad : {"n:1:x|]", "[n:5:x|]", "[m=x|]", "[y=300|]", "[f=1|"}) {
        e = Err();
        EXPECT_FALSE(ReadInfo(bad, info, e)) << bad;
        EXPECT_EQ(e.code, 6u) << bad;
    }
}

// Written and read back field by field, names of any bytes included.
TEST(OneFileRecord, WrittenFormAndRoundTrip) {
    NerFileInfo info;
    info.m_sName = u"Grüße";
    info.m_bFile = true;
    info.m_nAttrs = 0x800001A4u;
    info.m_nVolFlags = 4;
    info.m_nCreTime = 4294967295u;
    info.m_nModTime = 1700000000;
    info.m_nSize = 12345678901LL;
    info.m_sDisplay = u"shown";
    info.m_sComment = u"id-7";
    info.m_nValue1 = 18446744073709551615ull;
    info.m_nCkType = 1;
    info.m_sCkSumA = "ABCDEF";
    const std::string text =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return NerFileInfoTicWriter(s, info, e, t); });
    EXPECT_EQ(text,
              "[n:7:Grüße|a=128|A=2147484068|b=4|c=-1|m=1700000000|s=12345678901|d:5:shown|e:4:id-7|f=1|"
              "F=0|L=0|r=1|i=18446744073709551615|y=1|z:6:ABCDEF|]");
    NerFileInfo back;
    Err e;
    ASSERT_TRUE(Ok(ReadInfo(text, back, e), e));
    EXPECT_TRUE(back == info);

    // A name that is not UTF-8 on the disk it came from keeps its bytes.
    info.m_sName = CStringW(u"bad-") + char16_t(0xDCFF) + u"-name";
    const std::string odd =
        Written([&](CNerStream& s, DWORD& e2, CStringW& t) { return NerFileInfoTicWriter(s, info, e2, t); });
    EXPECT_NE(odd.find("bad-\xFF-name"), std::string::npos);
    ASSERT_TRUE(Ok(ReadInfo(odd, back, e), e));
    EXPECT_TRUE(back.m_sName == info.m_sName);
}

// Children in case-insensitive name order; a name equal but for case is taken; a change of case
// only is a rename; names no store may list are refused.
TEST(OneFileTree, NamesAndOrder) {
    auto root = OneFileNode::NewFolder(u"");
    Err e;
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"Delta"})
        Add(root.get(), (CStringW(u"/") + name).GetString(), OneFileNode::NewFile(name), e);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "Delta", "gamma"}));
    std::unique_ptr<OneFileNode> twin = OneFileNode::NewFile(u"BETA");
    EXPECT_FALSE(root->InsertChild(u"BETA", twin, e.code, e.text));
    EXPECT_EQ(e.Text(), "already exists: BETA");
    EXPECT_TRUE(twin) << "a refused node stays with the caller";
    EXPECT_EQ(root->FindChild(u"DELTA"), root->FindChild(u"Delta"));
    OneFileNode* delta = root->FindChild(u"delta");
    EXPECT_TRUE(delta->SetName(u"DELTA"));
    EXPECT_FALSE(delta->SetName(u"DELTA"));
    struct Case {
        const char16_t* name;
        const char* text;
    };
    for (const Case& c : {Case{u"", "name is empty"}, Case{u"a/b", "name contains '/': a/b"}}) {
        e = Err();
        EXPECT_FALSE(OneFileCheckName(c.name, e.code, e.text));
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text(), c.text);
    }
    for (const char16_t* name : {u".", u"..", u"a\\b"}) {
        e = Err();
        EXPECT_FALSE(OneFileCheckName(name, e.code, e.text)) << S(name);
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text().rfind("Refused item name", 0), 0u) << e.Text();
    }
}

TEST(OneFileTree, PathResolution) {
    auto root = OneFileNode::NewFolder(u"");
    Err e;
    Add(root.get(), u"/a", OneFileNode::NewFolder(u"a"), e);
    Add(root.get(), u"/a/b", OneFileNode::NewFile(u"b"), e);
    EXPECT_EQ(OneFileFindNodeAtPath(root.get(), u"", e.code, e.text), root.get());
    EXPECT_EQ(S(OneFileFindNodeAtPath(root.get(), u"/A/B", e.code, e.text)->Name()), "b");
    struct Case {
        const char16_t* path;
        DWORD code;
        const char* text;
    };
    for (const Case& c : {Case{u"/a//b", 6, "bad path: /a//b"}, Case{u"/x/b", 17, "path not found: /x"},
                          Case{u"/a/c/d", 17, "path not found: /a/c"}, Case{u"a/b", 6, "bad path: a/b"}}) {
        e = Err();
        EXPECT_EQ(OneFileFindNodeAtPath(root.get(), c.path, e.code, e.text), nullptr) << S(c.path);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.Text(), c.text);
    }
    // Adding: only the last component may be missing; an existing path hands the node back.
    std::unique_ptr<OneFileNode> node = OneFileNode::NewFile(u"z");
    bool inserted = true;
    EXPECT_EQ(OneFileAddNodeAtPath(root.get(), u"/a/b", node, inserted, e.code, e.text),
              root->FindChild(u"a")->FindChild(u"b"));
    EXPECT_FALSE(inserted);
    EXPECT_TRUE(node);
    EXPECT_EQ(OneFileAddNodeAtPath(root.get(), u"/q/z", node, inserted, e.code, e.text), nullptr);
    EXPECT_EQ(e.Text(), "path not found: /q");
    EXPECT_EQ(OneFileDetachNodeAtPath(root.get(), u"", e.code, e.text), nullptr);
    EXPECT_EQ(e.Text(), "cannot detach the root folder");
    std::unique_ptr<OneFileNode> b = OneFileDetachNodeAtPath(root.get(), u"/a/b", e.code, e.text);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_TRUE(root->FindChild(u"a")->Children().empty());
}

// Through a link, a path two levels below it is resolved inside the link's target; one level
// below it, among the link node's own children; and only one link per resolution.
TEST(OneFileTree, LinksAreFollowedOnlyAboveTheLastComponent) {
    auto root = OneFileNode::NewFolder(u"");
    Err e;
    Add(root.get(), u"/target", OneFileNode::NewFolder(u"target"), e);
    Add(root.get(), u"/target/sub", OneFileNode::NewFolder(u"sub"), e);
    Add(root.get(), u"/target/sub/f", OneFileNode::NewFile(u"f"), e);
    auto link = std::make_unique<OneFileNode>();
    link->m_info.m_bLink = link->m_info.m_bFolder = true;
    link->m_body = "/target/";
    OneFileNode* l = Add(root.get(), u"/Lk", std::move(link), e);
    auto loop = std::make_unique<OneFileNode>();
    loop->m_info.m_bLink = true;
    loop->m_body = "/Lk";
    Add(root.get(), u"/target/loop", std::move(loop), e);

    EXPECT_EQ(S(OneFileFindNodeAtPath(root.get(), u"/Lk/sub/f", e.code, e.text)->Name()), "f");
    EXPECT_EQ(OneFileFindNodeAtPath(root.get(), u"/Lk/sub", e.code, e.text), nullptr)
        << "one level below a link: the link node's own children";
    Add(root.get(), u"/Lk/own", OneFileNode::NewFile(u"own"), e);
    EXPECT_EQ(l->FindChild(u"own")->Parent(), l);
    // Through Lk into /target, where loop is a link that is not followed again.
    EXPECT_EQ(OneFileFindNodeAtPath(root.get(), u"/Lk/sub/../x", e.code, e.text), nullptr);
    e = Err();
    EXPECT_EQ(OneFileFindNodeAtPath(root.get(), u"/Lk/loop/sub/f", e.code, e.text), nullptr);
    EXPECT_EQ(e.Text(), "path not found: /target/loop/sub");
}

// The content: "-" for no tree, "=" and the root's node form; node keys unknown to the reader
// skipped; children kept in the order read.
TEST(OneFileContent, WrittenAndRead) {
    EXPECT_EQ(
        Written([](CNerStream& s, DWORD& e, CStringW& t) { return OneFileWriteContent(s, nullptr, e, t); }),
        "-");
    auto empty = OneFileNode::NewFolder(u"");
    const std::string emptyForm = Written(
        [&](CNerStream& s, DWORD& e, CStringW& t) { return OneFileWriteContent(s, empty.get(), e, t); });
    EXPECT_EQ(emptyForm,
              "=[i[n:0:|a=16|A=0|b=0|c=0|m=0|s=0|d:0:|e:0:|f=0|F=1|L=0|r=1|i=0|y=0|z:0:|]b:0:|s:0:|c<>]");

    std::unique_ptr<OneFileNode> root;
    Err e;
    ASSERT_TRUE(Ok(ReadContent("-", root, e), e));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->Children().empty());
    EXPECT_TRUE(root->IsPlainFolder());

    const std::string text = "=[i[F=1|]x:4:none|c<[i[n:1:z|f=1|]b:5:" + std::string("a\0b\0c", 5) +
                             "|s:2:si|c<>][i[n:1:a|F=1|]x=5|c<>]>]";
    ASSERT_TRUE(Ok(ReadContent(text, root, e), e));
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"z", "a"})) << "the order as written";
    EXPECT_EQ(root->Children()[0]->m_body, std::string("a\0b\0c", 5));
    EXPECT_EQ(testutil::A(root->Children()[0]->m_sSi), "si");
    const std::string again = Written(
        [&](CNerStream& s, DWORD& e2, CStringW& t) { return OneFileWriteContent(s, root.get(), e2, t); });
    std::unique_ptr<OneFileNode> reread;
    ASSERT_TRUE(Ok(ReadContent(again, reread, e), e));
    EXPECT_EQ(Written([&](CNerStream& s, DWORD& e2, CStringW& t) {
                  return OneFileWriteContent(s, reread.get(), e2, t);
              }),
              again);

    struct Case {
        std::string text;
        const char* starts;
    };
    for (const Case& c : {Case{"*", "bad start of OneFile"}, Case{"=x", "GetTicPrefix: Posn 2: bad type 'x'"},
                          Case{"=[b:2:ab]", "Posn 9: @b: string delimiter wrong: ]"},
                          Case{"=[c<[i[n:2:..|]c<>]>]", "bad item name in the container"},
                          Case{"=[c<[i[n:0:|]c<>]>]", "bad item name in the container: name is empty"}}) {
        e = Err();
        EXPECT_FALSE(ReadContent(c.text, root, e)) << c.text;
        EXPECT_EQ(e.code, 6u) << c.text;
        EXPECT_EQ(e.Text().rfind(c.starts, 0), 0u) << e.Text();
    }
}

// A container nested deeper than the tree may be is refused, not followed down the stack.
TEST(OneFileContent, NestingIsBounded) {
    std::string deep = "=";
    const int levels = kOneFileMaxDepth + 5;
    for (int i = 0; i < levels; ++i)
        deep += "[i[n:1:d|F=1|]c<";
    for (int i = 0; i < levels; ++i)
        deep += ">]";
    std::unique_ptr<OneFileNode> root;
    Err e;
    EXPECT_FALSE(ReadContent(deep, root, e));
    EXPECT_NE(e.Text().find("nested deeper than 1000 levels"), std::string::npos) << e.Text();

    // And a tree cannot be made deeper than it can be read.
    auto top = OneFileNode::NewFolder(u"");
    OneFileNode* cur = top.get();
    for (int i = 0; i < kOneFileMaxDepth; ++i) {
        std::unique_ptr<OneFileNode> next = OneFileNode::NewFolder(u"d");
        OneFileNode* raw = next.get();
        ASSERT_TRUE(Ok(cur->InsertChild(u"d", next, e.code, e.text), e)) << i;
        cur = raw;
    }
    std::unique_ptr<OneFileNode> tooDeep = OneFileNode::NewFolder(u"d");
    EXPECT_FALSE(cur->InsertChild(u"d", tooDeep, e.code, e.text));
    EXPECT_EQ(e.Text(), "path too deep: d");
}
