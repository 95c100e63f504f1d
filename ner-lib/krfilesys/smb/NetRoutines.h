// The network routines of the network-shares file system, on the SMB client layer
// (SmbClient.h): a server's disk shares, making and cancelling a connection to a share, the
// text of a network error, and the enumerations of the network's servers (workgroups and their
// servers) and of the computers near this one (the servers of this computer's workgroup).
// Linux has no drive letters: the readers of mapped drives have no counterpart here, and a
// connection is never made to a drive letter.
//
// Each returns a boolean and fills an error code and text. Threads: no shared state; a session
// passed in is used on the caller's thread only (its owner serialises it). A listing can be
// stopped through the progress sink between steps.
#pragma once

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/smb/SmbClient.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-rbtree.h"
#include "portable/system/ner-copyprogress.h"

namespace NER {

// Server or share name to its record, in plain code-unit order; the first record of a name stays.
using NetServerMap = CNerRBTree<CStringW, KrConnectInfo>;

// The shares a server offers more than this many at once are not believed.
constexpr int kKrMaxShares = 9999;

// The disk shares of a server ("host" or "host:port"): a record per share with the share's name
// as URL and its comment; printers, IPC$ and the hidden administrative shares (a name ending in
// "$") are left out.
bool WinNetEnumShares(IKrSmbSession& session, const CStringW& sServer, CNerList<KrConnectInfo>& shares,
                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

// A new session for the share ("//host[:port]/share", "/" form) that has logged on: its root was
// reached with the user and password. A drive letter cannot be given on Linux.
bool WinNetAddConnection(const CStringW& sRemote, const CStringW& sDrive, const CStringW& sUser,
                         const CStringW& sPassword, IKrSmbSession*& pSession, DWORD& eErr, CStringW& sErr);
// Ends the session and its connections. Always true.
bool WinNetCancelConnection(IKrSmbSession*& pSession, DWORD& eErr, CStringW& sErr);
// The text and the layer's code of a network error (an errno of the client).
CStringW WinNetErrorText(int err, DWORD& eErr);

// The servers below a start ("" the network: its workgroups, then their servers), descending
// into containers at most 10 levels ("going too deep, prevent recursive cycling").
bool WinNetEnumServers(IKrSmbSession& session, const CStringW& sStart, int depth, NetServerMap& servers,
                       ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
bool WinNetEnumAllServers(IKrSmbSession& session, NetServerMap& servers, ICopyProgress* pProgress,
                          DWORD& eErr, CStringW& sErr);
// The computers of this computer's workgroup.
bool WinNetEnumNearbyComputers(IKrSmbSession& session, NetServerMap& servers, ICopyProgress* pProgress,
                               DWORD& eErr, CStringW& sErr);

// The server part of a "//host[:port]/share/..." path: host and port, and the share.
void KrSplitNetPath(const CStringW& sRemote, CStringW& sServer, CStringW& sShare, CStringW& sRest);
// The port of a "host:port" server text; 0 without one.
uint16_t KrNetServerPort(const CStringW& sServer);

} // namespace NER

using NER::KrNetServerPort;
using NER::KrSplitNetPath;
using NER::NetServerMap;
using NER::WinNetAddConnection;
using NER::WinNetCancelConnection;
using NER::WinNetEnumAllServers;
using NER::WinNetEnumNearbyComputers;
using NER::WinNetEnumServers;
using NER::WinNetEnumShares;
using NER::WinNetErrorText;
