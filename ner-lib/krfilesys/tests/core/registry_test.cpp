// The list of prototypes: its order, the "Disable..." skips, first match wins, the lookups, and
// every text of the three connect calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/sync_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::MemConfig;
using fstest::MemFileSys;
using testutil::U;

namespace {

// The trace lines of the process go to a file of their own, named before the first line.
const std::string& TracePath() {
    // The initialiser of a local static runs once, so every later call returns the same path
    // without making a second file.
    static const std::string path = [] {
        char tmpl[] = "/tmp/kr-registry-trace-XXXXXX";
        // mkstemp replaces the X's in tmpl and creates the file. Only the name is needed, so the
        // descriptor is closed at once.
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0)
            ::close(fd);
        ::setenv("KR_TRACE_FILE", tmpl, 1);
        // atexit takes a plain function, so the lambda cannot capture the path and reads it back
        // from the environment. A test that changed KR_TRACE_FILE would make it remove another
        // file.
        std::atexit([] { ::unlink(std::getenv("KR_TRACE_FILE")); });
        return std::string(tmpl);
    }();
    return path;
}
// Initialising this reference calls TracePath before main starts the tests, so the variable is set
// before any of them can write a trace line. Nothing reads the reference itself.
[[maybe_unused]] const std::string& g_tracePath = TracePath();

// The whole file is returned, lines of earlier tests included. A test that wants only its own
// lines notes the size first and cuts that much off.
std::string ReadTrace() {
    std::ifstream in(TracePath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Indexed by KrFsKind, so the order must be that of the enumeration. A kind without a name here
// would leave a null pointer, from which the tests would build a std::string.
const char* const kKindNames[kKrFsKindCount] = {
    "Local",   "Krtp",       "LocalNet",   "Mtp",       "Ftp",        "Sftp",    "Dav",
    "GDrive",  "GTeamDrive", "GDocs",      "S3",        "CloudDrive", "Azure",   "AzureFile",
    "Dropbox", "OneDrive",   "Sharepoint", "Box",       "Backblaze",  "OneFile", "WinCe",
    "Home",    "HomeQuota",  "GDrive2",    "Encrypting"};

// An empty secure prefix is the default; with one given, the store serves URLs of both prefixes.
MemConfig Config(const char16_t* prefix, const std::string& name, const char16_t* secure = u"") {
    MemConfig c;
    c.prefix = prefix;
    c.securePrefix = secure;
    c.displayName = NerUtf8ToWide(CStringA(name.c_str()));
    return c;
}

// Every kind built, kind i serving "k<i>://".
KrFsPrototypeMakers AllKinds() {
    KrFsPrototypeMakers makers;
    for (int i = 0; i < kKrFsKindCount; ++i) {
        const std::u16string prefix = u"k" + std::u16string(1, char16_t(u'a' + i)) + u"://";
        const MemConfig c = Config(prefix.c_str(), kKindNames[i]);
        // The configuration is captured by value because c ends with each round of the loop, while
        // the maker is called later, when the list is filled.
        makers.make[i] = [c] { return new MemFileSys(c); };
    }
    return makers;
}

// The names come out in list order, so a comparison checks both which prototypes are there and
// where they stand.
std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (int i = 0; i < KrGetFileSysCount(); ++i)
        names.push_back(
            testutil::A(NerWideToUtf8(KrGetFileSysPrototype(i)->GetFsString(kKrPropDisplayName))));
    return names;
}

// The set is copied into the returned function, which may thus outlive the argument. Names match
// exactly, case included.
KrFsOptionTest Options(std::set<std::u16string> set) {
    return [set](const CStringW& name) { return set.count(U(name)) != 0; };
}

// The list of prototypes and the memory stores belong to the process, not to a test. They are
// emptied before and after each one, so that no test sees the file systems or folders of another.
class FileSysRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        KrFileSysDone();
        MemFileSys::ResetStores();
    }
    void TearDown() override {
        KrFileSysDone();
        MemFileSys::ResetStores();
    }

    // The local file system (a memory store standing for the computer's folders), the own
    // protocol's client as a memory store of its own, and whatever else the test adds.
    void Fill(KrFsPrototypeMakers makers, const KrFsOptionTest& options = nullptr) {
        // A fatal assertion needs a function returning void. It leaves only Fill, not the calling
        // test, which goes on with whatever list there is.
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrFillFileSysList(makers, options, eErr, sErr));
    }
    KrFsPrototypeMakers LocalAndMem() {
        KrFsPrototypeMakers makers;
        MemConfig local = Config(u"file://", "My Computer");
        local.fixedStore = u"computer";
        makers.make[int(KrFsKind::Local)] = [local] { return new MemFileSys(local); };
        const MemConfig mem = Config(u"mem://", "Memory");
        makers.make[int(KrFsKind::Krtp)] = [mem] { return new MemFileSys(mem); };
        return makers;
    }
};

// The connect calls return a raw pointer with a reference count of 0, so someone has to take it.
// The holder in the destructor takes the one reference and drops it again, which frees the object
// even when a fatal assertion leaves the test early.
struct Adopted {
    KrFileSys* p = nullptr;
    ~Adopted() { KrFileSysPtr holder(p); }
};

} // namespace

TEST_F(FileSysRegistry, DisableOptionsOfEveryKind) {
    // A null entry marks a kind without an option: Local, Home, HomeQuota and Encrypting. The
    // position in the array is the kind, as in kKindNames.
    const char16_t* const expected[kKrFsKindCount] = {nullptr,
                                                      u"DisableKrtp",
                                                      u"DisableLocalNet",
                                                      u"DisableMTP",
                                                      u"DisableFTP",
                                                      u"DisableSFTP",
                                                      u"DisableDAV",
                                                      u"DisableGDrive",
                                                      u"DisableGTeamDrive",
                                                      u"DisableGDocs",
                                                      u"DisableS3",
                                                      u"DisableCloudDrive",
                                                      u"DisableAzure",
                                                      u"DisableAzureFile",
                                                      u"DisableDropbox",
                                                      u"DisableOneDrive",
                                                      u"DisableSharepoint",
                                                      u"DisableBox",
                                                      u"DisableBackblaze",
                                                      u"DisableOneFile",
                                                      u"DisableWinCE",
                                                      nullptr,
                                                      nullptr,
                                                      u"DisableGDrive2",
                                                      nullptr};
    for (int i = 0; i < kKrFsKindCount; ++i) {
        // A null result is replaced by "(none)" below, since a string cannot be built from a null
        // pointer; the mismatch is then reported instead of crashing the test.
        const char16_t* got = KrFileSysDisableOption(KrFsKind(i));
        if (!expected[i])
            EXPECT_EQ(got, nullptr) << kKindNames[i];
        else
            EXPECT_EQ(std::u16string(got ? got : u"(none)"), expected[i]) << kKindNames[i];
    }
}

TEST_F(FileSysRegistry, FilledInTheFixedOrder) {
    Fill(AllKinds());
    EXPECT_EQ(KrGetFileSysCount(), kKrFsKindCount);
    EXPECT_EQ(ListedNames(), std::vector<std::string>(kKindNames, kKindNames + kKrFsKindCount));
}

TEST_F(FileSysRegistry, DisableOptionsSkipTheirBackend) {
    struct Case {
        std::set<std::u16string> options;
        std::vector<std::string> listed;
    };
    std::vector<std::string> all(kKindNames, kKindNames + kKrFsKindCount);
    // Takes names away from the full list and keeps the order, so each expected list also checks
    // that a skipped kind does not move the others around.
    auto without = [&](std::set<std::string> gone) {
        std::vector<std::string> v;
        for (const std::string& n : all)
            if (!gone.count(n))
                v.push_back(n);
        return v;
    };
    std::set<std::u16string> everyOption;
    for (int i = 0; i < kKrFsKindCount; ++i)
        if (KrFileSysDisableOption(KrFsKind(i)))
            everyOption.insert(KrFileSysDisableOption(KrFsKind(i)));
    // No kind has these two options, so the loop above did not add them. They are put in by hand
    // to show that asking for them has no effect.
    everyOption.insert(u"DisableLocal");
    everyOption.insert(u"DisableHome");
    const Case cases[] = {
        {{}, all},
        {{u"DisableFTP"}, without({"Ftp"})},
        {{u"DisableKrtp", u"DisableS3", u"DisableGDrive2"}, without({"Krtp", "S3", "GDrive2"})},
        // Option names compare exactly.
        {{u"disableftp", u"DisableFtp"}, all},
        // The local, home and encrypting file systems cannot be disabled.
        {everyOption, {"Local", "Home", "HomeQuota", "Encrypting"}},
    };
    for (const Case& c : cases) {
        // The list must be emptied first, because a fill on a list that is not empty is refused.
        KrFileSysDone();
        Fill(AllKinds(), Options(c.options));
        EXPECT_EQ(ListedNames(), c.listed);
    }
}

TEST_F(FileSysRegistry, BackendsNotBuiltAreLeftOut) {
    KrFsPrototypeMakers makers = AllKinds();
    // A kind can be left out in two ways: it has no maker at all, or its maker returns null. Both
    // must give a shorter list and no null entry.
    makers.make[int(KrFsKind::Sftp)] = nullptr;
    makers.make[int(KrFsKind::Dav)] = [] { return static_cast<KrFileSys*>(nullptr); };
    Fill(makers);
    const std::vector<std::string> names = ListedNames();
    EXPECT_EQ(names.size(), size_t(kKrFsKindCount - 2));
    // Ftp keeps place 4. Sftp and Dav, at 5 and 6, are gone, so GDrive moves up from 7 to 5.
    EXPECT_EQ(names[4], "Ftp");
    EXPECT_EQ(names[5], "GDrive");
}

TEST_F(FileSysRegistry, FilledOnceUntilDone) {
    // The counter runs on over all tests of the process, so only the difference counts.
    const int destroyed = MemFileSys::DestroyedCount();
    Fill(LocalAndMem());
    DWORD eErr = 0;
    CStringW sErr;
    // The second fill is refused as a whole: the two prototypes of the first stay, and none of the
    // new ones is added.
    EXPECT_FALSE(KrFillFileSysList(AllKinds(), nullptr, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), u"FS count must be zero");
    EXPECT_EQ(KrGetFileSysCount(), 2);
    KrFileSysDone();
    EXPECT_EQ(KrGetFileSysCount(), 0);
    // Exactly the two listed prototypes were destroyed. Had the refused fill made any and thrown
    // them away, the difference would be larger.
    EXPECT_EQ(MemFileSys::DestroyedCount(), destroyed + 2);
    EXPECT_EQ(KrGetFileSysPrototype(0), nullptr);
    Fill(AllKinds());
    EXPECT_EQ(KrGetFileSysCount(), kKrFsKindCount);
}

TEST_F(FileSysRegistry, FirstMatchWins) {
    KrFsPrototypeMakers makers;
    // Two kinds serve the same prefix. Krtp comes before Sftp in the fixed order, so "first"
    // answers until its option takes it out of the list.
    makers.make[int(KrFsKind::Krtp)] = [] { return new MemFileSys(Config(u"dup://", "first")); };
    makers.make[int(KrFsKind::Sftp)] = [] { return new MemFileSys(Config(u"dup://", "second")); };
    makers.make[int(KrFsKind::Dav)] = [] { return new MemFileSys(Config(u"dav://", "dav", u"davs://")); };
    struct Case {
        std::set<std::u16string> options;
        const char16_t* url;
        const char* served; // nullptr: none
    };
    const Case cases[] = {
        {{}, u"dup://host/x", "first"},
        {{u"DisableKrtp"}, u"dup://host/x", "second"},
        {{u"DisableKrtp", u"DisableSFTP"}, u"dup://host/x", nullptr},
        {{}, u"davs://host/x", "dav"},
        {{}, u"DUP://host/x", nullptr},
        {{}, u"ftp://host/x", nullptr},
    };
    for (const Case& c : cases) {
        KrFileSysDone();
        Fill(makers, Options(c.options));
        KrFileSys* found = KrFindFileSysByUrl(c.url);
        const int index = KrFindFileSysIndexByUrl(c.url);
        // The three lookups must agree on a miss: null, -1 and null.
        if (!c.served) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(index, -1);
            EXPECT_EQ(KrCreateFileSysForUrl(c.url), nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(testutil::A(NerWideToUtf8(found->GetFsString(kKrPropDisplayName))), c.served);
        // The two ways back close the circle: the index leads to the prototype that was found, and
        // that prototype to the same index.
        EXPECT_EQ(KrGetFileSysPrototype(index), found);
        EXPECT_EQ(KrFindFileSysIndex(found), index);
        // A fresh disconnected instance of the same class, never the prototype.
        KrFileSysPtr made(KrCreateFileSysForUrl(c.url));
        // The fresh instance is owned by made alone, which is why its count below is 1.
        ASSERT_TRUE(made);
        EXPECT_NE(made.Get(), found);
        EXPECT_EQ(made->GetRefCount(), 1);
        EXPECT_FALSE(made->IsConnected());
        EXPECT_EQ(testutil::A(NerWideToUtf8(made->GetFsString(kKrPropDisplayName))), c.served);
    }
    EXPECT_EQ(KrFindFileSysIndex(nullptr), -1);
}

TEST_F(FileSysRegistry, IndexLookupsStayInsideTheList) {
    Fill(LocalAndMem());
    // The list holds indexes 0 and 1, so 2 is the first one outside. The -1 that a failed index
    // lookup returns becomes the largest unsigned value, which must be refused as well and not
    // taken for a small index.
    for (unsigned index : {2u, 3u, 29u, 30u, static_cast<unsigned>(-1)}) {
        EXPECT_EQ(KrGetFileSysPrototype(index), nullptr) << index;
        EXPECT_EQ(KrCreateFileSysByIndex(index), nullptr) << index;
    }
    KrFileSysPtr made(KrCreateFileSysByIndex(1));
    ASSERT_TRUE(made);
    EXPECT_NE(made.Get(), KrGetFileSysPrototype(1));
    EXPECT_EQ(U(made->GetFsString(kKrPropUrlPrefix)), u"mem://");
}

TEST_F(FileSysRegistry, BreakUrlAndServerListsByPrototype) {
    KrFsPrototypeMakers makers = LocalAndMem();
    MemConfig lister = Config(u"krtp://", "lister");
    // This flag is what sets the prototype apart: KrUrlListsServers answers with it for the
    // prototype that serves the URL, and with false for a URL nobody serves.
    lister.boolProps[kKrPropListsServers] = true;
    makers.make[int(KrFsKind::Sftp)] = [lister] { return new MemFileSys(lister); };
    Fill(makers);
    // The starting values show that a failed break leaves both results alone.
    CStringW server = u"keep", path = u"keep", sErr;
    EXPECT_FALSE(KrBreakUrl(u"ftp://host/x", server, path, sErr));
    EXPECT_EQ(U(sErr), u"Unknown FileSystem: ftp://host/x");
    EXPECT_EQ(U(server), u"keep");
    EXPECT_TRUE(KrBreakUrl(u"mem://store/a/b", server, path, sErr));
    // The server part keeps the scheme and the path keeps its leading slash, so the two put
    // together give the URL again.
    EXPECT_EQ(U(server), u"mem://store");
    EXPECT_EQ(U(path), u"/a/b");
    EXPECT_TRUE(KrUrlListsServers(u"krtp://host"));
    EXPECT_FALSE(KrUrlListsServers(u"mem://store"));
    EXPECT_FALSE(KrUrlListsServers(u"ftp://host"));
}

// --- KrConnectAnyFS ---------------------------------------------------------------------------------

TEST_F(FileSysRegistry, ConnectAnyTexts) {
    KrFsPrototypeMakers makers = LocalAndMem();
    Fill(makers, Options({u"DisableKrtp"}));
    MemFileSys::Store(u"computer")->PutFolder(u"/data");
    struct Case {
        const char16_t* url;
        bool ok;
        bool made;
        DWORD code;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"file:///data", true, true, 0, u""},
        // Disabled, or not built yet: the call's own text.
        {u"mem://s/x", false, false, 6, u"KrConnectAnyFS Cannot create FS instance for: mem://s/x"},
        {u"sftp://host/x", false, false, 6, u"KrConnectAnyFS Cannot create FS instance for: sftp://host/x"},
        {u"", false, false, 6, u"KrConnectAnyFS Cannot create FS instance for: "},
        // The backend's failure keeps its code, behind the call's text.
        {u"file:///none", false, true, 17,
         u"KrConnectAnyFS: Cannot Connect FS at: file:///none: root folder not found: /none"},
    };
    for (const Case& c : cases) {
        KrConnectInfo conn;
        conn.m_sUrl = c.url;
        ICopyProgress sink;
        Adopted out;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(KrConnectAnyFS(conn, &sink, out.p, eErr, sErr), c.ok);
        EXPECT_EQ(out.p != nullptr, c.made);
        if (c.ok) {
            EXPECT_TRUE(out.p->IsConnected());
            EXPECT_EQ(out.p->GetProgress(), &sink);
            // The call keeps no reference of its own; out takes the object over.
            EXPECT_EQ(out.p->GetRefCount(), 0);
        } else {
            EXPECT_EQ(eErr, c.code);
            EXPECT_EQ(U(sErr), c.text);
        }
    }
}

// --- KrConnectLocalFS --------------------------------------------------------------------------------

TEST_F(FileSysRegistry, ConnectLocalFolderOfAPath) {
    // KrConnectLocalFS is given the path of an item and connects to the folder it lies in,
    // returning the item's name apart.
    Fill(LocalAndMem());
    auto store = MemFileSys::Store(u"computer");
    store->PutFolder(u"/home");
    store->PutFolder(u"/home/u");
    struct Case {
        const char16_t* path;
        bool ok;
        const char16_t* name;
        const char16_t* root;
        DWORD code;
        const char16_t* text;
    };
    // The split is at the last separator, and the name keeps a leading slash. "/home/u" gives "/u"
    // in "/home", though it is a folder itself; "/top.txt" leaves an empty root. Backslashes split
    // too, and "plain", which has no separator, becomes "/plain".
    const Case cases[] = {
        {u"/home/u/report.txt", true, u"/report.txt", u"/home/u", 0, u""},
        {u"/home/u", true, u"/u", u"/home", 0, u""},
        {u"/top.txt", true, u"/top.txt", u"", 0, u""},
        {u"/nope/f", false, u"/f", u"", 17,
         u"KrConnectLocalFS: Cannot Connect Local FS: root folder not found: /nope"},
        // A share whose file system is not built yet.
        {u"\\\\srv\\share\\f", false, u"/f", u"", 6, u"KrConnectLocalFS: Cannot create Local FS instance"},
        {u"plain", false, u"/plain", u"", 6, u"KrConnectLocalFS: Cannot create Local FS instance"},
    };
    for (const Case& c : cases) {
        Adopted out;
        CStringW name;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(KrConnectLocalFS(c.path, out.p, name, nullptr, eErr, sErr), c.ok);
        // Checked for failed rows as well: the name is set whether or not the connect succeeds.
        EXPECT_EQ(U(name), c.name);
        if (c.ok) {
            ASSERT_NE(out.p, nullptr);
            EXPECT_EQ(U(out.p->GetRootDir()), c.root);
            EXPECT_EQ(U(out.p->MakeFullUrl(name)), U(CStringW(u"file://") + c.path));
        } else {
            EXPECT_EQ(eErr, c.code);
            EXPECT_EQ(U(sErr), c.text);
        }
    }
}

// --- KrResolveConnectFS ------------------------------------------------------------------------------

TEST_F(FileSysRegistry, ResolveConnectTexts) {
    Fill(LocalAndMem());
    MemFileSys::Store(u"s")->PutFolder(u"/a");
    struct Case {
        const char16_t* url;
        bool encryptFiles, encryptPaths;
        bool ok;
        const char16_t* urlAfter;
        DWORD code;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"", false, false, false, u"", 6, u"Cannot Connect to Empty Url"},
        {u"mem://s/a", false, false, true, u"mem://s/a", 0, u""},
        {u"mem://s/a/", false, false, true, u"mem://s/a", 0, u""},
        {u"file://", false, false, true, u"file://", 0, u""},
        {u"file:///", false, false, true, u"file:///", 0, u""},
        {u"ftp://h/x/", false, false, false, u"ftp://h/x", 6, u"Unknown file system at 'ftp://h/x'"},
        // A side that asks for encryption without a password is refused before anything is
        // made: an empty password would be as good as a key built into the program.
        {u"mem://s/a", true, false, false, u"mem://s/a", 6,
         u"Encrypted folder without an encryption password: mem://s/a"},
        {u"mem://s/a", false, true, false, u"mem://s/a", 6,
         u"Encrypted folder without an encryption password: mem://s/a"},
        // The backend's own failure, unchanged.
        {u"mem://s/b", false, false, false, u"mem://s/b", 17, u"root folder not found: /b"},
    };
    for (const Case& c : cases) {
        KrConnectInfo side;
        side.m_sUrl = c.url;
        KrFolderOptions opts;
        opts.bEncryptFiles = c.encryptFiles;
        opts.bEncryptPaths = c.encryptPaths;
        Adopted out;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(KrResolveConnectFS(out.p, side, opts, nullptr, eErr, sErr), c.ok)
            << testutil::A(NerWideToUtf8(c.url));
        // The side is changed in place, in failed rows too.
        EXPECT_EQ(U(side.m_sUrl), c.urlAfter);
        if (c.ok) {
            ASSERT_NE(out.p, nullptr);
            EXPECT_TRUE(out.p->IsConnected());
            // The side learns what Connect learned; the file system keeps the text as given.
            EXPECT_TRUE(U(side.m_sComment).find(u"memory store") == 0);
            // The given text includes the slash that was cut from the side's URL.
            EXPECT_EQ(U(out.p->m_Conn.m_sExtra), c.url);
        } else {
            EXPECT_EQ(eErr, c.code);
            EXPECT_EQ(U(sErr), c.text);
        }
    }
}

TEST_F(FileSysRegistry, ResolveConnectExpandsPathVariables) {
    Fill(LocalAndMem());
    MemFileSys::Store(u"computer")->PutFolder(u"/home");
    MemFileSys::Store(u"computer")->PutFolder(u"/home/u");
    MemFileSys::Store(u"computer")->PutFolder(u"/home/u/docs");
    envtest::ScopedEnv var("KR_TEST_SIDE_ROOT", "/home/u");
    // Taken before the call, so that only the lines it adds are searched.
    const size_t traced = ReadTrace().size();
    KrConnectInfo side;
    side.m_sUrl = u"%KR_TEST_SIDE_ROOT%/docs/";
    KrFolderOptions opts;
    // Neither encryption switch is set, so this text is never decrypted; it need not be a real
    // stored form and must arrive in the options unchanged.
    opts.sPasswdEncrd = "stored";
    Adopted out;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrResolveConnectFS(out.p, side, opts, nullptr, eErr, sErr))
        << testutil::A(NerWideToUtf8(sErr));
    EXPECT_EQ(U(side.m_sUrl), u"file:///home/u/docs");
    EXPECT_EQ(U(out.p->GetRootDir()), u"/home/u/docs");
    // The expanded text itself, not made a URL, is what the record carries along.
    EXPECT_EQ(U(out.p->m_Conn.m_sExtra), u"/home/u/docs/");
    EXPECT_EQ(U(side.m_sExtra), u"/home/u/docs/");
    EXPECT_EQ(testutil::A(out.p->m_Opts.sPasswdEncrd), "stored");
    const std::string trace = ReadTrace().substr(traced);
    EXPECT_NE(trace.find("KrResolveConnectFS: Expanded '%KR_TEST_SIDE_ROOT%/docs/' to '/home/u/docs/'"),
              std::string::npos)
        << trace;
}

// With an encrypting wrapper in the list, the side connects through it with the folder options
// pushed in: the switches, and the clear password decrypted from its stored form. Here a memory
// store stands in for the wrapper: it serves "encr://" and, as its second prefix, the inner
// memory URLs it is connected with.
TEST_F(FileSysRegistry, ResolveConnectThroughTheEncryptingWrapper) {
    // Both the storing of the password and its decryption inside the connect happen while this
    // object is alive.
    secretstest::TestInstallation install;
    KrFsPrototypeMakers makers = LocalAndMem();
    makers.make[int(KrFsKind::Encrypting)] = [] {
        return new MemFileSys(Config(u"encr://", "Encrypted", u"mem://"));
    };
    Fill(makers);
    MemFileSys::Store(u"s")->PutFolder(u"/a");
    struct Case {
        bool files, paths;
        // The values expected in the two encryption switches, 1 for on and 0 for off.
        int opt137, opt138;
    };
    // Either switch alone is enough to go through the wrapper, and each must arrive without
    // turning on the other.
    for (const Case& c : {Case{true, false, 1, 0}, Case{false, true, 0, 1}, Case{true, true, 1, 1}}) {
        KrConnectInfo side;
        side.m_sUrl = u"mem://s/a";
        KrFolderOptions opts;
        opts.bEncryptFiles = c.files;
        opts.bEncryptPaths = c.paths;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(opts.SetPassword("folder secret", eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
        // The stored form must differ from the clear text; otherwise the check of the decrypted
        // password below would prove nothing.
        ASSERT_NE(testutil::A(opts.sPasswdEncrd), "folder secret");
        Adopted out;
        ASSERT_TRUE(KrResolveConnectFS(out.p, side, opts, nullptr, eErr, sErr))
            << testutil::A(NerWideToUtf8(sErr));
        // The cast is valid because every maker in this test creates a MemFileSys.
        auto* wrapper = static_cast<MemFileSys*>(out.p);
        EXPECT_EQ(U(wrapper->GetFsString(kKrPropDisplayName)), u"Encrypted");
        EXPECT_EQ(wrapper->m_boolOptions[kKrOptEncryptFiles], c.opt137 != 0);
        EXPECT_EQ(wrapper->m_boolOptions[kKrOptEncryptPaths], c.opt138 != 0);
        EXPECT_EQ(wrapper->m_textOptions[kKrOptEncryptPassword], "folder secret");
        EXPECT_EQ(U(wrapper->m_lastConnect.m_sUrl), u"mem://s/a");
    }
}

// A stored password this installation cannot decrypt fails the connect: the side is never
// connected with some other key, nor in the clear.
TEST_F(FileSysRegistry, ResolveConnectRefusesAnUnreadablePassword) {
    secretstest::TestInstallation install;
    KrFsPrototypeMakers makers = LocalAndMem();
    makers.make[int(KrFsKind::Encrypting)] = [] {
        return new MemFileSys(Config(u"encr://", "Encrypted", u"mem://"));
    };
    Fill(makers);
    // The folder exists and the wrapper is listed, so the password is the only thing that can make
    // this connect fail.
    MemFileSys::Store(u"s")->PutFolder(u"/a");
    KrConnectInfo side;
    side.m_sUrl = u"mem://s/a";
    KrFolderOptions opts;
    opts.bEncryptFiles = true;
    opts.sPasswdEncrd = "not-a-stored-form";
    Adopted out;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrResolveConnectFS(out.p, side, opts, nullptr, eErr, sErr));
    // Nothing is handed back, so a caller that overlooks the result has no file system to write
    // to.
    EXPECT_EQ(out.p, nullptr);
    EXPECT_EQ(eErr, 6u);
    // Only the beginning is fixed; the reason for the failed decryption follows it.
    EXPECT_EQ(U(sErr).find(u"Cannot read the encryption password of 'mem://s/a': "), 0u)
        << testutil::A(NerWideToUtf8(sErr));
}

// A file system already in the out-argument is closed, not released: its holder keeps it.
TEST_F(FileSysRegistry, ResolveConnectClosesThePreviousFileSystem) {
    Fill(LocalAndMem());
    MemFileSys::Store(u"s")->PutFolder(u"/a");
    KrConnectInfo side;
    side.m_sUrl = u"mem://s/a";
    KrFolderOptions opts;
    KrFileSys* p = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrResolveConnectFS(p, side, opts, nullptr, eErr, sErr));
    // The reference is taken before the second call, while p still points to the same object. That
    // is the case under test: p goes in as a file system which someone else holds.
    KrFileSysPtr previous(p);
    ASSERT_TRUE(KrResolveConnectFS(p, side, opts, nullptr, eErr, sErr));
    KrFileSysPtr current(p);
    EXPECT_NE(current.Get(), previous.Get());
    EXPECT_FALSE(previous->IsConnected());
    // Still 1, the reference of previous: the call neither dropped it nor added one.
    EXPECT_EQ(previous->GetRefCount(), 1);
    EXPECT_TRUE(current->IsConnected());
}

// A side given by its folder coordinates connects with their effective record and options, and
// learns into them.
TEST_F(FileSysRegistry, ResolveConnectOfFolderCoordinates) {
    Fill(LocalAndMem());
    MemFileSys::Store(u"s")->PutFolder(u"/a");
    KrFolderCoords side;
    side.m_Eff_Conn.m_sUrl = u"mem://s/a/";
    // This option has no part in the connect; it is a mark by which the test sees that the side's
    // own options reached the file system.
    side.m_Eff_Opts.bCompareCheckSums = true;
    Adopted out;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrResolveConnectFS(out.p, side, nullptr, eErr, sErr)) << testutil::A(NerWideToUtf8(sErr));
    EXPECT_EQ(U(side.m_Eff_Conn.m_sUrl), u"mem://s/a");
    EXPECT_EQ(U(side.m_Eff_Conn.m_sComment), u"memory store s");
    EXPECT_TRUE(out.p->m_Opts.bCompareCheckSums);
    // The form that takes folder coordinates refuses an empty URL with the same text as the one
    // that takes a record and options.
    side.m_Eff_Conn.m_sUrl.Empty();
    EXPECT_FALSE(KrResolveConnectFS(out.p, side, nullptr, eErr, sErr));
    EXPECT_EQ(U(sErr), u"Cannot Connect to Empty Url");
}
