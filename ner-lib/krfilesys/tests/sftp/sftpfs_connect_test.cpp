// SftpFileSys's connection against python3-asyncssh: the properties, the first-time host key
// notice, login failures that are never retried (the peer counts the attempts), and a dropped
// connection that the next request remakes, waiting first, unless reconnecting is switched off;
// and a server of SSH-1 only, reached through the fallback command.
#include <gtest/gtest.h>

#include <algorithm>

#include "krfilesys/tests/sftp/sftp_peer_fixture.h"

namespace {

using sftptest::SftpPeerFs;

TEST_F(SftpPeerFs, ConnectsWithThePasswordAndAnswersItsProperties) {
    ASSERT_TRUE(Start({})) << Err();
    EXPECT_TRUE(m_fs->IsConnected());
    EXPECT_EQ(fstest::U8(m_fs->GetFsString(0)), "SFTP");
    EXPECT_EQ(fstest::U8(m_fs->GetFsString(1)), "sftp://");
    EXPECT_EQ(fstest::U8(m_fs->GetFsString(130)), " Password / Private Key Passphrase");
    for (int id : {28, 29, 32, 35, 40, 44, 49, 118, 119, 122})
        EXPECT_TRUE(m_fs->GetFSpropBool(id)) << id;
    // SETSTAT follows links, so a link's own time cannot be set.
    for (int id : {30, 45})
        EXPECT_FALSE(m_fs->GetFSpropBool(id)) << id;
    EXPECT_EQ(m_fs->GetFSpropInt(106), 32768);
    EXPECT_EQ(m_fs->GetFSpropInt(108), 64);
    EXPECT_EQ(m_fs->GetDefaultPort(), 22);
    EXPECT_EQ(fstest::U8(m_fs->m_sFsText), "SFTP ver 3");
    EXPECT_EQ(fstest::U8(m_fs->m_sHomeFolder), "/");
    EXPECT_EQ(fstest::U8(m_fs->GetRootDir()), "/side");
    // Full URLs name the server, as every other side's do.
    EXPECT_EQ(fstest::U8(m_fs->MakeFullUrl(u"/a.txt")),
              "sftp://127.0.0.1:" + std::to_string(m_peer->Port()) + "/side/a.txt");
    EXPECT_TRUE(m_sink.HasMessage(
        "2:You connected to this SFTP server for the first time, so Korvelan stores its Host Key"));
    // The second connection knows the key and says nothing.
    m_sink.m_messages.clear();
    ASSERT_TRUE(Connect()) << Err();
    EXPECT_FALSE(m_sink.HasMessage("for the first time"));
}

TEST_F(SftpPeerFs, AWrongPasswordFailsWithCode2AfterOneAttempt) {
    EXPECT_FALSE(Start({}, u"Not-The-Password"));
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_EQ(Err(), "server did not accept authentication");
    EXPECT_EQ(PeerLines("AUTH ").size(), 1u);
    EXPECT_EQ(Err().find("Not-The-Password"), std::string::npos);
}

TEST_F(SftpPeerFs, APinnedHostKeyIsTheOnlyOneAccepted) {
    // The fingerprint of the peer's host key, as ssh-keygen shows it.
    sshtest::HostKey shown{"rsa", keytest::Key("rsa", 2048).pem};
    const std::string fingerprint = shown.Fingerprint();
    ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
    m_pin = fingerprint;
    ASSERT_TRUE(Start({})) << Err();

    // Another pin: refused once, with code 2, naming both fingerprints and the switch.
    const std::string other = "SHA256:" + std::string(43, 'A');
    m_pin = other;
    const size_t before = PeerLines("AUTH ").size();
    EXPECT_FALSE(Connect());
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_NE(Err().find(fingerprint), std::string::npos) << Err();
    EXPECT_NE(Err().find(other), std::string::npos) << Err();
    EXPECT_NE(Err().find("/hostkey1= or /hostkey2="), std::string::npos) << Err();
    EXPECT_EQ(PeerLines("AUTH ").size(), before) << "no login is tried with a key that is not the pinned one";
    // What a window offers to accept is read back from the refusal: the key the server showed.
    EXPECT_EQ(std::string(KrSftpOfferedHostKeyOf(m_sErr).GetString()), fingerprint) << Err();
    EXPECT_TRUE(KrSftpOfferedHostKeyOf(CStringW(u"server did not accept authentication")).IsEmpty());
}

// A connection whose person is to be asked first: a server never met is refused before any
// login, naming the key it offers, and nothing is stored, so it is refused again; the key
// accepted by its pin is stored, and a later connection without the pin goes through.
TEST_F(SftpPeerFs, AHostKeyNeverStoredIsRefusedUntilItIsAcceptedWhenAPersonIsAsked) {
    sshtest::HostKey shown{"rsa", keytest::Key("rsa", 2048).pem};
    const std::string fingerprint = shown.Fingerprint();
    ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
    m_bAsk = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(attempt == 0 ? Start({}) : Connect());
        EXPECT_EQ(m_eErr, 2u) << "never retried";
        EXPECT_NE(Err().find("is not known on this computer yet"), std::string::npos) << Err();
        EXPECT_TRUE(KrSftpIsFirstContact(m_sErr)) << Err();
        EXPECT_EQ(std::string(KrSftpOfferedHostKeyOf(m_sErr).GetString()), fingerprint) << Err();
        EXPECT_TRUE(PeerLines("AUTH ").empty()) << "no login is tried before the key is accepted";
        EXPECT_FALSE(m_sink.HasMessage("stores its Host Key"));
    }
    m_pin = fingerprint;
    ASSERT_TRUE(Connect()) << Err();
    EXPECT_TRUE(m_sink.HasMessage("for the first time, so Korvelan stores its Host Key " + fingerprint));
    m_pin.clear();
    m_sink.m_messages.clear();
    ASSERT_TRUE(Connect()) << Err();
    EXPECT_FALSE(m_sink.HasMessage("for the first time"));
    EXPECT_FALSE(KrSftpIsFirstContact(CStringW(u"server did not accept authentication")));
}

TEST_F(SftpPeerFs, NoPasswordReachesAnEventANoticeOrAnErrorText) {
    ASSERT_TRUE(Start({})) << Err();
    ASSERT_TRUE(Connect(u"Wrong-Secret-0081") == false);
    std::vector<std::string> texts = m_events;
    texts.insert(texts.end(), m_sink.m_messages.begin(), m_sink.m_messages.end());
    texts.push_back(Err());
    // The lines are there to be searched: both logins left their trace.
    EXPECT_EQ(std::count(m_events.begin(), m_events.end(), std::string("Sent password")), 2);
    for (const std::string& t : texts) {
        EXPECT_EQ(t.find("Sftp-Fs-Pw-2231"), std::string::npos) << t;
        EXPECT_EQ(t.find("Wrong-Secret-0081"), std::string::npos) << t;
    }
}

TEST_F(SftpPeerFs, ALoginRefusedOnReconnectIsNotRetried) {
    ASSERT_TRUE(Start({"--drop-on", "drop-me"})) << Err();
    WriteText(Side("/drop-me"), "x");
    // The password changes on the server, then the connection drops in the middle of a request:
    // the reconnect's login fails, and that ends the request at once.
    WriteText(Root() + "/password", "Changed-Pw-5512");
    NerFileInfo info;
    EXPECT_FALSE(m_fs->GetInfo(u"/drop-me", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 2u) << Err();
    EXPECT_EQ(Err(), "server did not accept authentication");
    const std::vector<std::string> attempts = PeerLines("AUTH ");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0], "AUTH password alice ok");
    EXPECT_EQ(attempts[1], "AUTH password alice bad");
    EXPECT_EQ(m_fs->m_nConnects, 2);
    EXPECT_EQ(m_clock.TakeWaits().size(), 1u);
}

TEST_F(SftpPeerFs, ADroppedConnectionIsRemadeAndTheRequestSentAgain) {
    ASSERT_TRUE(Start({"--drop-on", "drop-me"})) << Err();
    WriteText(Side("/drop-me"), "12345");
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/drop-me", info, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 5);
    EXPECT_EQ(PeerLines("DROP ").size(), 1u);
    EXPECT_EQ(m_fs->m_nConnects, 2);
    // One wait of 8 seconds before the new connection, then the recovery is told.
    const std::vector<int> waits = m_clock.TakeWaits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], 8);
    EXPECT_TRUE(m_sink.HasMessage("Waiting for 8 sec on verb SftpReq"));
    EXPECT_TRUE(m_sink.HasMessage("Recovered the connection, continuing operations"));
    EXPECT_FALSE(m_fs->m_bConnectionLost);
    // The remade connection goes on serving.
    CNerList<NerFileInfo> items;
    EXPECT_TRUE(m_fs->ListDir(u"/", items, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(items.GetCount(), 1);
}

TEST_F(SftpPeerFs, WithReconnectingSwitchedOffADroppedConnectionFailsAtOnce) {
    ASSERT_TRUE(Start({"--drop-on", "drop-me"})) << Err();
    WriteText(Side("/drop-me"), "x");
    m_fs->SetOptionInt(141, 0);
    NerFileInfo info;
    EXPECT_FALSE(m_fs->GetInfo(u"/drop-me", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 4u) << Err();
    EXPECT_EQ(m_fs->m_nConnects, 1);
    EXPECT_TRUE(m_clock.TakeWaits().empty());
}

TEST_F(SftpPeerFs, AServerThatStaysAwayEndsTheRequestAtTheRetryTimeOut) {
    ASSERT_TRUE(Start({})) << Err();
    m_peer.reset(); // the server ends, and nothing listens on its port any more
    NerFileInfo info;
    EXPECT_FALSE(m_fs->GetInfo(u"/x", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 14u) << Err();
    EXPECT_EQ(Err().rfind("no reply after ", 0), 0u) << Err();
    EXPECT_TRUE(m_fs->m_bConnectionLost);
    // 8, 16, 30 ... seconds within the job's 120 seconds, each attempt after a wait a new
    // connection (a failed one must not lose the record the next one is made from).
    const std::vector<int> waits = m_clock.TakeWaits();
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(waits[0], 8);
    EXPECT_EQ(waits[1], 16);
    EXPECT_EQ(waits[2], 30);
    EXPECT_EQ(m_fs->m_nConnects, 1 + static_cast<int>(waits.size()))
        << "the first connection, then one after each wait";
}

TEST_F(SftpPeerFs, BadAddressesFailWithCode6) {
    for (const char16_t* url : {u"ftp://127.0.0.1/x", u"sftp:///x"}) {
        SftpFileSys fs;
        KrConnectInfo conn;
        conn.m_sUrl = url;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(fs.Connect(conn, nullptr, eErr, sErr));
        EXPECT_EQ(eErr, 6u) << fstest::U8(sErr);
    }
}

} // namespace

namespace {

// A server that speaks only SSH-1 (the scripted SSH-1 peer, password login): the connection
// logs in with SSH-1, reaches SFTP through the fallback command, and files go both ways.
TEST(SftpSsh1Fs, AServerOfSsh1OnlyIsReachedThroughTheFallbackCommand) {
    secretstest::TestInstallation install;
    sshtest::HostKeyStoreRoot store;
    testutil::TempFolder root("kr-sftp-ssh1");
    ::mkdir(root.Path("side").c_str(), 0755);
    sshtest::PythonPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Start(
        "ssh1-script.py",
        {"--password", "Ssh1-Fs-Pw-77", "--session", "--compress", "--exec-root", root.Path()}, &error))
        << error;
    SftpFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl.Format(u"sftp://127.0.0.1:%d%s", peer.Port(), NER::NerUtf8ToWide(root.Path("side").c_str()));
    conn.m_sUserID = u"carol";
    ASSERT_TRUE(conn.SetPasswordPlain(CStringW(u"Ssh1-Fs-Pw-77")));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr)) << eErr << " " << fstest::U8(sErr);
    EXPECT_EQ(fstest::U8(fs.m_sFsText), "SFTP ver 3");
    EXPECT_EQ(fstest::U8(fs.m_sHomeFolder), root.Path());
    fs.BeginOperation();

    std::string body;
    for (int i = 0; i < 100000; ++i)
        body += static_cast<char>(i * 13 % 241);
    ASSERT_TRUE(fs.OpenUpload(u"/up.bin", body.size(), eErr, sErr)) << fstest::U8(sErr);
    for (size_t at = 0; at < body.size(); at += kSftpBlockSize) {
        const size_t n = std::min<size_t>(kSftpBlockSize, body.size() - at);
        ASSERT_TRUE(fs.UploadBuf(body.data() + at, static_cast<DWORD>(n), eErr, sErr)) << fstest::U8(sErr);
    }
    ASSERT_TRUE(fs.CloseUpload(true, eErr, sErr)) << fstest::U8(sErr);
    EXPECT_TRUE(testutil::ReadAll(root.Path("side/up.bin")) == body);

    ASSERT_TRUE(fs.OpenDownload(u"/up.bin", body.size(), eErr, sErr)) << fstest::U8(sErr);
    std::string back, buffer(kSftpBlockSize, '\0');
    for (DWORD got = 1; got > 0;) {
        ASSERT_TRUE(fs.DownloadBuf(buffer.data(), static_cast<DWORD>(buffer.size()), got, eErr, sErr))
            << fstest::U8(sErr);
        back.append(buffer.data(), got);
    }
    ASSERT_TRUE(fs.CloseDownload(true, eErr, sErr)) << fstest::U8(sErr);
    EXPECT_TRUE(back == body) << back.size();

    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(u"", items, eErr, sErr)) << fstest::U8(sErr);
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(fstest::U8(items.GetHead().m_sName), "up.bin");
    fs.Close();
    // The peer ran the fallback command: SSH-1 starts no subsystem.
    for (std::string line; peer.ReadLine(line, 300);) {
    }
    EXPECT_NE(peer.Output().find("EXEC test -x /usr/lib/sftp-server"), std::string::npos) << peer.Output();
    EXPECT_NE(peer.Output().find("AUTH password carol ok"), std::string::npos);
}

} // namespace
