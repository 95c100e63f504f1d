// mtp:// connection: URL forms, device enumeration and names, opening by name, the storage of
// the root, the read-only test, the busy and unplugged texts, and the pure helpers.
#include <gtest/gtest.h>

#include "krfilesys/mtp/MtpFileSys.h"
#include "krfilesys/tests/support/mtp_sim.h"
#include "portable/system/ner-time.h"

namespace {

using namespace NER;
using U8fn = std::string (*)(const CStringW&);
// The pointer type fixes the signature to CStringW in and std::string out, so the expectations
// below compare plain UTF-8 text.
const U8fn U8 = localtest::S;
using localtest::W;

// ParseUrl fills device and root when it returns true and the error text when it returns false, so
// only the outputs that belong to the result are compared.
TEST(MtpUrl, Forms) {
    struct Case {
        const char* url;
        bool ok;
        const char* device;
        const char* root;
        const char* error;
    };
    const Case cases[] = {
        {"mtp://Phone", true, "Phone", "", ""},
        {"MTP://Phone", true, "Phone", "", ""},
        {"mtp://Phone/Card/Photos", true, "Phone", "/Card/Photos", ""},
        {"mtp://Phone/", true, "Phone", "/", ""},
        {"mtp://", false, "", "", "Empty MTP device name"},
        {"ftp://Phone", false, "", "", "Bad MTP file system URL prefix, must be mtp://"},
        {"mtp://Phone/Device/Card", false, "", "",
         "Deprecated URL structure; use 'mtp://Phone/Card' instead"},
        {"mtp://Phone/Devices", false, "", "", "Deprecated URL structure; use 'mtp://Phones' instead"},
        {"mtp:///x", true, "/x", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Fresh strings for each case, so a value left by the previous URL cannot satisfy this
        // one.
        CStringW device, root, err;
        ASSERT_EQ(MtpFileSys::ParseUrl(W(c.url), device, root, err), c.ok) << U8(err);
        if (c.ok) {
            EXPECT_EQ(U8(device), c.device);
            EXPECT_EQ(U8(root), c.root);
        } else {
            EXPECT_EQ(U8(err), c.error);
        }
    }
}

TEST(MtpHelpers, BlockSizesNamesAndErrorTexts) {
    // Sizes are rounded down to a multiple of 32768, but never below 32768: 100000 holds three
    // whole units, 98304, and the remaining 1696 are dropped. 65535 falls just short of two units
    // and gives one, and 0 is raised to one.
    const std::pair<uint32_t, uint32_t> blocks[] = {{100000, 98304}, {65536, 65536}, {65535, 32768},
                                                    {40000, 32768},  {0, 32768},     {1u << 20, 1u << 20}};
    for (const auto& [asked, rounded] : blocks)
        EXPECT_EQ(MtpRoundBlockSize(asked), rounded) << asked;

    // The two helpers cut at different dots. A new object's name ends at the first dot that is not
    // the leading one, a renamed object's at the last dot: archive.tar.gz gives archive and
    // archive.tar. For .hidden the last dot is also the first character, so the renamed form is
    // empty.
    const char* const names[][3] = {// file name, new object's name, renamed object's name
                                    {"photo.jpg", "photo", "photo"},
                                    {"archive.tar.gz", "archive", "archive.tar"},
                                    {".hidden", ".hidden", ""},
                                    {"noext", "noext", "noext"}};
    for (const auto& n : names) {
        EXPECT_EQ(U8(MtpNewFileObjectName(W(n[0]))), n[1]) << n[0];
        EXPECT_EQ(U8(MtpRenamedObjectName(W(n[0]))), n[2]) << n[0];
    }

    struct Text {
        HRESULT hr;
        const char* text;
    };
    // For these codes the fixed text replaces the whole message, and the "Step: " prefix is
    // dropped. The cast is needed because the hexadecimal literal is unsigned and does not fit the
    // signed HRESULT without narrowing.
    const Text texts[] = {
        {kWpdResultBusy,
         "Device is busy. MTP device can't execute operations in parallel, so please avoid multiple "
         "sync jobs or threads."},
        {static_cast<HRESULT>(0x800000AAu),
         "Device is busy. MTP device can't execute operations in parallel, so "
         "please avoid multiple sync jobs or threads."},
        {E_WPD_DEVICE_NOT_OPEN, "Device disconnected. Check your USB cable."},
    };
    for (const Text& t : texts) {
        CStringW err;
        MtpErrorText(u"Step: ", t.hr, err);
        EXPECT_EQ(U8(err), t.text);
    }
    CStringW err;
    // A code without a text of its own keeps the caller's prefix. The prefix is six characters
    // long, so a length above 6 proves that some description follows it.
    MtpErrorText(u"Step: ", E_FAIL, err);
    EXPECT_EQ(U8(err).rfind("Step: ", 0), 0u) << U8(err);
    EXPECT_GT(err.GetLength(), 6);
}

TEST(MtpDates, LocalDatesBefore1971AreNone) {
    // Noon on the last day of 1970, the near side of the limit: the date itself converts, but
    // MtpDateToTime reports it as 0, the same value as for a missing date.
    WpdSystemTime st{1970, 12, 31, 12, 0, 0, 0};
    double d = 0;
    ASSERT_TRUE(WpdSystemTimeToVariantTime(st, d));
    EXPECT_EQ(MtpDateToTime(d), 0u);
    EXPECT_EQ(MtpDateToTime(std::nullopt), 0u);
    st = {2024, 6, 1, 10, 30, 15, 0};
    ASSERT_TRUE(WpdSystemTimeToVariantTime(st, d));
    int64_t expected = 0;
    // The expected number is computed from the same fields instead of being written out, so no
    // time zone is fixed in the test.
    NerMakeTime(expected, false, 2024, 6, 1, 10, 30, 15, -1);
    EXPECT_EQ(MtpDateToTime(d), static_cast<DWORD>(expected));
}

TEST(MtpConnect, DevicesAreListedAndOpenedByName) {
    mtptest::SimDevices sim;
    sim.Folder("other");
    sim.Folder("other/Card");
    // One device per line with tab-separated fields: the first is the device's folder in the
    // simulator, the second the name it shows. The first device shows no name, and two devices
    // share one.
    sim.SetDevices("nameless\t\tnoname\nphone\tMy Phone\t\nother\tMy Phone\t\nplayer\tA/B\\C\t\n");
    MtpFileSys fs;
    KrConnectInfo conn;
    CNerList<KrConnectInfo> servers;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.ListServers(conn, servers, nullptr, eErr, sErr)) << U8(sErr);
    std::vector<std::string> urls;
    for (POSITION pos = servers.GetHeadPosition(); pos;)
        urls.push_back(U8(servers.GetNext(pos).m_sUrl));
    // A space, slash or backslash in a name becomes an underscore, so the name stays one URL
    // component: A/B\C gives A_B_C. A device without a name gets a numbered one. Equal names are
    // not told apart, so two entries carry the same URL.
    EXPECT_EQ(urls, (std::vector<std::string>{"mtp://Unnamed_MTP_device_0", "mtp://My_Phone",
                                              "mtp://My_Phone", "mtp://A_B_C"}));
    // my_phone matches "My Phone" without regard to case; the first of two is opened.
    sim.File("phone/Card/first.txt", "1");
    conn.m_sUrl = u"mtp://my_phone/Card";
    ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr)) << U8(sErr);
    NerFileInfo info;
    // The file exists on phone only, although other has a Card storage too, so finding it proves
    // which of the two devices was opened.
    EXPECT_TRUE(fs.GetInfo(u"/first.txt", info, eErr, sErr)) << U8(sErr);
    // The prefix repeats the device as the URL spelled it, not as the device shows it, and leaves
    // out the root folder.
    EXPECT_EQ(U8(fs.GetRootUrlPrefix()), "mtp://my_phone");
}

TEST(MtpConnect, FailuresAndTheirKinds) {
    struct Case {
        const char* options;
        const char* url;
        DWORD kind;
        const char* text;
    };
    // The kind separates the causes: 4 for a device that is not found, 6 for a bad URL or root, 9
    // for a device that fails while in use. Roots appear in messages below /Device, the object
    // above the storages. The lower-case card fails because storage names, unlike device names,
    // are matched with their case.
    const Case cases[] = {
        {"", "mtp://Phone", 4, "Device 'Phone' is not available"},
        {"", "mtp://", 6, "Empty MTP device name"},
        {"", "ftp://My_Phone", 6, "Bad MTP file system URL prefix, must be mtp://"},
        {"", "mtp://My_Phone/", 6, "No storage objects in '/Device', is root folder valid?"},
        {"", "mtp://My_Phone/card", 6, "No storage objects in '/Device/card', is root folder valid?"},
        {"busy", "mtp://My_Phone/Card", 9,
         "Device is busy. MTP device can't execute operations in parallel, so please avoid multiple sync "
         "jobs or "
         "threads."},
        {"gone", "mtp://My_Phone/Card", 9, "Device disconnected. Check your USB cable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + std::string(" ") + c.options);
        // A new simulator for each case, so the options of one case do not reach the next.
        mtptest::SimDevices sim(c.options);
        MtpFileSys fs;
        KrConnectInfo conn;
        conn.m_sUrl = W(c.url);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(fs.Connect(conn, nullptr, eErr, sErr));
        EXPECT_EQ(eErr, c.kind);
        EXPECT_EQ(U8(sErr), c.text);
        EXPECT_FALSE(fs.IsConnected());
    }
}

TEST(MtpConnect, StorageOfTheRootAndTheDeviceRoot) {
    mtptest::SimDevices sim;
    MtpFileSys fs;
    DWORD eErr = 0;
    CStringW sErr;
    // A missing folder inside an existing storage is accepted; its storage is found.
    ASSERT_TRUE(sim.Connect(fs, "/Card/NoSuchFolder", eErr, sErr)) << U8(sErr);
    EXPECT_EQ(fs.m_sStorageId, u"s:Card");
    EXPECT_EQ(U8(fs.m_sConnDetails), "FAT32");
    NerFileInfo info;
    // Connecting only needed the storage; asking for the root folder itself still reports that it
    // is missing.
    EXPECT_FALSE(fs.GetInfo(u"", info, eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    // SetRootDir("") keeps the storage found before.
    ASSERT_TRUE(fs.SetRootDir(u"", eErr, sErr)) << U8(sErr);
    EXPECT_EQ(fs.m_sStorageId, u"s:Card");

    // The same object connects again without a Disconnect, and the storage of the earlier root
    // must not survive into the device root.
    ASSERT_TRUE(sim.Connect(fs, "", eErr, sErr)) << U8(sErr);
    EXPECT_TRUE(fs.m_sStorageId.empty());
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(u"", items, eErr, sErr)) << U8(sErr);
    ASSERT_EQ(items.GetCount(), 1);
    EXPECT_EQ(U8(items.GetHead().m_sName), "Card");
    EXPECT_EQ(items.GetHead().m_nVolFlags, 4u);
    LONGLONG a = 0, b = 0, c = 0;
    // The storage comes from the connection's root, not from the path passed in, so even /Card
    // gives no answer here.
    EXPECT_FALSE(fs.GetFreeDiskSpace(u"/Card", a, b, c, eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    EXPECT_EQ(U8(sErr), "Not connected to storage (device root?)");
    fs.Disconnect();
    // A second Disconnect must be harmless; afterwards the transfer size is 32768, the smallest
    // block MtpRoundBlockSize gives.
    fs.Disconnect();
    EXPECT_EQ(fs.GetFSpropInt(kKrPropTransferSize), 32768);
    EXPECT_FALSE(fs.m_bReadOnly);
}

TEST(MtpConnect, ReadOnlyDeviceRefusesEveryChange) {
    mtptest::SimDevices sim("readonly,fstype=FAT32");
    sim.File("phone/Card/a.txt", "x");
    MtpFileSys fs;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(sim.Connect(fs, "/Card", eErr, sErr)) << U8(sErr);
    EXPECT_TRUE(fs.m_bReadOnly);
    EXPECT_EQ(U8(fs.m_sConnDetails), "FAT32 [Read-only]");
    // The read-only test comes before any look at the path: deleting a missing folder gives the
    // read-only text, not "Not found". The lambdas capture by reference, so each writes the eErr
    // and sErr checked in the loop.
    const std::vector<std::function<bool()>> changes = {
        [&] { return fs.MakeFolder(u"/new", eErr, sErr); },
        [&] { return fs.DeleteFile(u"/a.txt", eErr, sErr); },
        [&] { return fs.DeleteFolder(u"/missing", eErr, sErr); },
        [&] { return fs.MoveFile(u"/a.txt", u"/b.txt", eErr, sErr); },
        [&] { return fs.MoveFolder(u"/x", u"/y", eErr, sErr); },
        [&] { return fs.OpenUpload(u"/n.txt", 1, eErr, sErr); },
    };
    for (const auto& change : changes) {
        // Reset so that the 6 has to come from this call and not from the one before.
        eErr = 0;
        EXPECT_FALSE(change());
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(U8(sErr), "This MTP device is read-only");
    }
    EXPECT_TRUE(sim.Exists("phone/Card/a.txt"));
    LONGLONG a = 0, total = 0, free = 0;
    ASSERT_TRUE(fs.GetFreeDiskSpace(u"", a, total, free, eErr, sErr)) << U8(sErr);
    EXPECT_EQ(total, 1LL << 30);
    // One byte less than the total, because the one-byte a.txt is counted as used.
    EXPECT_EQ(free, (1LL << 30) - 1);
}

TEST(MtpConnect, NoDeviceAttachedThroughLibmtp) {
    // With this variable set the simulator could answer instead. The test also needs a machine
    // with no MTP device attached.
    ASSERT_EQ(std::getenv("KR_MTP_SIMULATED"), nullptr);
    MtpFileSys fs;
    KrConnectInfo conn;
    CNerList<KrConnectInfo> servers;
    DWORD eErr = 0;
    CStringW sErr;
    // Finding no device is a successful, empty listing; only opening one by name is an error.
    ASSERT_TRUE(fs.ListServers(conn, servers, nullptr, eErr, sErr)) << U8(sErr);
    EXPECT_TRUE(servers.IsEmpty());
    conn.m_sUrl = u"mtp://Phone";
    EXPECT_FALSE(fs.Connect(conn, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, 4u);
    EXPECT_EQ(U8(sErr), "Device 'Phone' is not available");
}

} // namespace
