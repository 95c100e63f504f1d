// The OAuth2 browser consent with a stand-in browser (a script that writes down the URL it was
// given) and the test as the provider's redirect: the callback on 127.0.0.1 and ::1, the state
// that a callback must bring back, the answer page, the refusals before anything starts, and
// the browser command built from $BROWSER or the desktop's default browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrOAuth2.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/loopback_port.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;

// The consent tests run KrOAuth2BrowserConsent on a second thread while the test's thread plays
// browser and provider. A script named in $BROWSER writes its arguments to a file, Run takes the
// state out of the URL found there, and Get sends requests with that state to the callback port.
// What the consent returned may be read only after Run has joined the thread. The remaining tests
// need no server: they set environment variables and fake desktop entries, and compare the command
// words that the library builds from them.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The log line of a consent that starts the browser.
const std::string kLaunchLine = "OAuth2 Interactive: invoke ";

// The sink of a consent: every message also goes to the main log, as a program's sink sends it.
class LoggingSink : public NER::ICopyProgress {
public:
    void Message(int level, const CStringW& text) override {
        NER::NerMainLog().Write(text, true);
        // The consent sends its messages from its own thread while the test's thread may read them
        // through All, so both take the lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(S(text));
    }
    // The lines are never cleared: after several consents in one test, the result holds the
    // messages of the earlier ones too.
    std::string All() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string all;
        for (const std::string& line : m_lines)
            all += line + "\n";
        return all;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// One HTTP exchange with the callback server; the whole response as it came.
std::string Get(bool ipv6, int port, const std::string& target) {
    // Whatever fails here (socket, connect or send) gives an empty string, which one test uses as
    // the sign that nobody listens on the port any more.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    sockaddr_in6 in6{};
    int rc;
    if (ipv6) {
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&in6), sizeof in6);
    } else {
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    }
    std::string response;
    if (rc == 0) {
        // The limit holds for each recv. If the server neither answers nor closes, recv fails
        // after 10 seconds and the loop ends, so a test cannot hang here.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE
        // would end the whole test program.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            // The response has no length check: it is read until the server closes the connection.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                response.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return response;
}

// Gives the text after the first "from" up to the next "to", or to the end of the text when "to"
// does not follow, so a parameter is found in last place too. "a?x=1&state=abc" with "state=" and
// "&" gives "abc"; without "from" the result is empty.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + from.size();
    const size_t end = text.find(to, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What one consent left behind. An empty url means that no browser was started or that it wrote
// nothing, and then answers is empty too.
struct Consent {
    bool ok = false;
    DWORD eErr = 0;
    std::string text;
    std::string url;                  // what the browser was given
    std::vector<std::string> answers; // the callback server's responses
    NER::KrOAuth2Redirect redirect;
};

class OAuth2Consent : public testing::Test {
protected:
    void SetUp() override {
        m_savedUnattended = NER::g_bKrFileSysUnattended.load();
        // A consent is refused while this global flag is set, so it is cleared for the test and
        // put back in TearDown.
        NER::g_bKrFileSysUnattended = false;
        const std::string script = m_folder.Path("browser.sh");
        // The script writes one argument per line to "url.part" and then renames the file. The
        // rename makes "url" appear with its full content, so the loop in Run, which looks only
        // for the file's existence, cannot read half a URL.
        testutil::WriteAll(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + m_folder.Path("url.part") +
                                       "\" && mv \"" + m_folder.Path("url.part") + "\" \"" + UrlFile() +
                                       "\"\n");
        ::chmod(script.c_str(), 0755);
        // Held by pointer because the variable can be set only once the script has been written.
        m_browser = std::make_unique<envtest::ScopedEnv>("BROWSER", script);
        NER::NerMainLog().SetFolder(m_folder.W());
        NER::NerMainLog().SetFileName(u"main.log");
    }
    void TearDown() override {
        // The log file is closed before the members are destroyed, m_folder among them.
        NER::NerMainLog().CloseFile(true);
        NER::NerMainLog().SetFileName(CStringW());
        NER::NerMainLog().SetFolder(CStringW());
        NER::g_bKrFileSysUnattended = m_savedUnattended;
    }
    std::string UrlFile() const { return m_folder.Path("url"); }
    std::string Log() { return testutil::ReadAll(m_folder.Path("main.log")); }
    // How many times the log tells that a consent started the browser.
    size_t Launches() {
        // The file is read while the log is still open, so the count relies on messages reaching
        // the disk as they are written.
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = 0; (at = log.find(kLaunchLine, at)) != std::string::npos; at += kLaunchLine.size())
            ++count;
        return count;
    }

    // Runs a consent on a thread of its own; once the browser was started, sends the requests
    // that the function makes from the state (each: IPv6 or not, target), in order.
    Consent Run(int port,
                const std::function<std::vector<std::pair<bool, std::string>>(const std::string&)>& requests,
                bool pkce = false, int waitSeconds = 20) {
        // The file of an earlier consent would end the wait below at once and hand over an old
        // state.
        std::filesystem::remove(UrlFile());
        // The log goes on over all consents of a test, so only a rise above this count shows that
        // the new one started a browser.
        const size_t launchesBefore = Launches();
        Consent c;
        c.redirect.m_sCallbackPrefix = "/oauth2callback?";
        c.redirect.m_bPkce = pkce;
        CStringW sErr;
        std::atomic<bool> done{false};
        // The lambda holds references to locals of Run, so the thread must be joined before Run
        // returns. Until then c.ok, c.eErr, c.redirect and sErr belong to the consent.
        std::thread consent([&] {
            c.ok = KrOAuth2BrowserConsent(static_cast<uint32_t>(port),
                                          u"http://127.0.0.1:1/authorize?client_id=kr", c.redirect, &m_sink,
                                          c.eErr, sErr, waitSeconds);
            done = true;
        });
        // The browser is started and not waited for: a consent that ends at once (no wait, or a
        // refusal) may end before the browser has written anything. Once the consent has ended,
        // the URL is waited for only when its log tells that a browser was started.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The log is searched only once done is set. A refused consent leaves the count as it was,
        // and the loop ends without a URL. With a wait of 0 seconds the consent is done as well,
        // but the count has risen by one, so the loop goes on until the script has written its
        // file or 30 seconds are over.
        while (!std::filesystem::exists(UrlFile()) && std::chrono::steady_clock::now() < until &&
               (!done || Launches() > launchesBefore))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.url = testutil::ReadAll(UrlFile());
        while (!c.url.empty() && c.url.back() == '\n')
            c.url.pop_back();
        c.url = c.url.substr(c.url.rfind('\n') == std::string::npos ? 0 : c.url.rfind('\n') + 1);
        const std::string state = Between(c.url, "state=", "&");
        // Without a URL there is no state to send back and perhaps no server to ask, so the
        // function is not even called.
        if (!c.url.empty())
            for (const auto& [ipv6, target] : requests(state))
                c.answers.push_back(Get(ipv6, port, target));
        // The consent ends through one of the requests, through a stop or when its wait is over;
        // only after the join is sErr complete.
        consent.join();
        c.text = S(sErr);
        return c;
    }

    // Run on a port that was free a moment ago. Another program may take it (on 127.0.0.1 or
    // on ::1, which the probe does not look at) before the consent binds it: a bind that fails
    // is tried again on another port. The port used is given back.
    Consent RunOnFreePort(
        const std::function<std::vector<std::pair<bool, std::string>>(const std::string&)>& requests,
        bool pkce = false, int waitSeconds = 20, int* pPort = nullptr) {
        Consent c;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = testutil::FreeLoopbackPort();
            if (pPort != nullptr)
                *pPort = port;
            // Each attempt replaces the whole result. A failed bind starts no browser, so the
            // requests function has not been called when the next attempt begins. After five
            // failures the caller gets the last one, with the bind error in text.
            c = Run(port, requests, pkce, waitSeconds);
            if (c.text.rfind("Cannot Bind Callback Server: ", 0) != 0)
                break;
        }
        return c;
    }

    testutil::TempFolder m_folder{"kr-oauth2"};
    std::unique_ptr<envtest::ScopedEnv> m_browser;
    // Without a display the consent would be refused; a test about that case sets the variable
    // again for itself.
    envtest::ScopedEnv m_display{"DISPLAY", ":99"};
    LoggingSink m_sink;
    bool m_savedUnattended = false;
};

// Distinctive enough not to turn up in the log by chance, so finding it there means that the code
// was written out.
constexpr const char* kCode = "c0de-XYZZY-4711";

TEST_F(OAuth2Consent, CallbacksOnBothLoopbacksDecideByStateErrorAndCode) {
    struct Case {
        const char* name;
        bool ipv6;
        std::string target; // "{S}" is the consent's state
        bool ok;
        const char* reason; // after "Access denied: "; empty when granted
    };
    // The rows vary path, state, error and code one at a time. "x{S}" still contains the right
    // state, so only a comparison of the whole value refuses it. In the escaped description "+"
    // stands for a blank and "%3Cb%3E" for "<b>"; given a description, the message shows it in
    // place of the error name. For the query that does not parse, the expected message has "..."
    // where the code was.
    const Case cases[] = {
        {"granted on 127.0.0.1", false, "/oauth2callback?code=" + std::string(kCode) + "&state={S}", true,
         ""},
        {"granted on ::1, prefix in another case", true,
         "/OAuth2Callback?state={S}&code=" + std::string(kCode), true, ""},
        {"error without description", false, "/oauth2callback?error=access_denied&state={S}", false,
         "OAuth2: error reported: access_denied"},
        {"error with an escaped description", true,
         "/oauth2callback?error=x&error_description=Not+%3Cb%3Enow%3C%2Fb%3E&state={S}", false,
         "Not <b>now</b>"},
        {"no code", false, "/oauth2callback?state={S}&scope=files", false,
         "No auth code in response: state={S}&scope=files"},
        {"wrong state", false, "/oauth2callback?code=" + std::string(kCode) + "&state=x{S}", false,
         "OAuth2: state mismatch"},
        {"no state", true, "/oauth2callback?code=" + std::string(kCode), false, "OAuth2: state mismatch"},
        {"query that does not parse", false, "/oauth2callback?code=" + std::string(kCode) + "&state={S}&junk",
         false, "OAuth2: Cannot parse request: code=...&state={S}&junk"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string state;
        // Each consent makes a new state, so it is kept here for the expected reason as well as
        // for the target.
        const Consent c = RunOnFreePort([&](const std::string& s) {
            state = s;
            std::string target = k.target;
            for (size_t at; (at = target.find("{S}")) != std::string::npos;)
                target.replace(at, 3, s);
            // The icon request comes first, as a browser may send one on its own. It must get a
            // 404 and leave the consent waiting, or the real callback after it would find no
            // server.
            return std::vector<std::pair<bool, std::string>>{{k.ipv6, "/favicon.ico"}, {k.ipv6, target}};
        });
        // Both answers must be there before they are read by index.
        ASSERT_EQ(c.answers.size(), 2u) << c.text;
        EXPECT_EQ(c.answers[0].rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.answers[0];
        EXPECT_EQ(c.ok, k.ok) << c.text;
        std::string reason = k.reason;
        for (size_t at; (at = reason.find("{S}")) != std::string::npos;)
            reason.replace(at, 3, state);
        const std::string message =
            k.ok ? "Access granted. You can return to Korvelan now." : "Access denied: " + reason;
        EXPECT_EQ(c.redirect.m_sMessage.GetString(), message);
        const std::string& page = c.answers[1];
        EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
        EXPECT_TRUE(Has(page, "Content-Type: text/html\r\n")) << page;
        EXPECT_TRUE(Has(page, "Cache-control: no-cache,no-store,max-age=0,must-revalidate\r\n")) << page;
        EXPECT_TRUE(Has(page, "<title>Korvelan Authorization</title>")) << page;
        // The description arrives decoded as "<b>now</b>" and has to be escaped again for the
        // page, or a redirect could put markup into it.
        EXPECT_FALSE(Has(page, "<b>now")) << "the description is shown as text: " << page;
        if (k.ok) {
            EXPECT_EQ(c.redirect.m_sCode.GetString(), std::string(kCode));
            EXPECT_TRUE(Has(m_sink.All(), "=== OAuth2: Got OK: " + message)) << m_sink.All();
        } else {
            EXPECT_TRUE(c.redirect.m_sCode.IsEmpty());
            EXPECT_EQ(c.text, "=== OAuth2: Got Error: " + message);
            EXPECT_EQ(c.eErr, 0u) << "a denied consent sets no error code";
        }
    }
    EXPECT_TRUE(
        Has(Log(), "=== OAuth2: Asking for user consent at http://127.0.0.1:1/authorize?client_id=kr&state="))
        << Log();
    // The log covers all the cases, also those in which a code came with a wrong state or in a
    // broken query.
    EXPECT_FALSE(Has(Log(), kCode)) << Log();
}

TEST_F(OAuth2Consent, EveryConsentHasItsOwnStateAndPkceChallenge) {
    const auto none = [](const std::string&) { return std::vector<std::pair<bool, std::string>>{}; };
    // With a wait of 0 seconds the consent times out at once, but the browser has been started by
    // then and the URL can be checked without any callback.
    const Consent first = RunOnFreePort(none, true, 0);
    const Consent second = RunOnFreePort(none, false, 0);
    EXPECT_EQ(first.text, "5-min timeout");
    EXPECT_EQ(second.text, "5-min timeout");
    const std::string state1 = Between(first.url, "state=", "&"), state2 = Between(second.url, "state=", "&");
    EXPECT_EQ(state1.size(), 43u) << first.url;
    EXPECT_EQ(state2.size(), 43u) << second.url;
    EXPECT_NE(state1, state2);
    // The state kept in the redirect structure has to be the one that went out, since a callback
    // is judged by it.
    EXPECT_EQ(first.redirect.m_sState.GetString(), state1);
    // An S256 challenge is a SHA-256 digest of 32 bytes in base64url without padding: 256 bits at
    // 6 per character, rounded up, make 43.
    EXPECT_EQ(Between(first.url, "code_challenge=", "&").size(), 43u) << first.url;
    EXPECT_TRUE(Has(first.url, "&code_challenge_method=S256")) << first.url;
    // 43 characters is also the shortest verifier that PKCE allows.
    EXPECT_EQ(first.redirect.m_sCodeVerifier.GetLength(), 43);
    EXPECT_FALSE(Has(second.url, "code_challenge")) << second.url;
    EXPECT_TRUE(second.redirect.m_sCodeVerifier.IsEmpty());
}

TEST_F(OAuth2Consent, TimeoutAndStopEndTheWaitAndFreeThePort) {
    int port = 0;
    const auto none = [](const std::string&) { return std::vector<std::pair<bool, std::string>>{}; };
    // The port is kept because the second consent has to bind the same one, which works only if
    // the first has released it.
    const Consent late = RunOnFreePort(none, false, 1, &port);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.eErr, 6u);
    EXPECT_EQ(late.text, "5-min timeout");
    // The stop is requested before the consent starts and has to cut short its wait of 20 seconds.
    // The limit of 10 seconds below tells a stop from a wait that simply ran out.
    m_sink.RequestStop(false, "the test");
    const auto started = std::chrono::steady_clock::now();
    // Run is called directly: RunOnFreePort would choose another port and so hide one that was not
    // released.
    const Consent stopped = Run(port, none, false, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    m_sink.ResetStop();
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.eErr, 13u);
    EXPECT_EQ(stopped.text, "stopped by the test");
    EXPECT_EQ(Get(false, port, "/oauth2callback?code=x"), "") << "nobody listens any more";
}

TEST_F(OAuth2Consent, RefusedBeforeAnythingStarts) {
    const auto none = [](const std::string&) { return std::vector<std::pair<bool, std::string>>{}; };
    {
        // Nobody can answer a browser.
        struct Case {
            bool flag;
            const char* display;
            const char* wayland;
            bool refused;
        } const cases[] = {
            {true, ":99", "wayland-0", true},
            {false, nullptr, nullptr, true},
            {false, "", nullptr, true},
            {false, nullptr, "wayland-0", false},
        };
        // The flag alone refuses, even with both displays named. Without the flag one display is
        // enough, and WAYLAND_DISPLAY alone will do; an empty DISPLAY counts as none.
        for (const Case& k : cases) {
            NER::g_bKrFileSysUnattended = k.flag;
            // These two override the fixture's DISPLAY for one round and are undone at its end.
            envtest::ScopedEnv display("DISPLAY", k.display);
            envtest::ScopedEnv wayland("WAYLAND_DISPLAY", k.wayland);
            const Consent c = RunOnFreePort(none, false, 0);
            EXPECT_EQ(c.text, k.refused ? S(NER::kKrUnattendedOAuthText) : "5-min timeout");
            // A refusal and a timeout carry the same error code here, so only the text and the URL
            // tell them apart.
            EXPECT_EQ(c.eErr, 6u);
            EXPECT_EQ(c.url.empty(), k.refused) << "the browser starts only when someone can answer it";
        }
        NER::g_bKrFileSysUnattended = false;
    }
    {
        // A count of 1 plays a consent that is still running elsewhere. It is set back by hand
        // before the checks, so that a failure cannot leave the slot taken.
        NER::g_nOAuth2Sessions = 1;
        const Consent c = Run(testutil::FreeLoopbackPort(), none, false, 0);
        NER::g_nOAuth2Sessions = 0;
        EXPECT_EQ(c.text, "Another job is performing OAuth2 browser authentication, complete it first");
        EXPECT_TRUE(c.url.empty());
    }
    for (bool ipv6 : {false, true}) {
        // A port that someone else holds, on either loopback, could hand them the code.
        sockettest::Listener other(ipv6);
        // Run is used without the retry, which would move on to a free port and never show the
        // bind error. One loopback held by someone else is enough to refuse the consent, even
        // though the other is free.
        const Consent c = Run(other.Port(), none, false, 0);
        EXPECT_EQ(c.text.rfind("Cannot Bind Callback Server: ", 0), 0u) << c.text;
        EXPECT_TRUE(c.url.empty());
    }
    EXPECT_EQ(NER::g_nOAuth2Sessions.load(), 0) << "every exit gives the slot back";
}

// --- the browser command ------------------------------------------------------------------------

class OAuth2BrowserCommand : public testing::Test {
protected:
    // A fake xdg-settings first on PATH, printing the line, and an application folder of our own.
    void Desktop(const std::string& answer, const std::string& name, const std::string& entry) {
        std::filesystem::create_directories(m_folder.Path("bin"));
        std::filesystem::create_directories(m_folder.Path("data/applications"));
        const std::string tool = m_folder.Path("bin/xdg-settings");
        // The tool answers only the one question the library is expected to ask; with other
        // arguments it prints nothing and fails. The answer stands in single quotes, so it must
        // not contain one.
        testutil::WriteAll(tool, "#!/bin/sh\n[ \"$1 $2\" = \"get default-web-browser\" ] && echo '" + answer +
                                     "'\n");
        ::chmod(tool.c_str(), 0755);
        // An empty name leaves the entry out, for a default browser whose desktop file does not
        // exist.
        if (!name.empty())
            testutil::WriteAll(m_folder.Path("data/applications/" + name), entry);
    }
    std::vector<std::string> Command(const char* browser, const std::string& url) {
        // The variable is set only while the command is built. Null stands for no $BROWSER, which
        // sends the library to the desktop's default browser.
        envtest::ScopedEnv var("BROWSER", browser);
        return NER::KrOAuth2BrowserCommand(NER::NerUtf8ToWide(CStringA(url.c_str())));
    }

    testutil::TempFolder m_folder{"kr-browser"};
    // The three variables are built from m_folder, so it has to be declared before them. The old
    // PATH stays behind the fake folder, so other programs are still found.
    envtest::ScopedEnv m_path{"PATH", m_folder.Path("bin") + ":" + std::string(std::getenv("PATH"))};
    envtest::ScopedEnv m_data{"XDG_DATA_HOME", m_folder.Path("data")};
    // This folder is never created, so entries installed on the machine cannot take part in the
    // result.
    envtest::ScopedEnv m_dirs{"XDG_DATA_DIRS", m_folder.Path("none")};
};

using Words = std::vector<std::string>;
// Quotes, blanks and shell signs stay inside the one argument: no shell ever reads it.
const std::string kUrl = "https://auth.test/a?x=1&y='2'; $(id) `id` \"q\"";

TEST_F(OAuth2BrowserCommand, FromTheBrowserVariable) {
    // The fake desktop names no default browser, so the words can come only from the variable.
    Desktop("", "", "");
    struct Case {
        const char* browser;
        Words command;
    } const cases[] = {
        {"/opt/x/chromium --user-data-dir=/p",
         {"/opt/x/chromium", "--user-data-dir=/p", "--incognito", kUrl}},
        {"google-chrome", {"google-chrome", "--incognito", kUrl}},
        {"firefox:lynx", {"firefox", "-private-window", kUrl}},
        {"lynx -dump", {"lynx", "-dump", kUrl}},
        {"mybrowser --open=%s --new", {"mybrowser", "--open=" + kUrl, "--new"}},
        {"/usr/bin/chromium.sh", {"/usr/bin/chromium.sh", kUrl}},
    };
    // Known browsers get their private-window argument in front of the URL, after the words
    // already given. Of "firefox:lynx" only the first entry counts. A "%s" is replaced inside its
    // own word and no URL is added at the end. A name such as "chromium.sh" is not taken for
    // chromium and gets the URL alone.
    for (const Case& c : cases)
        EXPECT_EQ(Command(c.browser, kUrl), c.command) << c.browser;
}

TEST_F(OAuth2BrowserCommand, FromTheDefaultBrowsersDesktopEntry) {
    struct Case {
        const char* answer;
        const char* name;
        const char* entry;
        Words command; // empty: the opener program opens the URL
    } const cases[] = {
        {"chromium.desktop",
         "chromium.desktop",
         "[Desktop Entry]\nName=Chromium\nExec=/usr/bin/chromium %U\n[Desktop Action "
         "new-window]\nExec=/bad\n",
         {"/usr/bin/chromium", "--incognito", kUrl}},
        {"ff.desktop",
         "ff.desktop",
         "[Desktop Action x]\nExec=/bad\n[Desktop Entry]\nExec=\"/opt/My Apps/firefox\" -P main %u\n",
         {"/opt/My Apps/firefox", "-private-window", kUrl}},
        {"other.desktop", "other.desktop", "[Desktop Entry]\nExec=/usr/bin/otherbrowser %U\n", {}},
        {"../ff.desktop", "ff.desktop", "[Desktop Entry]\nExec=/usr/bin/firefox %u\n", {}},
        {"missing.desktop", "", "", {}},
        {"", "", "", {}},
    };
    // Only the Exec line of the [Desktop Entry] group counts, whether another group stands before
    // or after it. The quoted path stays one word despite its blank, and the entry's own arguments
    // such as "-P main" are dropped. A browser without a known private mode, an answer that
    // contains a path, and a missing entry each give an empty command.
    for (const Case& c : cases) {
        // The tool is rewritten for each case, while the entry files of earlier cases stay in the
        // folder.
        Desktop(c.answer, c.name, c.entry);
        EXPECT_EQ(Command(nullptr, kUrl), c.command) << c.answer;
    }
}

TEST(OAuth2PrivateWindow, ArgumentsByProgramName) {
    struct Case {
        const char16_t* path;
        const char* args;
    } const cases[] = {
        {u"/usr/bin/chromium", "--incognito <url>"},
        {u"/usr/bin/google-chrome-stable", "--incognito <url>"},
        {u"firefox", "-private-window <url>"},
        {u"/usr/lib/firefox-esr/firefox-esr", "-private-window <url>"},
        {u"/usr/bin/Firefox", ""},
        {u"/usr/bin/notchromium", ""},
        {u"/usr/bin/chromium/", ""},
    };
    // The last part of the path decides, and its case matters: "Firefox" gets nothing.
    // "notchromium" shows that an ending is not enough, and a path that ends in "/" has no program
    // name. An empty result means that no private window is known for the program.
    for (const Case& c : cases)
        EXPECT_EQ(S(NER::KrOAuth2PrivateWindowArgs(c.path)), c.args) << S(c.path);
}

} // namespace
