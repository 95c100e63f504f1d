// The token cache files: the exact form written and read, the sealing of the tokens, the checks
// on the file, the merging save of two programs and a save killed half-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrTokenCache.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/atomicfile.h"
#include "platform/protect.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;
using testutil::Bytes;
using testutil::ReadAll;
using testutil::U;
using testutil::WriteAll;

// Takes part as plain bytes, so a check can look for a fragment of a token in a file whose sealed
// parts need not be readable text.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Turns the wide error texts and paths into std::string, which gtest can compare with literals and
// print in a failure message.
std::string Utf8(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}

// The file name of every test; the other names differ only in it.
const CStringW kName(NER::kKrBoxTokenCacheFile);

// The fixture points the session's global profile folder at a temporary folder, so loads and saves
// never touch the real cache. The folder, the lock wait and the atomic file hook are process-wide
// state, which is why both SetUp and TearDown deal with them.
class TokenCache : public testing::Test {
protected:
    void SetUp() override {
        // The old folder must be kept before it is overwritten on the next line, as TearDown puts
        // this value back.
        m_savedProfile = NER::g_sKrFileSysProfileFolder;
        NER::g_sKrFileSysProfileFolder = m_profile.W();
        KrSetTokenCacheLockWait(10000);
    }
    void TearDown() override {
        NER::g_sKrFileSysProfileFolder = m_savedProfile;
        // gtest calls TearDown even when an ASSERT has ended the test body early, so a hook or a
        // short lock wait set by one test cannot reach the next.
        NerSetAtomicFileHookForTests(nullptr, nullptr);
        KrSetTokenCacheLockWait(10000);
    }

    // The literal has to name the same file as kName. Tests save through kName and then look at
    // the disk through File(), and would inspect the wrong file if the two differed.
    std::string File() const { return m_profile.Path("box-fs-cache.tic"); }
    void PutFile(const std::string& bytes, mode_t mode = 0600) {
        WriteAll(File(), bytes);
        // The mode is set explicitly because the mode of a newly created file depends on the
        // umask, and a load refuses a cache file that the group or others can read. An ASSERT here
        // ends only this helper, not the calling test.
        ASSERT_EQ(::chmod(File().c_str(), mode), 0);
    }

    // What the reader makes of the bytes, in a fresh cache.
    bool Read(const std::string& bytes, KrTokenCache& cache, DWORD& eErr, CStringW& sErr) {
        // The stream is given the address of text, so text is declared first and therefore
        // destroyed after the stream.
        CStringA text = Bytes(bytes);
        NER::CNerStreamPtr stream;
        NER::NerOpenStringReadStream(&text, stream);
        return ReadTokenKeyMap(cache, *stream, eErr, sErr);
    }
    // Gives the map's serialized form without touching the disk, the lock or the merge. The text
    // is taken while the stream is still open, so the comparisons need a string stream that holds
    // no bytes back. A failed write is reported but still returns what was written.
    std::string Written(KrTokenCache& cache) {
        CStringA text;
        NER::CNerStreamPtr stream;
        NER::NerOpenStringWriteStream(&text, stream);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(WriteTokenKeyMap(cache, *stream, eErr, sErr)) << Utf8(sErr);
        return A(text);
    }

    // A private platform root: the user's protected-data key is made in it.
    testutil::TempFolder m_root{"kr-tic-root"};
    // Declared after m_root because its initializer needs that folder's path; members are built in
    // this order and destroyed in reverse, so the variable never outlives the folder object.
    envtest::ScopedEnv m_rootEnv{"KR_PLATFORM_ROOT", m_root.Path()};
    testutil::TempFolder m_profile{"kr-tic"};
    CStringW m_savedProfile;
};

// Feeds literal bytes to ReadTokenKeyMap. A member has the form tag:length:bytes followed by a
// bar, so "u:1:k|" is the key "k"; the entries stand between "m(" and ")".
TEST_F(TokenCache, ReadsTheFileFormAndItsFaults) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        // For a failing case these are the entries completed before the fault. A broken entry adds
        // nothing, but the ones read before it stay in the map.
        std::vector<std::string> keys; // what the map holds afterwards, in any order
        std::string error;             // the whole text of a failure
    };
    // Positions in the error texts count bytes from 1. In "[m(\n[u:1:kX])]" the line feed is byte
    // 4, the key "k" byte 10 and the X, where the bar should stand, byte 11. The odd byte is also
    // given in hexadecimal: 78 for 'x', D for a carriage return. A line feed between entries is
    // accepted, a carriage return is not.
    const std::vector<Case> cases = {
        {"empty map", "[m()]", true, {}, ""},
        {"two entries", "[m(\n[u:1:k|]\n[u:1:j|])]", true, {"k", "j"}, ""},
        {"unknown members skipped", "[z:3:abc|m(\n[z:3:abc|u:1:k|])]", true, {"k"}, ""},
        {"entry without a key", "[m(\n[a:1:x|])]", true, {""}, ""},
        {"duplicate key", "[m(\n[u:1:k|]\n[u:1:k|])]", false, {"k"},
         "key already in Key Map: KrAccessRefreshToken: k"},
        {"carriage returns", "[m(\r\n[u:1:k|]\r\n)]", false, {},
         "GetTicPrefix: Posn 4: bad type '\r' (D), '[' expected"},
        {"no object", "x", false, {}, "GetTicPrefix: Posn 1: bad type 'x' (78), '[' expected"},
        {"string delimiter", "[m(\n[u:1:kX])]", false, {}, "Posn 11: @u: string delimiter wrong: X"},
        {"second entry broken", "[m(\n[u:1:k|]\n[u:1:jX])]", false, {"k"},
         "Posn 20: @u: string delimiter wrong: X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cache for each case, since the reader adds to the map it is given and a key left
        // from the case before would count as a duplicate.
        KrTokenCache cache;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = Read(c.bytes, cache, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << Utf8(sErr);
        if (!c.ok) {
            EXPECT_EQ(Utf8(sErr), c.error);
            // Syntax faults and a duplicate key give the same code, so only the text tells them
            // apart.
            EXPECT_EQ(eErr, 6u);
        }
        // The count together with the lookups below pins the exact set of keys, because no case
        // lists a key twice.
        EXPECT_EQ(cache.m_map.GetCount(), c.keys.size());
        for (const std::string& key : c.keys)
            EXPECT_NE(cache.m_map.Lookup(Bytes(key)), nullptr) << key;
    }
}

// The members come in the reverse of the order the writer uses, so this passes only if fields are
// found by tag and not by place. The key comes last, which means that the entry cannot be filed
// under it until the other members have been read.
TEST_F(TokenCache, ReadsEveryFieldOfAnEntry) {
    KrTokenCache cache;
    DWORD eErr = 0;
    CStringW sErr;
    // Lengths count bytes, not characters: "dl" and an e with an acute accent are three characters
    // but four bytes in UTF-8, hence "t:4:".
    ASSERT_TRUE(Read("[m(\n[t:4:dl\xc3\xa9|x:3:api|r:2:rt|a:2:at|u:3:bob|])]", cache, eErr, sErr)) << Utf8(sErr);
    const auto* pair = cache.m_map.Lookup(CStringA("bob"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(A(pair->m_value.m_sKey), "bob");
    EXPECT_EQ(A(pair->m_value.m_sAccessToken), "at");
    EXPECT_EQ(A(pair->m_value.m_sRefreshToken), "rt");
    EXPECT_EQ(U(pair->m_value.m_sEndpointUrl), u"api");
    EXPECT_EQ(U(pair->m_value.m_sDownloadUrl), u"dl\u00e9");
}

// Pins the output byte for byte: the order u, a, r, x, t, a line feed before the entry, and empty
// fields written with length 0 instead of being left out. An empty token gets no sealing, so
// "a:0:|" stays as it is.
TEST_F(TokenCache, WritesTheExactForm) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::u16string>> entries; // key, endpoint URL
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"no entries", {}, "[m()]"},
        {"one empty entry", {{"k", u""}}, "[m(\n[u:1:k|a:0:|r:0:|x:0:|t:0:|])]"},
        {"wide field as UTF-8", {{"bob", u"h\u00e9"}}, "[m(\n[u:3:bob|a:0:|r:0:|x:3:h\xc3\xa9|t:0:|])]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrTokenCache cache;
        // KrTokenCacheEntry creates the entry if the key is new. Nothing is marked as changed
        // here, since WriteTokenKeyMap writes the map as it stands; the marks matter to
        // SaveTokenCache.
        for (const auto& [key, url] : c.entries)
            KrTokenCacheEntry(cache, Bytes(key)).m_sEndpointUrl = testutil::W(url);
        const std::string bytes = Written(cache);
        EXPECT_EQ(bytes, c.bytes);
        // It reads back to the same fields.
        KrTokenCache back;
        DWORD eErr = 0;
        CStringW sErr;
        // Reading back goes through the parser alone, so a length that counted characters would
        // fail here: the accented value has two characters but is written as "x:3:".
        ASSERT_TRUE(Read(bytes, back, eErr, sErr)) << Utf8(sErr);
        EXPECT_EQ(back.m_map.GetCount(), c.entries.size());
        for (const auto& [key, url] : c.entries) {
            const auto* pair = back.m_map.Lookup(Bytes(key));
            ASSERT_NE(pair, nullptr);
            EXPECT_EQ(U(pair->m_value.m_sEndpointUrl), url);
        }
    }
}

// Follows tokens through a full save and load and looks at the file in between: the two tokens
// must be unreadable there, while the key and the URLs stay plain.
TEST_F(TokenCache, SavedTokensAreSealedAndLoadBack) {
    KrTokenCache cache;
    KrAccessRefreshToken& e = KrTokenCacheEntry(cache, "alice");
    e.m_sAccessToken = "ACCESS-alice-0123456789";
    e.m_sRefreshToken = "REFRESH-alice-0123456789";
    e.m_sEndpointUrl = u"https://api.example.invalid";
    // Changing the entry's fields does not mark it. Without this call the save would treat the key
    // as unchanged and prefer the file's entry for it, if there is one.
    KrTokenCacheChanged(cache, "alice");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
    EXPECT_EQ(U(cache.m_sPath), U(m_profile.W() + kName));

    const std::string bytes = ReadAll(File());
    EXPECT_FALSE(Has(bytes, "ACCESS-alice")) << bytes;
    EXPECT_FALSE(Has(bytes, "REFRESH-alice")) << bytes;
    EXPECT_TRUE(Has(bytes, "a:")) << bytes;
    // rfind with start 0 can match only at the beginning, so this is a prefix test. The 5 is the
    // length of "alice".
    EXPECT_EQ(bytes.rfind("[m(\n[u:5:alice|a:", 0), 0u) << bytes;
    // The URL is 27 bytes long and stands unsealed; the empty download URL follows it with length
    // 0.
    EXPECT_TRUE(Has(bytes, "|x:27:https://api.example.invalid|t:0:|])]")) << bytes;
    size_t sealed = 0;
    // Each sealed value carries the marker "encrd:" once, so two tokens must give two markers.
    // Searching on from at + 1 keeps the loop from finding the same marker again.
    for (size_t at = bytes.find("encrd:"); at != std::string::npos; at = bytes.find("encrd:", at + 1))
        ++sealed;
    EXPECT_EQ(sealed, 2u) << bytes;
    struct stat st;
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    // The exact mode is compared because a load refuses a file with wider rights, so a save that
    // left it at 0644 would lock the user out of the cache.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second, empty cache is used so that the tokens compared can only have come from the file.
    KrTokenCache loaded;
    ASSERT_TRUE(LoadTokenCache(loaded, kName, eErr, sErr)) << Utf8(sErr);
    const auto* pair = loaded.m_map.Lookup(CStringA("alice"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(A(pair->m_value.m_sAccessToken), "ACCESS-alice-0123456789");
    EXPECT_EQ(A(pair->m_value.m_sRefreshToken), "REFRESH-alice-0123456789");
    EXPECT_EQ(U(pair->m_value.m_sEndpointUrl), u"https://api.example.invalid");
}

// A token without the sealing marker is taken as it stands. A save writes the whole merged map and
// seals as it writes, so one save for one account also seals the other accounts' plain tokens.
TEST_F(TokenCache, PlainTokensOfAnOlderFileAreReadAndSealedAtTheNextSave) {
    PutFile("[m(\n[u:3:old|a:9:PLAIN-ACC|r:9:PLAIN-REF|x:0:|t:0:|])]");
    KrTokenCache cache;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(LoadTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
    const auto* pair = cache.m_map.Lookup(CStringA("old"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(A(pair->m_value.m_sAccessToken), "PLAIN-ACC");
    EXPECT_EQ(A(pair->m_value.m_sRefreshToken), "PLAIN-REF");

    // Another account's new token is saved; the old account's tokens go to disk sealed.
    KrTokenCacheEntry(cache, "new").m_sRefreshToken = "NEW-REF";
    // Only "new" is marked, so "old" goes through the merge as an unchanged entry and must come
    // out sealed all the same.
    KrTokenCacheChanged(cache, "new");
    ASSERT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
    const std::string bytes = ReadAll(File());
    EXPECT_FALSE(Has(bytes, "PLAIN-")) << bytes;
    EXPECT_FALSE(Has(bytes, "NEW-REF")) << bytes;

    KrTokenCache loaded;
    ASSERT_TRUE(LoadTokenCache(loaded, kName, eErr, sErr)) << Utf8(sErr);
    ASSERT_NE(loaded.m_map.Lookup(CStringA("old")), nullptr);
    EXPECT_EQ(A(loaded.m_map.Lookup(CStringA("old"))->m_value.m_sRefreshToken), "PLAIN-REF");
    ASSERT_NE(loaded.m_map.Lookup(CStringA("new")), nullptr);
    EXPECT_EQ(A(loaded.m_map.Lookup(CStringA("new"))->m_value.m_sRefreshToken), "NEW-REF");
}

// A first run has no cache file, so its absence counts as success. The load leaves entries already
// in memory alone and still records the path.
TEST_F(TokenCache, AMissingFileLoadsAsNothingAndSetsThePath) {
    KrTokenCache cache;
    KrTokenCacheEntry(cache, "kept");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(LoadTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
    EXPECT_EQ(cache.m_map.GetCount(), 1u);
    EXPECT_EQ(U(cache.m_sPath), U(m_profile.W() + kName));
}

// Each case builds a file with valid content and just one thing wrong with its ownership, mode or
// kind, so the refusal can have no other cause. Load and save must both refuse, and the save must
// leave the disk as it was.
TEST_F(TokenCache, AFileNotTheUsersOwnIsRefusedByLoadAndSave) {
    const std::string good = "[m(\n[u:1:k|a:0:|r:0:|x:0:|t:0:|])]";
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the paths and
        // the content are passed in.
        void (*make)(const std::string& file, const std::string& other, const std::string& good);
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"open to others",
         [](const std::string& file, const std::string&, const std::string& g) {
             WriteAll(file, g);
             ::chmod(file.c_str(), 0644);
         },
         "is open to other users (mode 644); it is refused"},
        {"open to the group",
         [](const std::string& file, const std::string&, const std::string& g) {
             WriteAll(file, g);
             ::chmod(file.c_str(), 0640);
         },
         "is open to other users (mode 640); it is refused"},
        {"a link",
         [](const std::string& file, const std::string& other, const std::string& g) {
             // The target has good content and mode 0600, so the link itself is the only ground
             // for refusal.
             WriteAll(other, g);
             ::chmod(other.c_str(), 0600);
             ::symlink(other.c_str(), file.c_str());
         },
         "is a link; it is refused"},
        {"another owner",
         [](const std::string& file, const std::string&, const std::string& g) {
             // The mode is 0600 here so that the owner, and not the mode, is what gets refused.
             WriteAll(file, g);
             ::chmod(file.c_str(), 0600);
             ::chown(file.c_str(), 65534, 65534);
         },
         "belongs to another user (uid 65534); it is refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without root chown would fail and leave a file that loads normally, so the case is left
        // out. The name is wrapped in std::string because comparing two char pointers would
        // compare addresses.
        if (std::string(c.what) == "another owner" && ::geteuid() != 0) {
            std::fprintf(stderr, "skipped: giving a file to another user needs root\n");
            continue;
        }
        // The target lies in the same temporary folder. It and the cache file are removed first,
        // as symlink fails if the name left by the case before still exists.
        const std::string other = m_profile.Path("elsewhere.tic");
        ::unlink(File().c_str());
        ::unlink(other.c_str());
        c.make(File(), other, good);
        struct stat before;
        // lstat describes the link itself where stat would follow it, so a link replaced by a
        // regular file would show up in the comparison below.
        ASSERT_EQ(::lstat(File().c_str(), &before), 0);

        KrTokenCache cache;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(LoadTokenCache(cache, kName, eErr, sErr));
        EXPECT_EQ(eErr, 7u);
        EXPECT_TRUE(Has(Utf8(sErr), c.refusal)) << Utf8(sErr);
        EXPECT_EQ(cache.m_map.GetCount(), 0u);

        KrTokenCacheEntry(cache, "k").m_sRefreshToken = "SECRET-REF";
        KrTokenCacheChanged(cache, "k");
        // Cleared so that the 7 checked below must come from the save and not be left over from
        // the load.
        eErr = 0;
        EXPECT_FALSE(SaveTokenCache(cache, kName, eErr, sErr));
        EXPECT_EQ(eErr, 7u);
        EXPECT_EQ(Utf8(sErr).rfind("KrOpenFileWrite: Token cache file ", 0), 0u) << Utf8(sErr);
        // Nothing was written, neither at the name nor through the link.
        struct stat after;
        ASSERT_EQ(::lstat(File().c_str(), &after), 0);
        // A save puts a new file in place by renaming, which would change the inode number. The
        // same inode and mode show that the name still means the old file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // The token would be sealed on its way out, so the marker is what to look for; searching
        // for "SECRET-REF" would prove nothing.
        EXPECT_FALSE(Has(ReadAll(File()), "encrd:"));
        // The second file exists only in the link case, where it must still hold its first
        // content.
        if (std::filesystem::exists(other)) {
            EXPECT_EQ(ReadAll(other), good);
        }
    }
}

// The hook's result stands in for the outcome of the system call: an errno makes that step fail, 0
// lets it go ahead. Writing and syncing thus succeed, and only putting the new file in place
// fails.
int FailRename(NerAtomicFileCall call, const char*, void*) {
    return call == NerAtomicFileCall::Rename ? EIO : 0;
}

// The error text starts with the name of the step that failed: KrOpenFileWrite, PutTic or Close.
// The blocks share one profile folder and build on each other, so their order matters: the last
// one expects the entry "k" that the third one saved.
TEST_F(TokenCache, EachStepOfASaveNamesItselfWhenItFails) {
    DWORD eErr = 0;
    CStringW sErr;
    {
        SCOPED_TRACE("no profile folder: the file cannot be opened");
        NER::g_sKrFileSysProfileFolder = m_profile.W("missing");
        KrTokenCache cache;
        // The cache is empty and has no marked entry, yet the save still tries to open the file
        // and reports the failure.
        EXPECT_FALSE(SaveTokenCache(cache, kName, eErr, sErr));
        EXPECT_EQ(Utf8(sErr).rfind("KrOpenFileWrite: ", 0), 0u) << Utf8(sErr);
        NER::g_sKrFileSysProfileFolder = m_profile.W();
    }
    {
        SCOPED_TRACE("no profile folder set: nothing is read or written at the root");
        NER::g_sKrFileSysProfileFolder = CStringW();
        KrTokenCache cache;
        KrTokenCacheEntry(cache, "k");
        KrTokenCacheChanged(cache, "k");
        EXPECT_FALSE(SaveTokenCache(cache, kName, eErr, sErr));
        EXPECT_EQ(Utf8(sErr), "KrOpenFileWrite: No profile folder is set for the token cache");
        EXPECT_FALSE(LoadTokenCache(cache, kName, eErr, sErr));
        EXPECT_FALSE(std::filesystem::exists("/box-fs-cache.tic"));
        NER::g_sKrFileSysProfileFolder = m_profile.W();
    }
    {
        SCOPED_TRACE("the key cannot be used: the tokens cannot be written");
        KrTokenCache cache;
        KrTokenCacheEntry(cache, "k").m_sAccessToken = "ACC";
        KrTokenCacheChanged(cache, "k");
        const std::string key = NerPlatformProtectKeyPath(NerProtectScope::User);
        ASSERT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr); // makes the key
        // A key file that others can read is refused, so the tokens can no longer be sealed. The
        // file was saved just before, so the check below has old content to compare with.
        ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
        const std::string before = ReadAll(File());
        EXPECT_FALSE(SaveTokenCache(cache, kName, eErr, sErr));
        EXPECT_EQ(Utf8(sErr).rfind("PutTic: ", 0), 0u) << Utf8(sErr);
        EXPECT_EQ(ReadAll(File()), before);
        // The last block saves "k" again through the merge, which needs a usable key to seal its
        // token.
        ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    }
    {
        SCOPED_TRACE("the new file cannot be put in place");
        KrTokenCache cache;
        KrTokenCacheEntry(cache, "j");
        KrTokenCacheChanged(cache, "j");
        const std::string before = ReadAll(File());
        // The hook is set around this one save only, so the repeated save further down runs
        // unhindered.
        NerSetAtomicFileHookForTests(FailRename, nullptr);
        EXPECT_FALSE(SaveTokenCache(cache, kName, eErr, sErr));
        NerSetAtomicFileHookForTests(nullptr, nullptr);
        // The rename is part of closing the file, so its failure is reported as "Close: " although
        // the content had been written in full.
        EXPECT_EQ(Utf8(sErr).rfind("Close: ", 0), 0u) << Utf8(sErr);
        EXPECT_EQ(ReadAll(File()), before);
        // The entry stays marked: the next save writes it.
        ASSERT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
        EXPECT_TRUE(Has(ReadAll(File()), "[u:1:j|")) << ReadAll(File());
        EXPECT_TRUE(Has(ReadAll(File()), "[u:1:k|")) << "the other entry was merged in";
    }
}

TEST_F(TokenCache, ASaveWaitsForAnotherProgramsLockOnlyForTheConfiguredTime) {
    // The lock is taken on a file of its own beside the cache file. The cache file is replaced at
    // each save, and a lock on it would stay with the old inode.
    const std::string lockPath = File() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A lock held through another open file description is another program's for flock.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // A short wait keeps the test quick, because the lock is held for the whole of the first save.
    KrSetTokenCacheLockWait(300);
    KrTokenCache cache;
    KrTokenCacheEntry(cache, "k");
    KrTokenCacheChanged(cache, "k");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(SaveTokenCache(cache, kName, eErr, sErr));
    // Code 8 tells a busy lock, after which a later try can succeed, from the 7 of a refused file.
    EXPECT_EQ(eErr, 8u);
    EXPECT_TRUE(Has(Utf8(sErr), "is locked by another program")) << Utf8(sErr);
    // The lock comes before writing, so a save that never gets it must not create the cache file
    // either.
    EXPECT_FALSE(std::filesystem::exists(File()));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // The failed save left the cache usable: the same object is saved once the lock is free.
    EXPECT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
}

// Two programs of one profile, each saving its own account again and again from a cache it
// loaded once: at the end the file holds both accounts with their last tokens.
TEST_F(TokenCache, TwoProgramsSavingAtOnceKeepBothAccounts) {
    // The rounds run from 0 to 39, so the last tokens end in "-39", for example
    // "runner-refresh-39".
    constexpr int kRounds = 40;
    std::vector<pid_t> children;
    for (const char* account : {"runner", "krcli"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves by _Exit on each path and never returns into gtest, so the fixture's
        // clean-up runs in the parent alone. The codes 3 and 4 tell a failed load from a failed
        // save; on Linux the raw status printed below shows them as 768 and 1024.
        if (pid == 0) {
            KrTokenCache cache;
            DWORD eErr = 0;
            CStringW sErr;
            if (!LoadTokenCache(cache, kName, eErr, sErr))
                std::_Exit(3);
            for (int i = 0; i < kRounds; ++i) {
                // The entry is looked up again in each round, as a save merges the file into the
                // map and no reference should be held across it.
                KrAccessRefreshToken& e = KrTokenCacheEntry(cache, account);
                e.m_sRefreshToken.Format("%s-refresh-%d", account, i);
                e.m_sAccessToken.Format("%s-access-%d", account, i);
                // Only the child's own account is marked. Its copy of the other account is out of
                // date, and marking that too would overwrite the other program's newer tokens.
                KrTokenCacheChanged(cache, account);
                if (!SaveTokenCache(cache, kName, eErr, sErr))
                    std::_Exit(4);
            }
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    KrTokenCache loaded;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(LoadTokenCache(loaded, kName, eErr, sErr)) << Utf8(sErr);
    for (const char* account : {"runner", "krcli"}) {
        const auto* pair = loaded.m_map.Lookup(CStringA(account));
        ASSERT_NE(pair, nullptr) << account << " was lost: " << ReadAll(File());
        EXPECT_EQ(A(pair->m_value.m_sRefreshToken), std::string(account) + "-refresh-" + std::to_string(kRounds - 1));
        EXPECT_EQ(A(pair->m_value.m_sAccessToken), std::string(account) + "-access-" + std::to_string(kRounds - 1));
    }
}

// The tokens another program saved reach this one at its next save, for its unchanged entries.
TEST_F(TokenCache, ASaveTakesTheFilesEntriesForKeysItDidNotChange) {
    // Two caches in one process play the two programs; they share nothing but the file.
    KrTokenCache first, second;
    DWORD eErr = 0;
    CStringW sErr;
    KrTokenCacheEntry(first, "shared").m_sRefreshToken = "R1";
    KrTokenCacheChanged(first, "shared");
    ASSERT_TRUE(SaveTokenCache(first, kName, eErr, sErr)) << Utf8(sErr);
    ASSERT_TRUE(LoadTokenCache(second, kName, eErr, sErr)) << Utf8(sErr);
    // The first program refreshes; the second, still holding R1, saves another account.
    KrTokenCacheEntry(first, "shared").m_sRefreshToken = "R2";
    KrTokenCacheChanged(first, "shared");
    ASSERT_TRUE(SaveTokenCache(first, kName, eErr, sErr)) << Utf8(sErr);
    KrTokenCacheEntry(second, "other").m_sRefreshToken = "O1";
    KrTokenCacheChanged(second, "other");
    // "shared" is unmarked in second, so the file's R2 wins over the R1 in memory, while the
    // marked "other" is added to the file. Writing the memory as it stood would bring the old
    // token back.
    ASSERT_TRUE(SaveTokenCache(second, kName, eErr, sErr)) << Utf8(sErr);
    // The merge also updates the cache in memory, so this program goes on with R2. If the entry
    // were gone, KrTokenCacheEntry would make an empty one and the comparison would fail.
    EXPECT_EQ(A(KrTokenCacheEntry(second, "shared").m_sRefreshToken), "R2");

    KrTokenCache loaded;
    ASSERT_TRUE(LoadTokenCache(loaded, kName, eErr, sErr)) << Utf8(sErr);
    EXPECT_EQ(A(KrTokenCacheEntry(loaded, "shared").m_sRefreshToken), "R2");
    EXPECT_EQ(A(KrTokenCacheEntry(loaded, "other").m_sRefreshToken), "O1");
}

// SIGKILL cannot be caught, so no destructor or handler tidies up, much as in a sudden end of the
// program. The context points to the step at which to die; the hook runs before that step is
// carried out.
int KillAt(NerAtomicFileCall call, const char*, void* context) {
    if (call == *static_cast<NerAtomicFileCall*>(context))
        ::raise(SIGKILL);
    return 0;
}

TEST_F(TokenCache, ASaveKilledHalfWayLeavesTheOldFileWhole) {
    KrTokenCache cache;
    KrTokenCacheEntry(cache, "old").m_sRefreshToken = "OLD-REF";
    KrTokenCacheChanged(cache, "old");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
    const std::string before = ReadAll(File());

    // The three points cover a new file not yet written, one not yet synced and one complete but
    // not yet in place. In each case the cache's own name must still lead to the old file.
    for (NerAtomicFileCall call : {NerAtomicFileCall::Write, NerAtomicFileCall::Sync, NerAtomicFileCall::Rename}) {
        SCOPED_TRACE(static_cast<int>(call));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set after the fork, so the hook exists only in the child's memory and the parent's
            // later saves run normally.
            NerSetAtomicFileHookForTests(KillAt, &call);
            for (int i = 0; i < 50; ++i)
                KrTokenCacheEntry(cache, CStringA("new-") + CStringA(std::to_string(i).c_str())).m_sRefreshToken =
                    "NEW-REF";
            KrTokenCacheEntry(cache, "old").m_sRefreshToken = "CHANGED";
            KrTokenCacheChanged(cache, "old");
            SaveTokenCache(cache, kName, eErr, sErr);
            // Reached only if the kill did not happen; the normal exit then fails the signal check
            // in the parent.
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Makes sure that the child died at the chosen step. Without it an unchanged file could
        // also mean that the save never got that far.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(ReadAll(File()), before);
        KrTokenCache loaded;
        ASSERT_TRUE(LoadTokenCache(loaded, kName, eErr, sErr)) << Utf8(sErr);
        EXPECT_EQ(loaded.m_map.GetCount(), 1u);
        EXPECT_EQ(A(KrTokenCacheEntry(loaded, "old").m_sRefreshToken), "OLD-REF");
    }
    // The dead program's lock went with it.
    KrSetTokenCacheLockWait(2000);
    // Apart from the lock, this shows that whatever the three killed saves left in the folder does
    // not hinder a new one.
    KrTokenCacheEntry(cache, "after");
    KrTokenCacheChanged(cache, "after");
    EXPECT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
}

// An independent reader (its own Tic parser, python3-cryptography and the key file) finds the
// sealed tokens and opens them; no token is stored plain.
TEST_F(TokenCache, AnIndependentReaderOpensTheSealedTokens) {
    // The plain entry is loaded and never marked, so the reader can find it sealed only if the
    // save sealed the unchanged entries too.
    PutFile("[m(\n[u:6:legacy|a:10:LEGACY-ACC|r:10:LEGACY-REF|x:0:|t:0:|])]");
    KrTokenCache cache;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(LoadTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);
    KrAccessRefreshToken& e = KrTokenCacheEntry(cache, "b2-account");
    e.m_sAccessToken = "ACC-\xe2\x82\xac-42";
    e.m_sRefreshToken = "REF-43";
    e.m_sDownloadUrl = u"https://f001.example.invalid";
    KrTokenCacheChanged(cache, "b2-account");
    ASSERT_TRUE(SaveTokenCache(cache, kName, eErr, sErr)) << Utf8(sErr);

    // Error output is joined to the normal output, so a failure of the script shows its own
    // message in the assertion text.
    const std::string command = "/usr/bin/python3 " + testpeer::PeersFolder() + "/token-cache-reader.py " +
                                NerPlatformProtectKeyPath(NerProtectScope::User) + " " + File() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until the end of the output before pclose, since a script blocked on a full pipe would
    // never end and pclose would wait for it.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const std::string& expected :
         {std::string(R"("a": "ACC-\u20ac-42")"), std::string(R"("r": "REF-43")"),
          std::string(R"("t": "https://f001.example.invalid")"), std::string(R"("u": "b2-account")"),
          std::string(R"("a": "LEGACY-ACC")"), std::string(R"("r": "LEGACY-REF")")})
        EXPECT_TRUE(Has(out, expected)) << expected << "\n" << out;
    EXPECT_FALSE(Has(out, R"("a": false)")) << out;
    EXPECT_FALSE(Has(out, R"("r": false)")) << out;
    EXPECT_TRUE(Has(out, R"("sealed": {"a": true, "r": true})")) << out;
    const std::string bytes = ReadAll(File());
    // Fragments are enough: "LEGACY-" covers both tokens of the old entry, and "ACC-" is the start
    // of the new access token.
    for (const char* secret : {"LEGACY-", "REF-43", "ACC-"})
        EXPECT_FALSE(Has(bytes, secret)) << secret;
}

} // namespace
