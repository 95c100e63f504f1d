/*
 * Keeps the process's one server context and works on it: run state, accounts, trace lines, stop,
 * restart and TLS clean-up. The methods that walk or change the account table themselves hold the
 * model's lock and refresh the table first. The run state is a lone atomic, so it needs no lock. A
 * stop sets the state before it tells the server tree, while a restart only tells the tree and
 * relies on a state set beforehand. A trace line reads its levels under the model's lock and is
 * written under the output lock.
 */
#include "kr-server/core/context.h"

#include <cstdio>
#include <ctime>

#include <openssl/ssl.h>

#include "portable/net/ner-socket-server.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "platform/thread.h"
#include "synclib/startup/filesys-init.h"

namespace NER {

// The static is built by the first call, and C++ makes threads that arrive meanwhile wait for it.
// It holds a reference to the model, not a copy.
KrServerContext& KrServer() {
    static KrServerContext context(KrFileServer());
    return context;
}

// An unconditional store that replaces even a stop; a caller that must not undo a stop needs
// AskRestart.
void KrServerContext::SetRunState(uint32_t state) {
    __atomic_store_n(&m_model.m_nRunState, static_cast<int32_t>(state), __ATOMIC_SEQ_CST);
}

bool KrServerContext::AskRestart() {
    int32_t state = __atomic_load_n(&m_model.m_nRunState, __ATOMIC_SEQ_CST);
    // A failed exchange loads the current value into state, so the loop judges again. If 1 was
    // read and a stop stores 0 before the exchange, state becomes 0, the loop ends and the answer
    // is false. A restart already asked for (3) skips the loop and counts as success.
    while (state == static_cast<int32_t>(kKrRunRunning) || state == static_cast<int32_t>(kKrRunSleeping))
        if (__atomic_compare_exchange_n(&m_model.m_nRunState, &state, static_cast<int32_t>(kKrRunRestart), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
    return state == static_cast<int32_t>(kKrRunRestart);
}

uint32_t KrServerContext::GetRunState() const {
    return static_cast<uint32_t>(__atomic_load_n(&m_model.m_nRunState, __ATOMIC_SEQ_CST));
}

void KrServerContext::FollowAccounts() {
    DWORD eErr = 0;
    CStringW sErr;
    m_model.FollowUserAccounts(eErr, sErr);
}

bool KrServerContext::GetUser(const CStringW& userId, NerFileServerAccount& account, CStringW& sErr) {
    return m_model.GetUser(userId, account, sErr);
}

bool KrServerContext::GetRequestUser(const CStringW& userId, NerFileServerAccount& account, CStringW& sErr) {
    return m_model.GetRecentUser(userId, kKrAccountsRecheckMs, account, sErr);
}

bool KrServerContext::GetPassword(const CStringW& userId, CStringW& password, CStringW& sErr) {
    // The guard covers the look-up and the copy, since pPair points into the table and another
    // thread could remove the entry once the lock is released.
    CNerLockGuard guard(&m_model.GetLock());
    m_model.FollowUserAccountsEvery(kKrAccountsRecheckMs);
    if (const auto* pPair = m_model.m_Accounts.Lookup(userId)) {
        password = pPair->m_value.m_sPassword;
        return true;
    }
    sErr.Format(u"User %s not found", userId);
    return false;
}

bool KrServerContext::SetUser(const CStringW& userId, const NerFileServerAccount& account, CStringW& sErr) {
    CNerLockGuard guard(&m_model.GetLock());
    FollowAccounts();
    // Only tells whether the id is known; the copy is not used. The same guard spans this look-up
    // and SetAt, so no other holder of the lock can delete the account in between.
    NerFileServerAccount old;
    if (!m_model.m_Accounts.Lookup(userId, old)) {
        sErr.Format(u"Cannot set User %s that is not found", userId);
        return false;
    }
    m_model.m_Accounts.SetAt(userId, account);
    return true;
}

bool KrServerContext::DeleteUser(const CStringW& userId, CStringW& sErr) {
    CNerLockGuard guard(&m_model.GetLock());
    FollowAccounts();
    if (m_model.m_Accounts.RemoveKey(userId))
        return true;
    sErr.Format(u"User '%s' not found", userId);
    return false;
}

bool KrServerContext::AddUser(const NerFileServerAccount& account, CStringW& sErr) {
    CStringW why;
    if (m_model.AddUser(account, why))
        return true;
    // The server's own callers (the Manage API, the web pages) word the refusal their way.
    sErr.Format(u"User %s already exists", account.m_sUserID);
    return false;
}

CStringW KrServerContext::ListUserIds() {
    CNerLockGuard guard(&m_model.GetLock());
    FollowAccounts();
    CStringW ids;
    for (POSITION pos = m_model.m_Accounts.GetStartPosition(); pos != nullptr;) {
        const NerFileServerAccount& account = m_model.m_Accounts.GetNextValue(pos);
        // With administrators anna and carl and an ordinary user bob, the result holds anna and
        // carl, in the order the table yields them. No administrators gives an empty string.
        if (!account.m_bIsAdmin || account.m_sUserID.CompareNoCase(kKrLocalSetupAccount) == 0)
            continue;
        if (!ids.IsEmpty())
            ids += u",";
        ids += account.m_sUserID;
    }
    return ids;
}

bool KrServerContext::AnyAccountImpersonates() {
    CNerLockGuard guard(&m_model.GetLock());
    FollowAccounts();
    for (POSITION pos = m_model.m_Accounts.GetStartPosition(); pos != nullptr;)
        if (m_model.m_Accounts.GetNextValue(pos).m_bImpersonate)
            return true;
    return false;
}

void KrServerTrace(int level, const CStringA& text) {
    KrServerContext& server = KrServer();
    int logLevel, consoleLevel;
    {
        // The levels are copied in a block of their own, so the model's lock is released before
        // the output lock is taken and is not held during the writing.
        CNerLockGuard guard(&server.m_model.GetLock());
        logLevel = server.m_model.m_Settings.m_nLogLevel;
        consoleLevel = server.m_model.m_Settings.m_nConsoleLevel;
    }
    // This comes before the console check, so a console level above the log level shows nothing
    // extra.
    if (level > logLevel)
        return;
    char stamp[32];
    // Taken before the output lock, so lines of two threads may stand slightly out of time order.
    // 5 March 2024, 14:07:09 gives "240305-140709".
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    ::strftime(stamp, sizeof stamp, "%y%m%d-%H%M%S", &local);
    CStringA line;
    line.Format("%s %04x%s %s\n", stamp, static_cast<unsigned>(NerPlatformThreadId()),
                level == 1 ? " [ERR]" : "", text);
    // One guard for both outputs keeps lines whole and in the same order in the log and on the
    // console.
    CNerLockGuard guard(&server.m_csOutput);
    NerMainLog().Write(NerUtf8ToWide(line), false);
    if (level <= consoleLevel) {
        std::fputs(line.GetString(), stdout);
        // stdout alone: flushing every stream also takes the lock of standard input, which a
        // program that embeds the server may hold in a blocking read, and the trace would wait
        // for that read.
        std::fflush(stdout);
    }
}

void KrServerSessionTrace(const CStringA& server, const CStringA& user, const CStringA& client,
                          const CStringA& session, const CStringA& uri, const CStringA& outcome) {
    {
        KrServerContext& ctx = KrServer();
        CNerLockGuard guard(&ctx.m_model.GetLock());
        // Leaves before the line is formatted, as this runs for every request. The block ends the
        // guard before KrServerTrace, which takes the same lock itself.
        if (ctx.m_model.m_Settings.m_nLogLevel < kNerServerDumpLevel)
            return;
    }
    CStringA line;
    line.Format("=== %s: u=%s i=%s s=%s %s %s", server, user, client, session, uri, outcome);
    // A line for every request: the access log keeps them, the program log only when its
    // level asks for the dumps of the requests.
    KrServerTrace(kNerServerDumpLevel, line);
}

void KrStopServerRequest(const CStringA& reason) {
    // Written straight to the log, so the reason is not filtered by LogLevel.
    NerMainLog().Printf(u"=== KrStopServerRequest: sReason=%S\n", reason);
    KrServerContext& server = KrServer();
    // Counted before the state changes, so whoever sees this stop's state also finds the count
    // raised. The state is 0 before any server is told, so AskRestart already refuses while they
    // end.
    ++server.m_nStopRequests;
    server.SetRunState(kKrRunStopped);
    server.m_root.RequestStop(false, reason);
    server.m_root.StopAll(NerUtf8ToWide(reason));
}

void KrRestartServer() {
    KrServer().m_root.StopAll(u"Restarting Server");
}

void KrServerSignalHandler(int signal) {
    CStringA line;
    if (signal == 2 || signal == 15 || signal == 22) {
        line.Format("=== Caught signal %d, stopping ===", signal);
        KrServerTrace(2, line);
        CStringA reason;
        reason.Format("Signal %d", signal);
        KrStopServerRequest(reason);
        return;
    }
    line.Format("=== Ignore signal %d ===", signal);
    KrServerTrace(2, line);
}

void KrServerCleanup(bool bFileSystems) {
    KrServerContext& server = KrServer();
    server.m_sslParams.FreeCertAndKey();
    // Cleared before the free below, so the parameters hold no context pointer afterwards.
    server.m_sslParams.m_pContext = nullptr;
    if (server.m_pSslContext != nullptr) {
        // Drops this reference only: OpenSSL counts references, and connections still open keep
        // the context alive until they are freed. The null makes a second call skip this.
        SSL_CTX_free(server.m_pSslContext);
        server.m_pSslContext = nullptr;
    }
    if (bFileSystems)
        KrFileSysTerm();
}

} // namespace NER
