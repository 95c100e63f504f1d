#include <gtest/gtest.h>

#include <string>

#include "kr-server/core/access-log.h"
#include "kr-server/tests/support/access_log_folder.h"
#include "portable/tests/support/test_util.h"

namespace {

// A client names the user, the target and through them the outcome: whatever bytes they hold,
// the request leaves one line, its fields printable, an empty one "-", the query cut off.
TEST(AccessLogLine, PeerBytesStayOnTheirOwnLineAndPrintable) {
    testutil::TempFolder tmp{"kr-access-line"};
    const krservertest::AccessLogFolder log(tmp.Path("access"));

    const std::string user("ev\nil\r\x01\xc3\xa9", 9);
    KrServerAccessLog().Write("File", "127.0.0.1", CStringA(user.data(), static_cast<int>(user.size())),
                              "/d/f\tx.dat?password=secret", "CloseFile 200\n2027 fake line");
    KrServerAccessLog().Write("File", "", "", "/a", "");
    const std::string text = log.Lines();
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
