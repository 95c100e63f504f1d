// The log pages: the list of the main log's folder, a log shown or downloaded, a log deleted.
// A name that comes back from the browser is only ever a plain name of that folder: no "/", not
// "." or "..", no control character, ending in ".log"; it is opened and deleted beneath the
// folder's descriptor without following a link. In the list a name is URL-encoded in the links
// and HTML-escaped wherever it is shown or named, so a name with "<", "&" or blanks is listed
// as it is and can still be shown and deleted.
//
// A log is sent with the length it had when it was opened; a log that shrinks meanwhile ends
// the connection after the bytes there were, so the client never reads the next answer as the
// rest of this one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/session.h"
#include "kr-server/core/server-response.h"
#include "kr-server/web-ui/pages.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "kr-server/core/start.h"
#include "platform/osfacts.h"

namespace NER {

namespace {

// Held while a log is opened and sized and while one is deleted.
std::mutex g_logFileLock;

CStringW Errno(int code) {
    return NerUtf8ToWide(std::strerror(code));
}

CStringA LogFolder() {
    CStringA folder = NerWideToUtf8(NerMainLog().GetFolder());
    while (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == '/')
        folder = folder.Left(folder.GetLength() - 1);
    return folder;
}

bool EndsWithLog(const CStringA& name) {
    return name.GetLength() >= 4 && name.Right(4).CompareNoCase(".log") == 0;
}

CStringA SizeText(int64_t bytes) {
    CStringA text;
    if (bytes < 1024)
        text.Format("%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        text.Format("%.1f KB", static_cast<double>(bytes) / 1024.0);
    else if (bytes < 1024LL * 1024 * 1024)
        text.Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    else
        text.Format("%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

} // namespace

bool KrWebUiIsPlainLogName(const CStringA& name) {
    if (name.IsEmpty() || name == "." || name == ".." || name.Find("/") >= 0 || name.Find("..") >= 0)
        return false;
    for (int i = 0; i < name.GetLength(); ++i)
        if (static_cast<unsigned char>(name[i]) < 32 || name[i] == 127)
            return false;
    return EndsWithLog(name);
}

bool KrWebUiLogsPage(KrWebUiCall& call) {
    const CStringA folder = LogFolder();
    DIR* dir = ::opendir(folder.GetString());
    if (dir == nullptr)
        return call.Error(u"listing log files: " + Errno(errno), "access");
    struct Item {
        std::string name;
        int64_t size;
    };
    std::vector<Item> items;
    const int dfd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const CStringA name(entry->d_name);
        if (!EndsWithLog(name))
            continue;
        struct stat st {};
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        items.push_back({entry->d_name, static_cast<int64_t>(st.st_size)});
    }
    ::closedir(dir);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    CStringA rows;
    for (const Item& item : items) {
        const CStringA name(item.name.c_str());
        const CStringA shown = KrHtmlEscapeUtf8(name);
        const CStringA link = KrHtmlEscapeUtf8(NerUrlEscapeEx(true, NerUtf8ToWide(name)));
        rows += "<tr><td>" + shown + "</td><td>" + KrHtmlEscapeUtf8(SizeText(item.size)) + "</td>";
        rows += "<td><a href=\"/logfile?name=" + link + "\"><img src=\"/i_show.png\" alt=\"\">Show</a></td>";
        rows += "<td><a href=\"/logfile?name=" + link +
                "&amp;download=true\"><img src=\"/i_download.png\" alt=\"\">Download</a></td>";
        rows += "<td class=\"delete_log\"><input type=\"submit\" name=\"" + shown + "\" value=\"Delete\"></td></tr>\n";
    }
    KrWebUiPageVars vars;
    vars["logfilelist"] = rows.GetString();
    return call.Page("/logs.html", vars);
}

bool KrWebUiLogFile(KrWebUiCall& call) {
    CStringA rest = call.txn.m_sUri.Mid(8);
    bool download = false;
    const CStringA tail = "&download=true";
    if (rest.GetLength() >= tail.GetLength() && rest.Right(tail.GetLength()).CompareNoCase(tail.GetString()) == 0) {
        download = true;
        rest = rest.Left(rest.GetLength() - tail.GetLength());
    }
    if (!rest.StartsWith("?name="))
        return call.Error(u"log filename not specified", "logs");
    // The list sends the name URL-encoded.
    const CStringA name = NerUrlUnescapeA(rest.Mid(6));
    if (name.Find("..") >= 0)
        return call.Status(400, u"Bad log filename (1)");
    if (!KrWebUiIsPlainLogName(name))
        return call.Status(400, u"Bad log filename (2)");

    int fd = -1;
    int64_t size = 0;
    CStringW failure;
    {
        std::lock_guard<std::mutex> guard(g_logFileLock);
        const int dfd = ::open(LogFolder().GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fd = ::openat(dfd, name.GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                failure = u"opening log file: " + Errno(errno);
            ::close(dfd);
        } else {
            failure = u"opening log file: " + Errno(errno);
        }
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            failure = u"getting log file size: " + Errno(S_ISREG(st.st_mode) ? errno : EINVAL);
            ::close(fd);
            fd = -1;
        }
        size = st.st_size;
    }
    if (fd < 0)
        return call.Error(failure, "logs");

    NerServerTxn& txn = call.txn;
    txn.m_nStatus = 200;
    txn.m_eErrKind = 0;
    txn.m_sStatusText = "OK";
    txn.m_sExtraHeaders = "Content-Type: text/plain\r\n";
    if (download)
        txn.m_sExtraHeaders += "Content-Disposition: attachment; filename=" + NerServerHeadSafeText(name) + "\r\n";
    txn.m_nBodyMode = 2;
    txn.m_n64RespLen = size;
    bool ok = txn.SendResponse(call.sock, call.eErr, call.sErr);
    int64_t sent = 0;
    std::vector<char> buffer(32768);
    while (ok && sent < size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(size - sent, static_cast<int64_t>(buffer.size())));
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ok = NerServerWriteResponseData(txn, buffer.data(), static_cast<int32_t>(n), call.sock, call.eErr, call.sErr);
        sent += n;
    }
    ::close(fd);
    if (!ok)
        return false;
    if (!NerServerFinishResponseBody(txn, call.sock, call.eErr, call.sErr))
        return false;
    if (sent < size) {
        KrServerTrace(1, "Web UI: log " + name + " shrank while it was sent: the connection ends");
        txn.m_bCloseRequested = true;
    }
    return true;
}

bool KrWebUiDeleteLogFile(KrWebUiCall& call) {
    auto back = [&] {
        return NerServerSendResponse(call.txn, 303, u"See Other", "Location: /logs\r\nCache-Control: no-cache\r\n",
                                     call.sock, call.eErr, call.sErr);
    };
    POSITION pos = call.form.GetStartPosition();
    if (pos == nullptr)
        return back();
    CStringA name;
    CStringW value;
    call.form.GetNextAssoc(pos, name, value);
    if (value.CompareNoCase(u"Delete") != 0 || name.IsEmpty())
        return back();
    if (!KrWebUiIsPlainLogName(name))
        return NerSendServerSaysPage(call.txn, 404, u"Not Found", call.sock, call.eErr, call.sErr);
    const CStringA folder = LogFolder();
    CStringW failure;
    {
        std::lock_guard<std::mutex> guard(g_logFileLock);
        NerMainLog().CloseFile(true);
        const int dfd = ::open(folder.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (dfd < 0) {
            failure = Errno(errno);
        } else {
            if (::fstatat(dfd, name.GetString(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                failure = Errno(errno);
            else if (!S_ISREG(st.st_mode))
                failure = Errno(EINVAL);
            else if (::unlinkat(dfd, name.GetString(), 0) != 0)
                failure = Errno(errno);
            ::close(dfd);
        }
    }
    if (!failure.IsEmpty()) {
        CStringW message;
        message.Format(u"Failed delete log file %s: %s", NerUtf8ToWide(folder + "/" + name), failure);
        return call.Error(message, "logs");
    }
    KrServerTrace(2, "Web UI: deleted log " + name);
    return back();
}

CStringA KrWebUiShortPath(const CStringA& path) {
    if (path.GetLength() <= 80)
        return path;
    return "..." + path.Mid(path.GetLength() - 80);
}

bool KrWebUiConnectStatusPage(KrWebUiCall& call) {
    CStringA rows;
    {
        // The file port's threads take these locks in the same order; nothing is sent meanwhile.
        KrServerUsers& users = KrDirectUsers();
        CNerLockGuard usersGuard(&users.Lock());
        for (auto& [key, user] : users.Records()) {
            CNerLockGuard userGuard(&user->m_cs);
            for (auto& [id, session] : user->m_sessions) {
                CStringA client, computer, method, path;
                const auto last = session->m_transactions.find(session->m_nLastSeq);
                if (last != session->m_transactions.end()) {
                    const auto* stored = dynamic_cast<const KrDirectTransaction*>(last->second.get());
                    if (stored != nullptr) {
                        client = stored->m_txn.m_sPeerAddress;
                        // Our clients name their computer in "fr-computer".
                        computer = stored->m_txn.GetHeader("computer");
                        if (computer.IsEmpty())
                            computer = stored->m_txn.GetHeader("fr-computer");
                        method = stored->m_txn.m_sMethod;
                        path = KrWebUiShortPath(stored->m_txn.m_sUri);
                    }
                }
                rows += "<tr><td>" + KrHtmlEscape(CStringW(key.c_str())) + "</td><td>" +
                        KrHtmlEscapeUtf8(CStringA(id.c_str())) + "</td><td>" + KrHtmlEscapeUtf8(client) +
                        "</td><td>" + KrHtmlEscapeUtf8(computer) + "</td><td>" + KrHtmlEscapeUtf8(method) + " " +
                        KrHtmlEscapeUtf8(path) + "</td></tr>\n";
            }
        }
    }
    KrWebUiPageVars vars;
    vars["connect_user_list"] = rows.GetString();
    return call.Page("/connect_status.html", vars);
}

void KrWebUiGetSystemInfo(CStringA& os, CStringA& hardware) {
    NerOsRelease release;
    NerReadOsRelease(release);
    NerKernelInfo kernel;
    int err = 0;
    os = NerOsDisplayName(release, "Linux").c_str();
    if (NerReadKernelInfo(kernel, err))
        os += (" (" + kernel.sSysName + " " + kernel.sRelease + " " + kernel.sMachine + ")").c_str();
    hardware.Empty();
}

bool KrWebUiAboutPage(KrWebUiCall& call) {
    CStringA os, hardware;
    KrWebUiGetSystemInfo(os, hardware);
    KrWebUiPageVars vars;
    vars["productversion"] = KrHtmlEscape(KrServerVersionText()).GetString();
    vars["osversion"] = KrHtmlEscapeUtf8(os).GetString();
    vars["hardware"] = KrHtmlEscapeUtf8(hardware).GetString();
    return call.Page("/about.html", vars);
}

} // namespace NER
