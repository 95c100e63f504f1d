// The device watch of the common frame part over recorded netlink messages (the listener's
// socket seam in the kernel's place): a job of this process that runs on file changes or on a
// folder's arrival makes the network subscription, other jobs none, and only such a job with a
// portable device's side ("mtp:") the portable-device one; a link event tells exactly those jobs
// to look at their folders, a USB device's arrival those with a portable side; a failed
// connection is logged; the release stops the watch; and WM_DEVICECHANGE goes on to default
// processing.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/tests/support/frame_stand_in.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace NER::gui::test {
namespace {

// The carrier flag of <linux/if.h>, which cannot be included beside the other network headers.
constexpr unsigned kLowerUp = 1u << 16;

std::string U8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// The recorded source: the sockets asked for, and the test's end of the last one.
std::vector<CWmiListener::Source> g_asked;
int g_recorded = -1;
bool g_refuse = false;

int RecordedSource(CWmiListener::Source source) {
    g_asked.push_back(source);
    if (g_refuse) {
        errno = EACCES;
        return -1;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    if (g_recorded >= 0)
        ::close(g_recorded);
    g_recorded = pair[1];
    return pair[0];
}

std::string CarrierUp(int index) {
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } m{};
    m.header.nlmsg_len = sizeof m;
    m.header.nlmsg_type = RTM_NEWLINK;
    m.info.ifi_index = index;
    m.info.ifi_flags = kLowerUp;
    return std::string(reinterpret_cast<const char*>(&m), sizeof m);
}

struct JobSpec {
    const char* name;
    int32_t onFileChange;
    int32_t onFolderConnect;
    bool unattended;
};

class DeviceWatch : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        g_asked.clear();
        g_refuse = false;
        CWmiListener::SetSocketFactoryForTest(&RecordedSource);
        m_window = MakeTop("main");
    }
    void TearDown() override {
        KrSettings().DeleteAllJobs();
        CWmiListener::SetSocketFactoryForTest(nullptr);
        if (g_recorded >= 0)
            ::close(g_recorded);
        g_recorded = -1;
        g_bKrMainFrameClosing.store(false);
        KrFileSysDone();
        GuiTest::TearDown();
    }
    void AddJobs(const std::vector<JobSpec>& jobs) {
        KrSettings().DeleteAllJobs();
        for (const JobSpec& j : jobs) {
            CSyncJobFromList* pJob = jobstest::AddJob(KrSettings(), NerUtf8ToWide(j.name));
            ASSERT_NE(nullptr, pJob) << j.name;
            pJob->m_options.OnFileChangeAction = j.onFileChange;
            pJob->m_options.OnFolderConnectAction = j.onFolderConnect;
            pJob->m_options.AutoUnattended = j.unattended;
        }
    }
    // The names of the jobs told to look at their folders.
    static std::vector<std::string> Marked() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            if (KrSettings().GetJobAt(i)->m_bRetryConnectSoon.load())
                names.push_back(U8(KrSettings().GetJobAt(i)->m_options.Name));
        return names;
    }

    HWND m_window = nullptr;
};

TEST_F(DeviceWatch, OnlyAJobOfThisProcessOnChangesOrArrivalsMakesTheNetworkSubscription) {
    struct Case {
        const char* what;
        std::vector<JobSpec> jobs;
        bool subscribed;
    };
    const std::vector<Case> cases = {
        {"no jobs", {}, false},
        {"jobs without those triggers", {{"plain", 0, 0, false}, {"other", 0, 0, false}}, false},
        {"a job on file changes", {{"plain", 0, 0, false}, {"changes", KR_AUTO_ANALYZE, 0, false}}, true},
        {"a job on a folder's arrival", {{"arrival", 0, KR_AUTO_SYNC, false}}, true},
        {"only a runner's job on file changes", {{"runner", KR_AUTO_SYNC, KR_AUTO_SYNC, true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddJobs(c.jobs);
        g_asked.clear();
        FrameStandIn frame(m_window);
        EXPECT_TRUE(frame.StartDeviceWatch());
        EXPECT_EQ(frame.m_wmiNetwork.IsConnected(), c.subscribed);
        EXPECT_FALSE(frame.m_wmiPortable.IsConnected());
        // One link socket when wanted; a device-event socket never.
        const std::vector<CWmiListener::Source> expected =
            c.subscribed ? std::vector<CWmiListener::Source>{CWmiListener::Source::Links}
                         : std::vector<CWmiListener::Source>{};
        EXPECT_EQ(g_asked, expected);
        if (c.subscribed) {
            EXPECT_EQ(U8(frame.m_wmiNetwork.GetQuery(0)), "SELECT * FROM MSNdis_StatusMediaConnect ");
            EXPECT_EQ(U8(frame.m_wmiNetwork.GetQuery(1)), "SELECT * FROM MSNdis_StatusMediaDisconnect ");
        }
        frame.ReleaseResources();
        EXPECT_FALSE(frame.m_wmiNetwork.IsConnected()) << "the release stops the watch";
        g_bKrMainFrameClosing.store(false);
    }
}

TEST_F(DeviceWatch, ALinkEventTellsExactlyTheCountingJobsToLookAtTheirFolders) {
    AddJobs({{"changes", KR_AUTO_ANALYZE, 0, false},
             {"plain", 0, 0, false},
             {"arrival", 0, KR_AUTO_SYNC, false},
             {"runner", KR_AUTO_SYNC, 0, true}});
    FrameStandIn frame(m_window);
    int events = 0;
    Handlers()[WM_APP + 1] = [&](HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        ++events;
        BOOL bHandled = TRUE;
        result = frame.OnNetworkMediaEvent(uMsg, wParam, lParam, bHandled);
        return true;
    };
    ASSERT_TRUE(frame.StartDeviceWatch());
    ASSERT_GE(g_recorded, 0);
    EXPECT_TRUE(Marked().empty());
    const std::string up = CarrierUp(3);
    ASSERT_EQ(static_cast<ssize_t>(up.size()), ::send(g_recorded, up.data(), up.size(), 0));
    // The listener posts from its thread: pumped until the event came (a generous bound).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events == 0 && std::chrono::steady_clock::now() < until)
        Pump();
    ASSERT_EQ(events, 1);
    EXPECT_EQ(Marked(), (std::vector<std::string>{"changes", "arrival"}));
    frame.ReleaseResources();
}

TEST_F(DeviceWatch, ThePortableDeviceHandlerMarksOnlyCountingJobsWithAPortableSide) {
    AddJobs({{"changes", KR_AUTO_ANALYZE, 0, false}, {"phone", 0, KR_AUTO_SYNC, false}});
    // A side of that kind comes from a job list made elsewhere; no job here can reach one.
    KrSettings().FindJobByName(u"phone")->m_options.Side2.m_Eff_Conn.m_sUrl = u"wm://phone/Documents";
    FrameStandIn frame(m_window);
    BOOL bHandled = TRUE;
    EXPECT_EQ(0, frame.OnPortableDeviceEvent(WM_APP + 2, 0, 0, bHandled));
    EXPECT_EQ(Marked(), std::vector<std::string>{"phone"});
}

TEST_F(DeviceWatch, AJobOnAPhonesFolderIsToldWhenAUsbDeviceArrives) {
    AddJobs({{"changes", KR_AUTO_ANALYZE, 0, false}, {"phone", 0, KR_AUTO_SYNC, false}});
    KrSettings().FindJobByName(u"phone")->m_options.Side2.m_Eff_Conn.m_sUrl = u"mtp://Pixel 7/Internal/DCIM";
    FrameStandIn frame(m_window);
    int events = 0;
    Handlers()[WM_APP + 2] = [&](HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        ++events;
        BOOL bHandled = TRUE;
        result = frame.OnPortableDeviceEvent(uMsg, wParam, lParam, bHandled);
        return true;
    };
    ASSERT_TRUE(frame.StartDeviceWatch());
    EXPECT_TRUE(frame.m_wmiPortable.IsConnected());
    EXPECT_EQ(g_asked, (std::vector<CWmiListener::Source>{CWmiListener::Source::Links,
                                                          CWmiListener::Source::DeviceEvents}));
    EXPECT_EQ(
        U8(frame.m_wmiPortable.GetQuery(0)).rfind("SELECT * FROM __InstanceCreationEvent WITHIN 10 ", 0), 0u)
        << U8(frame.m_wmiPortable.GetQuery(0));
    // The device socket is the last one asked for: a phone plugged in.
    ASSERT_GE(g_recorded, 0);
    const char uevent[] = "add@/devices/pci0000:00/usb1/1-2\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device";
    const std::string plugged(uevent, sizeof uevent);
    ASSERT_EQ(static_cast<ssize_t>(plugged.size()), ::send(g_recorded, plugged.data(), plugged.size(), 0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events == 0 && std::chrono::steady_clock::now() < until)
        Pump();
    ASSERT_EQ(events, 1);
    EXPECT_EQ(Marked(), std::vector<std::string>{"phone"});
    frame.ReleaseResources();
    EXPECT_FALSE(frame.m_wmiPortable.IsConnected());
}

TEST_F(DeviceWatch, AConnectionThatFailsIsLoggedAndLeavesNoWatch) {
    testutil::MainLogFile log;
    AddJobs({{"changes", KR_AUTO_ANALYZE, 0, false}});
    g_refuse = true;
    FrameStandIn frame(m_window);
    EXPECT_FALSE(frame.StartDeviceWatch());
    EXPECT_FALSE(frame.m_wmiNetwork.IsConnected());
    const std::string text = log.Text();
    EXPECT_NE(
        text.find("Error connecting to WMI Network Notifications: Cannot open the system's event socket: "),
        std::string::npos)
        << text;
}

TEST_F(DeviceWatch, VolumeMessagesGoOnToDefaultProcessing) {
    testutil::MainLogFile log;
    FrameStandIn frame(m_window);
    for (WPARAM event : {WPARAM{0x8000}, WPARAM{0x8004}, WPARAM{7}}) {
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, frame.OnDeviceChange(0x0219, event, 0, bHandled));
        EXPECT_FALSE(bHandled) << event;
    }
    EXPECT_EQ(log.Text().find("not in this build"), std::string::npos) << log.Text();
}

} // namespace
} // namespace NER::gui::test
