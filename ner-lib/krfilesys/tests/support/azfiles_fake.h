// The Azure Files side of the cloud harness for the tests of the Azure Files backend: the
// harness's Files fake started with its own account (it checks every SharedKeyLite signature
// against its own computation), the Files host suffix pointed at the loopback names, and the
// Azure blob tests' records and backend helpers over the Files backend.
//
// Threads: one test thread drives a fake and a backend.
#pragma once

#include <string>
#include <vector>

#include "krfilesys/azure/AzureFilesFileSys.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/support/azure_fake.h"
#include "krfilesys/tests/support/s3_fake.h"

namespace azftest {

using aztest::Bytes;
using aztest::kAccount;
using aztest::kKey;
using aztest::Md5;
using aztest::Record;
using Backend = aztest::BackendOf<NER::AzureFileApiFileSys>;

inline bool StartFiles(s3test::Fake& fake, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--service", "azurefiles", "--key",    kAccount, "--secret",
                                     kKey,        "--host-suffix", "file.localhost", "--bucket", "docs"};
    args.insert(args.end(), more.begin(), more.end());
    return fake.StartWith(args);
}

struct FilesDefaults : s3test::LoopbackDefaults {
    FilesDefaults() { Set(NER::kKrAzureFilesSuffix, u"file.localhost"); }
};

inline std::string UrlAt(int port, const std::string& path, const std::string& account = kAccount,
                         const std::string& scheme = "azurefile") {
    return scheme + "://" + account + ".file.localhost:" + std::to_string(port) + path;
}
inline std::string Url(const s3test::Fake& fake, const std::string& path = "/docs",
                       const std::string& account = kAccount) {
    return UrlAt(fake.Port(), path, account);
}

} // namespace azftest
