// The Azure blob backend against azurite (the pinned npm emulator of tools/test-peers), behind
// the harness's front that checks our SharedKeyLite signature by the published scheme and
// passes the request on in azurite's path style signed with SharedKey.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/tests/support/azure_fake.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using aztest::Backend;
using aztest::Bytes;
using aztest::U8;

namespace {

class Azurite : public testpeer::PortProgram {
public:
    bool Start(const std::string& dataDir, const std::string& account, const std::string& key,
               std::string* error) {
        const std::vector<std::string> argv = {"env",
                                               "AZURITE_ACCOUNTS=" + account + ":" + key,
                                               "node",
                                               testpeer::PeersFolder() +
                                                   "/node_modules/azurite/dist/src/blob/main.js",
                                               "--blobHost",
                                               "127.0.0.1",
                                               "--blobPort",
                                               "0",
                                               "--location",
                                               dataDir,
                                               "--disableTelemetry",
                                               "--disableProductStyleUrl",
                                               "--skipApiVersionCheck",
                                               "--silent"};
        return StartForPort(argv, "Azurite Blob service successfully listens on ", error);
    }
};

// Azurite, its front and a backend connected through both to the container "photos".
struct Peers {
    testutil::TempFolder data{"kr-azurite"};
    Azurite azurite;
    testpeer::TestPeer front;
    aztest::AzureDefaults defaults;
    std::string account = aztest::kAccount;

    bool Start(const std::string& key = aztest::kKey) {
        std::string error;
        if (!azurite.Start(data.Path(), account, key, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps runs npm ci in tools/test-peers)";
            return false;
        }
        if (!front.Start(
                "azurite-front.py",
                {"--account", account, "--key", key, "--azurite-port", std::to_string(azurite.Port())},
                &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }
    std::string Url(const std::string& path) const { return aztest::UrlAt(front.Port(), path, account); }
};

} // namespace

TEST(AzuriteBackend, NamespaceAndTransfers) {
    Peers peers;
    ASSERT_TRUE(peers.Start());
    Backend top;
    ASSERT_TRUE(top.Connect(aztest::Record(peers.Url("")))) << U8(top.sErr);
    ASSERT_TRUE(top.fs.MakeFolder(u"/photos", top.eErr, top.sErr)) << U8(top.sErr);
    EXPECT_EQ(top.List(u"/"), (std::vector<std::string>{"D photos"}));

    Backend b;
    ASSERT_TRUE(b.Connect(aztest::Record(peers.Url("/photos/dir")))) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    const std::string small = Bytes(300000, 1), big = Bytes(11 * 1024 * 1024, 2);
    ASSERT_TRUE(b.Upload("/sub/a b+c.txt", small)) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/big.bin", big)) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/deep/x/y.txt", "deep")) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/empty.txt", "")) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/"),
              (std::vector<std::string>{"F big.bin 11534336", "D deep", "F empty.txt 0", "D sub"}));
    EXPECT_EQ(b.List(u"/sub"), (std::vector<std::string>{"F a b+c.txt 300000"}));

    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/sub/a b+c.txt", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 300000);
    EXPECT_FALSE(info.m_sCkSumA.IsEmpty()) << "azurite keeps the Content-MD5 of a single upload";
    // An implied folder gets its marker.
    ASSERT_TRUE(b.fs.GetInfo(u"/deep", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);
    ASSERT_TRUE(b.fs.GetInfo(u"/deep/x", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);

    std::string back;
    ASSERT_TRUE(b.Download("/sub/a b+c.txt", small.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == small);
    ASSERT_TRUE(b.Download("/big.bin", big.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == big);

    ASSERT_TRUE(b.fs.CopyFileFs(u"/sub/a b+c.txt", u"/copy.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MoveFile(u"/copy.txt", u"/sub/moved.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.Download("/sub/moved.txt", small.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == small);
    EXPECT_EQ(b.List(u"/sub"), (std::vector<std::string>{"F a b+c.txt 300000", "F moved.txt 300000"}));

    EXPECT_FALSE(top.fs.DeleteFolder(u"/photos", top.eErr, top.sErr));
    EXPECT_EQ(top.eErr, 21u) << U8(top.sErr);
    for (const char16_t* f :
         {u"/sub/a b+c.txt", u"/sub/moved.txt", u"/big.bin", u"/deep/x/y.txt", u"/empty.txt"})
        ASSERT_TRUE(b.fs.DeleteFile(f, b.eErr, b.sErr)) << U8(b.sErr);
    for (const char16_t* f : {u"/deep/x", u"/deep", u"/sub", u""})
        ASSERT_TRUE(b.fs.DeleteFolder(f, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/sub"), (std::vector<std::string>{"failed 17: Not Found by server"}));
    ASSERT_TRUE(top.fs.DeleteFolder(u"/photos", top.eErr, top.sErr)) << U8(top.sErr);
    EXPECT_EQ(top.List(u"/"), (std::vector<std::string>{}));

    // The front holds azurite to our signature: another key is refused before azurite sees it.
    Backend wrong;
    EXPECT_FALSE(wrong.Connect(
        aztest::Record(peers.Url(""), aztest::kAccount, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
    EXPECT_EQ(wrong.eErr, 2u) << U8(wrong.sErr);
}

// The emulator's published account and key, the key written into the URL with its "/", "+"
// and "=" percent-escaped, and no user or key in the record.
TEST(AzuriteBackend, PublishedKeyInTheUrl) {
    Peers peers;
    peers.account = aztest::kEmulatorAccount;
    ASSERT_TRUE(peers.Start(aztest::kEmulatorKey));
    std::string escaped;
    for (const char c : std::string(aztest::kEmulatorKey))
        escaped += c == '/' ? "%2F" : c == '+' ? "%2B" : c == '=' ? "%3D" : std::string(1, c);
    const std::string url = peers.Url("");
    const std::string withKey = url.substr(0, 8) + peers.account + ":" + escaped + "@" + url.substr(8);
    Backend top;
    ASSERT_TRUE(top.Connect(aztest::Record(withKey, "", ""))) << U8(top.sErr);
    ASSERT_TRUE(top.fs.MakeFolder(u"/photos", top.eErr, top.sErr)) << U8(top.sErr);
    ASSERT_TRUE(top.Upload("/photos/a.txt", "written with the published key")) << U8(top.sErr);
    EXPECT_EQ(top.List(u"/photos"), (std::vector<std::string>{"F a.txt 30"}));
    ASSERT_TRUE(top.fs.DeleteFile(u"/photos/a.txt", top.eErr, top.sErr)) << U8(top.sErr);
    ASSERT_TRUE(top.fs.DeleteFolder(u"/photos", top.eErr, top.sErr)) << U8(top.sErr);
}

// Azurite itself, with no front: an endpoint that names the account in the path of its requests
// and takes only the full Shared Key signature. The account is the URL's user, or the first
// folder of its path; a container that is not there yet connects and is told by name, then
// made; the refusal of Shared Key Lite is met once for the endpoint and account.
TEST(AzuriteBackend, APathStyleEndpointWithoutAFront) {
    aztest::AzureDefaults defaults; // the service's own suffix, which 127.0.0.1 does not end with
    testutil::TempFolder data("kr-azurite-direct");
    Azurite azurite;
    std::string error;
    ASSERT_TRUE(azurite.Start(data.Path(), aztest::kEmulatorAccount, aztest::kEmulatorKey, &error))
        << error << " (tools/install-deps runs npm ci in tools/test-peers)";
    const std::string endpoint = "azure://127.0.0.1:" + std::to_string(azurite.Port());
    const char* const kSwitch =
        "2:The Azure endpoint refused a Shared Key Lite signature: signing with Shared Key";

    Backend b;
    ASSERT_TRUE(
        b.Connect(aztest::Record(endpoint + "/cont1/side", aztest::kEmulatorAccount, aztest::kEmulatorKey)))
        << U8(b.sErr);
    EXPECT_TRUE(b.sink.HasMessage(kSwitch));
    EXPECT_EQ(U8(b.fs.MakeFullUrl(u"/x.txt")), endpoint + "/cont1/side/x.txt") << "the endpoint is named";
    NerFileInfo info;
    EXPECT_FALSE(b.fs.GetInfo(u"", info, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);
    EXPECT_EQ(U8(b.sErr), "container 'cont1' not found");
    Backend top;
    ASSERT_TRUE(top.Connect(aztest::Record(endpoint, aztest::kEmulatorAccount, aztest::kEmulatorKey)))
        << U8(top.sErr);
    EXPECT_FALSE(top.sink.HasMessage(kSwitch)) << "the endpoint's answer is remembered";
    ASSERT_TRUE(top.fs.MakeFolder(u"/cont1", top.eErr, top.sErr)) << U8(top.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"", b.eErr, b.sErr)) << U8(b.sErr);
    const std::string body = aztest::Bytes(9 * 1024 * 1024, 3);
    ASSERT_TRUE(b.Upload("/big.bin", body)) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/sub/a b.txt", "small")) << U8(b.sErr);
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F big.bin 9437184", "D sub"}));
    std::string back;
    ASSERT_TRUE(b.Download("/big.bin", body.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == body);
    ASSERT_TRUE(b.fs.MoveFile(u"/sub/a b.txt", u"/moved.txt", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F big.bin 9437184", "F moved.txt 5"}));
    EXPECT_EQ(top.List(u"/"), (std::vector<std::string>{"D cont1"}));

    // The account as the first folder of the path, the user not given: the same container.
    Backend inPath;
    ASSERT_TRUE(inPath.Connect(
        aztest::Record(endpoint + "/" + aztest::kEmulatorAccount + "/cont1", "", aztest::kEmulatorKey)))
        << U8(inPath.sErr);
    EXPECT_EQ(inPath.List(u"/side"), (std::vector<std::string>{"F big.bin 9437184", "F moved.txt 5"}));
    // The paths a job takes from that URL (from the top, to make its folders) begin with the
    // account's folder: they name the container below it, not a container of that name.
    ASSERT_TRUE(inPath.fs.SetRootDir(u"", inPath.eErr, inPath.sErr)) << U8(inPath.sErr);
    NerFileInfo side;
    ASSERT_TRUE(inPath.fs.GetInfo(u"/" + NerUtf8ToWide(aztest::kEmulatorAccount) + u"/cont1", side,
                                  inPath.eErr, inPath.sErr))
        << U8(inPath.sErr);
    EXPECT_TRUE(side.m_bFolder);
    EXPECT_EQ(top.List(u"/"), (std::vector<std::string>{"D cont1"})) << "no container of the account's name";
    // Another key is refused under both signatures.
    Backend wrong;
    EXPECT_FALSE(wrong.Connect(aztest::Record(endpoint + "/cont1", aztest::kEmulatorAccount,
                                              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
    EXPECT_EQ(wrong.eErr, 2u) << U8(wrong.sErr);
    // No account at all: the refusal shows both forms.
    Backend none;
    EXPECT_FALSE(none.Connect(aztest::Record(endpoint, "", aztest::kEmulatorKey)));
    EXPECT_NE(U8(none.sErr).find("azure://<account>:<key>@<host>:<port>/<container>/<path>"),
              std::string::npos)
        << U8(none.sErr);
}
