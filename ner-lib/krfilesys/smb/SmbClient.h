// The layer between the network-shares file system and libsmbclient: a session with one
// server (one SMB context with its credentials) and the calls made on it, behind a small
// interface, so that tests can put a fake in its place (the workgroup and nearby-computer
// enumerations are only ever tested against one, never on a network).
//
// Names in URLs are percent-encoded bytes (KrSmbUrl): libsmbclient would read "?" as the start
// of options and "%" as an escape. Errors are errno values, as libsmbclient leaves them.
//
// What libsmbclient gives of an item: its kind, size and times, the server's file id, and the
// DOS attributes folded into the mode bits (read-only clears the owner's write bit, archive,
// system and hidden set the execute bits of owner, group and others); a folder's execute bits
// are always set, so of its attributes only read-only can be read by path. Security
// descriptors travel as its "system.nt_sec_desc.*" text (REVISION, OWNER, GROUP and
// ACL:<sid>:<type>/<flags>/<mask> entries, comma-separated); reading one needs the server's RPC
// services on the standard port, which libsmbclient reaches for the SID look-ups.
//
// Threads: a session is not safe for two threads at once; its owner (the table of share
// connections) serialises the calls, and a change monitor uses a session of its own.
// KrSetSmbClient is for start-up and tests, before any session is made.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "platform/types.h"

namespace NER {

// The entry kinds of a listing, libsmbclient's numbers.
constexpr unsigned kKrSmbWorkgroup = 1;
constexpr unsigned kKrSmbServer = 2;
constexpr unsigned kKrSmbFileShare = 3;
constexpr unsigned kKrSmbPrinterShare = 4;
constexpr unsigned kKrSmbCommsShare = 5;
constexpr unsigned kKrSmbIpcShare = 6;
constexpr unsigned kKrSmbDir = 7;
constexpr unsigned kKrSmbFile = 8;
constexpr unsigned kKrSmbLink = 9;

// The DOS attribute bits of a share's items.
constexpr uint32_t kKrSmbAttrReadOnly = 0x01;
constexpr uint32_t kKrSmbAttrHidden = 0x02;
constexpr uint32_t kKrSmbAttrSystem = 0x04;
constexpr uint32_t kKrSmbAttrArchive = 0x20;

struct KrSmbStat {
    bool m_bFolder = false;
    uint64_t m_nSize = 0;
    int64_t m_nModTime = 0; // seconds since 1970 UTC
    int64_t m_nCreTime = 0;
    uint32_t m_nMode = 0;
    uint32_t m_nDosAttrs = 0; // kKrSmbAttr... bits, as far as the mode carries them
    uint64_t m_nFileId = 0;   // the server's number of the item, 0 when it gives none
};

// One change a share reports: what happened (1 added, 2 removed, 3 modified, 4 the old name of
// a rename, 5 its new name; 6-8 the same for streams) and the item's path below the watched
// folder, with "\" between the components, as bytes (UTF-8).
struct KrSmbChange {
    uint32_t m_nAction = 0;
    CStringA m_sName;
};

// The changes of one notification; an empty list is the tick that lets the receiver stop the
// watch. Returns false to end it.
class IKrSmbChangeSink {
public:
    virtual ~IKrSmbChangeSink() = default;
    virtual bool OnChanges(const CNerList<KrSmbChange>& changes) = 0;
};

struct KrSmbEntry {
    CStringA m_sName; // bytes as the server gives them (UTF-8)
    unsigned m_nType = 0;
    CStringA m_sComment;
    KrSmbStat m_st; // filled by ListFolder only
};

// Who a session logs on as; an empty user is the anonymous logon.
struct KrSmbCredentials {
    CStringA m_sUser;
    CStringA m_sPassword;
    CStringA m_sWorkgroup;
    uint16_t m_nPort = 0; // 0: the client's default (445)
};

class IKrSmbSession {
public:
    virtual ~IKrSmbSession() = default;

    // The URLs are "smb://server[:port]/share/path" in KrSmbUrl's form; "smb://" lists the
    // workgroups, "smb://WORKGROUP" its servers, "smb://server" its shares.
    virtual bool ListDir(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) = 0;
    // A folder of a share with each entry's information, read in the same pass (no "." and "..").
    virtual bool ListFolder(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) = 0;
    virtual bool Stat(const CStringA& url, KrSmbStat& st, int& err) = 0;
    virtual bool MakeDir(const CStringA& url, int& err) = 0;
    virtual bool RemoveDir(const CStringA& url, int& err) = 0;
    virtual bool Unlink(const CStringA& url, int& err) = 0;
    // Replaces an existing file at the new name.
    virtual bool Rename(const CStringA& from, const CStringA& to, int& err) = 0;
    virtual bool SetModTime(const CStringA& url, int64_t modTime, int& err) = 0;
    virtual bool FreeSpace(const CStringA& url, uint64_t& total, uint64_t& free, int& err) = 0;
    // Files: open(2) flags; the handle is the session's own, null on failure.
    virtual void* Open(const CStringA& url, int flags, unsigned mode, int& err) = 0;
    virtual bool Read(void* file, void* buffer, size_t count, size_t& got, int& err) = 0;
    virtual bool Write(void* file, const void* data, size_t count, int& err) = 0;
    virtual bool Close(void* file, int& err) = 0;
    // The workgroup the client belongs to: the computers near this one are its servers.
    virtual CStringA Workgroup() = 0;

    // What a client that cannot do the following answers: ENOTSUP.
    // The next read or write of the file starts at the offset.
    virtual bool Seek(void* file, uint64_t offset, int& err);
    // Cuts or extends the open file to the length.
    virtual bool Truncate(void* file, uint64_t length, int& err);
    virtual bool FileStat(void* file, KrSmbStat& st, int& err);
    // An attribute of libsmbclient's "system." names, as text.
    virtual bool GetAttr(const CStringA& url, const char* name, CStringA& value, int& err);
    virtual bool SetAttr(const CStringA& url, const char* name, const CStringA& value, int& err);
    // Copies count bytes from one open file to the other on the server, from where each stands;
    // copied tells how many went.
    virtual bool CopyData(void* from, void* to, uint64_t count, uint64_t& copied, int& err);
    // Watches the folder (and with recursive the tree below it) until the sink says to end or
    // the watch fails; the sink is called at least every tickMs milliseconds. filter is a set
    // of libsmbclient's SMBC_NOTIFY_CHANGE_ bits.
    virtual bool Notify(const CStringA& url, bool recursive, uint32_t filter, unsigned tickMs,
                        IKrSmbChangeSink& sink, int& err);
};

class IKrSmbClient {
public:
    virtual ~IKrSmbClient() = default;
    // A new session; null with err and a sentence in why.
    virtual IKrSmbSession* NewSession(const KrSmbCredentials& creds, int& err, CStringW& why) = 0;
};

// The client of the process: libsmbclient unless a test installed another (null puts
// libsmbclient back). Not owned.
IKrSmbClient& KrSmbClient();
void KrSetSmbClient(IKrSmbClient* pClient);
// A configuration file for the sessions libsmbclient makes from now on (the tests' client
// settings); empty: libsmbclient's own.
void KrSetSmbClientConfig(const CStringA& sPath);
// The client library is loaded by name at the first session; tests name another before that.
void KrSetSmbLibraryNameForTesting(const char* name);

// Who logs on to a server ("host" or "host:port"): "DOMAIN\\user" and "DOMAIN/user" name the
// workgroup or domain of the logon too; the port of the server text goes to the session.
KrSmbCredentials KrSmbCredentialsOf(const CStringW& sServer, const CStringW& sUser,
                                    const CStringW& sPassword);

// "smb://" + server + the path, each byte outside the unreserved set (and "/" of the path)
// percent-encoded.
CStringA KrSmbUrl(const CStringW& sServer, const CStringW& sPath);

// The layer's code of an errno of a session: a server that cannot be reached or that dropped
// the connection is a lost connection (4), the rest as the local file system's.
DWORD KrSmbErrorCode(int err);
CStringW KrSmbErrorText(int err);

} // namespace NER

using NER::IKrSmbChangeSink;
using NER::IKrSmbClient;
using NER::IKrSmbSession;
using NER::KrSetSmbClient;
using NER::KrSetSmbClientConfig;
using NER::KrSetSmbLibraryNameForTesting;
using NER::KrSmbChange;
using NER::KrSmbClient;
using NER::KrSmbCredentials;
using NER::KrSmbCredentialsOf;
using NER::KrSmbEntry;
using NER::KrSmbErrorCode;
using NER::KrSmbErrorText;
using NER::KrSmbStat;
using NER::KrSmbUrl;
