// An ssh-agent of the test's own: started in the foreground on a socket in a temporary folder,
// with SSH_AUTH_SOCK pointing at it for the test's life (ssh-add and the client find it there),
// and stopped with its object.
//
// Threads: one object is driven by one thread.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "ssh/tests/support/key_util.h"

namespace sshtest {

class TestAgent {
public:
    TestAgent() : m_folder("kr-agent"), m_env("SSH_AUTH_SOCK", m_folder.Path("agent.sock")) {}
    ~TestAgent() { m_agent.Stop(500); }

    bool Start() {
        std::string error;
        if (!m_agent.Start({"ssh-agent", "-D", "-a", m_folder.Path("agent.sock")}, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps installs openssh-client)";
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            struct stat st;
            if (::stat(m_folder.Path("agent.sock").c_str(), &st) == 0)
                return true;
            ::usleep(20000);
        }
        ADD_FAILURE() << "ssh-agent did not make its socket";
        return false;
    }
    // Adds the private key file (unencrypted) to the agent.
    bool Add(const std::string& path) { return keytest::Run({"ssh-add", path}); }
    std::string Socket() const { return m_folder.Path("agent.sock"); }
    const std::string& Folder() const { return m_folder.Path(); }

private:
    testutil::TempFolder m_folder;
    envtest::ScopedEnv m_env;
    testpeer::TestProgram m_agent;
};

} // namespace sshtest
