// The layer between the network-shares file system and libsmbclient: a session with one
// server (one SMB context with its credentials) and the calls made on it, behind a small
// interface, so that tests can put a fake in its place (the workgroup and nearby-computer
// enumerations are only ever tested against one, never on a network).
//
// Names in URLs are percent-encoded bytes (KrSmbUrl): libsmbclient would read "?" as the start
// of options and "%" as an escape. Errors are errno values, as libsmbclient leaves them.
//
// Threads: a session is not safe for two threads at once; its owner (the table of share
// connections) serialises the calls. KrSetSmbClient is for start-up and tests, before any
// session is made.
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

struct KrSmbStat {
    bool m_bFolder = false;
    uint64_t m_nSize = 0;
    int64_t m_nModTime = 0; // seconds since 1970 UTC
    int64_t m_nCreTime = 0;
    uint32_t m_nMode = 0;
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

// "smb://" + server + the path, each byte outside the unreserved set (and "/" of the path)
// percent-encoded.
CStringA KrSmbUrl(const CStringW& sServer, const CStringW& sPath);

// The layer's code of an errno of a session: a server that cannot be reached or that dropped
// the connection is a lost connection (4), the rest as the local file system's.
DWORD KrSmbErrorCode(int err);
CStringW KrSmbErrorText(int err);

} // namespace NER

using NER::IKrSmbClient;
using NER::IKrSmbSession;
using NER::KrSetSmbClient;
using NER::KrSetSmbClientConfig;
using NER::KrSmbClient;
using NER::KrSmbCredentials;
using NER::KrSmbEntry;
using NER::KrSmbErrorCode;
using NER::KrSmbErrorText;
using NER::KrSmbStat;
using NER::KrSmbUrl;
