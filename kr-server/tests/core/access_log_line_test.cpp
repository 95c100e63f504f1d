#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kr-server/core/access-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

std::string LinesIn(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        all += testutil::ReadAll(entry.path().string());
    return all;
}

// A client names the user, the target and through them the outcome: whatever bytes they hold,
// the request leaves one line, its fields printable, an empty one "-", the query cut off.
TEST(AccessLogLine, PeerBytesStayOnTheirOwnLineAndPrintable) {
    testutil::TempFolder tmp{"kr-access-line"};
    const std::string folder = tmp.Path("access");
    std::filesystem::create_directories(folder);
    NerFileServerSettings settings;
    settings.m_sAccessLogFolder = NER::NerUtf8ToWide(CStringA(folder.c_str()));
    KrServerAccessLog().Configure(settings);
    struct Unconfigure {
        ~Unconfigure() { KrServerAccessLog().Configure(NerFileServerSettings()); }
    } unconfigure;

    const std::string user("ev\nil\r\x01\xc3\xa9", 9);
    KrServerAccessLog().Write("File", "127.0.0.1", CStringA(user.data(), static_cast<int>(user.size())),
                              "/d/f\tx.dat?password=secret", "CloseFile 200\n2027 fake line");
    KrServerAccessLog().Write("File", "", "", "/a", "");
    const std::string text = LinesIn(folder);
    const size_t first = text.find("File 127.0.0.1 u=ev\\nil\\r&#1;&#195;&#169; /d/f\\tx.dat?... "
                                   "CloseFile 200\\n2027 fake line\r\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("File - u=- /a -\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2u) << text;
}

} // namespace
