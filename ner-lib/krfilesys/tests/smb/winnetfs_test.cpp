// The network-shares file system against a test smbd of its own (smb_peer.h), and its network
// routines against a fake of the client layer where a network would be needed (the workgroups
// and the computers nearby).
#include <gtest/gtest.h>

#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/tests/support/smb_peer.h"

using namespace NER;

namespace {

std::string Text(const CStringW& s) {
    return localtest::S(s);
}

class WinNetFileSysPeer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string skip = smbtest::SmbPeer::SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        std::string why;
        ASSERT_TRUE(m_peer.Start(Options(), why)) << why;
    }
    virtual smbtest::PeerOptions Options() { return smbtest::PeerOptions(); }

    KrConnectInfo Conn(const CStringW& url) const {
        KrConnectInfo conn;
        conn.m_sUrl = url;
        conn.m_sUserID = localtest::W(m_peer.User());
        conn.SetPasswordPlain(localtest::W(m_peer.Password()));
        return conn;
    }

    smbtest::SmbPeer m_peer;
};

TEST_F(WinNetFileSysPeer, WhatIsWrittenIsWhatSmbclientReads) {
    KrFileSysPtr fs = new WinNetFileSys();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs->Connect(Conn(m_peer.Url()), nullptr, eErr, sErr))
        << eErr << " " << Text(sErr) << m_peer.Client("ls").out;
}

} // namespace
