/*
 * Logs a client in to a privately started sshd, pushes ignore packets past the configured re-key
 * limits and checks that the connection still answers.
 */
#include <gtest/gtest.h>

#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

TEST(SshdSmoke, ReachesNewKeys) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    const auto& user = keytest::Key("rsa", 2048);
    sshd.AuthorizeKey(user);
    ASSERT_TRUE(sshd.Start({"RekeyLimit 1M"}));
    sshtest::TestConnection c;
    std::strcpy(c.cfg.rekey_data, "700K");
    ASSERT_TRUE(c.Connect(sshd.Port()));
    EXPECT_TRUE(c.RunToNewKeys()) << c.errorText << "\n" << c.Events() << sshd.Log();
    EXPECT_TRUE(c.Login(user)) << c.errorText << "\n" << c.Events() << sshd.Log();
    // 150 times 30000 is 4.5 million bytes, beyond both the client's 700K and the server's 1M.
    for (int i = 0; i < 150 && !c.failed; ++i)
        c.Send(sshtest::IgnorePacket(30000));
    c.Send(sshtest::GlobalRequestPacket());
    // 82 is SSH-2's request failure, the reply to a global request that is not granted.
    EXPECT_TRUE(c.RunUntil([&] { return c.CountReceived(82) > 0; })) << c.errorText;
    std::cerr << c.Events();
}

} // namespace
