// The server's one context: the configuration model of the process (KrFileServer(), with the
// settings, the accounts, the folders and the run state) and what the running server adds to it:
// the output lock of the trace lines, the TLS parameters made at each start, the tree of
// servers, the instance id, the resources and templates folders and the start time. Every
// server and worker reaches it through KrServer(); it lives for the whole process and survives
// every restart, which re-reads settings and accounts into the same model.
//
// The run state is the one hand-over between the main loop, the stop signals and the servers:
// 0 stop requested, 1 running, 2 sleeping, 3 restart with new settings. It is read and written
// without a lock (an atomic 32-bit store and load) and the main loop polls it once a second.
//
// Accounts are only ever copied in or out under the model's lock: no caller keeps a pointer
// into the table, so a user deleted or changed by another thread is never read half-written.
// Each account operation first brings the table up to users.tix (FollowUserAccounts), so an
// account that the command line or another program set or deleted counts from the next request
// on. The look-ups of a request's login (GetRequestUser, GetPassword) read the file's status at
// most once every kKrAccountsRecheckMs: such a change counts for the requests that come that
// long after it, this process's own changes at once.
//
// Threads: any thread may call these; the account operations take the model's lock, the trace
// takes the output lock for one line.
#pragma once

#include <atomic>

#include <ctime>

#include <openssl/types.h>

#include "kr-server/core/server-pieces.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/net/ner-socket.h"
#include "platform/types.h"
#include "synclib/setup/local-elevation-account.h"

namespace NER {

class KrServerQuota;

constexpr uint32_t kKrRunStopped = 0;
constexpr uint32_t kKrRunRunning = 1;
constexpr uint32_t kKrRunSleeping = 2;
constexpr uint32_t kKrRunRestart = 3;

// The account of the main program's local-server set-up, left out of the administrators' list.
constexpr const char16_t* kKrLocalSetupAccount = kKrLocalElevationUserId;
// How stale a request's login may find the accounts another process changed in users.tix.
constexpr int32_t kKrAccountsRecheckMs = 20;

class KrServerContext {
public:
    explicit KrServerContext(NerFileServer& model) : m_model(model) {}
    KrServerContext(const KrServerContext&) = delete;
    KrServerContext& operator=(const KrServerContext&) = delete;

    void SetRunState(uint32_t state);
    uint32_t GetRunState() const;
    // Asks for a restart while the server runs or sleeps; false, and nothing changed, once a stop
    // was asked: a restart set over it started the server again, and the stop was lost.
    bool AskRestart();
    // Counts the stop requests (signals, the Manage API), so that a start can tell whether one
    // came while it ran: its "running" must not overwrite that stop.
    std::atomic<uint64_t> m_nStopRequests{0};

    // The table brought up to users.tix; a file that cannot be read leaves it as it was. Called
    // under the model's lock by whoever walks the table itself.
    void FollowAccounts();
    // A copy of the account, under the model's lock. False with "User %s not found".
    bool GetUser(const CStringW& userId, NerFileServerAccount& account, CStringW& sErr);
    // GetUser for a request's login, the file looked at as the file comment says.
    bool GetRequestUser(const CStringW& userId, NerFileServerAccount& account, CStringW& sErr);
    // Only the account's password, for the login checks that need nothing else. False as GetUser.
    bool GetPassword(const CStringW& userId, CStringW& password, CStringW& sErr);
    // Replaces a stored account by a copy. False with "Cannot set User %s that is not found".
    bool SetUser(const CStringW& userId, const NerFileServerAccount& account, CStringW& sErr);
    // False with "User '%s' not found".
    bool DeleteUser(const CStringW& userId, CStringW& sErr);
    // False with "User %s already exists".
    bool AddUser(const NerFileServerAccount& account, CStringW& sErr);
    // The administrators' ids joined by ",", the local set-up account left out.
    CStringW ListUserIds();
    // Some account asks to act as its system user.
    bool AnyAccountImpersonates();

    NerFileServer& m_model;
    CNerCriticalSection m_csOutput;
    CStringW m_sResourcesFolder;
    CStringW m_sHtmlTemplatesFolder;
    bool m_bStarted = false;
    bool m_bNasMode = false;
    CStringA m_sInstanceId;
    SSL_CTX* m_pSslContext = nullptr;
    NerSslServerParams m_sslParams;
    CStringA m_sCertFingerprint; // SHA-256 of the certificate in use, "AA:BB:..."
    KrServerTreeRoot m_root;
    time_t m_tStarted = 0;
    // The disk-quota record every "qhome://" file system checks against, given to that
    // prototype by KrInitServer. Not owned. While the server has no quota manager it is null,
    // and quota homes count nothing.
    KrServerQuota* m_pQuota = nullptr;
    // Ports the listeners got at the last start (0 for none), for the start line.
    int32_t m_nManagePort = 0;
    int32_t m_nFilePort = 0;
    int32_t m_nFilePort2 = 0;

    // What the UPnP maintainer last found, for the registration with the mediator: written
    // and read only under m_csState (no field is touched without it).
    CNerCriticalSection m_csState;
    int32_t m_nUpnpExtPort = 0;
    CStringA m_sUpnpDevicesA;
    CStringA m_sUpnpStatusA;
    // Set by any thread that wants the accounts registered again at once; the registration
    // thread takes it back with exchange.
    std::atomic<bool> m_bRequestAccelerateRegistration{false};
};

// The one context of the process.
KrServerContext& KrServer();

// One trace line "<yymmdd-HHMMSS> <thread>[ [ERR]] <text>" at the level (nothing above LogLevel;
// also on the standard output up to ConsoleLevel).
void KrServerTrace(int level, const CStringA& text);
// "=== <server>: u=<user> i=<client> s=<session> <uri> <outcome>" at level 0.
void KrServerSessionTrace(const CStringA& server, const CStringA& user, const CStringA& client,
                          const CStringA& session, const CStringA& uri, const CStringA& outcome);
// Logs the reason, sets the run state to 0 and tells every server to stop; does not wait.
void KrStopServerRequest(const CStringA& reason);
// Stops every server for a restart; the caller sets the run state to 3 first.
void KrRestartServer();
// SIGINT and SIGTERM stop the server; other signals are traced and ignored.
void KrServerSignalHandler(int signal);
// Frees the TLS context; a second call does nothing more.
void KrServerCleanup(bool bFileSystems);

} // namespace NER

using NER::kKrAccountsRecheckMs;
using NER::kKrRunRestart;
using NER::kKrRunRunning;
using NER::kKrRunSleeping;
using NER::kKrRunStopped;
using NER::KrRestartServer;
using NER::KrServer;
using NER::KrServerCleanup;
using NER::KrServerContext;
using NER::KrServerSessionTrace;
using NER::KrServerSignalHandler;
using NER::KrServerTrace;
using NER::KrStopServerRequest;
