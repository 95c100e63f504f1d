// The Microsoft sign-in's callback connections on the fixed port 12339: the page that ends the
// sign-in, the outcome the waiting side reads, the sign-in's own pages, and a hostile error
// description as a real browser shows it. A stand-in decides on the requests as the OneDrive
// sign-in does: a code is taken, an error is reported with its description, the service chooser
// gets a page of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrOAuth2MsDrive.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-server-txn.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

// Each test's Callback binds this one port and gives it up at the end of its scope, before the
// next test binds it again.
constexpr int kPort = 12339;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ProcessRedirect has three ways out, and the tests below pin what the base class makes of each.
// With bReplyWritten set, the reply filled in here goes out and the wait goes on. A plain true
// ends the wait with the access-granted page. False ends it with "OAuth2 Error: " followed by
// sErr.
class StandInRedirect : public NER::KrOAuth2MsDriveServer {
public:
    using KrOAuth2MsDriveServer::KrOAuth2MsDriveServer;

    bool ProcessRedirect(NER::NerServerTxn& txn, bool& bReplyWritten, CStringW& sErr) override {
        const CStringA uri = txn.m_sUri;
        // A result of 0 makes this a prefix test: the same text further on in the URI does not
        // count.
        if (uri.Find("/choose_service?") == 0) {
            txn.m_nStatus = 200;
            txn.m_sStatusText = "OK";
            txn.m_sExtraHeaders = "Content-Type: text/html\r\n";
            txn.m_sRespBody = "<html><body>choose a service</body></html>";
            bReplyWritten = true;
            return true;
        }
        if (uri.Find("/?") != 0) {
            // Anything else a browser asks for (its icon) is not the sign-in's.
            txn.m_nStatus = 404;
            txn.m_sStatusText = "Not Found";
            txn.m_sExtraHeaders = "Connection: close\r\n";
            bReplyWritten = true;
            return true;
        }
        NER::NerQueryMap map;
        CStringW value;
        // Mid(2) drops the leading "/?", so "/?code=M.abc&state=s1" is parsed as
        // "code=M.abc&state=s1".
        if (!NER::NerParseQueryString(uri.Mid(2), map)) {
            sErr = u"Cannot parse request";
            return false;
        }
        // The description is looked up first and the bare error is the fallback, so
        // "error=server_error" alone still gives a text. Both come before the code: a request that
        // carries an error and a code counts as an error.
        if (map.Lookup(CStringA("error_description"), value) || map.Lookup(CStringA("error"), value)) {
            sErr = value;
            return false;
        }
        // Only the presence of the code matters here; its value is not kept or exchanged for a
        // token.
        if (!map.Lookup(CStringA("code"), value)) {
            sErr = u"No auth code in response";
            return false;
        }
        // bReplyWritten stays as it came in, which leaves the page to the base class.
        return true;
    }
};

class StandInListener : public NER::NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    // The connection object is deleted here only when Start fails; after a successful Start this
    // function no longer touches it.
    bool AcceptFork(NER::NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override {
        auto* connection = new StandInRedirect("MsDriveCallback", this);
        if (connection->Start(pSocket, eErr, sErr))
            return true;
        delete connection;
        return false;
    }
};

// The callback listener on 127.0.0.1:12339 for the life of the object.
class Callback {
public:
    Callback() {
        // The raw pointer is handed to m_root, and nothing in this class deletes it.
        auto* listener = new StandInListener("MsDriveCallback");
        listener->m_nPort = kPort;
        listener->m_bLoopbackOnly = true;
        m_root.AddServer(listener);
        DWORD eErr = 0;
        CStringW sErr;
        // The listener starts only if the bind succeeded. When either step fails, its text is kept
        // for the tests to print, since a constructor cannot return it.
        m_ready = m_root.BindAll(false, eErr, sErr) && listener->Start(eErr, sErr);
        m_error = testutil::A(NER::NerWideToUtf8(sErr));
    }
    ~Callback() {
        // The stop has to come first: WaitAll waits for a listener that would otherwise go on
        // accepting.
        m_root.StopAll(u"test over");
        m_root.WaitAll();
    }
    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }

private:
    NER::NerServerTreeRoot m_root;
    bool m_ready = false;
    std::string m_error;
};

// The head keeps the line end of its last header but not the blank line, so a search for
// "Connection: close\r\n" also finds it in last place. Both strings stay empty when the connection
// or the reply fails.
struct Response {
    std::string head;
    std::string body;
};

// One request on a connection of its own; the body by its Content-Length.
Response Get(const std::string& target) {
    Response r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(kPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
        // The limit of ten seconds holds for each single recv. A server that stalls makes recv
        // return -1, which ends the loop below instead of hanging the test.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string all;
        char buffer[4096];
        // npos means the length is not known yet. Without a Content-Length header it stays so, and
        // the loop reads until the peer closes.
        size_t want = std::string::npos;
        for (ssize_t n; (want == std::string::npos || all.size() < want) &&
                        (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            all.append(buffer, static_cast<size_t>(n));
            const size_t end = all.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                // The match must start before the end of the head, so the same words in a body are
                // ignored. The searched text is 18 characters long, hence at + 18 is the first
                // digit. With the head ending at 150 and a length of 42, want becomes 150 + 4 + 42
                // = 196.
                const size_t at = all.find("\r\nContent-Length: ");
                if (at != std::string::npos && at < end)
                    want = end + 4 + std::stoul(all.substr(at + 18));
            }
        }
        const size_t end = all.find("\r\n\r\n");
        if (end != std::string::npos) {
            r.head = all.substr(0, end + 2);
            r.body = all.substr(end + 4);
        }
    }
    ::close(fd);
    return r;
}

// The waiting side: the flag, then the text.
bool WaitAnswered() {
    // A hundred rounds of 20 ms give about two seconds. The flag is polled because the client may
    // have its page before the server side has reported the outcome.
    for (int i = 0; i < 100; ++i) {
        if (NER::KrOAuth2Answered())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The message goes in as given, so a caller must pass it already escaped for HTML.
std::string Page(const std::string& escapedMessage) {
    return "<html><head><title>Korvelan Authorization</title></head><body><h1>" + escapedMessage + "</body></html>";
}

TEST(OAuth2MsDriveFixedPort, TheCallbackPageCarriesTheOutcomeTheSignInReads) {
    Callback callback;
    ASSERT_TRUE(callback.Ready()) << callback.Error();
    struct Case {
        const char* what;
        std::string target;
        std::string outcome; // what the waiting side reads
        std::string body;    // the page the browser gets
    };
    const std::vector<Case> cases = {
        {"code", "/?code=M.abc&state=s1", "Access granted. You can return to Korvelan now.",
         Page("Access granted. You can return to Korvelan now.")},
        {"service error", "/?error=access_denied&error_description=The+user+said+no",
         "OAuth2 Error: The user said no", Page("OAuth2 Error: The user said no")},
        {"error without description", "/?error=server_error", "OAuth2 Error: server_error",
         Page("OAuth2 Error: server_error")},
        {"hostile description",
         "/?error=x&error_description=%3Cscript%3Ealert(%22a%22)%3C%2Fscript%3E%26%27",
         "OAuth2 Error: <script>alert(\"a\")</script>&'",
         Page("OAuth2 Error: &lt;script&gt;alert(&quot;a&quot;)&lt;/script&gt;&amp;&#39;")},
        {"no code", "/?state=s1", "OAuth2 Error: No auth code in response",
         Page("OAuth2 Error: No auth code in response")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outcome is shared by the whole process. Without the clearing, WaitAnswered would
        // return at once on the flag of the case before, and its old text would be compared.
        NER::KrOAuth2ClearOutcome();
        const Response r = Get(c.target);
        ASSERT_TRUE(WaitAnswered());
        EXPECT_EQ(testutil::A(NER::KrOAuth2OutcomeText()), c.outcome);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.head;
        const size_t type = r.head.find("Content-Type: text/html\r\n");
        const size_t date = r.head.find("\r\nDate: ");
        const size_t close = r.head.find("Connection: close\r\n");
        // These three must be fatal: npos is the largest size_t, so a missing Date would pass the
        // first comparison below, and substr(npos) would throw.
        ASSERT_NE(type, std::string::npos) << r.head;
        ASSERT_NE(date, std::string::npos) << r.head;
        ASSERT_NE(close, std::string::npos) << r.head;
        EXPECT_LT(type, date);
        EXPECT_LT(date, close);
        EXPECT_TRUE(Has(r.head.substr(date), " GMT\r\n")) << r.head;
    }
}

TEST(OAuth2MsDriveFixedPort, TheSignInsOwnPagesDoNotEndTheWait) {
    Callback callback;
    ASSERT_TRUE(callback.Ready()) << callback.Error();
    NER::KrOAuth2ClearOutcome();
    const Response r = Get("/choose_service?tenant=x");
    EXPECT_EQ(r.body, "<html><body>choose a service</body></html>");
    const Response icon = Get("/favicon.ico");
    EXPECT_EQ(icon.head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << icon.head;
    // That something does not happen cannot be polled for, so a late flag gets a fixed time to
    // show up before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(NER::KrOAuth2Answered());
    EXPECT_EQ(testutil::A(NER::KrOAuth2OutcomeText()), "");
    // The standard page after it does.
    Get("/?code=c2");
    ASSERT_TRUE(WaitAnswered());
    EXPECT_EQ(testutil::A(NER::KrOAuth2OutcomeText()), "Access granted. You can return to Korvelan now.");
}

// Headless chromium opens a callback whose description is markup that would retitle the page
// if it ran: the page shows it as text. The screenshot stays in test-artefacts of the build
// folder the test runs in.
TEST(OAuth2MsDriveFixedPort, AHostileErrorDescriptionShowsAsTextInChromium) {
    Callback callback;
    ASSERT_TRUE(callback.Ready()) << callback.Error();
    NER::KrOAuth2ClearOutcome();
    testutil::TempFolder folder("kr-msdrive-page");
    const std::string record = folder.Path("record.json");
    std::filesystem::create_directories("test-artefacts");
    const std::string shot = std::filesystem::absolute("test-artefacts/oauth2-msdrive-hostile-error.png").string();
    // A picture left by an earlier run would satisfy the exists check at the end.
    std::filesystem::remove(shot);
    // Decoded, the description is an img element whose onerror handler sets the title to "pwned",
    // then a bold element. The image source "x" is no picture, so as live markup the handler would
    // fire.
    const std::string url = "http://127.0.0.1:" + std::to_string(kPort) +
                            "/?error=x&error_description=%3Cimg+src%3Dx+onerror%3D%22document.title%3D%27pwned%27%22"
                            "%3E%3Cb%3Ebold%3C%2Fb%3E";
    testpeer::TestProgram browser;
    std::string error;
    ASSERT_TRUE(browser.Start({"/usr/bin/python3", testpeer::PeersFolder() + "/browser.py", "--title-has",
                               "Korvelan", "--record", record, "--screenshot", shot, url},
                              &error))
        << error;
    std::string line, output;
    // The output is collected until the program has no more lines, so that a failed check below
    // can print it.
    while (browser.ReadLine(line, 90000))
        output += line + "\n";
    browser.Wait(30000);
    const std::string seen = testutil::ReadAll(record);
    EXPECT_TRUE(Has(seen, "\"title\": \"Korvelan Authorization\"")) << seen << "\n" << output;
    EXPECT_FALSE(Has(seen, "\"title\": \"pwned\"")) << seen;
    // The markup is there as characters, the bold element as its tags.
    EXPECT_TRUE(Has(seen, "OAuth2 Error: <img src=x onerror=\\\"document.title='pwned'\\\"><b>bold</b>")) << seen;
    EXPECT_TRUE(std::filesystem::exists(shot)) << output;
    // The waiting side gets the description as plain text; the escaping belongs to the page alone.
    ASSERT_TRUE(WaitAnswered());
    EXPECT_EQ(testutil::A(NER::KrOAuth2OutcomeText()),
              "OAuth2 Error: <img src=x onerror=\"document.title='pwned'\"><b>bold</b>");
}

} // namespace
