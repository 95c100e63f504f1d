/*
 * Checks reading and writing of the owner, the POSIX ACL and the user attributes of local items.
 * The system's own tools (stat, getfacl, setfacl, getfattr, setfattr) prepare the files or give
 * the expected text, so the reading and writing functions are not just measured against each
 * other. Where a test needs a file, it makes one in a Tree and opens it through Item, which
 * supplies the CKrLocalItem the functions take.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "krfilesys/local/LocalSecurity.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "platform/errors.h"

using localtest::AsNobody;
using localtest::S;
using localtest::Tool;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;

namespace {

// Opens a name of the tree with the tree's folder as root and keeps both for the test. The root is
// declared first, so it is destroyed after the item opened against it.
class Item {
public:
    Item(const Tree& t, const std::string& rel) {
        DWORD win32 = 0;
        int err = 0;
        CStringW sErr;
        m_ok = m_root.Open(W(t.Path()), win32, err, sErr) &&
               m_item.Open(&m_root, W(t.Path(rel)), win32, err, sErr);
        // EXPECT, because an ASSERT returns from the function and cannot be used in a constructor.
        // A failed open is recorded and the test runs on.
        EXPECT_TRUE(m_ok) << S(sErr);
    }
    const CKrLocalItem& Get() const { return m_item; }

private:
    CKrLocalRoot m_root;
    CKrLocalItem m_item;
    bool m_ok = false;
};

} // namespace

TEST(LocalOwner, ReadsUserAndGroupByName) {
    Tree t;
    t.File("f", "x");
    Item item(t, "f");
    CStringW owner, sErr;
    DWORD win32 = 0;
    ASSERT_TRUE(KrReadOwner(item.Get(), owner, win32, sErr)) << S(sErr);
    EXPECT_EQ(S(owner), ToolOut({"stat", "-c", "%U:%G", t.Path("f")}));
}

TEST(LocalOwner, ParsesOwnerTexts) {
    // An id of -1 stands for a part the text does not name; chown leaves such an id as it is. A
    // number is taken as an id, and a domain before a backslash is dropped: "OTHERPC\nobody" gives
    // the user nobody and no group.
    struct Case {
        const char16_t* text;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {u"nobody:nogroup", 65534, 65534},
        {u"65534", 65534, static_cast<gid_t>(-1)},
        {u":nogroup", static_cast<uid_t>(-1), 65534},
        {u"root:0", 0, 0},
        {u"OTHERPC\\nobody", 65534, static_cast<gid_t>(-1)},
    };
    for (const Case& c : cases) {
        // No case expects 1, so an output that was not set shows up, also where -1 is wanted.
        uid_t uid = 1;
        gid_t gid = 1;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrParseOwner(c.text, uid, gid, eErr, sErr)) << S(c.text) << ": " << S(sErr);
        EXPECT_EQ(uid, c.uid) << S(c.text);
        EXPECT_EQ(gid, c.gid) << S(c.text);
    }
    uid_t uid;
    gid_t gid;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrParseOwner(u"kr-no-such-user-xyz", uid, gid, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "User not found: kr-no-such-user-xyz");
    // The user part is valid here, so the error has to come from the group.
    EXPECT_FALSE(KrParseOwner(u"root:kr-no-such-group", uid, gid, eErr, sErr));
    EXPECT_EQ(S(sErr), "Group not found: kr-no-such-group");
    // An empty text is an error and not a request to change nothing.
    EXPECT_FALSE(KrParseOwner(u"", uid, gid, eErr, sErr));
    EXPECT_EQ(S(sErr), "SetFileOwner: empty sOwner");
}

TEST(LocalOwner, ChangesTheOwnerOfALinkNotItsTarget) {
    LOCALTEST_REQUIRE_ROOT("giving a file to another user needs root");
    Tree t;
    t.File("target", "x");
    t.Link("link", "target");
    Item link(t, "link");
    DWORD win32 = 0;
    CStringW sErr;
    ASSERT_TRUE(KrWriteOwner(link.Get(), 65534, 65534, win32, sErr)) << S(sErr);
    EXPECT_EQ(ToolOut({"stat", "-c", "%U:%G", t.Path("link")}), "nobody:nogroup");
    // The target still belongs to root, who runs this test and made the file.
    EXPECT_EQ(ToolOut({"stat", "-c", "%U:%G", t.Path("target")}), "root:root");

    // An ordinary user may not give its file away.
    t.File("mine", "x");
    // The file is given to nobody first, so the refusal below is not for lack of owning it.
    ASSERT_EQ(::chown(t.Path("mine").c_str(), 65534, 65534), 0);
    int code = AsNobody([&] {
        Item mine(t, "mine");
        DWORD w = 0;
        CStringW e;
        // The return value tells the outcomes apart: 1 when the change went through, 2 when it
        // failed with another code, 0 for the expected denial.
        if (KrWriteOwner(mine.Get(), 0, static_cast<gid_t>(-1), w, e))
            return 1;
        return w == ERROR_ACCESS_DENIED ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

TEST(LocalAcl, ReadsWhatSetfaclWroteAndWritesWhatGetfaclReads) {
    Tree t;
    t.File("f", "x");
    ASSERT_EQ(Tool({"setfacl", "-m", "u:nobody:r--,g:nogroup:rw-", t.Path("f")}).exitCode, 0);
    Item f(t, "f");
    CStringW text, sErr;
    DWORD win32 = 0;
    ASSERT_TRUE(KrReadAcl(f.Get(), text, win32, sErr)) << S(sErr);
    // The options -c and -E leave out the header, which names the file, and the remarks on
    // effective rights, so only the entries are compared. ToolOut gives its text without the last
    // line end, which the ACL text has.
    EXPECT_EQ(S(text), ToolOut({"getfacl", "-c", "-E", t.Path("f")}) + "\n");

    t.File("g", "y");
    Item g(t, "g");
    ASSERT_TRUE(KrWriteAcl(g.Get(), text, win32, sErr)) << S(sErr);
    EXPECT_EQ(ToolOut({"getfacl", "-c", "-E", t.Path("g")}), ToolOut({"getfacl", "-c", "-E", t.Path("f")}));

    // The first line is a good entry; one bad line is enough to refuse the text.
    CStringW bad = u"user::rw-\nnot an entry\n";
    EXPECT_FALSE(KrWriteAcl(g.Get(), bad, win32, sErr));
    EXPECT_EQ(win32, ERROR_INVALID_PARAMETER);
    EXPECT_NE(S(sErr).find("not a valid POSIX ACL text"), std::string::npos);
}

TEST(LocalAcl, FoldersCarryTheirDefaultAcl) {
    Tree t;
    t.Folder("d");
    ASSERT_EQ(Tool({"setfacl", "-m", "d:u:nobody:rwx", t.Path("d")}).exitCode, 0);
    Item d(t, "d");
    CStringW text, sErr;
    DWORD win32 = 0;
    ASSERT_TRUE(KrReadAcl(d.Get(), text, win32, sErr)) << S(sErr);
    EXPECT_NE(S(text).find("default:user:nobody:rwx"), std::string::npos) << S(text);
    EXPECT_EQ(S(text), ToolOut({"getfacl", "-c", "-E", t.Path("d")}) + "\n");

    t.Folder("e");
    Item e(t, "e");
    ASSERT_TRUE(KrWriteAcl(e.Get(), text, win32, sErr)) << S(sErr);
    EXPECT_EQ(ToolOut({"getfacl", "-c", "-E", t.Path("e")}), ToolOut({"getfacl", "-c", "-E", t.Path("d")}));
    // A text without default lines removes the default ACL.
    ASSERT_TRUE(KrWriteAcl(e.Get(), u"user::rwx\ngroup::r-x\nother::r-x\n", win32, sErr)) << S(sErr);
    // With -d only the default ACL is listed, so no output means that there is none.
    EXPECT_EQ(ToolOut({"getfacl", "-c", "-d", t.Path("e")}), "");
    // Only a folder has a default ACL.
    t.File("f", "");
    Item f(t, "f");
    // The three access entries are complete for a file, which leaves the default line as the
    // reason for the refusal.
    EXPECT_FALSE(KrWriteAcl(f.Get(), u"user::rw-\ngroup::r--\nother::r--\ndefault:user::rwx\n", win32, sErr));
}

TEST(LocalAcl, ALinkHasNoAclOfItsOwn) {
    Tree t;
    t.File("target", "x");
    ASSERT_EQ(Tool({"setfacl", "-m", "u:nobody:rw-", t.Path("target")}).exitCode, 0);
    t.Link("link", "target");
    const std::string before = ToolOut({"getfacl", "-c", "-E", t.Path("target")});
    Item link(t, "link");
    // Filled beforehand, so an empty text afterwards shows that the read cleared it.
    CStringW text = u"something", sErr;
    DWORD win32 = 0;
    ASSERT_TRUE(KrReadAcl(link.Get(), text, win32, sErr));
    EXPECT_TRUE(text.IsEmpty());
    // Reading a link succeeds with an empty text, but writing to it is an error, so a caller that
    // copies ACLs has to treat links apart.
    EXPECT_FALSE(KrWriteAcl(link.Get(), u"user::rwx\ngroup::rwx\nother::rwx\n", win32, sErr));
    EXPECT_EQ(ToolOut({"getfacl", "-c", "-E", t.Path("target")}), before) << "the target is left alone";
}

TEST(LocalXattr, UserAttributesOnly) {
    Tree t;
    t.File("f", "x");
    ASSERT_EQ(Tool({"setfattr", "-n", "user.comment", "-v", "hello", t.Path("f")}).exitCode, 0);
    // Linux keeps an ACL as an extended attribute too, under a system name. This gives the file
    // one that the reading must leave out and the writing must not remove.
    ASSERT_EQ(Tool({"setfacl", "-m", "u:nobody:r--", t.Path("f")}).exitCode, 0);
    Item f(t, "f");
    std::vector<KrXattr> attrs;
    DWORD win32 = 0;
    CStringW sErr;
    ASSERT_TRUE(KrReadUserXattrs(f.Get(), attrs, win32, sErr)) << S(sErr);
    ASSERT_EQ(attrs.size(), 1u) << "the ACL's own attribute is not a user attribute";
    EXPECT_EQ(std::string(attrs[0].m_sName.GetString()), "user.comment");
    EXPECT_EQ(attrs[0].m_value, "hello");

    // The list is the whole set wanted: user.comment, which is on the file but not in the list,
    // has to go.
    std::vector<KrXattr> want(2);
    want[0].m_sName = "user.a";
    // The length is given because the value starts with a zero byte, at which a C string would
    // end. The five bytes are 00 62 69 6e ff, as the hex output below shows them.
    want[0].m_value = std::string("\0bin\xff", 5);
    want[1].m_sName = "security.kr-test"; // skipped: not a user attribute
    want[1].m_value = "z";
    ASSERT_TRUE(KrWriteUserXattrs(f.Get(), want, win32, sErr)) << S(sErr);
    EXPECT_NE(ToolOut({"getfattr", "--absolute-names", "-e", "hex", "-n", "user.a", t.Path("f")})
                  .find("user.a=0x0062696eff"),
              std::string::npos);
    // getfattr fails when it is asked for a name the file does not have.
    EXPECT_NE(Tool({"getfattr", "--absolute-names", "-n", "user.comment", t.Path("f")}).exitCode, 0)
        << "an attribute missing from the map is removed";
    EXPECT_EQ(ToolOut({"getfacl", "-c", "-E", t.Path("f")}).find("user:nobody:r--") != std::string::npos,
              true)
        << "the ACL stays";
}
