// The server's Unix-domain socket on this computer: how a program of a local user reaches the
// server to repeat an operation the system refused it.
//
// Who is on the other end is what the kernel says (SO_PEERCRED, SO_PEERGROUPS) at the moment
// the client connected: never a password, a "user" header or a system user the client names.
// A client therefore cannot claim another uid; the session it gets is its own uid's, with its
// own file-system ids. Only a member of the group the setting LocalElevationGroup names (empty
// by default: nobody) runs with the server's own rights; the group is judged from the peer's
// groups as the kernel recorded them, so a later change to /etc/group gives a connection made
// earlier nothing.
//
// The socket is "kr-server.sock" in root's runtime folder (platform/runfolder.h), mode 0666,
// so that every local user may connect. The folder stays writable by root alone; it is made
// traversable by others (never listable) so the name can be reached. The socket is bound under
// a temporary name through the held folder descriptor and renamed into place, so whatever had
// the name before (a stale socket, a link someone planted) is replaced, never followed, and no
// client ever meets a socket of the wrong mode.
//
// Threads: reentrant; nothing is kept between calls.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "krfilesys/local/ElevatedChannel.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr const char* kKrLocalSocketName = kKrElevatedSocketName;

struct KrLocalPeer {
    pid_t m_pid = 0;
    uid_t m_uid = static_cast<uid_t>(-1);
    gid_t m_gid = static_cast<gid_t>(-1);
    std::vector<gid_t> m_groups; // supplementary, as the kernel recorded them at connect
};

// A listening socket named kKrLocalSocketName in folder, which must be a real folder (not a
// link) owned by this process's effective user and writable by nobody else: code 7 otherwise.
// fd gets the descriptor (close-on-exec).
bool KrListenLocalSocket(const std::string& folder, int& fd, DWORD& eErr, CStringW& sErr);

// The credentials of the peer of a connected Unix-domain socket.
bool KrReadLocalPeer(int fd, KrLocalPeer& peer, DWORD& eErr, CStringW& sErr);

// Whether the peer is a member of the group named (its primary group or a supplementary one).
// An empty name, or a name no group has, elevates nobody.
bool KrLocalPeerInElevationGroup(const KrLocalPeer& peer, const CStringA& sGroup);

} // namespace NER

using NER::kKrLocalSocketName;
using NER::KrListenLocalSocket;
using NER::KrLocalPeer;
using NER::KrLocalPeerInElevationGroup;
using NER::KrReadLocalPeer;
