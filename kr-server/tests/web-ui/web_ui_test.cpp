// The web administration UI. In this process: the escaper, the input builders, the template
// filler, the header lines and cookie by page, the quota reader and the same-origin rule of form
// posts, and the login rule for a peer on another computer. Against a running kr-server (the
// fixture's, on loopback ports) through curl and a small client of its own: the answers before
// login, the administrator gate, keep-alive, static files, the cross-site refusal that leaves
// users.tix as it was, the account forms and their changes with the restart that follows, and
// every hostile value of an account shown escaped.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kr-server/core/auth.h"
#include "kr-server/core/context.h"
#include "kr-server/core/user-check.h"
#include "kr-server/web-ui/page.h"
#include "kr-server/web-ui/pages.h"
#include "kr-server/web-ui/web-ui.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using krservertest::ReadFile;
using krservertest::ServerProcess;
using testutil::A;

const std::string kTemplates = std::string(KR_SOURCE_ROOT) + "/kr-server/resources/html-templates";
const std::string kClient = std::string(KR_SOURCE_ROOT) + "/kr-server/tests/web-ui/web_ui_client.py";

// ---- In this process ----

TEST(KrWebUiPage, HtmlEscapeCoversEveryMarkupCharacterOnce) {
    struct Case {
        const char16_t* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {u"plain", "plain"},
        {u"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {u"a&b", "a&amp;b"},
        {u"&lt;", "&amp;lt;"},
        {u"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {u"line\r\nnext", "line\r\nnext"},
        {u"caf\u00e9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A(KrHtmlEscape(c.in)), c.out) << A(NerWideToUtf8(c.in));
}

TEST(KrWebUiPage, InputFieldsCarryTheirAttributesInOrder) {
    EXPECT_EQ(A(KrWebUiSimpleInputField("text", "newuserhome", "x&amp;y")),
              "<input type=\"text\" name=\"newuserhome\" value=\"x&amp;y\"    >");
    EXPECT_EQ(A(KrWebUiInputField("checkbox", "newadmin", "yes", "checked", 4, 10, true)),
              "<input type=\"checkbox\" name=\"newadmin\" value=\"yes\" size=\"4\" maxlength=\"10\" "
              "readonly=\"readonly\" checked>");
    EXPECT_EQ(A(KrWebUiInputField("text", "n", "", "", 0, -1, false)),
              "<input type=\"text\" name=\"n\" value=\"\" size=\"0\"   >");
}

TEST(KrWebUiPage, TemplateMarkersAreReplacedOnceAndUnknownOnesStay) {
    KrWebUiPageVars vars = {{"a", "<!-- a -->x"}, {"b", "B"}};
    EXPECT_EQ(A(KrWebUiFillTemplate("1<!-- a -->2<!-- a -->3<!-- b --><!-- c --><!--a-->", vars)),
              "1<!-- a -->x2<!-- a -->x3B<!-- c --><!--a-->");
    EXPECT_EQ(A(KrWebUiFillTemplate("no markers", vars)), "no markers");
}

TEST(KrWebUiPage, APageIsPutInsideTheLayoutWithItsTitle) {
    const CStringA layout = "<head><title><!-- page-title --> - K</title></head><main><!-- page-content --></main>\n";
    struct Case {
        const char* layout;
        const char* page;
        bool ok;
        const char* whole;
    };
    const std::vector<Case> cases = {
        {nullptr, "<!-- title: Users -->\n<h1>Users</h1>\n", true,
         "<head><title>Users - K</title></head><main><h1>Users</h1>\n</main>\n"},
        // The page's own text is taken as it stands, markers of the layout included.
        {nullptr, "<!-- title: A -->\n<!-- page-title --><!-- page-content --><!-- note -->", true,
         "<head><title>A - K</title></head><main><!-- page-title --><!-- page-content --><!-- note --></main>\n"},
        {nullptr, "<!-- title:  -->\n", true, "<head><title> - K</title></head><main></main>\n"},
        {nullptr, "<h1>Users</h1>\n", false, ""},
        {nullptr, "\n<!-- title: Users -->\n<h1>Users</h1>\n", false, ""},
        {nullptr, "<!-- title: Users -->", false, ""},
        {nullptr, "<!-- title: Users\n -->\n<h1>Users</h1>\n", false, ""},
        {"<title></title><!-- page-content -->", "<!-- title: A -->\nx", false, ""},
        {"<title><!-- page-title --></title>", "<!-- title: A -->\nx", false, ""},
        {"<!-- page-content --><title><!-- page-title --></title>", "<!-- title: A -->\nx", false, ""},
    };
    for (const Case& c : cases) {
        CStringA whole = "untouched";
        EXPECT_EQ(KrWebUiPutInLayout(c.layout ? CStringA(c.layout) : layout, c.page, whole), c.ok) << c.page;
        if (c.ok)
            EXPECT_EQ(A(whole), c.whole) << c.page;
    }
}

// The whole answer of the page sender for one path of the folder, read as a client gets it.
std::string SentPage(const std::string& folder, const char* path, bool missingPage, KrWebUiPageVars vars) {
    sockettest::Listener listener;
    NerSocket client, server;
    EXPECT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    EXPECT_TRUE(listener.AcceptInto(server));
    NerServerTxn txn;
    txn.m_sMethod = "GET";
    txn.m_sRespMethod = "GET";
    txn.m_sUri = path;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrWebUiSendPage(txn, NerUtf8ToWide(folder.c_str()), path, CStringA(), missingPage, vars, server,
                                eErr, sErr))
        << path;
    ::shutdown(server.GetHandle(), SHUT_RDWR);
    std::string got;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(client.GetHandle(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

std::string BodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST(KrWebUiPage, TheSenderPutsEveryPageInTheLayoutAndWantsTheLayoutLikeAPage) {
    testutil::TempFolder folder("webui-layout");
    testutil::WriteAll(folder.Path("layout.html"),
                       "<html><head><!-- refreshmeta --><title><!-- page-title --></title></head>\n"
                       "<p><!-- serverversion --></p>\n<!-- page-content --></html>\n");
    testutil::WriteAll(folder.Path("page.html"), "<!-- title: Its title -->\n<p><!-- note --></p>\n");
    testutil::WriteAll(folder.Path("untitled.html"), "<p>no title line</p>\n");
    testutil::WriteAll(folder.Path("style.css"), "p { margin: 0 } <!-- note -->\n");
    const KrWebUiPageVars vars = {{"refreshmeta", "<meta http-equiv=\"refresh\" content=\"5\">"},
                                  {"note", "N&amp;B"}};
    const std::string page = SentPage(folder.Path(), "/page.html", true, vars);
    EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK") << page;
    EXPECT_EQ(BodyOf(page), "<html><head><meta http-equiv=\"refresh\" content=\"5\"><title>Its title</title></head>\n"
                            "<p>" + A(KrWebUiServerVersion()) + "</p>\n<p>N&amp;B</p>\n</html>\n");
    // Files that are no pages go out as they are.
    EXPECT_EQ(BodyOf(SentPage(folder.Path(), "/style.css", false, vars)), "p { margin: 0 } N&amp;B\n");

    struct Case {
        const char* path;
        bool missingPage;
        int status;
        const char* bodyHas;
    };
    const std::vector<Case> withLayout = {
        {"/layout.html", false, 404, ""},
        {"/untitled.html", true, 500, ""},
    };
    // Without the layout every page answers as a page that is not there; other files still go out.
    const std::vector<Case> withoutLayout = {
        {"/page.html", true, 200, "template files are missing"},
        {"/page.html", false, 404, ""},
        {"/style.css", false, 200, "margin"},
    };
    const auto run = [&](const std::vector<Case>& cases, const char* what) {
        for (const Case& c : cases) {
            const std::string reply = SentPage(folder.Path(), c.path, c.missingPage, vars);
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << what << c.path << "\n" << reply;
            EXPECT_NE(BodyOf(reply).find(c.bodyHas), std::string::npos) << what << c.path << "\n" << reply;
            EXPECT_EQ(reply.find("no title line"), std::string::npos) << what << c.path;
        }
    };
    run(withLayout, "layout there: ");
    ASSERT_EQ(::unlink(folder.Path("layout.html").c_str()), 0);
    run(withoutLayout, "layout missing: ");
    // A layout that cannot be read as a file (here a folder of that name) is missing too.
    ASSERT_EQ(::mkdir(folder.Path("layout.html").c_str(), 0700), 0);
    run(withoutLayout, "layout a folder: ");
}

// Every page of the installed set starts with its title line and comes out as one whole document.
TEST(KrWebUiPage, EveryPageOfTheTemplateFolderComesOutWhole) {
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kTemplates)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".html" || name == "layout.html")
            continue;
        ++pages;
        const std::string file = ReadFile(entry.path().string());
        const std::smatch title = [&] {
            std::smatch m;
            std::regex_search(file, m, std::regex("^<!-- title: ([^\\n]*) -->\\n"));
            return m;
        }();
        ASSERT_FALSE(title.empty()) << name;
        const std::string body = BodyOf(SentPage(kTemplates, ("/" + name).c_str(), true, {}));
        EXPECT_EQ(body.rfind("<!DOCTYPE html>", 0), 0u) << name;
        EXPECT_EQ(body.find("<!DOCTYPE", 1), std::string::npos) << name;
        EXPECT_NE(body.find("<title>" + title[1].str() + " - Korvelan Server</title>"), std::string::npos) << name;
        EXPECT_NE(body.find("<nav aria-label=\"Main\">"), std::string::npos) << name;
        EXPECT_NE(body.find(file.substr(title.length())), std::string::npos) << name;
        const std::string closing = "</main>\n</body>\n</html>\n";
        EXPECT_EQ(body.substr(body.size() - std::min(body.size(), closing.size())), closing) << name;
    }
    EXPECT_GT(pages, 0);
}

TEST(KrWebUiPage, HeaderLinesFollowTheEndingCaseSensitively) {
    struct Case {
        const char* path;
        const char* lines;
    };
    const std::vector<Case> cases = {
        {"/access.html",
         "Content-Type: text/html; charset=utf-8;charset=utf-8\r\nCache-Control: "
         "no-cache,no-store,max-age=0,must-revalidate\r\n"},
        {"/i_yes.png", "Content-Type: image/png\r\nCache-Control: max-age=3600\r\n"},
        {"/photo.jpeg", "Content-Type: image/jpeg\r\nCache-Control: max-age=3600\r\n"},
        {"/photo.jpg", "Content-Type: image/jpeg\r\nCache-Control: max-age=3600\r\n"},
        {"/photo.JPG", ""},
        {"/server.log", "Content-Type: text/plain\r\nCache-Control: no-cache,no-store,max-age=0,must-revalidate\r\n"},
        {"/korvelan.css", "Content-Type: text/css\r\nCache-Control: max-age=3600\r\n"},
        {"/readme.txt", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A(KrWebUiTypeHeaders(c.path)), c.lines) << c.path;
}

TEST(KrWebUiPage, CookieLineHasMaxAgeAndIsLeftOutWhenEmptyOrTooLong) {
    // 2026-12-29 00:00:00 GMT.
    const int64_t now = 1798502400;
    CStringA line;
    ASSERT_TRUE(KrWebUiCookieLine({{"http-cookie", "K=v"}, {"http-cookie-path", "/add_user"}}, now, line));
    EXPECT_EQ(A(line), "Set-Cookie: K=v; Path=/add_user; Expires=Tue, 29 Dec 2026 01:00:00 GMT; Max-Age=3600\r\n");
    ASSERT_TRUE(KrWebUiCookieLine(
        {{"http-cookie", "K=\"\""}, {"http-cookie-path", "/add_user"}, {"http-cookie-remove", "1"}}, now, line));
    EXPECT_EQ(A(line), "Set-Cookie: K=\"\"; Path=/add_user; Expires=Mon, 28 Dec 2026 23:00:00 GMT\r\n");
    for (const std::string& cookie : {std::string(), std::string(3998, 'x')}) {
        ASSERT_TRUE(KrWebUiCookieLine({{"http-cookie", cookie.empty() ? cookie : "K=" + cookie}}, now, line));
        EXPECT_EQ(A(line), "") << cookie.size();
    }
    ASSERT_TRUE(KrWebUiCookieLine({{"http-cookie", "K=" + std::string(3997, 'x')}}, now, line));
    EXPECT_FALSE(line.IsEmpty());
}

TEST(KrWebUiPage, DiskQuotaReadsUnitsAndRefusesOverflow) {
    struct Case {
        const char16_t* text;
        bool ok;
        int64_t bytes;
    };
    const std::vector<Case> cases = {
        {u"10k", true, 10240},
        {u"2M", true, 2097152},
        {u"1g", true, 1073741824},
        {u"-5", true, -1},
        {u"-", true, -1},
        {u"", true, 0},
        {u"k", true, 0},
        {u"10 k", true, 10240},
        {u" 7", true, 0},
        {u"1.5G", false, 0},
        {u"12abc", false, 0},
        {u"9223372036854775807", true, INT64_MAX},
        {u"9223372036854775808", false, 0},
        {u"8589934592G", false, 0},
        {u"8589934591G", true, 8589934591LL * 1073741824LL},
        {u"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        int64_t bytes = 12345;
        EXPECT_EQ(KrWebUiParseDiskQuota(c.text, bytes), c.ok) << A(NerWideToUtf8(c.text));
        if (c.ok)
            EXPECT_EQ(bytes, c.bytes) << A(NerWideToUtf8(c.text));
    }
}

TEST(KrWebUiPage, FormPostsMustNameThisHostAndPort) {
    struct Case {
        const char* origin;
        const char* referer;
        const char* host;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"", "", "127.0.0.1:11000", true},
        {"http://127.0.0.1:11000", "", "127.0.0.1:11000", true},
        {"HTTP://LOCALHOST:11000", "", "localhost:11000", true},
        {"", "http://127.0.0.1:11000/access?x=1", "127.0.0.1:11000", true},
        {"http://evil.example", "http://127.0.0.1:11000/access", "127.0.0.1:11000", false},
        {"http://127.0.0.1:11001", "", "127.0.0.1:11000", false},
        {"", "http://evil.example/x", "127.0.0.1:11000", false},
        {"null", "", "127.0.0.1:11000", false},
        {"http://127.0.0.1:11000@evil.example", "", "127.0.0.1:11000", false},
        {"http://127.0.0.1", "", "127.0.0.1", false}, // port 80 is not this listener
        {"http://127.0.0.1:11000", "", "", false},
        {"http://[::1]:11000", "", "[::1]:11000", true},
        {"http://evil.example:11000", "", "evil.example:11000", true}, // a name of this server
    };
    for (const Case& c : cases) {
        NerServerTxn txn;
        if (*c.origin)
            txn.m_headers.Add("Origin", c.origin);
        if (*c.referer)
            txn.m_headers.Add("Referer", c.referer);
        if (*c.host)
            txn.m_headers.Add("Host", c.host);
        EXPECT_EQ(KrWebUiSameOriginPost(txn, 11000), c.allowed) << c.origin << " | " << c.referer << " | " << c.host;
    }
}

TEST(KrWebUiPage, ResourcesFolderIsTheProgramsOnlyWhenItHoldsTemplates) {
    testutil::TempFolder folder("webui-res");
    EXPECT_EQ(A(NerWideToUtf8(KrWebUiResourcesFolder(NerUtf8ToWide(folder.Path().c_str())))), "/usr/share/korvelan");
    std::filesystem::create_directories(folder.Path("html-templates"));
    EXPECT_EQ(A(NerWideToUtf8(KrWebUiResourcesFolder(NerUtf8ToWide(folder.Path().c_str())))), folder.Path());
    EXPECT_EQ(A(NerWideToUtf8(KrWebUiResourcesFolder(CStringW()))), "/usr/share/korvelan");
}

// One request served in this process as if it came from the peer, answered into a loopback pair.
struct Served {
    int status = 0;
    std::string head;
    std::string body;
};

Served Serve(const char* peer, bool tls, const CStringA& authorization, const char* uri = "/access") {
    sockettest::Listener listener;
    NerSocket client, server;
    EXPECT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    EXPECT_TRUE(listener.AcceptInto(server));
    NerServerTxn txn;
    txn.m_sMethod = "GET";
    txn.m_sRespMethod = "GET";
    txn.m_sUri = uri;
    txn.m_sPeerAddress = peer;
    txn.m_bTls = tls;
    if (!authorization.IsEmpty())
        txn.m_headers.Add("authorization", authorization);
    NerServerAuth auth;
    bool close = false;
    DWORD eErr = 0;
    CStringW sErr;
    KrWebUiServeRequest(KrServer(), nullptr, txn, server, auth, 11000, close, eErr, sErr);
    ::shutdown(server.GetHandle(), SHUT_WR);
    std::string all;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(client.GetHandle(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, static_cast<size_t>(n));
    }
    server.Close(true);
    Served s;
    const size_t end = all.find("\r\n\r\n");
    s.head = all.substr(0, end);
    s.body = end == std::string::npos ? std::string() : all.substr(end + 4);
    s.status = all.size() > 12 ? std::atoi(all.c_str() + 9) : 0;
    return s;
}

TEST(KrWebUiLogin, BasicOnlyOverTlsOrFromThisComputer) {
    NerDigestNonceTableClear();
    NerAuthThrottleClear();
    KrResetHtpassFolderCache();
    {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
        model.m_Settings = NerFileServerSettings();
        NerFileServerAccount admin;
        admin.m_sUserID = u"boss-admin";
        admin.m_sPassword = u"Boss-Pw-9";
        admin.m_bIsAdmin = true;
        model.m_Accounts.SetAt(admin.m_sUserID, admin);
    }
    KrServer().m_sHtmlTemplatesFolder = NerUtf8ToWide(kTemplates.c_str());
    const CStringA basic = "Basic " + NerBase64Encode(CStringA("boss-admin:Boss-Pw-9"));
    struct Case {
        const char* peer;
        bool tls;
        int status;
        bool basicOffered;
    };
    const std::vector<Case> cases = {
        {"192.0.2.7", false, 401, false},
        {"::ffff:192.0.2.7", false, 401, false},
        {"192.0.2.7", true, 200, false},
        {"127.0.0.1", false, 200, false},
        {"::1", false, 200, false},
    };
    for (const Case& c : cases) {
        NerAuthThrottleClear();
        const Served s = Serve(c.peer, c.tls, basic);
        EXPECT_EQ(s.status, c.status) << c.peer << "\n" << s.head;
        if (c.status == 401) {
            EXPECT_NE(s.head.find("WWW-Authenticate: Digest realm=\"Korvelan Server\""), std::string::npos) << s.head;
            EXPECT_EQ(s.head.find("WWW-Authenticate: Basic"), std::string::npos) << s.head;
        } else {
            EXPECT_NE(s.body.find("boss-admin"), std::string::npos) << s.body;
        }
    }
    // Without credentials a plain peer elsewhere is offered Digest alone; a TLS one Basic too.
    EXPECT_EQ(Serve("192.0.2.7", false, CStringA()).head.find("WWW-Authenticate: Basic"), std::string::npos);
    EXPECT_NE(Serve("192.0.2.7", true, CStringA()).head.find("WWW-Authenticate: Basic"), std::string::npos);
    {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
    }
}

// ---- Against a running server ----

struct Reply {
    int status = 0;
    std::string head; // the last response's head
    std::string body;
};

std::string Header(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find("\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + name.size() + 3;
    return head.substr(begin, head.find_first_of("\r\n", begin) - begin);
}

// One request of the method and target (a POST with its form) served in this process from
// this computer with Basic.
Served ServeForm(const char* method, const char* uri, const CStringA& authorization, const std::string& form = "") {
    sockettest::Listener listener;
    NerSocket client, server;
    EXPECT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    EXPECT_TRUE(listener.AcceptInto(server));
    NerServerTxn txn;
    txn.m_sMethod = method;
    txn.m_sRespMethod = method;
    txn.m_sUri = uri;
    txn.m_sPeerAddress = "127.0.0.1";
    txn.m_headers.Add("authorization", authorization);
    txn.m_sBody = CStringA(form.c_str());
    txn.m_n64BodyLen = static_cast<int64_t>(form.size());
    txn.m_bBodyRead = true;
    NerServerAuth auth;
    bool close = false;
    DWORD eErr = 0;
    CStringW sErr;
    KrWebUiServeRequest(KrServer(), nullptr, txn, server, auth, 11000, close, eErr, sErr);
    ::shutdown(server.GetHandle(), SHUT_WR);
    std::string all;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(client.GetHandle(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, static_cast<size_t>(n));
    }
    server.Close(true);
    Served s;
    const size_t end = all.find("\r\n\r\n");
    s.head = all.substr(0, end);
    s.body = end == std::string::npos ? std::string() : all.substr(end + 4);
    s.status = all.size() > 12 ? std::atoi(all.c_str() + 9) : 0;
    return s;
}

std::string OnlineHash(const std::string& user, const std::string& password) {
    return A(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())));
}

// The one-time password pages against the mediator stand-in: the form asks with the service's
// prompt, a wrong code brings the form back with the hint and the newest prompt, the right one
// goes through and asks for an early registration; an account without a code is told so.
TEST(KrWebUiOtp, AWrongCodeAsksAgainAndTheRightOneGoesThrough) {
    NerDigestNonceTableClear();
    NerAuthThrottleClear();
    KrResetHtpassFolderCache();
    tlstest::TlsEnvironment tls;
    mediatortest::MediatorPeer mediator(tls);
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"olga": {"hash": ")" + OnlineHash("olga", "Olga-Pw-1") +
                               R"(", "otp": "424242", "otp_prompt": "Code from <the app> & mail"}, "ned": {"hash": ")" +
                               OnlineHash("ned", "Ned-Pw-2") + R"("}}})"))
        << mediator.Error();
    {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
        model.m_Settings = NerFileServerSettings();
        for (const auto& [id, password, admin] : {std::tuple{u"boss-admin", u"Boss-Pw-9", true},
                                                  std::tuple{u"olga", u"Olga-Pw-1", false},
                                                  std::tuple{u"ned", u"Ned-Pw-2", false}}) {
            NerFileServerAccount a;
            a.m_sUserID = id;
            a.m_sPassword = password;
            a.m_bIsAdmin = admin;
            model.m_Accounts.SetAt(a.m_sUserID, a);
        }
    }
    KrServer().m_sHtmlTemplatesFolder = NerUtf8ToWide(kTemplates.c_str());
    KrServer().m_bRequestAccelerateRegistration = false;
    const CStringA basic = "Basic " + NerBase64Encode(CStringA("boss-admin:Boss-Pw-9"));

    struct Refusal {
        const char* method;
        const char* uri;
        std::string form;
        const char* shown;
    };
    const std::vector<Refusal> refusals = {
        {"GET", "/do_otp", "", "Bad OTP parameters"},
        {"GET", "/do_otp?userid", "", "Failed to parse OTP parameters"},
        {"GET", "/do_otp?userid=nobody-here", "", "Failed to retrieve user account: "},
        {"GET", "/do_otp?userid=ned", "", "Korvelan Connect Account ned does not need One Time Password"},
        {"POST", "/do_otp", "connect-userid=nobody-here&otp=1", "Failed to retrieve user account: "},
        {"POST", "/do_otp", "connect-userid=olga&otp=&restart-needed=", "Missing OTP Value"},
    };
    for (const Refusal& r : refusals) {
        const Served s = ServeForm(r.method, r.uri, basic, r.form);
        EXPECT_EQ(s.status, 200) << r.uri << " " << r.form;
        EXPECT_NE(s.body.find(r.shown), std::string::npos) << r.uri << " " << r.form << "\n" << s.body;
    }

    const Served form = ServeForm("GET", "/do_otp?userid=olga&restart-needed=", basic);
    ASSERT_EQ(form.status, 200) << form.head;
    EXPECT_NE(form.body.find("Code from &lt;the app&gt; &amp; mail"), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("name=\"connect-userid\" value=\"olga\""), std::string::npos) << form.body;
    EXPECT_EQ(form.body.find("Bad One Time Password"), std::string::npos);

    const Served wrong = ServeForm("POST", "/do_otp", basic, "connect-userid=olga&otp=111111&restart-needed=");
    ASSERT_EQ(wrong.status, 303) << wrong.head << wrong.body;
    const std::string location = Header(wrong.head + "\r\n", "location");
    ASSERT_EQ(location.rfind("/do_otp?userid=olga&prompt=", 0), 0u) << wrong.head;
    EXPECT_EQ(location.find(' '), std::string::npos) << location;
    EXPECT_FALSE(KrServer().m_bRequestAccelerateRegistration.load());
    const Served again = ServeForm("GET", location.c_str(), basic);
    EXPECT_NE(again.body.find("Bad One Time Password, please re-enter"), std::string::npos) << again.body;
    EXPECT_NE(again.body.find("Code from &lt;the app&gt; &amp; mail"), std::string::npos) << again.body;

    const Served right = ServeForm("POST", "/do_otp", basic, "connect-userid=olga&otp=424242&restart-needed=");
    EXPECT_EQ(right.status, 303) << right.head << right.body;
    EXPECT_EQ(Header(right.head + "\r\n", "location"), "/access");
    EXPECT_TRUE(KrServer().m_bRequestAccelerateRegistration.load());
    // The service saw the codes as they were typed.
    std::vector<std::string> codes;
    for (const mediatortest::Request& r : mediator.Requests())
        if (r.path == "/retrieve-acct" && r.user == "olga")
            codes.push_back(r.Header("otp-value"));
    EXPECT_EQ(codes, (std::vector<std::string>{"", "111111", "424242"}));
    KrServer().m_bRequestAccelerateRegistration = false;
    {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
    }
}

const char* const kAdminPassword = "Admin-Web-Pw-5";
const char* const kUserPassword = "Plain-Web-Pw-6";

class WebUi : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.m_extraSettings = {"OfferBasicAuth = No"};
        WriteUsers("");
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override { m_server.Stop(SIGTERM); }

    std::string Users() const { return m_server.Profile() + "/users.tix"; }

    // Two accounts, and the extra account lines given.
    void WriteUsers(const std::string& extra) {
        const int count = 2 + static_cast<int>(std::count(extra.begin(), extra.end(), '\n'));
        testutil::WriteAll(Users(),
                           "<AccountList>\nnAccounts = " + std::to_string(count) +
                               "\n<Account> UserID = \"admin-one\" PasswordClear = \"" + kAdminPassword +
                               "\" IsAdmin = Yes </Account>\n<Account> UserID = \"plain-user\" PasswordClear = \"" +
                               kUserPassword + "\" IsAdmin = No HomeFolder = \"file://" + m_server.Folder() +
                               "\" </Account>\n" + extra + "</AccountList>\n");
        ::chmod(Users().c_str(), 0600);
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.WebUiPort()) + path;
    }

    Reply Curl(const std::string& path, const std::vector<std::string>& extra,
               const std::vector<std::string>& auth = {"--digest", "-u", std::string("admin-one:") + kAdminPassword}) {
        const std::string headFile = m_server.Folder() + "/curl.head";
        const std::string bodyFile = m_server.Folder() + "/curl.body";
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "60", "--path-as-is",
                                         "-D", headFile, "-o", bodyFile, "-w", "%{http_code}"};
        argv.insert(argv.end(), auth.begin(), auth.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(Url(path));
        Reply r;
        r.status = std::atoi(krservertest::RunProgram(argv).c_str());
        const std::string heads = ReadFile(headFile);
        const size_t last = heads.rfind("HTTP/1.1 ");
        r.head = last == std::string::npos ? heads : heads.substr(last);
        r.body = ReadFile(bodyFile);
        return r;
    }

    Reply Post(const std::string& path, const std::string& form, const std::vector<std::string>& headers = {}) {
        std::vector<std::string> extra = {"--data-binary", form};
        for (const std::string& h : headers) {
            extra.push_back("-H");
            extra.push_back(h);
        }
        return Curl(path, extra);
    }

    // Waits for the restarted server: its start line again, then the web UI answering.
    testing::AssertionResult WaitForRestart(int startsBefore) {
        for (int i = 0; i < 300; ++i) {
            const std::string out = m_server.Output();
            size_t count = 0;
            for (size_t at = out.find("=== Server Has Started ==="); at != std::string::npos;
                 at = out.find("=== Server Has Started ===", at + 1))
                ++count;
            if (static_cast<int>(count) > startsBefore && Curl("/nas_restart_test", {}, {}).status == 403)
                return testing::AssertionSuccess();
            std::string line;
            m_server.Program().ReadLine(line, 100);
        }
        return testing::AssertionFailure() << "no restart:\n" << m_server.Output();
    }
    int Starts() const {
        const std::string out = m_server.Output();
        int count = 0;
        for (size_t at = out.find("=== Server Has Started ==="); at != std::string::npos;
             at = out.find("=== Server Has Started ===", at + 1))
            ++count;
        return count;
    }

    ServerProcess m_server;
};

TEST_F(WebUi, AnswersBeforeLoginThenAsksForDigest) {
    const Reply root = Curl("/", {}, {});
    EXPECT_EQ(root.status, 303);
    EXPECT_EQ(Header(root.head, "location"), "/access");
    const Reply restarted = Curl("/nas_restart_test", {}, {});
    EXPECT_EQ(restarted.status, 403);
    EXPECT_EQ(Header(restarted.head, "reason"), "Restarted");
    const Reply access = Curl("/access", {}, {});
    EXPECT_EQ(access.status, 401);
    EXPECT_NE(access.head.find("WWW-Authenticate: Digest realm=\"Korvelan Server\""), std::string::npos);
    // OfferBasicAuth is off: not even this computer is offered Basic.
    EXPECT_EQ(access.head.find("WWW-Authenticate: Basic"), std::string::npos) << access.head;
    EXPECT_EQ(Curl("/access", {}, {"--basic", "-u", std::string("admin-one:") + kAdminPassword}).status, 401);
    EXPECT_EQ(Curl("/access", {}, {"--digest", "-u", "admin-one:wrong-password"}).status, 401);
}

TEST_F(WebUi, OnlyAdministratorsAreServedAndALoginLastsTheConnection) {
    struct Case {
        const char* user;
        const char* password;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The second and third requests carry no credentials: the connection's login counts.
        {"admin-one", kAdminPassword, "/access 200\n/About 200\n/i_yes.png 200\nopen\n"},
        // A user who is no administrator is challenged again and the connection ends.
        {"plain-user", kUserPassword, "/access 401\nclosed\n"},
    };
    for (const Case& c : cases) {
        const std::string out = krservertest::RunProgram(
            {"/usr/bin/python3", kClient, std::to_string(m_server.WebUiPort()), c.user, c.password, "/access",
             "/About", "/i_yes.png"});
        EXPECT_EQ(out, c.expected) << c.user;
    }
}

// Started with "/webui-nas": the web UI serves every account that logs in.
class WebUiForEveryAccount : public WebUi {
protected:
    void SetUp() override {
        m_server.m_extraSettings = {"OfferBasicAuth = No"};
        WriteUsers("");
        ASSERT_TRUE(m_server.Start({"/webui-nas"}));
    }
};

TEST_F(WebUiForEveryAccount, AnAccountThatIsNoAdministratorIsServed) {
    const std::string out = krservertest::RunProgram({"/usr/bin/python3", kClient, std::to_string(m_server.WebUiPort()),
                                                      "plain-user", kUserPassword, "/access", "/About"});
    EXPECT_EQ(out, "/access 200\n/About 200\nopen\n");
    // A wrong password is still refused.
    EXPECT_EQ(Curl("/access", {}, {"--digest", "-u", "plain-user:wrong"}).status, 401);
}

TEST_F(WebUi, StaticFilesComeFromTheTemplateFolderOnly) {
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* cache;
    };
    const std::vector<Case> cases = {
        {"/i_yes.png", 200, "image/png", "max-age=3600"},
        {"/korvelan.css", 200, "text/css", "max-age=3600"},
        {"/../settings.tix", 404, "", ""},
        {"/..%2fsettings.tix", 404, "", ""},
        {"/Logs", 404, "", ""},
        {"/missing.png", 404, "", ""},
    };
    for (const Case& c : cases) {
        const Reply r = Curl(c.path, {});
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.head;
        EXPECT_EQ(Header(r.head, "content-type"), c.type) << c.path;
        EXPECT_EQ(Header(r.head, "cache-control"), c.cache) << c.path;
    }
    const Reply png = Curl("/i_yes.png", {});
    EXPECT_EQ(png.body.substr(0, 4), "\x89PNG");
    // A page carries the version and leaves the markers it has no variable for.
    const Reply page = Curl("/access", {});
    EXPECT_NE(page.body.find("version 10.8.3.3"), std::string::npos);
    EXPECT_NE(page.body.find("<!-- refreshmeta -->"), std::string::npos);
    EXPECT_EQ(Header(page.head, "set-cookie").find("KrServerWebUiAddUser=\"\"; Path=/add_user; Expires="), 0u)
        << page.head;
}

TEST_F(WebUi, CrossSitePostsChangeNothing) {
    const std::string before = ReadFile(Users());
    const std::string form = "change=Change&userid=plain-user&oldpassword=" + std::string(kUserPassword) +
                             "&newpassword=Taken-Over-1&newpassword2=Taken-Over-1";
    const std::string port = std::to_string(m_server.WebUiPort());
    struct Case {
        std::vector<std::string> headers;
        const char* path;
    };
    const std::vector<Case> cases = {
        {{"Origin: http://evil.example"}, "/change_password"},
        {{"Origin: null"}, "/change_password"},
        {{"Origin: http://127.0.0.1:1"}, "/change_password"},
        {{"Referer: http://evil.example/form.html"}, "/change_password"},
        {{"Origin: http://evil.example", "Referer: http://127.0.0.1:" + port + "/access"}, "/change_password"},
        {{"Origin: http://evil.example"}, "/delete_user"},
        {{"Origin: http://evil.example"}, "/update_user"},
        {{"Origin: http://evil.example"}, "/add_user"},
    };
    for (const Case& c : cases) {
        const Reply r = Post(c.path, form + "&delete=Delete&save=Save&newuserid=evil-user&user_add_mode=local_user",
                             c.headers);
        EXPECT_EQ(r.status, 403) << c.headers[0] << " " << c.path << "\n" << r.head;
    }
    EXPECT_EQ(ReadFile(Users()), before);
    EXPECT_TRUE(m_server.WaitFor("Web UI: refused a POST /change_password that names another site"));
    // The same post from the server's own page goes through and restarts the server.
    const int starts = Starts();
    const Reply own = Post("/change_password", form, {"Origin: http://127.0.0.1:" + port});
    EXPECT_EQ(own.status, 200) << own.head;
    EXPECT_EQ(Header(own.head, "connection"), "close");
    EXPECT_NE(own.body.find("<meta http-equiv=\"refresh\" content=\"10;url=/access\">"), std::string::npos);
    ASSERT_TRUE(WaitForRestart(starts));
    EXPECT_NE(ReadFile(Users()), before);
    // The right password of a user who is no administrator ends the connection after the
    // challenge; a wrong one leaves it open for another try.
    auto login = [&](const char* password) {
        return krservertest::RunProgram({"/usr/bin/python3", kClient, port, "plain-user", password, "/access"});
    };
    EXPECT_EQ(login("Taken-Over-1"), "/access 401\nclosed\n");
    EXPECT_EQ(login(kUserPassword), "/access 401\nopen\n");
    EXPECT_EQ(Curl("/access", {}).status, 200);
}


// The keys and values of one account of users.tix, nested records flattened ("Name", "Dir" of
// the home map come in order with a count).
std::map<std::string, std::string> AccountFields(const std::string& file, const std::string& userId) {
    std::map<std::string, std::string> fields;
    const size_t id = file.find("UserID = \"" + userId + "\"");
    if (id == std::string::npos)
        return fields;
    const size_t begin = file.rfind("<Account>", id);
    const size_t end = file.find("</Account>", id);
    const std::string block = file.substr(begin, end - begin);
    const std::regex pair("([A-Za-z0-9]+) = (\"(?:[^\"\\\\]|\\\\.)*\"|[^ \\n]+)");
    std::map<std::string, int> seen;
    for (auto it = std::sregex_iterator(block.begin(), block.end(), pair); it != std::sregex_iterator(); ++it) {
        std::string key = (*it)[1];
        if (seen[key]++ > 0)
            key += "#" + std::to_string(seen[key]);
        fields[key] = (*it)[2];
    }
    return fields;
}

class WebUiAccounts : public WebUi {
protected:
    void SetUp() override {
        m_server.m_extraSettings = {"OfferBasicAuth = No"};
        WriteUsers(
            "<Account> UserID = \"keep-user\" PasswordClear = \"Keep-Pw-8\" EMail = \"keep@example.com\" "
            "IsAdmin = No HomeFolder = \"file:///srv/keep\" HomeMapping = <AccountHomeMap> Pairs = ( | "
            "<AccountHomeMapPair> Name = \"docs\" Dir = \"/srv/keep/docs\" </AccountHomeMapPair> ) </AccountHomeMap> "
            "SysUserID = \"nobody\" SysUserAuthID = \"auth-77\" SysUserFullName = \"Keep Person\" "
            "SysUserPwdClear = \"Sys-Pw-1\" ReadOnly = No ProtectSystem = Yes DiskQuota = 1048576 </Account>\n"
            "<Account> UserID = \"mjyv_yanjq_oh_gj\" PasswordClear = \"Own-Pw-2\" IsAdmin = Yes </Account>\n");
        ASSERT_TRUE(m_server.Start());
    }
};

TEST_F(WebUiAccounts, AnEditChangesOnlyWhatTheFormCarries) {
    // The stored file as the server writes it (a first change saves it in its own form).
    int starts = Starts();
    ASSERT_EQ(Post("/change_password", "change=Change&userid=admin-one&oldpassword=" + std::string(kAdminPassword) +
                                           "&newpassword=" + kAdminPassword + "&newpassword2=" + kAdminPassword)
                  .status,
              200);
    ASSERT_TRUE(WaitForRestart(starts));
    const auto before = AccountFields(ReadFile(Users()), "keep-user");
    ASSERT_EQ(before.at("EMail"), "\"keep@example.com\"");

    // The edit form shows the stored values and never the system password.
    const Reply form = Curl("/edit_user?uid=keep-user", {});
    EXPECT_NE(form.body.find("name=\"newusersyspwd\" value=\"******\""), std::string::npos) << form.body;
    EXPECT_EQ(form.body.find("Sys-Pw-1"), std::string::npos);
    EXPECT_NE(form.body.find("name=\"newdiskquota\" value=\"1048576\""), std::string::npos);

    starts = Starts();
    const Reply saved = Post("/update_user", "userid=keep-user&newuserhome=%2Fsrv%2Fkeep2%2F&newdiskquota=2M&"
                                             "newusersysid=nobody&newusersyspwd=******&newreadonly=yes&"
                                             "newsysfileprotect=yes&save=Save");
    ASSERT_EQ(saved.status, 200) << saved.body;
    ASSERT_TRUE(WaitForRestart(starts));
    auto after = AccountFields(ReadFile(Users()), "keep-user");
    const std::map<std::string, std::string> changed = {
        {"HomeFolder", "\"file:///srv/keep2\""}, {"DiskQuota", "2097152"}, {"ReadOnly", "Yes"}};
    for (const auto& [key, value] : before) {
        const auto it = changed.find(key);
        if (key.find("Pwd") != std::string::npos || key.find("Password") != std::string::npos)
            continue; // protected anew at every save
        EXPECT_EQ(after[key], it == changed.end() ? value : it->second) << key;
    }
    EXPECT_EQ(after.size(), before.size());
    struct stat st {};
    ASSERT_EQ(::stat(Users().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The stored system password is still the one the account had: the placeholder kept it.
    EXPECT_EQ(after["SysUserPwdProt"], before.at("SysUserPwdProt"));
}

// Every account of users.tix but its passwords (protected anew at every save), by user id.
std::map<std::string, std::map<std::string, std::string>> AccountsWithoutPasswords(const std::string& file) {
    std::map<std::string, std::map<std::string, std::string>> all;
    // "SysUserID" names a system user, not an account.
    const std::regex id("(?:^|[^A-Za-z])UserID = \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(file.begin(), file.end(), id); it != std::sregex_iterator(); ++it) {
        auto fields = AccountFields(file, (*it)[1]);
        for (auto f = fields.begin(); f != fields.end();)
            f = f->first.find("Pwd") != std::string::npos || f->first.find("Password") != std::string::npos
                    ? fields.erase(f)
                    : std::next(f);
        all[(*it)[1]] = fields;
    }
    return all;
}

// A password change alters only that account's password, a deletion removes only that account:
// every other field of every account reads back as before, and the file keeps its mode.
TEST_F(WebUiAccounts, PasswordChangeAndDeletionTouchOnlyTheirAccount) {
    int starts = Starts();
    // The stored file as the server writes it (a first change saves it in its own form).
    ASSERT_EQ(Post("/change_password", "change=Change&userid=admin-one&oldpassword=" + std::string(kAdminPassword) +
                                           "&newpassword=" + kAdminPassword + "&newpassword2=" + kAdminPassword)
                  .status,
              200);
    ASSERT_TRUE(WaitForRestart(starts));
    const auto before = AccountsWithoutPasswords(ReadFile(Users()));
    ASSERT_EQ(before.count("keep-user"), 1u);
    ASSERT_EQ(before.count("plain-user"), 1u);

    starts = Starts();
    ASSERT_EQ(Post("/change_password",
                   "change=Change&userid=keep-user&oldpassword=Keep-Pw-8&newpassword=New-Keep-9&newpassword2=New-Keep-9")
                  .status,
              200);
    ASSERT_TRUE(WaitForRestart(starts));
    EXPECT_EQ(AccountsWithoutPasswords(ReadFile(Users())), before);
    EXPECT_EQ(ReadFile(Users()).find("New-Keep-9"), std::string::npos);
    // The old password is no longer the account's; the new one is.
    const Reply old = Post("/change_password",
                           "change=Change&userid=keep-user&oldpassword=Keep-Pw-8&newpassword=x&newpassword2=x");
    EXPECT_NE(old.body.find("Invalid old password"), std::string::npos) << old.body;
    starts = Starts();
    ASSERT_EQ(Post("/change_password",
                   "change=Change&userid=keep-user&oldpassword=New-Keep-9&newpassword=New-Keep-9&newpassword2=New-Keep-9")
                  .status,
              200);
    ASSERT_TRUE(WaitForRestart(starts));

    starts = Starts();
    ASSERT_EQ(Post("/delete_user", "delete=Delete&userid=plain-user").status, 200);
    ASSERT_TRUE(WaitForRestart(starts));
    auto expected = before;
    expected.erase("plain-user");
    EXPECT_EQ(AccountsWithoutPasswords(ReadFile(Users())), expected);
    const std::string count = "nAccounts = " + std::to_string(expected.size());
    EXPECT_NE(ReadFile(Users()).find(count), std::string::npos) << ReadFile(Users());
    struct stat st {};
    ASSERT_EQ(::stat(Users().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WebUiAccounts, RefusedChangesLeaveUsersTixAsItWas) {
    const std::string before = ReadFile(Users());
    struct Case {
        const char* path;
        std::string form;
        const char* message; // as the page shows it
    };
    const std::vector<Case> cases = {
        {"/change_password", "change=Change&userid=keep-user&oldpassword=Keep-Pw-8&newpassword=&newpassword2=",
         "Empty passwords are not allowed"},
        {"/change_password", "change=Change&userid=keep-user&oldpassword=wrong&newpassword=a&newpassword2=a",
         "Invalid old password"},
        {"/change_password", "change=Change&userid=keep-user&oldpassword=Keep-Pw-8&newpassword=a&newpassword2=b",
         "Passwords do not match"},
        {"/update_user", "userid=keep-user&newuserhome=%2Fsrv&newdiskquota=8589934592G&save=Save",
         "Bad disk quota value: 8589934592G"},
        {"/update_user", "userid=keep-user&newuserhome=%2Fsrv&newdiskquota=99999999999999999999&save=Save",
         "Bad disk quota value: 99999999999999999999"},
        {"/add_user", "user_add_mode=local_user&newuserid=new-user&newpassword=Pw-1&newpassword2=Pw-1&"
                      "newuserhome=%2Fsrv&newdiskquota=9223372036854775807K&save=Save",
         "Bad disk quota value: 9223372036854775807K"},
        {"/add_user", "user_add_mode=local_user&newuserid=new-user&newpassword=&newpassword2=&save=Save",
         "Empty passwords are not allowed"},
        {"/add_user", "user_add_mode=local_user&newuserid=new-user&newpassword=Pw-1&newpassword2=Pw-2&save=Save",
         "Passwords do not match"},
        {"/add_user", "user_add_mode=local_user&newuserid=%3Cbad-id%3E&newpassword=Pw-1&newpassword2=Pw-1&save=Save",
         "Korvelan Connect UserId cannot contain character &#39;&lt;&#39;"},
        {"/add_user", "user_add_mode=local_user&newuserid=keep-user&newpassword=Pw-1&newpassword2=Pw-1&"
                      "newuserhome=%2Fsrv&save=Save",
         "User &#39;keep-user&#39; exists already"},
        {"/add_user", "user_add_mode=local_user&newuserid=MJYV_yanjq_oh_gj&newpassword=Pw-1&newpassword2=Pw-1&"
                      "newuserhome=%2Fsrv&save=Save",
         "Korvelan Connect UserId cannot contain character &#39;M&#39;"},
        {"/add_user", "user_add_mode=local_user&newuserid=mjyv_yanjq_oh_gj&newpassword=Pw-1&newpassword2=Pw-1&"
                      "newuserhome=%2Fsrv&save=Save",
         "User &#39;mjyv_yanjq_oh_gj&#39; exists already"},
        {"/update_user", "userid=mjyv_yanjq_oh_gj&newadmin=yes&save=Save", "User mjyv_yanjq_oh_gj cannot be changed here"},
        {"/delete_user", "delete=Delete&userid=MJYV_YANJQ_OH_GJ", "User MJYV_YANJQ_OH_GJ cannot be deleted here"},
        {"/change_password", "change=Change&userid=mjyv_yanjq_oh_gj&oldpassword=Own-Pw-2&newpassword=x&newpassword2=x",
         "User mjyv_yanjq_oh_gj cannot be changed here"},
        {"/update_user", "cancel=Cancel&save=Save&userid=keep-user&newadmin=yes", ""},
        {"/delete_user", "delete=delete&userid=keep-user", ""},
    };
    for (const Case& c : cases) {
        const Reply r = Post(c.path, c.form);
        if (*c.message == 0) {
            EXPECT_EQ(r.status, 303) << c.form;
            EXPECT_EQ(Header(r.head, "location"), "/access") << c.form;
            continue;
        }
        EXPECT_EQ(r.status, 200) << c.form;
        EXPECT_NE(r.body.find(std::string("role=\"alert\">") + c.message), std::string::npos) << c.form << "\n" << r.body;
        // No page and no cookie carries a password back.
        for (const char* secret : {"Keep-Pw-8", "Pw-1", "Pw-2", "Own-Pw-2"})
            EXPECT_EQ((r.head + r.body).find(secret), std::string::npos) << secret << " in " << c.form;
    }
    EXPECT_EQ(ReadFile(Users()), before);
    // The own account is not listed, and its forms are not offered.
    const Reply list = Curl("/access", {});
    EXPECT_EQ(list.body.find("mjyv_yanjq_oh_gj"), std::string::npos);
    EXPECT_NE(list.body.find("keep-user"), std::string::npos);
    EXPECT_EQ(Curl("/edit_user?uid=mjyv_yanjq_oh_gj", {}).status, 500);
    // A refused add brings the form back from its cookie, without the passwords.
    const Reply refused = Post("/add_user", "user_add_mode=local_user&newuserid=new-user&newuserhome=%2Fsrv%2Fnew&"
                                            "newpassword=Pw-1&newpassword2=Pw-2&newusersyspwd=Sys-3&newadmin=yes&save=Save");
    const std::string cookie = Header(refused.head, "set-cookie");
    EXPECT_EQ(cookie.rfind("KrServerWebUiAddUser=user_add_mode=local_user&newuserid=new-user&newuserhome=%2Fsrv%2Fnew&"
                           "newadmin=yes&save=Save; Path=/add_user; Expires=", 0),
              0u)
        << cookie;
    EXPECT_NE(cookie.find("; Max-Age=3600"), std::string::npos);
    const Reply refilled =
        Curl("/add_user", {"-H", "Cookie: " + cookie.substr(0, cookie.find(';'))});
    EXPECT_NE(refilled.body.find("name=\"newuserid\" value=\"new-user\""), std::string::npos) << refilled.body;
    EXPECT_NE(refilled.body.find("value=\"local_user\"    id=\"local_user_radio\" checked"), std::string::npos);
    EXPECT_NE(refilled.body.find("name=\"newadmin\" value=\"yes\"    checked>"), std::string::npos);
    EXPECT_EQ(refilled.body.find("Pw-"), std::string::npos);
    EXPECT_EQ(refilled.body.find("Sys-3"), std::string::npos);
}

TEST_F(WebUiAccounts, HostileValuesAreShownEscaped) {
    // Values no form can type reach the pages through users.tix; the others through the add form.
    const std::string home = m_server.Folder() + "/h<i>&'";
    int starts = Starts();
    const Reply added = Post("/add_user",
                             std::string("user_add_mode=local_user&newuserid=hostile-one&newpassword=Pw-1&newpassword2=Pw-1&")+
                             "newemail=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E%26amp%3B%0D%0Aset-cookie%3A+x&"
                             "newuserhome=" + NerUrlEscapeEx(true, NerUtf8ToWide(home.c_str())).GetString() +
                             "&newsysfileprotect=yes&save=Save");
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_TRUE(WaitForRestart(starts));
    const std::string list = Curl("/access", {}).body;
    const std::string edit = Curl("/edit_user?uid=hostile-one", {}).body;
    struct Case {
        const std::string& page;
        const char* raw;
        const char* escaped;
    };
    const std::vector<Case> cases = {
        {list, "<script>alert(1)</script>", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;\r\nset-cookie: x"},
        {list, "/h<i>&'", "/h&lt;i&gt;&amp;&#39;"},
        {edit, "\"><script>", "value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;\r\nset-cookie: x\""},
        {edit, "/h<i>&'", "/h&lt;i&gt;&amp;&#39;\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.page.find(c.raw), std::string::npos) << c.raw;
        EXPECT_NE(c.page.find(c.escaped), std::string::npos) << c.escaped << "\n" << c.page;
    }
    // The home folder was made for the account.
    struct stat st {};
    EXPECT_EQ(::stat(home.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Query ids decode as the links give them: "+" and "%20" are blanks, the rest of the query
    // belongs to the id.
    struct Lookup {
        const char* target;
        int status;
    };
    const std::vector<Lookup> lookups = {
        {"/edit_user?uid=hostile-one", 200}, {"/edit_user?uid=hostile-one&x=1", 500},
        {"/edit_user", 404},                 {"/edit_user?id=5", 404},
        {"/delete_user?uid=not-there", 200}, {"/change_password?uid=not-there", 500},
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(Curl(l.target, {}).status, l.status) << l.target;
}

TEST_F(WebUiAccounts, ALocalAccountGetsAHomeOwnedByItsSystemUser) {
    const std::string home = m_server.Folder() + "/nobody-home";
    const int starts = Starts();
    const Reply added = Post("/add_user", "user_add_mode=local_user&newuserid=local-new&newpassword=Pw-1&"
                                          "newpassword2=Pw-1&newusersysid=nobody&newuserhome=" +
                                              std::string(NerUrlEscapeEx(true, NerUtf8ToWide(home.c_str())).GetString()) +
                                              "%2F&newdiskquota=10k&save=Save");
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_TRUE(WaitForRestart(starts));
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, 65534u);
    const auto fields = AccountFields(ReadFile(Users()), "local-new");
    EXPECT_EQ(fields.at("HomeFolder"), "\"file://" + home + "\"");
    EXPECT_EQ(fields.at("DiskQuota"), "10240");
    EXPECT_EQ(fields.at("SysUserID"), "\"nobody\"");
    EXPECT_EQ(fields.count("PasswordProt"), 1u);
}

// The keys and values of the settings object of settings.tix.
std::map<std::string, std::string> SettingsFields(const std::string& file) {
    std::map<std::string, std::string> fields;
    const std::regex pair("\\n *([A-Za-z0-9_-]+) = (\"(?:[^\"\\\\]|\\\\.)*\"|[^ \\n]+)");
    for (auto it = std::sregex_iterator(file.begin(), file.end(), pair); it != std::sregex_iterator(); ++it)
        fields[(*it)[1]] = (*it)[2];
    return fields;
}

TEST_F(WebUi, ServerSettingsAreCheckedSavedSummedUpAndRestarted) {
    const std::string port = std::to_string(m_server.WebUiPort());
    const std::string file = std::to_string(m_server.FilePort());
    const std::string good = "computerid=Box-One&externalportauto=no&externalportmanualno=0&fileserver=yes&"
                             "fileserverport=" + file + "&localonly=yes&webui=yes&webuiport=" + port +
                             "&webuilocalonly=yes";
    // The page shows the settings; every value is an input of its own.
    const Reply page = Curl("/settings", {});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("name=\"webuiport\" value=\"" + port + "\" size=\"5\" maxlength=\"5\""), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("name=\"fileserver\" value=\"yes\"    checked>"), std::string::npos);

    const std::string before = ReadFile(m_server.Profile() + "/settings.tix");
    struct Case {
        std::string form;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"computerid=&fileserverport=1&webuiport=2", "Server ID cannot be empty"},
        {"computerid=box.one&fileserverport=1&webuiport=2",
         "Korvelan Connect ComputerId cannot contain character &#39;.&#39; (code 46)"},
        {"computerid=box&externalportmanualno=65536&fileserverport=1&webuiport=2",
         "Bad external port number, must be between 1 and 65535"},
        {"computerid=box&fileserverport=0&webuiport=2", "Bad File Server port number, must be between 1 and 65535"},
        {"computerid=box&fileserverport=abc&webuiport=2", "Bad File Server port number, must be between 1 and 65535"},
        {"computerid=box&fileserverport=1&webuiport=65536", "Bad Web UI port number, must be between 1 and 65535"},
        {"computerid=box&fileserverport=1&webuiport=99999999999999999999",
         "Bad Web UI port number, must be between 1 and 65535"},
        {"computerid=box&fileserver=YES&webui=yes&fileserverport=7&webuiport=7",
         "File Server port number is the same as Web UI port number"},
        {"computerid=%3Cscript%3E&fileserverport=1&webuiport=2",
         "Korvelan Connect ComputerId cannot contain character &#39;&lt;&#39; (code 60)"},
    };
    for (const Case& c : cases) {
        const Reply r = Post("/update_settings", c.form);
        EXPECT_EQ(r.status, 200) << c.form;
        EXPECT_NE(r.body.find(std::string("role=\"alert\">") + c.message), std::string::npos) << c.form << "\n"
                                                                                            << r.body;
        EXPECT_NE(r.body.find("<a href=\"/settings\">Back</a>"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(m_server.Profile() + "/settings.tix"), before);

    // A good form: the changes and nothing else in settings.tix, one summary line, the restart.
    const int starts = Starts();
    const Reply saved = Post("/update_settings", good + "&forwarderserver=yes&globaldisco=no");
    EXPECT_EQ(saved.status, 200);
    EXPECT_NE(saved.body.find("content=\"10;url=/access\""), std::string::npos);
    ASSERT_TRUE(WaitForRestart(starts));
    EXPECT_TRUE(m_server.WaitFor("Computer ID is now 'Box-One' (was '"));
    EXPECT_NE(m_server.Output().find("'), Forwarder server is now ON\n"), std::string::npos) << m_server.Output();
    auto was = SettingsFields(before);
    auto now = SettingsFields(ReadFile(m_server.Profile() + "/settings.tix"));
    was["ComputerId"] = "\"box-one\"";
    was["ForwarderServer"] = "Yes";
    // The log prefix the start gave the running settings (the file had none) is stored with them.
    was["LogPrefix"] = "\"kserver\"";
    for (const auto& [key, value] : was)
        EXPECT_EQ(now[key], value) << key;
    EXPECT_EQ(now.size(), was.size());
    struct stat st {};
    ASSERT_EQ(::stat((m_server.Profile() + "/settings.tix").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

class WebUiLogs : public WebUi {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Logs());
        testutil::WriteAll(Logs() + "/a <b>&c d.log", "line one\nline <two>\n");
        testutil::WriteAll(Logs() + "/plain.log", "plain\n");
        testutil::WriteAll(Logs() + "/notes.txt", "not a log\n");
        testutil::WriteAll(m_server.Folder() + "/outside.log", "outside\n");
        std::filesystem::create_symlink(m_server.Folder() + "/outside.log", Logs() + "/link.log");
        m_server.m_extraSettings = {"OfferBasicAuth = No", "LogFolder = \"" + Logs() + "\"", "LogPrefix = \"srv\""};
        WriteUsers("");
        ASSERT_TRUE(m_server.Start());
    }
    std::string Logs() const { return m_server.Folder() + "/logs"; }
};

TEST_F(WebUiLogs, NamesAreListedEscapedAndOnlyPlainNamesOfTheFolderComeBack) {
    const Reply list = Curl("/logs", {});
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("<td>a &lt;b&gt;&amp;c d.log</td>"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("href=\"/logfile?name=a%20%3Cb%3E%26c%20d.log\""), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("href=\"/logfile?name=a%20%3Cb%3E%26c%20d.log&amp;download=true\""), std::string::npos);
    EXPECT_NE(list.body.find("name=\"a &lt;b&gt;&amp;c d.log\" value=\"Delete\""), std::string::npos);
    EXPECT_EQ(list.body.find("<b>"), std::string::npos);
    EXPECT_EQ(list.body.find("notes.txt"), std::string::npos);
    EXPECT_EQ(list.body.find("link.log"), std::string::npos);
    EXPECT_LT(list.body.find("a &lt;b"), list.body.find("plain.log"));

    const Reply shown = Curl("/logfile?name=a%20%3Cb%3E%26c%20d.log", {});
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body, "line one\nline <two>\n");
    EXPECT_EQ(Header(shown.head, "content-type"), "text/plain");
    EXPECT_EQ(Header(shown.head, "content-disposition"), "");
    const Reply loaded = Curl("/logfile?name=plain.log&download=true", {});
    EXPECT_EQ(loaded.body, "plain\n");
    EXPECT_EQ(Header(loaded.head, "content-disposition"), "attachment; filename=plain.log");

    struct Case {
        const char* target;
        int status;
        const char* text; // in the reason or the page
    };
    const std::vector<Case> cases = {
        {"/logfile?name=../settings.tix", 400, "Bad log filename (1)"},
        {"/logfile?name=%2e%2e%2fprofile%2fsettings.tix", 400, "Bad log filename (1)"},
        {"/logfile?name=sub%2Fx.log", 400, "Bad log filename (2)"},
        {"/logfile?name=notes.txt", 400, "Bad log filename (2)"},
        {"/logfile?name=x%0d%0aSet-Cookie:%20a.log", 400, "Bad log filename (2)"},
        {"/logfile?name=link.log", 200, "opening log file: "},
        {"/logfile?name=gone.log", 200, "opening log file: No such file or directory"},
        {"/logfile", 200, "log filename not specified"},
    };
    for (const Case& c : cases) {
        const Reply r = Curl(c.target, {});
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_NE((Header(r.head, "reason") + r.body).find(c.text), std::string::npos) << c.target << "\n" << r.head;
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << c.target;
    }

    // Deletion: the row's button posts the original name; anything else is refused.
    const std::vector<std::pair<std::string, int>> deletions = {
        {"..%2Fprofile%2Fsettings.tix=Delete", 404},
        {"link.log=Delete", 200},
        {"notes.txt=Delete", 404},
        {"plain.log=Keep", 303},
        {"a+%3Cb%3E%26c+d.log=Delete", 303},
    };
    for (const auto& [form, status] : deletions)
        EXPECT_EQ(Post("/delete_logfile", form).status, status) << form;
    EXPECT_FALSE(std::filesystem::exists(Logs() + "/a <b>&c d.log"));
    EXPECT_TRUE(std::filesystem::exists(Logs() + "/plain.log"));
    EXPECT_TRUE(std::filesystem::is_symlink(Logs() + "/link.log"));
    EXPECT_EQ(ReadFile(m_server.Folder() + "/outside.log"), "outside\n");
    EXPECT_TRUE(std::filesystem::exists(Logs() + "/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_server.Profile() + "/settings.tix"));
    EXPECT_EQ(Post("/delete_logfile", "plain.log=Delete", {"Origin: http://evil.example"}).status, 403);
    EXPECT_TRUE(std::filesystem::exists(Logs() + "/plain.log"));
}

// A log cut short while it is sent: the body ends with the bytes there were and the connection
// with it, so no later answer is read as the rest of this one.
TEST(KrWebUiLogFile, ALogThatShrinksWhileItIsSentEndsTheConnection) {
    testutil::TempFolder folder("webui-shrink");
    const std::string log = folder.Path("big.log");
    {
        std::string piece(1 << 20, 'x');
        std::string all;
        for (int i = 0; i < 64; ++i)
            all += piece;
        testutil::WriteAll(log, all);
    }
    const CStringW oldFolder = NerMainLog().GetFolder();
    NerMainLog().SetFolder(NerUtf8ToWide(folder.Path().c_str()));
    NerAuthThrottleClear();
    KrResetHtpassFolderCache();
    {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
        model.m_Settings = NerFileServerSettings();
        NerFileServerAccount admin;
        admin.m_sUserID = u"boss-admin";
        admin.m_sPassword = u"Boss-Pw-9";
        admin.m_bIsAdmin = true;
        model.m_Accounts.SetAt(admin.m_sUserID, admin);
    }
    sockettest::Listener listener;
    NerSocket client, server;
    ASSERT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    ASSERT_TRUE(listener.AcceptInto(server));
    bool close = false, served = false;
    std::thread worker([&] {
        NerServerTxn txn;
        txn.m_sMethod = "GET";
        txn.m_sRespMethod = "GET";
        txn.m_sUri = "/logfile?name=big.log";
        txn.m_sPeerAddress = "127.0.0.1";
        // A GET as the request reader leaves it: no body.
        txn.m_n64BodyLen = 0;
        txn.m_bBodyRead = true;
        txn.m_headers.Add("authorization", "Basic " + NerBase64Encode(CStringA("boss-admin:Boss-Pw-9")));
        NerServerAuth auth;
        DWORD eErr = 0;
        CStringW sErr;
        served = KrWebUiServeRequest(KrServer(), nullptr, txn, server, auth, 11000, close, eErr, sErr);
        // What the connection loop does with a request that asks for the end.
        if (close)
            ::shutdown(server.GetHandle(), SHUT_RDWR);
    });
    timeval wait{10, 0};
    ::setsockopt(client.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The head and the first bytes arrive; the rest waits in the server's send, then shrinks.
    std::string got;
    char buffer[65536];
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client.GetHandle(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(::truncate(log.c_str(), 1 << 20), 0);
    for (;;) {
        const ssize_t n = ::recv(client.GetHandle(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
        if (got.size() > (70u << 20))
            break;
    }
    worker.join();
    NerMainLog().SetFolder(oldFolder);
    EXPECT_TRUE(served);
    EXPECT_TRUE(close);
    EXPECT_NE(got.find("Content-Length: 67108864"), std::string::npos) << got.substr(0, 300);
    const size_t body = got.size() - (got.find("\r\n\r\n") + 4);
    EXPECT_LT(body, 67108864u);
    EXPECT_GE(body, 1u << 20);
    {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Accounts.RemoveAll();
    }
}

// The form a page would post back untouched: every input's name and value, and the selected
// option of each select.
std::string UntouchedForm(const std::string& page) {
    std::string form;
    const std::regex input("<input type=\"(text|hidden)\" name=\"([^\"]+)\" value=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), input); it != std::sregex_iterator(); ++it)
        form += std::string(form.empty() ? "" : "&") + (*it)[2].str() + "=" +
                NerUrlEscapeEx(true, NerUtf8ToWide((*it)[3].str().c_str())).GetString();
    const std::regex option("<select name=\"([^\"]+)\">.*?<option value=\"([^\"]+)\" selected");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), option); it != std::sregex_iterator(); ++it)
        form += "&" + (*it)[1].str() + "=" + (*it)[2].str();
    return form;
}

TEST_F(WebUi, ExpertSettingsSaveUntouchedAndTestTheLogFolderWithAFileOfTheirOwn) {
    const std::string page = Curl("/expert_settings", {}).body;
    // A new server logs at level 4; the page offers it, so the untouched form keeps it.
    EXPECT_NE(page.find("<option value=\"all\" selected=\"selected\">"), std::string::npos) << page;
    const std::string untouched = UntouchedForm(page);
    EXPECT_NE(untouched.find("loglevel=all"), std::string::npos) << untouched;

    const std::string logs = m_server.Folder() + "/new-logs";
    std::filesystem::create_directories(logs);
    testutil::WriteAll(logs + "/test", "a user's own file\n");
    const std::string before = ReadFile(m_server.Profile() + "/settings.tix");
    struct Case {
        std::string change; // put after the untouched form: a later field wins
        const char* message;
    };
    const std::vector<Case> cases = {
        {"&logretain=0", "Retain logs (days) must be more than 0"},
        {"&maxconn=5x", "Bad max.connections value: 5x"},
        {"&maxconn=-1", "Bad max.connections value: -1"},
        {"&logfolder=relative%2Flogs", "Invalid log folder path &#39;relative/logs&#39;(must be absolute path)"},
        {"&logfolder=%2Fno%2Fsuch%2Ffolder", "Path &#39;/no/such/folder&#39; does not exist or is not a folder"},
        {"&servercertificate=%2Fno%2Fsuch.pem", "Failed to verify new server certificate file: No such file or directory"},
        {"&serverkey=%2Fno%2Fsuch.key", "Failed to verify new server private key file: No such file or directory"},
    };
    for (const Case& c : cases) {
        const Reply r = Post("/update_expert_settings", untouched + c.change);
        EXPECT_NE(r.body.find(std::string("role=\"alert\">") + c.message), std::string::npos) << c.change << "\n" << r.body;
        EXPECT_NE(r.body.find("<a href=\"/expert_settings\">Back</a>"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(m_server.Profile() + "/settings.tix"), before);

    int starts = Starts();
    const Reply saved = Post("/update_expert_settings", untouched + "&logretain=12&logfolder=" +
                                                            NerUrlEscapeEx(true, NerUtf8ToWide((logs + "//").c_str())).GetString());
    EXPECT_NE(saved.body.find("content=\"10;url=/access\""), std::string::npos) << saved.body;
    ASSERT_TRUE(WaitForRestart(starts));
    EXPECT_TRUE(m_server.WaitFor("Will keep logs for 12 days (was 10), Log folder is now '" + logs + "'"));
    // The folder test made and removed a file of its own; the user's "test" is as it was.
    EXPECT_EQ(ReadFile(logs + "/test"), "a user's own file\n");
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        EXPECT_EQ(entry.path().filename().string().rfind(".kr-log-test-", 0), std::string::npos) << entry.path();
    auto was = SettingsFields(before);
    auto now = SettingsFields(ReadFile(m_server.Profile() + "/settings.tix"));
    was["RetainLogDays"] = "12";
    was["LogFolder"] = "\"" + logs + "\"";
    was["LogPrefix"] = "\"kserver\"";
    for (const auto& [key, value] : was)
        EXPECT_EQ(now[key], value) << key;
    // An untouched page of the restarted server saves again, with nothing to sum up.
    starts = Starts();
    const Reply again = Post("/update_expert_settings", UntouchedForm(Curl("/expert_settings", {}).body));
    EXPECT_NE(again.body.find("content=\"10;url=/access\""), std::string::npos) << again.body;
    ASSERT_TRUE(WaitForRestart(starts));
}

// Headless Chromium logs in with Digest (the only scheme offered), changes a password through
// the form, sees the restart page and the server back, and is refused a deletion that a page of
// another site posts with its cached login; then adds, edits and deletes an account, switches a
// server setting and shows a log. The screenshots stay in the build folder.
// A browser walk's lines, "<step> <what it saw>", by step.
// A browser walk's wait for each line it prints: the browser starts before its first line, and
// on a machine that runs the whole suite that start alone can take most of a minute.
constexpr int kBrowserLineWaitMs = 180000;

std::map<std::string, std::string> WalkSteps(const std::string& out) {
    std::map<std::string, std::string> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        steps[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return steps;
}

TEST_F(WebUi, BrowserWalksLoginRestartForgeryAccountsSettingsAndLogs) {
    const std::string shots = std::string(KR_TEST_ARTEFACTS) + "/web-ui-frame";
    std::filesystem::remove_all(shots);
    const std::string out = krservertest::RunProgram(
        {"/usr/bin/python3", std::string(KR_SOURCE_ROOT) + "/kr-server/tests/web-ui/browser_walk.py",
         std::to_string(m_server.WebUiPort()), "admin-one", kAdminPassword, shots, kUserPassword,
         m_server.Folder() + "/walk-home", m_server.Profile()},
        kBrowserLineWaitMs);
    std::map<std::string, std::string> steps = WalkSteps(out);
    ASSERT_EQ(steps.count("done"), 1u) << out;
    EXPECT_EQ(steps["login"].rfind("title='Users - Korvelan Server' users=admin-one,plain-user version=True", 0), 0u)
        << out;
    EXPECT_EQ(steps["restart-page"], "title='Restarting - Korvelan Server' refresh=10;url=/access") << out;
    EXPECT_EQ(steps["restart"].rfind("back=True title='Users - Korvelan Server'", 0), 0u) << out;
    EXPECT_EQ(steps["forged"].rfind("refused=True", 0), 0u) << out;
    EXPECT_EQ(steps["after-forged"], "users=admin-one,plain-user") << out;
    // The account pages, each change followed by the restart page and the server back.
    const std::map<std::string, std::string> pages = {
        {"add-user", "page='Restarting - Korvelan Server' back=True users=admin-one,plain-user,walk-user "},
        {"edit-user", "page='Restarting - Korvelan Server' back=True users=admin-one,plain-user,walk-user "},
        {"delete-user", "page='Restarting - Korvelan Server' back=True users=admin-one,plain-user "},
        {"settings", "page='Restarting - Korvelan Server' back=True forwarder=True "},
    };
    for (const auto& [step, seen] : pages)
        EXPECT_EQ(steps[step].rfind(seen, 0), 0u) << step << ": " << steps[step];
    EXPECT_EQ(steps["log"].rfind("logs=0", 0), std::string::npos) << steps["log"];
    EXPECT_NE(steps["log"].find(" shown=True "), std::string::npos) << steps["log"];
    EXPECT_TRUE(std::filesystem::is_directory(m_server.Folder() + "/walk-home"));
    EXPECT_EQ(AccountFields(ReadFile(Users()), "walk-user").size(), 0u);
    EXPECT_EQ(SettingsFields(ReadFile(m_server.Profile() + "/settings.tix"))["ForwarderServer"], "Yes");
    for (const char* name : {"01-user-list", "03-restart", "04-back-after-restart", "05-forged-post", "07-add-user",
                             "10-edit-user-restart", "14-settings-after-restart", "16-log-shown"})
        EXPECT_GT(std::filesystem::file_size(shots + "/" + name + ".png"), 1000u) << name;
    // The password the browser set is the one the restarted server holds.
    EXPECT_EQ(krservertest::RunProgram({"/usr/bin/python3", kClient, std::to_string(m_server.WebUiPort()),
                                        "plain-user", "Browser-Set-7", "/access"}),
              "/access 401\nclosed\n");
    std::cout << "browser walk: " << out;
}

TEST_F(WebUi, AboutPageNamesTheVersionAndTheSystem) {
    const Reply about = Curl("/about", {});
    ASSERT_EQ(about.status, 200);
    EXPECT_NE(about.body.find("Korvelan Server (R) Ver 10.8.3"), std::string::npos) << about.body;
    std::string release = ReadFile("/etc/os-release");
    const size_t at = release.find("PRETTY_NAME=\"");
    ASSERT_NE(at, std::string::npos);
    const std::string pretty = release.substr(at + 13, release.find('"', at + 13) - at - 13);
    EXPECT_NE(about.body.find(A(KrHtmlEscapeUtf8(CStringA(pretty.c_str())))), std::string::npos) << about.body;
    EXPECT_NE(about.body.find("Linux"), std::string::npos);
}

// One thread changes the settings record as the pages do while another copies it as every
// request does: each copy holds one whole change, never parts of two.
TEST(WebUiSettingsCopy, ReadersSeeEveryChangeWholeWhileAPageChangesTheRecord) {
    NerFileServer model;
    KrServerContext context(model);
    constexpr int kChanges = 20000;
    std::atomic<bool> done{false};
    auto change = [&](int i) {
        CStringW why;
        return KrWebUiChangeSettings(
            context,
            [i](NerFileServerSettings& next) {
                next.m_nWebUiPort = i;
                next.m_nKrtpFilePort = i;
                next.m_sWebUiSetupMode.Format("mode-%d", i);
            },
            false, why);
    };
    ASSERT_TRUE(change(0));
    std::thread writer([&] {
        for (int i = 1; i <= kChanges; ++i)
            EXPECT_TRUE(change(i));
        done = true;
    });
    int torn = 0, seen = 0, last = 0;
    bool backwards = false;
    while (!done.load() || seen == 0) {
        const NerFileServerSettings copy = KrWebUiSettings(context);
        CStringA mode;
        mode.Format("mode-%d", copy.m_nWebUiPort);
        if (copy.m_nWebUiPort != copy.m_nKrtpFilePort || !(copy.m_sWebUiSetupMode == mode))
            ++torn;
        backwards = backwards || copy.m_nWebUiPort < last;
        last = copy.m_nWebUiPort;
        ++seen;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(backwards);
    const NerFileServerSettings end = KrWebUiSettings(context);
    EXPECT_EQ(end.m_nWebUiPort, kChanges);
    EXPECT_EQ(A(end.m_sWebUiSetupMode), "mode-" + std::to_string(kChanges));
}

TEST(KrWebUiPage, SessionPathsPast80CharactersKeepTheirLast80) {
    const std::string eighty(80, 'p');
    struct Case {
        std::string path;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {eighty, eighty},
        {"x" + eighty, "..." + eighty},
        {"/start/" + std::string(100, 'y') + eighty, "..." + eighty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A(KrWebUiShortPath(CStringA(c.path.c_str()))), c.shown) << c.path;
}

// Basic stays offered on loopback, so the raw file-port client can log in.
class WebUiSessions : public WebUi {
protected:
    void SetUp() override {
        WriteUsers("");
        ASSERT_TRUE(m_server.Start());
    }
};

// A live krtp session of plain-user: its newest request is the row, every cell escaped.
TEST_F(WebUiSessions, TheSessionTableShowsEachSessionsNewestRequestEscaped) {
    const std::string home = std::filesystem::path(m_server.Folder()).filename().string();
    const std::string tail = std::string(90, 'n') + "<z>&";
    const std::string auth = std::string("plain-user:") + kUserPassword;
    const std::string cases =
        "[{\"name\": \"live-s1\", \"auth\": \"" + auth +
        "\", \"requests\": [{\"verb\": \"Connect\", \"uri\": \"qhome://S0\", \"seq\": 1, \"show\": true, "
        "\"headers\": {\"fr-computer\": \"pc<b>\"}}, {\"verb\": \"GetInfo\", \"uri\": \"/" +
        home + "/" + tail + "\", \"seq\": 2, \"show\": true, \"headers\": {\"fr-computer\": \"pc<b>\"}}]}]";
    const std::string file = m_server.Folder() + "/cases.json";
    testutil::WriteAll(file, cases);
    const std::string out = krservertest::RunProgram(
        {"/usr/bin/python3", std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/file_port_client.py",
         std::to_string(m_server.FilePort()), file});
    ASSERT_EQ(out.find("live-s1 200"), 0u) << out;
    const Reply page = Curl("/connect_status", {});
    ASSERT_EQ(page.status, 200) << page.body;
    const std::string shown = A(KrHtmlEscapeUtf8(KrWebUiShortPath(CStringA(("/" + home + "/" + tail).c_str()))));
    EXPECT_EQ(shown.substr(0, 3), "...");
    const std::string row = "<tr><td>plain-user</td><td>live-s1</td><td>127.0.0.1</td><td>pc&lt;b&gt;</td><td>GetInfo " +
                            shown + "</td></tr>";
    EXPECT_NE(page.body.find(row), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("<z>"), std::string::npos);
}

// A server in NAS setup mode, the mediator stand-in knowing the owner's online account, which
// asks for a one-time password.
class WebUiNasSetup : public WebUi {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        ASSERT_TRUE(m_mediator.Start(R"({"accounts": {"nas-owner": {"hash": ")" +
                                     OnlineHash("nas-owner", "Owner-Pw-3") +
                                     R"(", "otp": "777000", "otp_prompt": "Code <from> the app"})" + m_moreOnline +
                                     "}}"))
            << m_mediator.Error();
        m_server.m_extraSettings = {"WebUiSetupMode = \"synology\"", "UpnpSearchAddress = \"127.0.0.1:9\"",
                                    "UpnpSearchAdapters = \"127.0.0.1\""};
        testutil::WriteAll(Users(), "<AccountList>\nnAccounts = " + std::string(m_moreAccount.empty() ? "1" : "2") +
                                        "\n<Account> UserID = \"post-install-user\" PasswordClear = \"Install-Pw-1\" "
                                        "IsAdmin = Yes </Account>\n" +
                                        m_moreAccount + "</AccountList>\n");
        ::chmod(Users().c_str(), 0600);
        ASSERT_TRUE(m_server.Start({}, {"KR_PLATFORM_ROOT=" + m_tls.Folder().Path("root")}));
    }
    // The setup cookie of a Set-Cookie line; empty without one.
    static std::string SetupCookie(const Reply& r) {
        const std::string line = Header(r.head, "set-cookie");
        if (line.rfind("KRNasSetupData=", 0) != 0)
            return std::string();
        return line.substr(0, line.find(';'));
    }
    tlstest::TlsEnvironment m_tls;
    mediatortest::MediatorPeer m_mediator{m_tls};
    // What a further fixture adds: online accounts of the stand-in (JSON members, each after a
    // comma) and one account line of users.tix.
    std::string m_moreOnline, m_moreAccount;
};

// From setup mode to a working administrator: a wrong password and a wrong code change nothing,
// the form comes back in the protected cookie, and the commit makes the online account an
// administrator with the NAS's home mappings, ends setup mode and restarts.
TEST_F(WebUiNasSetup, TheWizardMakesTheOnlineAccountAnAdministratorAndEndsSetupMode) {
    const std::vector<std::string> none;
    const Reply first = Curl("/", {}, none);
    ASSERT_EQ(first.status, 200) << first.head << m_server.Output();
    EXPECT_NE(first.body.find("Synology&trade;"), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("name=\"connectuserid\" value=\"\""), std::string::npos) << first.body;
    EXPECT_EQ(Curl("/nas_restart_test", {}, none).status, 200);
    const std::string usersBefore = ReadFile(Users());
    const std::string settingsBefore = ReadFile(m_server.Profile() + "/settings.tix");

    const Reply wrong = Curl("/commit_setup", {"--data-binary", "connectuserid=nas-owner&connectpassword=bad-pw"}, none);
    EXPECT_EQ(wrong.status, 200) << wrong.head;
    EXPECT_NE(wrong.body.find("did not succeed"), std::string::npos) << wrong.body;
    const std::string refusedCookie = SetupCookie(wrong);
    ASSERT_FALSE(refusedCookie.empty()) << wrong.head;
    // The cookie carries the form protected: the password is not in it, the user id comes back.
    EXPECT_EQ(refusedCookie.find("bad-pw"), std::string::npos);
    const Reply refill = Curl("/", {"-H", "Cookie: " + refusedCookie}, none);
    // In the field the form posts, so a second try needs only the password.
    EXPECT_NE(refill.body.find("name=\"connectuserid\" value=\"nas-owner\""), std::string::npos) << refill.body;
    EXPECT_EQ(ReadFile(Users()), usersBefore);

    const Reply asks = Curl("/commit_setup", {"--data-binary", "connectuserid=nas-owner&connectpassword=Owner-Pw-3"},
                            none);
    ASSERT_EQ(asks.status, 303) << asks.head;
    const std::string location = Header(asks.head, "location");
    ASSERT_EQ(location.rfind("/nas_setup_otp?otp_prompt=", 0), 0u) << asks.head;
    const std::string cookie = SetupCookie(asks);
    ASSERT_FALSE(cookie.empty()) << asks.head;
    EXPECT_NE(Header(asks.head, "set-cookie").find("Max-Age=3600"), std::string::npos) << asks.head;
    const Reply otpPage = Curl(location, {"-H", "Cookie: " + cookie}, none);
    EXPECT_NE(otpPage.body.find("Code &lt;from&gt; the app"), std::string::npos) << otpPage.body;

    const Reply badCode = Curl("/commit_setup_otp", {"-H", "Cookie: " + cookie, "--data-binary", "otp=123456"}, none);
    EXPECT_EQ(badCode.status, 303) << badCode.head;
    const Reply noCookie = Curl("/commit_setup_otp", {"-H", "Cookie: KRNasSetupData=bm90IHNlYWxlZA==",
                                                      "--data-binary", "otp=777000"},
                                none);
    EXPECT_NE(noCookie.body.find("Empty Korvelan Connect User ID/E-Mail"), std::string::npos) << noCookie.body;
    EXPECT_EQ(Curl("/commit_setup", {"-H", "Origin: http://127.0.0.1:1", "--data-binary",
                                     "connectuserid=nas-owner&connectpassword=Owner-Pw-3"},
                   none)
                  .status,
              403);
    EXPECT_EQ(ReadFile(Users()), usersBefore);
    EXPECT_EQ(ReadFile(m_server.Profile() + "/settings.tix"), settingsBefore);

    const int starts = Starts();
    const Reply done = Curl("/commit_setup_otp", {"-H", "Cookie: " + cookie, "--data-binary", "otp=777000"}, none);
    ASSERT_EQ(done.status, 200) << done.head << done.body;
    EXPECT_NE(done.body.find("<strong>nas-owner</strong>"), std::string::npos) << done.body;
    EXPECT_NE(Header(done.head, "set-cookie").find("KRNasSetupData=;"), std::string::npos) << done.head;
    ASSERT_TRUE(WaitForRestart(starts));

    const auto owner = AccountFields(ReadFile(Users()), "nas-owner");
    EXPECT_EQ(owner.count("IsAdmin") ? owner.at("IsAdmin") : "", "Yes");
    EXPECT_EQ(owner.count("ReadOnly") ? owner.at("ReadOnly") : "", "No");
    const std::string users = ReadFile(Users());
    for (const char* share : {"volume1", "volume4", "volumeUSB1", "volumeUSB2"})
        EXPECT_NE(users.find(std::string("\"file:///") + share + "\""), std::string::npos) << share << "\n" << users;
    EXPECT_EQ(users.find("post-install-user"), std::string::npos) << users;
    const auto settings = SettingsFields(ReadFile(m_server.Profile() + "/settings.tix"));
    const std::map<std::string, std::string> expected = {
        {"KrtpFileServer", "Yes"}, {"KrtpFileLocalOnly", "No"}, {"ForwarderServer", "No"},
        {"Receiver", "Yes"},       {"GlobalDiscovery", "Yes"},  {"KrtpMapExtPortViaUpnp", "Yes"},
        {"WebUiServer", "Yes"},    {"WebUiLocalOnly", "No"}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(settings.count(key) ? settings.at(key) : "", value) << key;
    EXPECT_TRUE(!settings.count("WebUiSetupMode") || settings.at("WebUiSetupMode") == "\"\"");
    // Setup mode is over: the web UI asks for a login, and the new account is an administrator.
    EXPECT_EQ(Curl("/access", {}, none).status, 401);
    const Reply admin = Curl("/access", {}, {"--digest", "-u", "nas-owner:Owner-Pw-3"});
    EXPECT_EQ(admin.status, 200) << admin.head;
}

// The same server for a browser: a second online account that asks for a code, and a local
// account whose krtp session the direct-session table shows.
class WebUiNasBrowser : public WebUiNasSetup {
protected:
    WebUiNasBrowser() {
        m_moreOnline = R"(, "olga-walker": {"hash": ")" + OnlineHash("olga-walker", "Olga-Pw-1") +
                       R"(", "otp": "424242", "otp_prompt": "Code for <olga> & co"})";
        m_moreAccount = "<Account> UserID = \"krtp-user\" PasswordClear = \"Krtp-Pw-4\" IsAdmin = No HomeFolder = "
                        "\"file://" + m_server.Folder() + "\" </Account>\n";
    }
};

// From setup mode to an administrator in the browser, who then adds an online account with its
// one-time password and reads the session table while a krtp session is open.
TEST_F(WebUiNasBrowser, BrowserSetsUpTheNasAddsAnOnlineAccountWithItsCodeAndSeesALiveSession) {
    const std::string shots = std::string(KR_TEST_ARTEFACTS) + "/web-ui-nas";
    std::filesystem::remove_all(shots);
    const std::string home = std::filesystem::path(m_server.Folder()).filename().string();
    const std::string asked = "/" + home + "/walk <b>&.txt";
    const std::string out = krservertest::RunProgram(
        {"/usr/bin/python3", std::string(KR_SOURCE_ROOT) + "/kr-server/tests/web-ui/browser_walk_nas.py",
         std::to_string(m_server.WebUiPort()), std::to_string(m_server.FilePort()), shots, "nas-owner", "Owner-Pw-3",
         "777000", "olga-walker", "Olga-Pw-1", "424242", m_server.Folder() + "/olga-home", "krtp-user", "Krtp-Pw-4", asked,
         m_server.Profile()},
        kBrowserLineWaitMs);
    std::map<std::string, std::string> steps = WalkSteps(out);
    ASSERT_EQ(steps.count("done"), 1u) << out << m_server.Output();
    // What each page showed, up to the flow's time.
    const std::map<std::string, std::string> seen = {
        {"nas-setup", "title='Set up - Korvelan Server' synology=True refused='Setup failed - Korvelan Server' "
                      "'The setup of your Synology™ NAS did not succeed' kept='nas-owner' "
                      "prompt='Code <from> the app' wrong-code='One-time password - Korvelan Server' "
                      "prompt='Code <from> the app' page='Restarting - Korvelan Server' h1='Welcome,' "
                      "admin='nas-owner' back=True "},
        {"nas-login", "title='Users - Korvelan Server' users=krtp-user,nas-owner "},
        {"online-add", "second-password-shown=False page='One-time password - Korvelan Server' path=/do_otp "
                       "prompt='Code for <olga> & co' hint='Bad One Time Password, please re-enter' "
                       "then='Restarting - Korvelan Server' back=True users=krtp-user,nas-owner,olga-walker "},
        {"sessions", "krtp=[200, 200] title='Connections - Korvelan Server' rows=[['krtp-user', 'walk-s1', "
                     "'127.0.0.1', 'walk<pc>', 'GetInfo " + asked + "']] "},
    };
    for (const auto& [step, shown] : seen)
        EXPECT_EQ(steps[step].rfind(shown, 0), 0u) << step << ":\n" << steps[step] << "\nwanted:\n" << shown;
    // The codes typed reached the service in their order, and the accounts are stored as made.
    std::map<std::string, std::vector<std::string>> codes;
    for (const mediatortest::Request& r : m_mediator.Requests())
        if (r.path == "/retrieve-acct" && !r.Header("otp-value").empty())
            codes[r.user].push_back(r.Header("otp-value"));
    EXPECT_EQ(codes["nas-owner"], (std::vector<std::string>{"123456", "777000"}));
    EXPECT_EQ(codes["olga-walker"], (std::vector<std::string>{"111111", "424242"}));
    const std::string users = ReadFile(Users());
    EXPECT_EQ(AccountFields(users, "nas-owner")["IsAdmin"], "Yes") << users;
    auto online = AccountFields(users, "olga-walker");
    EXPECT_EQ(online["RegisterWithMediator"], "Yes") << users;
    EXPECT_EQ(online["IsAdmin"], "No") << users;
    EXPECT_EQ(online["HomeFolder"], "\"file://" + m_server.Folder() + "/olga-home\"") << users;
    EXPECT_TRUE(std::filesystem::is_directory(m_server.Folder() + "/olga-home"));
    EXPECT_EQ(users.find("post-install-user"), std::string::npos);
    for (const char* name : {"01-nas-setup", "02-nas-setup-wrong-password", "03-nas-code", "04-nas-wrong-code",
                             "05-nas-welcome", "06-nas-admin-user-list", "07-add-online-user", "08-do-otp",
                             "09-do-otp-wrong-code", "10-do-otp-restart", "11-online-user-listed",
                             "12-connect-status"})
        EXPECT_GT(std::filesystem::file_size(shots + "/" + name + ".png"), 1000u) << name;
    std::cout << "browser walk (NAS): " << out;
}

} // namespace
