// The channel through which the local file system repeats an operation that the system refused
// for lack of rights on the local server, which runs with more rights and acts for the user.
//
// Whether such a repeat may be tried at all is KrCanUseElevatedServer: not in a portable
// installation, not in the server process itself, not in a process that already has the rights
// (root), and only when the program has a client for the local server. The server's client
// installs itself as the connector when the program's file systems are set up; it reaches the
// server over a Unix-domain socket whose peer the server knows by SO_PEERCRED, never by a user
// the client names. Where no connector is installed the answer is false, and every refusal
// stands.
//
// A channel belongs to one local file system and its thread; the connector is installed once at
// start-up (or by a test) before file systems are used.
#pragma once

#include "krfilesys/core/KrFileSys.h"

namespace NER {

// The name of the local server's Unix-domain socket in root's runtime folder.
constexpr const char* kKrElevatedSocketName = "kr-server.sock";

// Makes fs a file system connected to the local server's computer root ("file://" there).
using KrElevatedConnectFn = bool (*)(KrFileSysPtr& fs, bool bLockedFiles, ICopyProgress* pProgress,
                                     DWORD& eErr, CStringW& sErr);
// Null removes it. Returns the previous one.
KrElevatedConnectFn KrSetElevatedConnector(KrElevatedConnectFn fn);

// Set by the server program at its start, before its file systems are made.
extern bool g_bInServer;

bool KrCanUseElevatedServer();

class CKrElevatedChannel {
public:
    // Connects unless connected; tells the sink (level 2) "Connecting to Elevated Local
    // Korvelan Server to complete operation" first, and on failure "Cannot connect to local
    // Korvelan server: " and the text, which is also the call's.
    bool ConnectElevatedLocal(bool bLockedFiles, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
    bool IsConnected() const { return static_cast<bool>(m_fs); }
    KrFileSys* operator->() const { return m_fs.Get(); }
    // Passed on to the connected file system, and kept for the next connection.
    void SetProgress(ICopyProgress* pProgress);
    void Disconnect();

private:
    KrFileSysPtr m_fs;
    ICopyProgress* m_pProgress = nullptr;
};

} // namespace NER

using NER::CKrElevatedChannel;
using NER::g_bInServer;
using NER::kKrElevatedSocketName;
using NER::KrCanUseElevatedServer;
using NER::KrElevatedConnectFn;
using NER::KrSetElevatedConnector;
