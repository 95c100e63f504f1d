// The DAV port of a running kr-server, driven by curl and by a raw socket: each user's home is
// the root of his tree, what a client names comes back escaped, locks hold against a second
// client, and the refusals (paths, quota, the quota file, system folders) leave the files as
// they were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using krservertest::ServerProcess;

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// The davfs2 mounts of the tests below, made so that none outlives its test: the unmount comes at
// the test's end (and at the fixture's TearDown), a watchdog of the mount's own detaches it and
// stops its daemon once the test process goes, however it goes (ctest kills a test that ran out
// of time, with the children it finds, and mount.davfs is no child of it), and SetUp takes away
// what a run before left all the same.

// Takes the mount at $1 away at once and stops its mount.davfs: a lazy unmount that asks
// nothing of davfs2 (whose own unmount waits for its uploads), then SIGTERM and, after ten
// seconds, SIGKILL. The mount is looked for in the mount table, never at its point, which a
// stuck daemon would leave hanging.
constexpr const char* kDavfsCleanUp = R"sh(
point=$1
if awk -v p="$point" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    umount -l -i "$point" >/dev/null 2>&1
fi
daemons() {
    for d in /proc/[0-9]*; do
        c=$(tr '\0' '\n' <"$d/cmdline" 2>/dev/null) || continue
        case "$(printf '%s\n' "$c" | head -n 1)" in
        mount.davfs | */mount.davfs) printf '%s\n' "$c" | grep -qxF "$point" && echo "${d#/proc/}" ;;
        esac
    done
}
for signal in TERM KILL; do
    for pid in $(daemons); do kill -s "$signal" "$pid" 2>/dev/null; done
    i=0
    while [ -n "$(daemons)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
done
)sh";

// The watchdog: in a session of its own and reparented away from the test (setsid -f), deaf to
// the signals a killed run's group gets, it reads its standard input, which only the test holds
// open, and cleans up at its end. Its standard output stays open until it is done.
std::string DavfsWatchdogScript() {
    return std::string("trap '' HUP INT TERM PIPE\ncat >/dev/null 2>&1\n") + kDavfsCleanUp;
}

// Runs the program to its end within the time given: its exit code, or -1 with a failure that
// names the step when it had not ended by then (it is killed).
int RunWithin(const std::vector<std::string>& argv, std::chrono::seconds limit, const std::string& step,
              std::string* out = nullptr) {
    testpeer::TestProgram program;
    std::string error;
    if (!program.Start(argv, &error)) {
        ADD_FAILURE() << step << ": " << error;
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                   .count()));
    };
    std::string line, all;
    while (left() > 0 && program.ReadLine(line, left()))
        all += line + "\n";
    const int code = program.Wait(left());
    if (out != nullptr)
        *out = all;
    if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << step << " did not end within " << limit.count() << " s: " << all;
        return -1;
    }
    return code;
}

// The mount points of davfs2 mounts (the mount table's fifth field): FUSE mounts of an http
// source.
std::vector<std::string> DavfsMountPoints() {
    std::vector<std::string> points;
    std::istringstream table(krservertest::ReadFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;)
            f.push_back(field);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() > 4 && f.end() - dash > 2 && *(dash + 1) == "fuse" &&
            (dash + 2)->compare(0, 4, "http") == 0)
            points.push_back(f[4]);
    }
    return points;
}

// Takes away the davfs2 mounts a run of these tests left whose test process is gone (it named
// itself in the file beside the mount point); the mounts of tests still running stay.
void CleanUpStaleDavfsMounts() {
    for (const std::string& point : DavfsMountPoints()) {
        const std::string owner = std::filesystem::path(point).parent_path().string() + "/davfs/owner";
        const std::string pid = krservertest::ReadFile(owner);
        if (!pid.empty() && ::kill(std::atoi(pid.c_str()), 0) != 0 && errno == ESRCH)
            RunWithin({"sh", "-c", kDavfsCleanUp, "kr-davfs-clean-up", point}, std::chrono::seconds(60),
                      "taking away the stale davfs2 mount " + point);
    }
}

// davfs2 mounts the DAV port (as root, over /dev/fuse) at <folder>/mnt; each step on the mount
// has a limit well inside the test's, and the mount goes when the object does.
class DavfsRun {
public:
    DavfsRun(const std::string& folder, const std::string& url)
        : m_t(folder), m_url(url), m_point(folder + "/mnt") {}
    ~DavfsRun() { Unmount(); }
    DavfsRun(const DavfsRun&) = delete;
    DavfsRun& operator=(const DavfsRun&) = delete;

    bool Allowed(std::string& why) {
        if (::geteuid() != 0 || ::access("/sbin/mount.davfs", X_OK) != 0 ||
            ::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/bin/setsid", X_OK) != 0) {
            why = "davfs2 needs root, /sbin/mount.davfs, /dev/fuse and setsid: not all here";
            return false;
        }
        return true;
    }
    // Mounts with an empty cache; false with davfs2's words when the kernel refused (a mount
    // that does not come up in time fails the test).
    bool Mount(std::string& out) {
        for (const std::string& dir : {m_point, m_t + "/davfs"})
            std::filesystem::create_directories(dir);
        std::filesystem::remove_all(m_t + "/davfs/cache");
        std::filesystem::create_directories(m_t + "/davfs/cache");
        // mount.davfs drops to its own system user, which must reach its cache.
        for (const std::string& dir : {m_t, m_t + "/davfs"})
            ::chmod(dir.c_str(), 0711);
        ::chmod((m_t + "/davfs/cache").c_str(), 0777);
        testutil::WriteAll(m_t + "/davfs/secrets", m_point + " alice alice-Pass-9\n");
        ::chmod((m_t + "/davfs/secrets").c_str(), 0600);
        // davfs2 answers every directory read with EINVAL when its message buffer is smaller
        // than the 32 KiB the kernel asks a readdir to fill, whatever the server sends: even an
        // empty folder cannot be listed. 64 KiB holds a whole readdir reply.
        testutil::WriteAll(m_t + "/davfs/davfs2.conf", "secrets " + m_t + "/davfs/secrets\ncache_dir " + m_t +
                                                           "/davfs/cache\nbuf_size 64\n");
        testutil::WriteAll(m_t + "/davfs/owner", std::to_string(::getpid()));
        // The watchdog stands before the mount does.
        std::string error;
        if (!m_watchdog.Start(
                {"setsid", "-f", "sh", "-c", DavfsWatchdogScript(), "kr-davfs-watchdog", m_point}, &error)) {
            ADD_FAILURE() << "the mount's watchdog: " << error;
            return false;
        }
        m_bWatched = true;
        RunWithin({"mount", "-t", "davfs", m_url, m_point, "-o", "conf=" + m_t + "/davfs/davfs2.conf"},
                  std::chrono::seconds(60), "mount.davfs's mount", &out);
        return Mounted();
    }
    // Unmounts, waiting for davfs2 to upload what it holds and its daemon to end; a step out of
    // time fails the test, and the watchdog then takes the mount away.
    void Unmount() {
        std::string out;
        // Another test's window that lists the temporary folder can stand in the mount for a
        // moment ("target is busy"): the unmount is asked again until it goes, within the limit.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        const bool mounted = Mounted();
        int code = 0;
        while (Mounted() && std::chrono::steady_clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
            code = RunWithin({"umount", m_point}, std::max(left, std::chrono::seconds(1)),
                             "the unmount (davfs2's uploads)", &out);
            if (code < 0 || !Mounted() || out.find("busy") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (mounted && code >= 0) {
            EXPECT_FALSE(Mounted()) << "umount left the mount: " << out;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (DaemonRuns() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(DaemonRuns()) << "mount.davfs did not end within 60 s of its unmount";
        }
        if (m_bWatched) {
            // Done once its output ends: the clean-up has run (and found nothing left after an
            // unmount that went well).
            m_watchdog.CloseInput();
            std::string line;
            while (m_watchdog.ReadLine(line, 60000)) {
            }
            m_watchdog.Wait(1000);
            m_bWatched = false;
            EXPECT_FALSE(Mounted()) << "the mount at " << m_point << " is still there";
        }
    }
    bool Mounted() const {
        const auto points = DavfsMountPoints();
        return std::find(points.begin(), points.end(), m_point) != points.end();
    }
    const std::string& Point() const { return m_point; }

private:
    // A mount.davfs process whose arguments name this mount's point (the watchdog's script names
    // the program too, but is sh).
    bool DaemonRuns() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string cmdline = krservertest::ReadFile(entry.path().string() + "/cmdline");
            const std::string program =
                std::filesystem::path(cmdline.substr(0, cmdline.find('\0'))).filename();
            if (program == "mount.davfs" && cmdline.find('\0' + m_point + '\0') != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_t, m_url, m_point;
    testpeer::TestProgram m_watchdog;
    bool m_bWatched = false;
};

class DavPort : public testing::Test {
protected:
    void SetUp() override {
        CleanUpStaleDavfsMounts();
        const std::string t = m_server.Folder();
        for (const char* user : {"alice", "bob", "carol"})
            std::filesystem::create_directories(t + "/homes/" + user);
        m_davPort = krservertest::FreeLoopbackPort();
        m_server.m_extraSettings = {"DavServer = Yes", "DavPort = " + std::to_string(m_davPort),
                                    "DavLocalOnly = Yes"};
        m_server.m_extraSettings.insert(m_server.m_extraSettings.end(), m_moreSettings.begin(),
                                        m_moreSettings.end());
        auto account = [&](const std::string& user, const std::string& extra) {
            return "<Account> UserID = \"" + user + "\" PasswordClear = \"" + user + "-Pass-9\" " + extra +
                   " </Account>\n";
        };
        testutil::WriteAll(
            m_server.Profile() + "/users.tix",
            "<AccountList>\nnAccounts = 5\n" + account("alice", "HomeFolder = \"" + t + "/homes/alice\"") +
                account("bob", "HomeFolder = \"" + t + "/homes/bob\"") +
                account("carol", "HomeFolder = \"" + t + "/homes/carol\" DiskQuota = 20000") +
                account("boss", "IsAdmin = Yes") +
                account("dav_admin", "HomeFolder = \"" + t + "/homes/bob\"") + "</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        ASSERT_TRUE(m_server.Start());
        // Every request writes a console line: the pipe is read all along, or a long run fills
        // it and the server's threads wait on their log lock.
        m_drain = std::thread([this] {
            std::string line;
            while (!m_bStop.load())
                m_server.Program().ReadLine(line, 200);
        });
    }
    void TearDown() override {
        // The mount uploads to the server as it goes: before the server stops.
        m_davfs.reset();
        m_bStop = true;
        if (m_drain.joinable())
            m_drain.join();
    }

    // The test's davfs2 mount of the DAV port's root, as alice.
    DavfsRun& Davfs() {
        m_davfs = std::make_unique<DavfsRun>(m_server.Folder(), Url("/"));
        return *m_davfs;
    }

    // An empty file to upload: curl reads no standard input here.
    std::string Empty() {
        const std::string path = m_server.Folder() + "/empty";
        testutil::WriteAll(path, "");
        return path;
    }
    std::string Home(const std::string& user) const { return m_server.Folder() + "/homes/" + user; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_davPort) + path;
    }

    // curl's answer: the status, the head and the body.
    Reply Curl(const std::string& user, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"curl", "-s", "-i", "--path-as-is", "--max-time", "30"};
        if (!user.empty()) {
            argv.push_back("-u");
            argv.push_back(user + ":" + user + "-Pass-9");
        }
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = krservertest::RunProgram(argv);
        Reply r;
        size_t at = 0;
        // A 100 Continue comes first on uploads.
        while (out.compare(at, 5, "HTTP/") == 0) {
            const size_t end = out.find("\n\n", at) != std::string::npos ? out.find("\n\n", at) : out.size();
            r.head = out.substr(at, end - at);
            r.status = std::atoi(out.c_str() + at + 9);
            at = std::min(out.size(), end + 2);
            if (r.status != 100)
                break;
        }
        r.body = out.substr(at);
        // The reader gives lines: the body's last one gained a line end.
        if (!r.body.empty() && r.body.back() == '\n')
            r.body.pop_back();
        return r;
    }
    std::string Header(const Reply& r, const std::string& name) {
        std::string lower = r.head;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = lower.find("\n" + name + ":");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + name.size() + 2;
        std::string v = r.head.substr(start, r.head.find('\n', start) - start);
        while (!v.empty() && (v.front() == ' '))
            v.erase(0, 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' '))
            v.pop_back();
        return v;
    }

    ServerProcess m_server;
    // Settings a derived fixture adds before the start.
    std::vector<std::string> m_moreSettings;
    int m_davPort = 0;
    std::thread m_drain;
    std::atomic<bool> m_bStop{false};
    std::unique_ptr<DavfsRun> m_davfs;
};

TEST_F(DavPort, EachUserSeesHisOwnHomeAsTheRoot) {
    testutil::WriteAll(Home("alice") + "/only-alice.txt", "alice's");
    testutil::WriteAll(Home("bob") + "/only-bob.txt", "bob's");
    const Reply a = Curl("alice", {"-X", "PROPFIND", "-H", "Depth: 1", Url("/")});
    EXPECT_EQ(a.status, 207);
    EXPECT_NE(a.body.find("only-alice.txt"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("only-bob.txt"), std::string::npos) << a.body;
    const Reply b = Curl("bob", {Url("/only-bob.txt")});
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "bob's");
    EXPECT_EQ(Curl("bob", {Url("/only-alice.txt")}).status, 404);
    EXPECT_EQ(Curl("", {Url("/only-bob.txt")}).status, 401);
    EXPECT_EQ(Curl("bob", {"-T", Empty(), Url("/new.txt")}).status, 201);
    EXPECT_TRUE(std::filesystem::exists(Home("bob") + "/new.txt"));
}

TEST_F(DavPort, RefusesPathsThatLeaveOrBreakTheTree) {
    testutil::WriteAll(Home("alice") + "/x.txt", "x");
    for (const char* path : {"/x.txt%00.jpg", "/a%5Cb", "/%2e%2e/bob/x", "/../bob", "/a%01b", "/sub/%2E/x"}) {
        const Reply r = Curl("alice", {Url(path)});
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(Curl("alice", {"-X", "MKCOL", Url(path)}).status, 400) << path;
    }
}

TEST_F(DavPort, IndexPageAndListingEscapeWhatTheClientAndTheNamesBring) {
    std::filesystem::create_directories(Home("alice") + "/d");
    testutil::WriteAll(Home("alice") + "/d/<b>x&y\"z", "1");
    const Reply page = Curl("alice", {"-H", "Host: h<script>:1", Url("/d/")});
    ASSERT_EQ(page.status, 200) << page.head;
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("<b>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("&lt;b&gt;x&amp;y&quot;z"), std::string::npos) << page.body;
    const Reply list = Curl("alice", {"-X", "PROPFIND", "-H", "Depth: 1", Url("/d")});
    ASSERT_EQ(list.status, 207);
    EXPECT_EQ(list.body.find("<b>"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("%3Cb%3Ex%26y%22z"), std::string::npos) << list.body;
    // The Mini-Redirector's hrefs keep "<" unescaped in the URL: the XML escaping must hold them.
    const Reply mini =
        Curl("alice", {"-X", "PROPFIND", "-H", "Depth: 1", "-A", "Microsoft-WebDAV-MiniRedir/10", Url("/d")});
    EXPECT_EQ(mini.body.find("<b>"), std::string::npos) << mini.body;
    EXPECT_NE(mini.body.find("&lt;b&gt;x%26y&quot;z"), std::string::npos) << mini.body;
    // A property name with markup comes back as a name, not as markup.
    const Reply patch =
        Curl("alice", {"-X", "PROPPATCH", "-H", "Content-Type: text/xml", "--data-binary",
                       "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>"
                       "<D:displayname>&lt;i&gt;</D:displayname></D:prop></D:set>"
                       "</D:propertyupdate>",
                       Url("/d/%3Cb%3Ex%26y%22z")});
    EXPECT_EQ(patch.status, 207) << patch.head;
    EXPECT_EQ(patch.body.find("<b>"), std::string::npos) << patch.body;
    EXPECT_NE(patch.body.find("HTTP/1.1 403 Forbidden"), std::string::npos) << patch.body;
}

// A property the server does not know comes back 404 in the namespace it was asked in, even
// when its name is that of a live property of DAV:.
TEST_F(DavPort, UnknownPropertiesComeBackInTheirOwnNamespace) {
    testutil::WriteAll(Home("alice") + "/f.txt", "12345");
    const Reply r = Curl(
        "alice", {"-X", "PROPFIND", "-H", "Depth: 0", "-H", "Content-Type: application/xml", "--data-binary",
                  "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" "
                  "xmlns:A=\"http://apache.org/dav/props/\"><D:prop><D:getcontentlength/>"
                  "<A:executable/><Y:resourcetype xmlns:Y=\"urn:y&amp;z\"/></D:prop></D:propfind>",
                  Url("/f.txt")});
    ASSERT_EQ(r.status, 207) << r.head;
    EXPECT_NE(r.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<executable xmlns=\"http://apache.org/dav/props/\"/>"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<resourcetype xmlns=\"urn:y&amp;z\"/>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("D:executable"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("D:resourcetype"), std::string::npos) << r.body;
    // A body that names no namespace at all is read as DAV:'s, as clients that leave it out expect.
    const Reply bare =
        Curl("alice", {"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
                       "<propfind><prop><getcontentlength/></prop></propfind>", Url("/f.txt")});
    EXPECT_NE(bare.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos) << bare.body;
}

TEST_F(DavPort, ALockHoldsAgainstASecondClientUntilItsOwnerUnlocks) {
    testutil::WriteAll(Home("alice") + "/doc.txt", "first");
    const std::string lockBody =
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
        "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner><D:href>me &lt;x&gt;"
        "</D:href></D:owner></D:lockinfo>";
    const Reply first = Curl(
        "alice", {"-X", "LOCK", "-H", "Timeout: Second-600", "--data-binary", lockBody, Url("/doc.txt")});
    ASSERT_EQ(first.status, 200) << first.head;
    const std::string token = Header(first, "lock-token");
    ASSERT_EQ(token.substr(0, 10), "<urn:uuid:");
    EXPECT_NE(first.body.find("me &lt;x&gt;"), std::string::npos) << first.body;
    // The resource's properties list the lock that holds it, in its listing's folder too.
    const std::string tokenText = token.substr(1, token.size() - 2);
    const std::string discover =
        "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop></D:propfind>";
    for (const char* depth : {"0", "1"}) {
        const Reply listed =
            Curl("alice", {"-X", "PROPFIND", "-H", std::string("Depth: ") + depth, "--data-binary", discover,
                           Url(depth[0] == '0' ? "/doc.txt" : "/")});
        ASSERT_EQ(listed.status, 207) << listed.body;
        const size_t at = listed.body.find("<D:href>/doc.txt</D:href>");
        ASSERT_NE(at, std::string::npos) << listed.body;
        const std::string response = listed.body.substr(at, listed.body.find("</D:response>", at) - at);
        for (const std::string& part :
             {std::string("<D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype>"),
              std::string("<D:lockscope><D:exclusive/></D:lockscope>"), std::string("<D:depth>0</D:depth>"),
              std::string("<D:owner><D:href>me &lt;x&gt;</D:href></D:owner>"),
              std::string("<D:timeout>Second-"),
              "<D:locktoken><D:href>" + tokenText + "</D:href></D:locktoken>",
              std::string("<D:lockroot><D:href>/doc.txt</D:href></D:lockroot>")})
            EXPECT_NE(response.find(part), std::string::npos) << "Depth " << depth << ": " << part << "\n"
                                                              << listed.body;
        const size_t seconds = response.find("<D:timeout>Second-");
        if (seconds != std::string::npos) {
            const int left = std::atoi(response.c_str() + seconds + 18);
            EXPECT_GT(left, 0);
            EXPECT_LE(left, 600);
        }
        // The folder itself is not locked.
        if (depth[0] == '1')
            EXPECT_EQ(listed.body.substr(0, at).find("activelock"), std::string::npos) << listed.body;
    }
    // Another client's lock, an upload and a delete without the token: all locked out.
    const Reply second = Curl("alice", {"-X", "LOCK", "--data-binary", lockBody, Url("/doc.txt")});
    EXPECT_EQ(second.status, 423);
    EXPECT_EQ(Curl("alice", {"-T", Empty(), Url("/doc.txt")}).status, 423);
    EXPECT_EQ(Curl("alice", {"-X", "DELETE", Url("/doc.txt")}).status, 423);
    EXPECT_EQ(Curl("alice", {"-X", "MOVE", "-H", "Destination: /moved.txt", Url("/doc.txt")}).status, 423);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/doc.txt"), "first");
    // Its holder writes; a wrong token does not unlock; the right one does.
    testutil::WriteAll(m_server.Folder() + "/upload", "second");
    EXPECT_EQ(
        Curl("alice", {"-H", "If: (" + token + ")", "-T", m_server.Folder() + "/upload", Url("/doc.txt")})
            .status,
        201);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/doc.txt"), "second");
    EXPECT_EQ(Curl("alice", {"-X", "UNLOCK", "-H",
                             "Lock-Token: <urn:uuid:00000000-0000-4000-8000-000000000000>", Url("/doc.txt")})
                  .status,
              409);
    EXPECT_EQ(Curl("alice", {"-X", "UNLOCK", "-H", "Lock-Token: " + token, Url("/doc.txt")}).status, 204);
    const Reply unlocked =
        Curl("alice", {"-X", "PROPFIND", "-H", "Depth: 0", "--data-binary", discover, Url("/doc.txt")});
    EXPECT_NE(unlocked.body.find("<D:lockdiscovery/>"), std::string::npos) << unlocked.body;
    EXPECT_EQ(Curl("alice", {"-X", "DELETE", Url("/doc.txt")}).status, 200);
    // A lock that ran out frees the file by itself.
    const Reply brief = Curl(
        "alice", {"-X", "LOCK", "-H", "Timeout: Second-1", "--data-binary", lockBody, Url("/brief.txt")});
    EXPECT_EQ(brief.status, 201);
    ::sleep(2);
    EXPECT_EQ(Curl("alice", {"-X", "LOCK", "--data-binary", lockBody, Url("/brief.txt")}).status, 200);
}

// The lock table with small bounds: what one user can make it hold, and that a full table
// refuses rather than pushing out someone else's lock.
class DavLockLimits : public DavPort {
protected:
    void SetUp() override {
        m_moreSettings = {"DavMaxLocksPerUser = 5", "DavMaxLocks = 8", "DavMaxLockOwnerBytes = 200",
                          "DavMaxLockSeconds = 120"};
        DavPort::SetUp();
    }
    static std::string LockBody(const std::string& owner) {
        return "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
               "<D:locktype><D:write/></D:locktype><D:owner><D:href>" +
               owner + "</D:href></D:owner></D:lockinfo>";
    }
    Reply Lock(const std::string& user, const std::string& path, const std::string& owner = "me",
               const std::string& timeout = "Infinite") {
        return Curl(user,
                    {"-X", "LOCK", "-H", "Timeout: " + timeout, "--data-binary", LockBody(owner), Url(path)});
    }
};

TEST_F(DavLockLimits, LocksAreBoundedPerUserAndInAllAndNoneIsPushedOut) {
    testutil::WriteAll(Home("bob") + "/b.txt", "bob's");
    const Reply bobs = Lock("bob", "/b.txt", "bob", "Second-600");
    ASSERT_EQ(bobs.status, 200) << bobs.head;
    // An infinite timeout is cut to the longest the settings allow.
    EXPECT_NE(bobs.body.find("<D:timeout>Second-120</D:timeout>"), std::string::npos) << bobs.body;
    // alice takes her five; the sixth is refused and makes no file.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Lock("alice", "/a" + std::to_string(i) + ".txt").status, 201) << i;
    const Reply sixth = Lock("alice", "/a5.txt");
    EXPECT_EQ(sixth.status, 507) << sixth.head;
    EXPECT_NE(Header(sixth, "reason").find("at most 5"), std::string::npos) << sixth.head;
    EXPECT_FALSE(std::filesystem::exists(Home("alice") + "/a5.txt"));
    // carol fills the table; past it she is refused, and no lock of another goes for hers.
    EXPECT_EQ(Lock("carol", "/c0.txt").status, 201);
    EXPECT_EQ(Lock("carol", "/c1.txt").status, 201);
    EXPECT_EQ(Lock("carol", "/c2.txt").status, 507);
    // bob's lock holds: another user of his home writes nothing there without its token.
    EXPECT_EQ(Curl("dav_admin", {"-T", Empty(), Url("/b.txt")}).status, 423);
    EXPECT_EQ(krservertest::ReadFile(Home("bob") + "/b.txt"), "bob's");
    // An owner text past its bound is refused, whoever sends it.
    const std::string owner(300, 'o');
    const Reply wordy = Lock("bob", "/other.txt", owner);
    EXPECT_EQ(wordy.status, 413) << wordy.head;
    EXPECT_FALSE(std::filesystem::exists(Home("bob") + "/other.txt"));
    // A released lock makes room again.
    const std::string token = Header(bobs, "lock-token");
    EXPECT_EQ(Curl("bob", {"-X", "UNLOCK", "-H", "Lock-Token: " + token, Url("/b.txt")}).status, 204);
    EXPECT_EQ(Lock("carol", "/c2.txt").status, 201);
}

// The body ends with the connection after a tenth of what the head declared.
TEST_F(DavPort, AnUploadCutShortLeavesTheOldFile) {
    testutil::WriteAll(Home("alice") + "/keep.txt", "the old content");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_davPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // "alice:alice-Pass-9"
    const std::string request = "PUT /keep.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
                                "YWxpY2U6YWxpY2UtUGFzcy05\r\nContent-Length: 100000\r\n\r\n" +
                                std::string(10000, 'n');
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    // The server has seen the end when the next request is answered.
    EXPECT_EQ(Curl("alice", {Url("/keep.txt")}).body, "the old content");
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/keep.txt"), "the old content");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Home("alice")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
}

namespace {

// One keep-alive connection to the DAV port: request after request, each with its own login.
class KeepAliveClient {
public:
    explicit KeepAliveClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~KeepAliveClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Connected() const { return m_bConnected; }
    // Status 0 when the connection ended before a whole answer.
    Reply Get(const std::string& basic, const std::string& path) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + basic + "\r\n\r\n";
        Reply r;
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return r;
        size_t end = std::string::npos;
        while ((end = m_sBuffered.find("\r\n\r\n")) == std::string::npos)
            if (!More())
                return r;
        const std::string head = m_sBuffered.substr(0, end);
        std::smatch m;
        size_t length = 0;
        if (std::regex_search(head, m, std::regex("\r\nContent-Length: *([0-9]+)", std::regex::icase)))
            length = static_cast<size_t>(std::stoul(m[1].str()));
        while (m_sBuffered.size() < end + 4 + length)
            if (!More())
                return r;
        r.head = head;
        r.body = m_sBuffered.substr(end + 4, length);
        r.status = std::atoi(head.c_str() + 9);
        m_sBuffered.erase(0, end + 4 + length);
        return r;
    }

private:
    bool More() {
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_sBuffered.append(buffer, static_cast<size_t>(n));
        return true;
    }
    int m_fd = -1;
    bool m_bConnected = false;
    std::string m_sBuffered;
};

// "alice:alice-Pass-9", "bob:bob-Pass-9"
const char* const kAliceBasic = "YWxpY2U6YWxpY2UtUGFzcy05";
const char* const kBobBasic = "Ym9iOmJvYi1QYXNzLTk=";

} // namespace

// A connection keeps the home it opened for the account's next requests; a second login on the
// same connection gets its own home, and a new connection sees what changed meanwhile.
TEST_F(DavPort, AConnectionKeepsItsAccountsHomeAndAnotherLoginGetsItsOwn) {
    testutil::WriteAll(Home("alice") + "/a.txt", "first home");
    testutil::WriteAll(Home("bob") + "/b.txt", "bob's");
    KeepAliveClient client(m_davPort);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Get(kAliceBasic, "/a.txt").body, "first home");
    // The home is replaced by another folder of the same name while the connection lasts.
    std::filesystem::rename(Home("alice"), Home("alice") + "-old");
    std::filesystem::create_directories(Home("alice"));
    testutil::WriteAll(Home("alice") + "/a.txt", "second home");
    const Reply held = client.Get(kAliceBasic, "/a.txt");
    EXPECT_EQ(held.status, 200) << held.head;
    EXPECT_EQ(held.body, "first home");
    const Reply other = client.Get(kBobBasic, "/b.txt");
    EXPECT_EQ(other.status, 200) << other.head;
    EXPECT_EQ(other.body, "bob's");
    EXPECT_EQ(client.Get(kBobBasic, "/a.txt").status, 404);
    // Back to the first account: a file system made afresh, on the folder the home names now.
    EXPECT_EQ(client.Get(kAliceBasic, "/a.txt").body, "second home");
    EXPECT_EQ(Curl("alice", {Url("/a.txt")}).body, "second home");
}

TEST_F(DavPort, QuotaAndTheQuotaFileHoldOverWebDav) {
    testutil::WriteAll(Home("carol") + "/old.txt", "old");
    testutil::WriteAll(m_server.Folder() + "/big", std::string(30000, 'b'));
    const Reply over = Curl("carol", {"-T", m_server.Folder() + "/big", Url("/old.txt")});
    EXPECT_EQ(over.status, 507) << over.head;
    EXPECT_EQ(krservertest::ReadFile(Home("carol") + "/old.txt"), "old");
    // A copy that does not fit fails before the destination is touched.
    testutil::WriteAll(m_server.Folder() + "/mid", std::string(8000, 'm'));
    ASSERT_EQ(Curl("carol", {"-T", m_server.Folder() + "/mid", Url("/mid.txt")}).status, 201);
    const Reply copy =
        Curl("carol", {"-X", "COPY", "-H", "Destination: /old.txt", "-H", "Overwrite: T", Url("/mid.txt")});
    EXPECT_EQ(copy.status, 507) << copy.head;
    EXPECT_EQ(krservertest::ReadFile(Home("carol") + "/old.txt"), "old");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Home("carol")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mid.txt", "old.txt"}));
    // The home's quota file: not written, not removed, not replaced, not listed.
    testutil::WriteAll(Home("alice") + "/.htaccess", "quota");
    testutil::WriteAll(Home("alice") + "/other", "other");
    EXPECT_NE(Curl("alice", {"-T", m_server.Folder() + "/big", Url("/.htaccess")}).status / 100, 2);
    EXPECT_NE(Curl("alice", {"-X", "DELETE", Url("/.HTACCESS")}).status / 100, 2);
    EXPECT_NE(Curl("alice", {"-X", "MOVE", "-H", "Destination: /.htaccess", Url("/other")}).status / 100, 2);
    EXPECT_NE(Curl("alice", {"-X", "MOVE", "-H", "Destination: /moved", Url("/.htaccess")}).status / 100, 2);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/.htaccess"), "quota");
    EXPECT_EQ(Curl("alice", {"-X", "PROPFIND", "-H", "Depth: 1", Url("/")}).body.find(".htaccess"),
              std::string::npos);
}

TEST_F(DavPort, CopyAndMoveOverwriteOnlyWithACompleteResult) {
    testutil::WriteAll(Home("alice") + "/a.txt", "A");
    testutil::WriteAll(Home("alice") + "/b.txt", "B");
    EXPECT_EQ(Curl("alice", {"-X", "COPY", "-H", "Destination: /b.txt", Url("/a.txt")}).status, 412);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/b.txt"), "B");
    EXPECT_EQ(Curl("alice", {"-X", "COPY", "-H", "Destination: /b.txt", "-H", "Overwrite: T", Url("/a.txt")})
                  .status,
              204);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/b.txt"), "A");
    std::filesystem::create_directories(Home("alice") + "/dir/inner");
    testutil::WriteAll(Home("alice") + "/dir/inner/f", "F");
    EXPECT_EQ(Curl("alice", {"-X", "MOVE", "-H", "Destination: " + Url("/b.txt"), Url("/dir")}).status, 204);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/b.txt/inner/f"), "F");
    EXPECT_EQ(Curl("alice", {"-X", "COPY", "-H", "Destination: /c", Url("/b.txt")}).status, 501);
    EXPECT_EQ(Curl("alice", {"-X", "COPY", "-H", "Destination: ftp://h/c", Url("/a.txt")}).status, 400);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Home("alice")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A destination URL of another host or port is another server's resource: COPY and MOVE refuse
// it and the source stays; this server's own URL, in any case of its host, is taken.
TEST_F(DavPort, CopyAndMoveToAnotherServerAreRefused) {
    testutil::WriteAll(Home("alice") + "/a.txt", "A");
    const std::string port = std::to_string(m_davPort);
    const std::string otherPort = std::to_string(m_davPort == 65535 ? 1 : m_davPort + 1);
    for (const char* method : {"MOVE", "COPY"}) {
        for (const std::string& dest :
             std::vector<std::string>{"http://127.0.0.2:" + port + "/b.txt", "http://example.com/b.txt",
                                      "http://127.0.0.1:" + otherPort + "/b.txt", "http://127.0.0.1/b.txt",
                                      "https://127.0.0.1/b.txt", "http://u@127.0.0.2:" + port + "/b.txt"}) {
            const Reply r = Curl("alice", {"-X", method, "-H", "Destination: " + dest, Url("/a.txt")});
            EXPECT_EQ(r.status, 502) << method << " " << dest;
            EXPECT_NE(r.head.find("Destination is on another server"), std::string::npos) << r.head;
        }
    }
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/a.txt"), "A");
    EXPECT_FALSE(std::filesystem::exists(Home("alice") + "/b.txt"));
    EXPECT_EQ(
        Curl("alice", {"-X", "COPY", "-H", "Destination: HTTP://127.0.0.1:" + port + "/b.txt", Url("/a.txt")})
            .status,
        201);
    EXPECT_EQ(
        Curl("alice", {"-X", "MOVE", "-H", "Destination: http://127.0.0.1:" + port + "/c.txt", Url("/b.txt")})
            .status,
        201);
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/c.txt"), "A");
}

TEST_F(DavPort, SystemFoldersStayClosedToWritesOfAnAdministratorWithoutHome) {
    const std::string name = "/etc/kr-dav-probe-" + std::to_string(::getpid());
    EXPECT_EQ(Curl("boss", {"-X", "MKCOL", Url(name)}).status, 403);
    EXPECT_EQ(Curl("boss", {"-T", Empty(), Url(name + ".txt")}).status, 403);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_FALSE(std::filesystem::exists(name + ".txt"));
    // Reading is his: the computer's root is his tree.
    EXPECT_EQ(Curl("boss", {"-X", "PROPFIND", "-H", "Depth: 0", Url("/etc")}).status, 207);
}

TEST_F(DavPort, TimeCheckerAndStatusPage) {
    const Reply time = Curl("", {Url("/Z_TIME_CHECKER")});
    EXPECT_EQ(time.status, 200);
    EXPECT_NEAR(std::atoll(time.body.c_str()), static_cast<long long>(::time(nullptr)), 60);
    EXPECT_EQ(Curl("alice", {Url("/dav-stats")}).status, 403);
    EXPECT_EQ(Curl("boss", {Url("/dav-stats")}).status, 403);
    // A request line with markup is shown as text in the live table of another connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_davPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = "GET /<img%20src=x> HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    char buffer[4096];
    ::recv(fd, buffer, sizeof buffer, 0);
    const Reply stats = Curl("dav_admin", {Url("/dav-stats")});
    ::close(fd);
    EXPECT_EQ(stats.status, 200);
    EXPECT_NE(stats.body.find("&lt;img%20src=x&gt;"), std::string::npos) << stats.body;
    EXPECT_EQ(stats.body.find("<img"), std::string::npos) << stats.body;
}

} // namespace

namespace {

// litmus's verdict on each test of a suite: "name" to "pass", "FAIL" or "SKIPPED" (and the
// reason litmus gives after it).
std::map<std::string, std::string> LitmusVerdicts(const std::string& output) {
    std::map<std::string, std::string> verdicts;
    std::istringstream in(output);
    std::string line, pending;
    // " 4. put_get.......... pass"; a warning comes first and the verdict on the next line.
    const std::regex named(R"((\d+)\. ([A-Za-z0-9_]+)\.+ (\S.*)$)");
    const std::regex alone(R"(^\s*\.+ (pass|FAIL|SKIPPED)(.*)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        std::string last, verdict;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), named); it != std::sregex_iterator();
             ++it) {
            last = (*it)[2];
            verdict = (*it)[3];
        }
        // The progress text repeats the number and name before the verdict.
        const size_t again = verdict.find(". " + last + ".");
        if (!last.empty() && again != std::string::npos) {
            const size_t dots = verdict.find_first_not_of('.', again + last.size() + 3);
            verdict = dots == std::string::npos ? std::string() : verdict.substr(dots);
            while (!verdict.empty() && verdict[0] == ' ')
                verdict.erase(0, 1);
        }
        if (!last.empty()) {
            if (verdict.rfind("WARNING", 0) == 0) {
                pending = last;
            } else {
                verdicts[last] = verdict;
                pending.clear();
            }
        } else if (!pending.empty() && std::regex_search(line, m, alone)) {
            verdicts[pending] = std::string(m[1]) + std::string(m[2]);
            pending.clear();
        }
    }
    return verdicts;
}

} // namespace

// What the server answers by design where litmus wants another answer: a missing parent is
// 404 (the file system's not-found), a MKCOL body is refused as unparsable, collections are not
// copied, and dead properties are not stored.
TEST_F(DavPort, LitmusSuitesPassButForTheAnswersTheServerGivesByDesign) {
    if (::access("/usr/bin/litmus", X_OK) != 0)
        GTEST_SKIP() << "litmus is not installed (tools/install-deps installs it)";
    // Name, litmus's verdict, and why the server answers so.
    const std::map<std::string, std::string> expected = {
        {"put_no_parent", "pass"},   // 404 for the missing parent: a warning only
        {"mkcol_no_parent", "pass"}, // the same
        {"mkcol_with_body", "FAIL"}, // a body that is no XML: 400, litmus wants 415
        {"copy_coll", "FAIL"},       // collections are not copied: 501
        {"copy_shallow", "FAIL"},    // its folder is left over from copy_coll
        {"move_coll", "FAIL"},       // begins with a collection copy: 501
        {"propset", "FAIL"},         // dead properties are not stored: 403
        {"propget", "FAIL"},         // so they have no value
        {"propmanyns", "FAIL"},      // 403 as propset
        {"propmove", "SKIPPED"},     // litmus skips what builds on propset
        {"propdeletes", "SKIPPED"},   {"propreplace", "SKIPPED"},
        {"propnullns", "SKIPPED"},    {"prophighunicode", "SKIPPED"},
        {"propremoveset", "SKIPPED"}, {"propsetremove", "SKIPPED"},
        {"propvalnspace", "SKIPPED"},
    };
    testpeer::TestProgram program;
    // litmus writes its traces into the folder it runs in.
    ASSERT_TRUE(
        program.Start({"sh", "-c",
                       "cd \"$0\" && exec env TESTS='basic copymove props http' litmus -k \"$1\" alice "
                       "alice-Pass-9",
                       m_server.Folder(), Url("/")}));
    std::string line, output;
    while (program.ReadLine(line, 120000))
        output += line + "\n";
    program.Wait(60000);
    const std::map<std::string, std::string> verdicts = LitmusVerdicts(output);
    ASSERT_GT(verdicts.size(), 30u) << output;
    // Every suite ran to its end.
    for (const char* last : {"finish", "copy_cleanup", "propcleanup", "expect100"})
        EXPECT_EQ(verdicts.count(last), 1u) << last << "\n" << output;
    for (const auto& [name, verdict] : verdicts) {
        const auto want = expected.find(name);
        const std::string first = verdict.substr(0, verdict.find(' '));
        if (want == expected.end())
            EXPECT_EQ(first, "pass") << name << ": " << verdict;
        else
            EXPECT_EQ(first, want->second) << name << ": " << verdict;
    }
}

// cadaver, scripted, in alice's home: each round trip leaves its mark on the disk; bob's
// listing holds none of it.
TEST_F(DavPort, CadaverRoundTripsInAHome) {
    if (::access("/usr/bin/cadaver", X_OK) != 0)
        GTEST_SKIP() << "cadaver is not installed (tools/install-deps installs it)";
    const std::string t = m_server.Folder();
    std::filesystem::create_directories(t + "/cad");
    testutil::WriteAll(t + "/cad/.netrc", "machine 127.0.0.1 login alice password alice-Pass-9\n"
                                          "machine localhost login bob password bob-Pass-9\n");
    ::chmod((t + "/cad/.netrc").c_str(), 0600);
    testutil::WriteAll(t + "/cad/local.txt", "cadaver's bytes\n");
    testutil::WriteAll(t + "/cad/script",
                       "put local.txt up.txt\nget up.txt back.txt\nmkcol folder\n"
                       "copy up.txt folder/copy.txt\nmove folder/copy.txt folder/moved.txt\n"
                       "propget up.txt\npropset up.txt color blue\nlock up.txt\n"
                       "unlock up.txt\nput local.txt gone.txt\ndelete gone.txt\nls\nquit\n");
    auto run = [&](const std::string& url) {
        return krservertest::RunProgram(
            {"sh", "-c", "cd \"$0\" && HOME=\"$0\" cadaver \"$1\" < script 2>&1", t + "/cad", url});
    };
    const std::string out = run(Url("/"));
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/up.txt"), "cadaver's bytes\n") << out;
    EXPECT_EQ(krservertest::ReadFile(t + "/cad/back.txt"), "cadaver's bytes\n") << out;
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/folder/moved.txt"), "cadaver's bytes\n") << out;
    EXPECT_FALSE(std::filesystem::exists(Home("alice") + "/folder/copy.txt")) << out;
    EXPECT_FALSE(std::filesystem::exists(Home("alice") + "/gone.txt")) << out;
    // The live properties answer; a dead one is refused, the lock is taken and given back.
    EXPECT_NE(out.find("getcontentlength"), std::string::npos) << out;
    EXPECT_NE(out.find("Setting property on `up.txt': failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Locking `up.txt': succeeded"), std::string::npos) << out;
    EXPECT_NE(out.find("Unlocking `up.txt': succeeded"), std::string::npos) << out;
    // The second account, through the other name of this computer, sees its own home only.
    testutil::WriteAll(t + "/cad/script", "ls\nquit\n");
    testutil::WriteAll(Home("bob") + "/bobs.txt", "b");
    const std::string bob = run("http://localhost:" + std::to_string(m_davPort) + "/");
    EXPECT_NE(bob.find("bobs.txt"), std::string::npos) << bob;
    EXPECT_EQ(bob.find("up.txt"), std::string::npos) << bob;
    EXPECT_EQ(bob.find("folder"), std::string::npos) << bob;
}

// The tree's own WebDAV client in a krcli job: a local folder and a home on the DAV port come
// together, a second run has nothing to do, and changes on both sides go across.
TEST_F(DavPort, AKrcliJobSyncsALocalFolderWithAHomeOverWebDav) {
    const std::string t = m_server.Folder();
    const std::string left = t + "/left", profile = t + "/krcli";
    for (const std::string& dir : {left + "/sub", profile})
        std::filesystem::create_directories(dir);
    testutil::WriteAll(left + "/a.txt", "hello left");
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919u) >> 3);
    testutil::WriteAll(left + "/sub/b.bin", big);
    testutil::WriteAll(Home("alice") + "/r.txt", "from the server");
    auto krcli = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"env",
                                         "KR_PLATFORM_ROOT=" + t + "/client-root",
                                         "HOME=" + t,
                                         "XDG_CONFIG_HOME=" + t + "/config",
                                         KR_KRCLI_PROGRAM,
                                         "/profile=" + profile};
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    };
    std::string out = krcli(
        {"job-new", "D", "/f1=" + left, "/f2=" + Url("/"), "/userid2=alice", "/password2=alice-Pass-9"});
    ASSERT_NE(out.find("Job 'D': "), std::string::npos) << out;
    out = krcli({"sync", "D"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/a.txt"), "hello left") << out;
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/sub/b.bin"), big);
    EXPECT_EQ(krservertest::ReadFile(left + "/r.txt"), "from the server");
    out = krcli({"sync", "D"});
    EXPECT_NE(out.find("Changes: 0, Conflicts: 0"), std::string::npos) << out;
    testutil::WriteAll(left + "/a.txt", "changed on the left");
    testutil::WriteAll(Home("alice") + "/n.txt", "new on the server");
    std::filesystem::remove(left + "/r.txt");
    out = krcli({"sync", "D"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(krservertest::ReadFile(Home("alice") + "/a.txt"), "changed on the left") << out;
    EXPECT_EQ(krservertest::ReadFile(left + "/n.txt"), "new on the server") << out;
    EXPECT_FALSE(std::filesystem::exists(Home("alice") + "/r.txt")) << out;
}

namespace {

std::string TreeDigest(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] =
                krservertest::ReadFile(entry.path().string());
    std::string all;
    for (const auto& [name, bytes] : files)
        all += name + " " + std::to_string(bytes.size()) + " " +
               std::to_string(std::hash<std::string>()(bytes)) + "\n";
    return all;
}

} // namespace

void MakeTree(const std::string& root) {
    for (int i = 0; i < 1000; ++i) {
        const std::string dir = root + "/d" + std::to_string(i / 100);
        std::filesystem::create_directories(dir);
        std::string bytes(static_cast<size_t>(i % 7 == 0 ? 0 : 100 + (i * 37) % 5000), '\0');
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>((k * 131 + static_cast<size_t>(i)) & 0xFF);
        testutil::WriteAll(dir + "/f" + std::to_string(i) + ".bin", bytes);
    }
}

// A tree of 1,000 files copied in through the mount arrives byte for byte.
TEST_F(DavPort, ADavfsMountTakesATreeInByteExact) {
    const std::string t = m_server.Folder();
    DavfsRun& davfs = Davfs();
    std::string why;
    if (!davfs.Allowed(why))
        GTEST_SKIP() << why;
    MakeTree(t + "/tree");
    if (!davfs.Mount(why))
        GTEST_SKIP() << "this machine does not allow the davfs mount: " << why;
    std::string out;
    EXPECT_EQ(0, RunWithin({"cp", "-r", t + "/tree", davfs.Point() + "/tree"}, std::chrono::seconds(240),
                           "copying the tree in through the mount", &out))
        << out;
    // The unmount waits for davfs2 to upload what it holds.
    davfs.Unmount();
    EXPECT_EQ(TreeDigest(Home("alice") + "/tree"), TreeDigest(t + "/tree"));
}

// A fresh mount of a home that holds a tree lists it and gives it back byte for byte.
TEST_F(DavPort, AFreshDavfsMountGivesATreeBackByteExact) {
    const std::string t = m_server.Folder();
    DavfsRun& davfs = Davfs();
    std::string why;
    if (!davfs.Allowed(why))
        GTEST_SKIP() << why;
    MakeTree(Home("alice") + "/tree");
    if (!davfs.Mount(why))
        GTEST_SKIP() << "this machine does not allow the davfs mount: " << why;
    std::filesystem::create_directories(t + "/out");
    std::string out;
    EXPECT_EQ(0, RunWithin({"cp", "-r", davfs.Point() + "/tree", t + "/out/tree"}, std::chrono::seconds(240),
                           "copying the tree out through the mount", &out))
        << out;
    EXPECT_EQ(TreeDigest(t + "/out/tree"), TreeDigest(Home("alice") + "/tree"));
}
