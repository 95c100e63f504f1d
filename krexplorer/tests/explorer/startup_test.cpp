// The explorer's start-up over the in-memory backend: command lines and environments against
// exit codes, boxes, the initial connection and the main log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krexplorer/explorer/startup.h"
#include "krfilesys/core/KrUrl.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/jobs/korvelan-settings.h"

namespace {

std::string Narrow(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

CStringW Wide(const std::string& s) {
    return CStringW(CStringA(s.c_str()));
}

std::string Connectoid(const std::string& url, const std::vector<std::string>& items) {
    KrConnOptsList record;
    record.m_Conn.m_sUrl = Wide(url);
    for (const std::string& item : items)
        record.m_lstItems.AddTail(Wide(item));
    return KrConnOptsListToText(record).GetString();
}

struct ShownBox {
    std::string text;
    UINT type = 0;
    UINT seconds = 0;
    bool owned = false;
};

class ExplorerStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "kexp-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        ::setenv("KR_PLATFORM_ROOT", (m_root + "/platform").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        ::unsetenv("KR_CONN");
        std::filesystem::create_directories(m_root + "/platform");
        std::filesystem::create_directories(m_root + "/config");
        m_profile = m_root + "/profile";
        std::filesystem::create_directories(m_profile);
        m_folder = m_root + "/a folder";
        std::filesystem::create_directories(m_folder);
        KrSettings().m_sJobListFile.Empty();
    }
    void TearDown() override {
        ::unsetenv("KR_PLATFORM_ROOT");
        ::unsetenv("KR_CONN");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    KrExplorerHooks Hooks() {
        KrExplorerHooks hooks;
        hooks.initModule = [this] { return NER::gui::NerGuiInitialize(&m_backend); };
        hooks.termModule = [] { NER::gui::NerGuiShutdown(); };
        hooks.showBox = [this](const CStringW& text, UINT type, UINT seconds) {
            m_boxes.push_back({Narrow(text), type, seconds, false});
            return IDOK;
        };
        hooks.showOwnedBox = [this](HWND, const CStringW& text, UINT type) {
            m_boxes.push_back({Narrow(text), type, 0, true});
            return IDOK;
        };
        if (m_systemFails)
            hooks.initSystemInfo = [](CStringW& sErr) {
                sErr = u"no system facts";
                return false;
            };
        if (m_fileSystemsFail)
            hooks.initFileSystems = [](DWORD& eErr, CStringW& sErr) {
                eErr = 5;
                sErr = u"registry broken";
                return false;
            };
        KrExplorerHooks real = KrDefaultExplorerHooks();
        hooks.takeEnvConnectoid = real.takeEnvConnectoid;
        hooks.createMainWindow = [this](const KrExplorerStart& start) -> HWND {
            m_url = Narrow(start.conn.m_Eff_Conn.m_sUrl);
            m_windows++;
            return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000));
        };
        hooks.openItem = [this](HWND, const KrConnectInfo&, const CStringW& item, CStringW& sErr) {
            m_opened.push_back(Narrow(item));
            if (Narrow(item) == m_failingItem) {
                sErr = u"Cannot open 'sftp://bob:secret@host/x': No such file";
                return false;
            }
            return true;
        };
        hooks.runLoop = [this] { m_loops++; };
        return hooks;
    }

    int Run(const std::vector<std::string>& words) {
        NerCmdLineArgs args;
        args.m_args.Add(Wide("/profile=" + m_profile));
        for (const std::string& w : words)
            args.m_args.Add(Wide(w));
        return KrRunExplorer(args, SW_SHOWNORMAL, Hooks());
    }

    std::string Log() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_profile, ec)) {
            if (entry.path().extension() == ".log") {
                std::ifstream f(entry.path());
                std::stringstream ss;
                ss << f.rdbuf();
                all += ss.str();
            }
        }
        return all;
    }

    NER::gui::CNerHeadlessBackend m_backend;
    std::string m_root, m_profile, m_folder;
    bool m_systemFails = false;
    bool m_fileSystemsFail = false;
    std::string m_failingItem;
    std::vector<ShownBox> m_boxes;
    std::vector<std::string> m_opened;
    std::string m_url = "<none>";
    int m_windows = 0;
    int m_loops = 0;
};

struct StartCase {
    const char* name;
    std::vector<std::string> words; // {F}: the folder, {C}: a connectoid of sftp with a password
    const char* env;                // KR_CONN, or null
    int code;
    const char* url;    // the initial connection's URL; null: no window
    const char* box;    // the start of the one box shown, or null for none
    const char* logHas; // a text the log must hold, or null
    const char* logLacks;
};

std::string Expand(std::string s, const std::string& folder, const std::string& conn) {
    for (size_t p; (p = s.find("{F}")) != std::string::npos;)
        s.replace(p, 3, folder);
    for (size_t p; (p = s.find("{C}")) != std::string::npos;)
        s.replace(p, 3, conn);
    return s;
}

const StartCase kCases[] = {
    {"NoArguments",
     {},
     nullptr,
     0,
     "file://",
     nullptr,
     "----- KR Explorer has finished: rc=0 -----",
     nullptr},
    {"ConnInCapitals", {"/CONN={C}"}, nullptr, 0, "sftp://bob@host/x", nullptr, "/conn=*****", "secret"},
    {"ConnFromTheEnvironment", {}, "{C}", 0, "sftp://bob@host/x", nullptr, nullptr, "/conn="},
    {"TypedConnectionBeforeEnvironment",
     {"/conn=\"{F}\""},
     "{C}",
     0,
     "{U}",
     nullptr,
     "/conn=*****",
     "Bad Connectoid"},
    {"BareArgumentTakesTheEnvironment",
     {"/conn="},
     "{C}",
     0,
     "sftp://bob@host/x",
     nullptr,
     nullptr,
     "/conn=*****"},
    {"BadConnectoid",
     {"/conn=neither this nor a path"},
     nullptr,
     0,
     "",
     nullptr,
     "Bad Connectoid: neither this nor a path",
     nullptr},
    {"EmptyConnection", {"/conn="}, nullptr, 0, "", nullptr, "Bad Connectoid: ", nullptr},
    {"QuotedFolder", {"/conn=\"{F}\"\t"}, nullptr, 0, "{U}", nullptr, nullptr, "Bad Connectoid"},
    {"OtherArgumentsIgnored",
     {"/lang-debug", "/conn=\"{F}\""},
     nullptr,
     0,
     "file://",
     nullptr,
     nullptr,
     nullptr},
    {"MissingProfileFolder",
     {"/profile={F}/none"},
     nullptr,
     -9,
     nullptr,
     "Profile folder '",
     nullptr,
     nullptr},
};

class ExplorerStartupTable : public ExplorerStartupTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ExplorerStartupTable, CommandLineGivesCodeConnectionBoxAndLog) {
    const StartCase& c = GetParam();
    const std::string conn = Connectoid("sftp://bob:secret@host/x", {});
    if (c.env != nullptr)
        ::setenv("KR_CONN", Expand(c.env, m_folder, conn).c_str(), 1);
    std::vector<std::string> words;
    for (const std::string& w : c.words)
        words.push_back(Expand(w, m_folder, conn));
    EXPECT_EQ(Run(words), c.code);
    if (c.url == nullptr) {
        EXPECT_EQ(m_windows, 0);
    } else {
        std::string url = c.url;
        if (url == "{U}")
            url = Narrow(KrPathToUrl(Wide(m_folder)));
        EXPECT_EQ(m_windows, 1);
        EXPECT_EQ(m_url, url);
        EXPECT_EQ(m_loops, 1);
    }
    if (c.box == nullptr) {
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().text;
    } else {
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text.rfind(c.box, 0), 0u) << m_boxes[0].text;
        EXPECT_EQ(m_boxes[0].type, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(m_boxes[0].seconds, 30u);
    }
    const std::string log = Log();
    if (c.logHas != nullptr)
        EXPECT_NE(log.find(c.logHas), std::string::npos) << log;
    if (c.logLacks != nullptr)
        EXPECT_EQ(log.find(c.logLacks), std::string::npos) << log;
    // The password never stays in the environment for the children.
    EXPECT_EQ(std::getenv("KR_CONN"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExplorerStartupTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExplorerStartupTest, SystemFactsFailureEndsWithMinusThreeBeforeAnythingElse) {
    m_systemFails = true;
    EXPECT_EQ(Run({}), -3);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "no system facts");
    EXPECT_EQ(m_windows, 0);
}

TEST_F(ExplorerStartupTest, FileSystemsFailureEndsWithMinusFifteenAndSaysWhy) {
    m_fileSystemsFail = true;
    EXPECT_EQ(Run({}), -15);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Cannot load file systems: registry broken");
    EXPECT_EQ(m_boxes[0].seconds, 30u);
    EXPECT_EQ(m_windows, 0);
}

TEST_F(ExplorerStartupTest, FailingItemIsShownMaskedAndTheNextItemAndTheWindowStillOpen) {
    m_failingItem = "/x/first.bin";
    ::setenv("KR_CONN", Connectoid("sftp://bob:secret@host/", {"/x/first.bin", "/x/second.bin"}).c_str(), 1);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(m_opened, (std::vector<std::string>{"/x/first.bin", "/x/second.bin"}));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].owned);
    EXPECT_NE(m_boxes[0].text.find("No such file"), std::string::npos);
    EXPECT_EQ(m_boxes[0].text.find("secret"), std::string::npos) << m_boxes[0].text;
    EXPECT_EQ(m_loops, 1);
    EXPECT_EQ(Log().find("secret"), std::string::npos);
}

TEST_F(ExplorerStartupTest, PolicyTableHoldsTheSwitchesTheMainProgramHonours) {
    std::vector<std::string> names;
    for (NerPolicy* p = KrExplorerPolicyTable(); p->m_nKind != kNerPolicyEnd; ++p) {
        names.push_back(Narrow(p->m_sName));
        EXPECT_TRUE(p->m_sDefault.IsEmpty()) << names.back();
    }
    for (const char* name : {"ProfilePath", "DisableFTP", "DisableLocalNet", "DisableGTeamDrive",
                             "DisableGDocs", "DisableAzureFile", "DisableSharepoint", "DisableGDrive2"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(names.size(), 23u);
}

} // namespace
