// The web administration UI: its listener ("Web UI", on WebUiPort, local only while
// WebUiLocalOnly), one worker thread per connection, and the entry every request goes through:
//   - before any login: "/" sends the browser to "/access", "/nas_restart_test" tells whether a
//     restart is under way (200 "Restarting") or done (403 "Restarted");
//   - then the login (Digest, and Basic only over TLS or from this computer, as the settings
//     offer them; realm "Korvelan Server"); once a connection has logged in, later requests on
//     it are served without credentials;
//   - only an administrator is served, unless the server runs for every account ("/webui-nas");
//     anyone else gets a fresh challenge and the connection ends;
//   - a POST must come from a page of this server (page.h) and carries a form body;
//   - then the route: a page of its own, or a file of the template folder.
// A page that changes settings or accounts saves the change and then restarts the whole server
// after the restart page went out (KrWebUiRestart).
//
// Threads: one thread per connection; every account and settings read goes through copies
// taken under the model's lock, never held while an answer is written.
#pragma once

#include <cstdint>
#include <functional>

#include "kr-server/web-ui/page.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/base/ner-string.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-socket-server.h"
#include "platform/types.h"

namespace NER {

class KrServerContext;
class NerServerTxn;
class NerSocket;
struct NerServerAuth;

class KrWebIfaceAcceptServer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override { return AcceptLoop(eErr, sErr); }
    bool AcceptFork(NerSocket* pSocket, DWORD& eErr, CStringW& sErr) override;
    KrServerContext* m_pServer = nullptr;
};

class KrWebIfaceWorkerServer : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    void Stop() override;
    KrServerContext* m_pServer = nullptr;
};

// One request after its head was read, with what its routes need.
struct KrWebUiCall {
    KrServerContext& server;
    NerServerTxn& txn;
    NerSocket& sock;
    DWORD& eErr;
    CStringW& sErr;
    CStringW templates;
    CStringW user;      // the logged-in account
    int listenPort = 0; // the port the request came in on
    NerQueryMap form;   // a POST's fields; a missing field reads as empty
    NerConnectServer* pWorker = nullptr;

    CStringW Field(const char* name) const;
    // The form carries the field (a text input the page did not show is left out).
    bool Has(const char* name) const;
    bool Page(const CStringA& pagePath, KrWebUiPageVars& vars);
    bool Error(const CStringW& message, const CStringA& backPage);
    bool Status(int32_t status, const CStringW& text);
};

// The settings record, copied whole under the model's lock.
NerFileServerSettings KrWebUiSettings(KrServerContext& server);
// The change is made on a copy under the model's lock and the copy put back whole, then (bSave)
// saved while the lock is still held: a reader never sees half a change. False with the save's
// reason; the record is changed in memory even then.
bool KrWebUiChangeSettings(KrServerContext& server, const std::function<void(NerFileServerSettings&)>& change,
                           bool bSave, CStringW& sErr);

// The resources folder: "/resources=" when given, else the program's own folder when it holds
// "html-templates" (a run from the build tree), else <prefix>/share/korvelan beside the <prefix>/bin
// that holds it (an installed program), else /usr/share/korvelan.
CStringW KrWebUiResourcesFolder(const CStringW& programFolder);

// An account's home folder as stored: typed backslashes are slashes, one trailing slash goes,
// and a path becomes its file:// URL. Empty stays empty.
CStringW KrAccountHomeLocation(CStringW typed);
// A local home that does not exist yet is made (0700), owned by the account's system user (or
// left the server's own when the account names none). Only the last level is made: a parent
// that is missing is a typing error more often than a wish. False with the reason.
bool KrMakeAccountHome(const CStringW& home, const CStringW& sysUser, CStringW& why);

// Reads and answers one request; false closes the connection.
bool KrWebUiHandleRequest(KrServerContext& server, NerConnectServer* pWorker, NerSocket& sock,
                          NerServerAuth& auth, int listenPort, bool& bClose, DWORD& eErr, CStringW& sErr);
// Answers one request whose head is in the record (the entry from the setup switch on).
bool KrWebUiServeRequest(KrServerContext& server, NerConnectServer* pWorker, NerServerTxn& txn,
                         NerSocket& sock, NerServerAuth& auth, int listenPort, bool& bClose, DWORD& eErr,
                         CStringW& sErr);

// The restart sequence: the restart page with the variables (at least "refreshmeta"), then the
// reason in the log, the run state "restart" and the stop of every server. Nothing restarts
// when the page could not be sent, unless bRestartAnyway.
bool KrWebUiRestart(KrWebUiCall& call, KrWebUiPageVars& vars, const CStringA& reason,
                    bool bRestartAnyway = false);

// The refresh tag of the restart page: back to the page after the seconds.
CStringA KrWebUiRefreshMeta(int seconds, const CStringA& page);

} // namespace NER

using NER::KrAccountHomeLocation;
using NER::KrMakeAccountHome;
using NER::KrWebIfaceAcceptServer;
using NER::KrWebIfaceWorkerServer;
using NER::KrWebUiCall;
using NER::KrWebUiChangeSettings;
using NER::KrWebUiHandleRequest;
using NER::KrWebUiRefreshMeta;
using NER::KrWebUiResourcesFolder;
using NER::KrWebUiRestart;
using NER::KrWebUiServeRequest;
using NER::KrWebUiSettings;
