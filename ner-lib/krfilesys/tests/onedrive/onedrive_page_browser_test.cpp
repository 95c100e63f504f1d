// The sign-in's service choice page in headless chromium: a service name that is markup, which
// would retitle the page if it ran, shows as text. The page is the bytes the callback server
// sends (text/html, no frame of its own); the screenshot stays in test-artefacts of the build
// folder the test runs in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "krfilesys/onedrive/OneDriveDiscovery.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

TEST(OneDriveServicePageBrowser, AHostileServiceNameShowsAsTextInChromium) {
    CNerList<OneDriveServiceInfo> services;
    OneDriveServiceInfo& hostile = services.GetAt(services.AddTail());
    hostile.capability = "MyFiles";
    hostile.apiVersion = "v2.0";
    hostile.serviceName = "<img src=x onerror=\"document.title='pwned'\"><b>bold</b>";
    hostile.endpointUri = "msdrive://127.0.0.1/_api/v2.0/me";
    OneDriveServiceInfo& plain = services.GetAt(services.AddTail());
    plain.capability = "MyFiles";
    plain.apiVersion = "v2.0";
    plain.serviceName = "Team site";
    plain.endpointUri = "msdrive://127.0.0.1/sites/team/_api/v2.0/drive";
    testutil::TempFolder folder("kr-msdrive-choice");
    const std::string page = folder.Path("choice.html");
    std::ofstream(page, std::ios::binary) << testutil::A(OneDriveServicePage(services));
    std::filesystem::create_directories("test-artefacts");
    const std::string shot = std::filesystem::absolute("test-artefacts/onedrive-hostile-service-name.png").string();
    std::filesystem::remove(shot);
    const std::string record = folder.Path("record.json");
    testpeer::TestProgram browser;
    std::string error;
    ASSERT_TRUE(browser.Start({"/usr/bin/python3", testpeer::PeersFolder() + "/browser.py", "--record", record,
                               "--screenshot", shot, "file://" + page},
                              &error))
        << error;
    std::string line, output;
    while (browser.ReadLine(line, 90000))
        output += line + "\n";
    browser.Wait(30000);
    const std::string seen = testutil::ReadAll(record);
    ASSERT_NE(seen.find("\"text\""), std::string::npos) << seen << "\n" << output;
    EXPECT_EQ(seen.find("pwned\""), std::string::npos) << "the markup ran: " << seen;
    // The name is there as characters, the bold element as its tags, beside the plain service.
    EXPECT_NE(seen.find("<img src=x onerror=\\\"document.title='pwned'\\\"><b>bold</b> MyFiles v2.0"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("Team site MyFiles v2.0"), std::string::npos) << seen;
    EXPECT_TRUE(std::filesystem::exists(shot)) << output;
}
