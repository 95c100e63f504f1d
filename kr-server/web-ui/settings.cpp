// The server settings page and its update. The update checks every field before it changes
// anything, then changes a copy of the settings record under the model's lock and puts the copy
// back whole in the same step, so that a listener or worker reading the settings meanwhile sees
// the old record or the new one, never half of each. One log line sums up what changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "kr-server/core/context.h"
#include "kr-server/core/file-router.h"
#include "kr-server/web-ui/pages.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// A browser leaves an unticked box out of the form, so the field then reads as empty and counts as
// off.
bool Ticked(const CStringW& value) {
    return value.CompareNoCase(u"yes") == 0;
}

// The value sent is "yes" whatever the state; only the "checked" attribute shows that the box is
// on. Ticked compares with the same word, so the two must change together.
CStringA Box(const char* name, bool on) {
    return KrWebUiInputField("checkbox", name, "yes", on ? "checked" : "", -1, -1, false);
}

// It also draws the log retention and connection limit fields of the expert page, so nothing here
// may rely on the port range. The text is a formatted int and needs no HTML escaping.
CStringA PortInput(const char* name, int value) {
    CStringA text;
    text.Format("%d", value);
    return KrWebUiInputField("text", name, text, "style=\"min-width: 48px\"", 5, 5, false);
}

// Leading blanks, an optional sign, then the leading digits; no digits read as 0. Values past
// the int range read as out of every port range.
long ReadNumber(const CStringW& text) {
    const CStringA narrow = NerWideToUtf8(text);
    // The result stays a long so that a caller can compare it before it narrows it to 32 bits:
    // 4294967376 would narrow to 80, but as a long it is above 65535 and is refused. "80abc" reads
    // as 80.
    const long value = std::strtol(narrow.GetString(), nullptr, 10);
    return value;
}

// Blanks beyond ASCII; the caller tests the space itself. Each of them is a single UTF-16 unit, so
// one unit is enough to decide. The range ends at 0x200a, so a zero-width space (0x200b) is no
// blank here and makes an id fail.
bool IsUnicodeSpace(char16_t c) {
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
           c == 0x202f || c == 0x205f || c == 0x3000;
}

// A computer id as typed: not empty, and only a-z, 0-9, blanks, "-" and "_" once lower-cased.
bool CheckComputerId(const CStringW& id, CStringW& why) {
    // Only this copy is lower-cased, so "Office-PC" passes and the caller's text keeps its
    // capitals. The character named in a refusal comes from the copy.
    CStringW lower = id;
    lower.MakeLower();
    if (lower.IsEmpty()) {
        why = u"Server ID cannot be empty";
        return false;
    }
    // The walk goes by UTF-16 unit and stops at the first bad one. "é" is refused with code 233;
    // an emoji such as U+1F600 takes two units and is refused at the first, with code 55357.
    for (int i = 0; i < lower.GetLength(); ++i) {
        const char16_t c = lower[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' ||
                        c == u'_' || c == u'\t' || IsUnicodeSpace(c);
        if (!ok || c < 32) {
            CStringW code;
            code.Format(u"%d", static_cast<int>(c));
            CStringW shown;
            shown.AppendChar(c);
            why = u"Korvelan Connect ComputerId cannot contain character '" + shown + u"' (code " + code + u")";
            return false;
        }
    }
    return true;
}

} // namespace

// Copies what the page needs while it holds the model's lock, then builds the HTML from the
// copies, so that a slow browser does not keep the lock. The keys of v are the placeholder names
// of the template, and free text is escaped before it goes in.
bool KrWebUiSettingsPage(KrWebUiCall& call) {
    NerFileServerSettings st;
    CStringW settingsPath;
    CStringW admins;
    {
        CNerLockGuard guard(&call.server.m_model.GetLock());
        st = call.server.m_model.m_Settings;
        settingsPath = call.server.m_model.GetSettingsPath();
        // This comes before the loop so that the names are gathered from the accounts as the call
        // leaves them. The loop's references point into the map and hold only while the lock is
        // held.
        call.server.FollowAccounts();
        for (POSITION pos = call.server.m_model.m_Accounts.GetStartPosition(); pos != nullptr;) {
            const NerFileServerAccount& a = call.server.m_model.m_Accounts.GetNextValue(pos);
            // The local setup account is left out of the list even when it carries the
            // administrator flag.
            if (a.m_bIsAdmin && !(a.m_sUserID == CStringW(kKrLocalSetupAccount)))
                admins += a.m_sUserID + u", ";
        }
    }
    // Cuts the last separator: "anna, ben, " becomes "anna, ben". With no administrator the text
    // is empty and Left is not called with a negative length.
    if (admins.GetLength() > 1)
        admins = admins.Left(admins.GetLength() - 2);
    const CStringA computer = KrHtmlEscapeUtf8(KrServerComputerId());
    KrWebUiPageVars v;
    v["settingspath"] = KrHtmlEscape(settingsPath).GetString();
    // For computer "office" and a user list of "anna" this gives "office.anna.korvelan". The
    // computer part is escaped already, so only the user list is escaped here.
    v["serverfullname"] = (computer + "." + KrHtmlEscape(call.server.ListUserIds()) + ".korvelan").GetString();
    v["adminuserid"] = KrHtmlEscape(admins).GetString();
    v["computerid"] = KrWebUiInputField("text", "computerid", computer, "", 34, -1, false).GetString();
    v["syscomputerid"] = KrHtmlEscape(NerGetComputerName()).GetString();
    v["fileserverport"] = PortInput("fileserverport", st.m_nKrtpFilePort).GetString();
    // Both radio buttons carry the name "externalportauto", so the browser sends one value for the
    // pair. Their "checked" conditions are opposites, which leaves exactly one of them selected.
    v["externalportauto"] =
        KrWebUiInputField("radio", "externalportauto", "yes", st.m_bKrtpMapExtPortViaUpnp ? "checked" : "", 5, -1, false)
            .GetString();
    v["externalportmanual"] =
        KrWebUiInputField("radio", "externalportauto", "no", st.m_bKrtpMapExtPortViaUpnp ? "" : "checked", 5, -1, false)
            .GetString();
    v["externalportmanualno"] = PortInput("externalportmanualno", st.m_nKrtpExtPort).GetString();
    v["globaldiscovery"] = Box("globaldisco", st.m_bGlobalDiscovery).GetString();
    v["fileserver"] = Box("fileserver", st.m_bKrtpFileServer).GetString();
    v["localonly"] = Box("localonly", st.m_bKrtpFileLocalOnly).GetString();
    v["webui"] = Box("webui", st.m_bWebUiServer).GetString();
    v["webuiport"] = PortInput("webuiport", st.m_nWebUiPort).GetString();
    v["webuilocalonly"] = Box("webuilocalonly", st.m_bWebUiLocalOnly).GetString();
    CStringA link;
    // The link is https only when TLS is allowed and plain HTTP is not; with both allowed, or
    // neither, it is http. Both formats take the one port argument.
    link.Format(st.m_bSslAllow && !st.m_bPlainAllow ? "https://localhost:%d/" : "http://localhost:%d/",
                st.m_nWebUiPort);
    v["webuilink"] = link.GetString();
    v["webdav"] = Box("webdav", st.m_bDavServer).GetString();
    v["webdavport"] = PortInput("webdavport", st.m_nDavPort).GetString();
    v["davlocalonly"] = Box("davlocalonly", st.m_bDavLocalOnly).GetString();
    v["forwarderserver"] = Box("forwarderserver", st.m_bForwarderServer).GetString();
    v["userauthdigest"] = Box("userauthdigest", st.m_bOfferDigestAuth).GetString();
    v["userauthbasic"] = Box("userauthbasic", st.m_bOfferBasicAuth).GetString();
    return call.Page("/settings.html", v);
}

// Compares the form with a snapshot of the settings and gathers the differences in a summary as it
// goes. Each refusal returns before the change step, and the summary is logged only after the
// save, so a refused form leaves no trace of changes that were not made.
bool KrWebUiUpdateSettings(KrWebUiCall& call) {
    NerFileServerSettings old;
    old = KrWebUiSettings(call.server);
    CStringA summary;
    // Each item ends in ", " and the last one is cut off before logging, so two items read "Web UI
    // is now ON, Forwarder server is now OFF".
    auto add = [&](const CStringA& item) { summary += item + ", "; };
    auto onOff = [&](bool before, bool now, const char* what) {
        if (before != now)
            add(CStringA(what) + (now ? " is now ON" : " is now OFF"));
    };
    auto refuse = [&](const CStringW& message) { return call.Error(message, "settings"); };

    const CStringW computerId = call.Field("computerid");
    CStringW why;
    if (!CheckComputerId(computerId, why))
        return refuse(why);
    const CStringA effective = KrServerComputerId();
    // The comparison is with the id the process uses now, not with the record, and ignores case.
    // Typing "OFFICE" over "office" therefore adds nothing to the summary, though the typed id
    // still goes through to the save.
    if (NerWideToUtf8(computerId).CompareNoCase(effective.GetString()) != 0) {
        CStringA item;
        item.Format("Computer ID is now '%s' (was '%s')", NerWideToUtf8(computerId).GetString(), effective.GetString());
        add(item);
    }
    // Starts from the stored choice, so a form with neither "yes" nor "no" in this field leaves
    // the UPnP setting as it was.
    bool upnp = old.m_bKrtpMapExtPortViaUpnp;
    if (call.Field("externalportauto") == CStringW(u"yes"))
        upnp = true;
    else if (call.Field("externalportauto") == CStringW(u"no"))
        upnp = false;
    if (upnp != old.m_bKrtpMapExtPortViaUpnp)
        add(upnp ? "UPnP port mapping is now ON" : "UPnP port mapping is now OFF");
    const long extPort = ReadNumber(call.Field("externalportmanualno"));
    if (extPort > 65535)
        return refuse(u"Bad external port number, must be between 1 and 65535");
    if (extPort != old.m_nKrtpExtPort) {
        CStringA item;
        item.Format("External port number changed %d -> %d", old.m_nKrtpExtPort, static_cast<int>(extPort));
        add(item);
    }
    const bool discovery = Ticked(call.Field("globaldisco"));
    onOff(old.m_bGlobalDiscovery, discovery, "Global discovery");
    const bool fileServer = Ticked(call.Field("fileserver"));
    onOff(old.m_bKrtpFileServer, fileServer, "KRTP File Server");
    const long filePort = ReadNumber(call.Field("fileserverport"));
    // The range is checked even with the file server off, because the number is stored either way.
    // An empty field reads as 0 and is refused here. The summary below mentions a new port only
    // when the server is on.
    if (filePort < 1 || filePort > 65535)
        return refuse(u"Bad File Server port number, must be between 1 and 65535");
    if (fileServer && filePort != old.m_nKrtpFilePort) {
        CStringA item;
        item.Format("KRTP File Server port number change %d -> %d", old.m_nKrtpFilePort, static_cast<int>(filePort));
        add(item);
    }
    const bool localOnly = Ticked(call.Field("localonly"));
    onOff(old.m_bKrtpFileLocalOnly, localOnly, "Local-only mode");
    const bool webUi = Ticked(call.Field("webui"));
    onOff(old.m_bWebUiServer, webUi, "Web UI");
    const long webPort = ReadNumber(call.Field("webuiport"));
    if (webPort < 1 || webPort > 65535)
        return refuse(u"Bad Web UI port number, must be between 1 and 65535");
    // Kept for the reply: a new port decides whether the browser can be sent back by itself or
    // needs a link.
    const bool webPortChanged = webPort != old.m_nWebUiPort;
    if (webPortChanged) {
        CStringA item;
        item.Format("Web UI port number change %d -> %d", old.m_nWebUiPort, static_cast<int>(webPort));
        add(item);
    }
    const bool webLocal = Ticked(call.Field("webuilocalonly"));
    onOff(old.m_bWebUiLocalOnly, webLocal, "Web UI local-only mode");
    // Equal numbers clash only when both servers are on. With one of them off the pair is stored,
    // and a later save that turns both on is refused here.
    if (fileServer && webUi && filePort == webPort)
        return refuse(u"File Server port number is the same as Web UI port number");
    const bool forwarder = Ticked(call.Field("forwarderserver"));
    onOff(old.m_bForwarderServer, forwarder, "Forwarder server");

    NerFileServerSettings saved;
    // The callback gets a copy of the record as it is at that moment, not of "old", and sets only
    // the fields of this page. What the expert page saved in the meantime is therefore kept.
    const bool stored = KrWebUiChangeSettings(
        call.server,
        [&](NerFileServerSettings& next) {
            // The form's value is captured as const, so the sanitising works on a copy. The record
            // and the process's id both take that same result.
            CStringW normalised = computerId;
            KrSanitizeConnectId(normalised);
            next.m_sComputerId = normalised;
            // The save writes the process's computer id, which every start settles from the record.
            g_sComputerIdA = NerWideToUtf8(normalised);
            next.m_bKrtpMapExtPortViaUpnp = upnp;
            next.m_nKrtpExtPort = static_cast<int32_t>(extPort);
            next.m_bGlobalDiscovery = discovery;
            next.m_bKrtpFileServer = fileServer;
            next.m_bKrtpFileLocalOnly = localOnly;
            next.m_nKrtpFilePort = static_cast<int32_t>(filePort);
            next.m_bWebUiServer = webUi;
            next.m_nWebUiPort = static_cast<int32_t>(webPort);
            next.m_bWebUiLocalOnly = webLocal;
            next.m_bForwarderServer = forwarder;
            // Taken last, with every field set. The TLS flags are not on this form, so the reply
            // below reads them from the current record without taking the lock again.
            saved = next;
        },
        true, why);
    // CheckComputerId fills "why" only when it refuses, so the text after the colon can come only
    // from the save.
    if (!stored)
        return refuse(u"Failed to save server settings: " + why);
    if (summary.GetLength() >= 2) {
        summary = summary.Left(summary.GetLength() - 2);
        KrServerTrace(2, summary);
    }
    KrWebUiPageVars vars;
    // The refresh leads to a path on the host and port the browser is using now. After a port
    // change that address no longer fits, so the note below gives a link instead.
    if (!webPortChanged)
        vars["refreshmeta"] = KrWebUiRefreshMeta(10, "access").GetString();
    const bool tlsOnly = saved.m_bSslAllow && !saved.m_bPlainAllow;
    // This case comes first: with the Web UI off, a link to its new port would lead nowhere.
    if (!webUi) {
        vars["note"] = "You've disabled Web UI feature, so you won't be able to go back to settings; to enable it "
                       "you should set 'WebUiServer = Yes' in server config file settings.tix";
    } else if (webPortChanged) {
        CStringA note;
        note.Format("You've changed Web UI port, please wait for 20 seconds and re-login at "
                    "<a href=\"%s://localhost:%d/settings\">%s://localhost:%d/settings</a>",
                    tlsOnly ? "https" : "http", static_cast<int>(webPort), tlsOnly ? "https" : "http",
                    static_cast<int>(webPort));
        vars["note"] = note.GetString();
    }
    return KrWebUiRestart(call, vars, "Asking server to restart");
}

namespace {

// The row number in kLogLevels is the level the settings store and "value" is the word the form
// sends: "detail" is row 3 and is saved as 3. Moving a row would change the meaning of saved
// settings, and a new row needs the two loops that count to 5 changed as well.
struct LogLevelName {
    const char* value;
    const char* label;
};
// Every level the settings hold, so that an untouched page of a new server (level 4) saves it.
const LogLevelName kLogLevels[] = {
    {"critical", "Critical"}, {"error", "Error"}, {"info", "Info"}, {"detail", "Detail"}, {"all", "Everything"}};

// Backslashes become "/", doubled slashes after the first character one, one trailing "/" goes.
CStringW PortablePath(CStringW path) {
    path.Replace(u"\\", u"/");
    // The search starts at index 1, so a leading "//" stays. "//srv///logs/" becomes
    // "//srv//logs/", then "//srv/logs/", and the step below makes it "//srv/logs". Each pass
    // takes out one character, so the loop ends; a lone "/" is left as it is.
    while (path.GetLength() > 1 && path.Find(u"//", 1) > 0)
        path = path.Left(path.Find(u"//", 1)) + path.Mid(path.Find(u"//", 1) + 1);
    if (path.GetLength() > 1 && path[path.GetLength() - 1] == u'/')
        path = path.Left(path.GetLength() - 1);
    return path;
}

// A file of our own in the folder, made and removed again: a user's file there is never touched.
bool FolderTakesFiles(const CStringW& folder, CStringW& why) {
    // The folder is held open so that the file is made and removed in the same folder, even if the
    // path is renamed in between. Really creating a file also shows a read-only mount, which the
    // mode bits would not.
    const int dfd = ::open(NerWideToUtf8(folder).GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        why = NerUtf8ToWide(std::strerror(errno));
        return false;
    }
    // The random part keeps two checks at the same time apart, and O_EXCL makes the open fail if
    // the name is taken after all.
    const CStringA random = NerRandomBytes(8);
    const CStringA name = ".kr-log-test-" + NerHexEncode(random.GetString(), random.GetLength());
    const int fd = ::openat(dfd, name.GetString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved at once, because the close of the folder may overwrite errno before the message is
    // built. It is used only when the open failed.
    const int code = errno;
    if (fd >= 0) {
        ::close(fd);
        ::unlinkat(dfd, name.GetString(), 0);
    }
    ::close(dfd);
    if (fd < 0)
        why = NerUtf8ToWide(std::strerror(code));
    return fd >= 0;
}

// Tests only that this process can open the path; the contents are not looked at. O_NONBLOCK keeps
// the open from waiting for a writer when the path is a named pipe.
bool ReadableFile(const CStringW& path, CStringW& why) {
    const int fd = ::open(NerWideToUtf8(path).GetString(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = NerUtf8ToWide(std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

bool KrWebUiExpertSettingsPage(KrWebUiCall& call) {
    NerFileServerSettings st;
    CStringW settingsPath;
    {
        CNerLockGuard guard(&call.server.m_model.GetLock());
        st = call.server.m_model.m_Settings;
        settingsPath = call.server.m_model.GetSettingsPath();
    }
    KrWebUiPageVars v;
    v["serverfullname"] =
        KrHtmlEscapeUtf8(KrServerComputerId() + "." + NerWideToUtf8(call.server.ListUserIds()) + ".korvelan").GetString();
    // The row number is compared with the stored level, so at most one option is selected; a level
    // outside 0 to 4 selects none.
    CStringA select = "<select name=\"loglevel\">";
    for (int i = 0; i < 5; ++i)
        select.AppendFormat("<option value=\"%s\"%s>%s</option>", kLogLevels[i].value,
                            st.m_nLogLevel == i ? " selected=\"selected\"" : "", kLogLevels[i].label);
    v["logging"] = (select + "</select>").GetString();
    v["logretain"] = PortInput("logretain", st.m_nRetainLogDays).GetString();
    v["maxconn"] = PortInput("maxconn", st.m_nMaxConnections).GetString();
    v["htpasspath"] = KrWebUiInputField("text", "htpasspath", KrHtmlEscape(st.m_sHtpassAuthFolderPath), "", 70, -1, false).GetString();
    v["htpasshome"] = KrWebUiInputField("text", "htpasshome", KrHtmlEscape(st.m_sHtpassHome), "", 70, -1, false).GetString();
    CStringA upnp;
    if (st.m_bKrtpMapExtPortViaUpnp)
        upnp = "Not mapped";
    else
        upnp.Format("Manual mapping: external port %d -> internal port %d", st.m_nKrtpExtPort, st.m_nKrtpFilePort);
    v["upnpstatus"] = upnp.GetString();
    v["settingspath"] = KrHtmlEscape(settingsPath).GetString();
    // The log folder, certificate and key are shown in the form in which the update will store
    // them. The two htpass fields above are shown as stored, since the update does not pass them
    // through PortablePath.
    v["logfolder"] = KrWebUiInputField("text", "logfolder", KrHtmlEscape(PortablePath(st.m_sLogFolder)), "", 70, -1, false).GetString();
    v["servercertificate"] =
        KrWebUiInputField("text", "servercertificate", KrHtmlEscape(PortablePath(st.m_sSSLCertificatePath)), "", 70, -1, false)
            .GetString();
    v["serverkey"] =
        KrWebUiInputField("text", "serverkey", KrHtmlEscape(PortablePath(st.m_sSSLPrivateKeyPath)), "", 70, -1, false)
            .GetString();
    return call.Page("/expert_settings.html", v);
}

bool KrWebUiUpdateExpertSettings(KrWebUiCall& call) {
    NerFileServerSettings old;
    old = KrWebUiSettings(call.server);
    CStringA summary;
    auto add = [&](const CStringW& item) { summary += NerWideToUtf8(item) + ", "; };
    auto refuse = [&](const CStringW& message) { return call.Error(message, "expert_settings"); };
    CStringW item, why;

    // A missing or unknown word leaves the level at 1, "error". A known one gives its row number,
    // whatever its case.
    int level = 1;
    for (int i = 0; i < 5; ++i)
        if (call.Field("loglevel").CompareNoCase(NerUtf8ToWide(kLogLevels[i].value)) == 0)
            level = i;
    const long retain = ReadNumber(call.Field("logretain"));
    if (retain < 1 || retain > 100000)
        return refuse(u"Retain logs (days) must be more than 0");
    if (retain != old.m_nRetainLogDays) {
        item.Format(u"Will keep logs for %d days (was %d)", static_cast<int>(retain), old.m_nRetainLogDays);
        add(item);
    }
    // 0 is the load's own default ("as many as the load allows"), so an untouched page saves.
    const CStringA maxText = NerWideToUtf8(call.Field("maxconn"));
    // ReadNumber will not do here: it turns "abc" into 0, and 0 is a valid value of this field.
    // The end pointer tells the two apart.
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long maxConn = std::strtol(maxText.GetString(), &end, 10);
    // "200" and "200 " pass; "", "200x" and "-1" do not. The upper bound keeps the cast to 32 bits
    // below exact.
    const bool maxOk = !maxText.IsEmpty() && errno == 0 && end != maxText.GetString() &&
                       (*end == 0 || *end == ' ' || *end == '\n') && maxConn >= 0 && maxConn <= INT32_MAX;
    if (!maxOk)
        return refuse(u"Bad max.connections value: " + call.Field("maxconn"));
    if (maxConn != old.m_nMaxConnections) {
        item.Format(u"Max.connections is now %d", static_cast<int>(maxConn));
        add(item);
    }
    const CStringW logFolder = PortablePath(call.Field("logfolder"));
    // Only a new, non-empty folder is tested, so the other fields can be saved while the current
    // folder is out of reach. An empty field is stored as it is and adds nothing to the summary.
    if (!(logFolder == old.m_sLogFolder) && !logFolder.IsEmpty()) {
        if (!NerIsFullPath(logFolder) || !logFolder.StartsWith(u"/"))
            return refuse(u"Invalid log folder path '" + logFolder + u"'(must be absolute path)");
        struct stat st {};
        // Tested before the trial file so that a missing folder gets a plain message rather than
        // the system's error text.
        if (::stat(NerWideToUtf8(logFolder).GetString(), &st) != 0 || !S_ISDIR(st.st_mode))
            return refuse(u"Path '" + logFolder + u"' does not exist or is not a folder");
        if (!FolderTakesFiles(logFolder, why))
            return refuse(u"Cannot write to new log folder: " + why);
        add(u"Log folder is now '" + logFolder + u"'");
    }
    const CStringW certificate = PortablePath(call.Field("servercertificate"));
    // An unchanged path is not opened again, so a file that has since moved does not hold up other
    // changes. An empty path clears the setting without a test. The key below follows the same
    // rules.
    if (!(certificate == old.m_sSSLCertificatePath)) {
        if (!certificate.IsEmpty() && !ReadableFile(certificate, why))
            return refuse(u"Failed to verify new server certificate file: " + why);
        add(u"Server certificate is now '" + certificate + u"'");
    }
    const CStringW key = PortablePath(call.Field("serverkey"));
    if (!(key == old.m_sSSLPrivateKeyPath)) {
        if (!key.IsEmpty() && !ReadableFile(key, why))
            return refuse(u"Failed to verify new server private key file: " + why);
        add(u"Server private key is now '" + key + u"'");
    }
    const CStringW htpass = call.Field("htpasspath");
    if (!(htpass == old.m_sHtpassAuthFolderPath))
        add(u"HTPASS path is now '" + htpass + u"'");
    CStringW htpassHome = call.Field("htpasshome");
    // One trailing slash goes, "/srv/homes/" to "/srv/homes", while "/" alone stays. Backslashes
    // and doubled slashes are kept, unlike in PortablePath.
    if (!htpassHome.IsEmpty() && htpassHome.GetLength() > 1 && htpassHome[htpassHome.GetLength() - 1] == u'/')
        htpassHome = htpassHome.Left(htpassHome.GetLength() - 1);
    if (!(htpassHome == old.m_sHtpassHome))
        add(u"HTPASS home is now '" + htpassHome + u"'");
    if (level != old.m_nLogLevel) {
        const CStringW text = u"Log level is now '" + call.Field("loglevel") + u"'";
        // A change to "critical" or "error" is traced at once with level 0. The other levels join
        // the summary, which is traced with level 2 after the save.
        if (level <= 1)
            KrServerTrace(0, NerWideToUtf8(text));
        else
            add(text);
    }
    if (!old.m_bKrtpManageServer)
        add(u"Manage API server is now ON (every save keeps it on)");

    // The ports and the computer id belong to the other settings page, so the callback leaves them
    // as the record has them.
    const bool stored = KrWebUiChangeSettings(
        call.server,
        [&](NerFileServerSettings& next) {
            next.m_sLogFolder = logFolder;
            next.m_nLogLevel = level;
            next.m_nRetainLogDays = static_cast<int32_t>(retain);
            next.m_nMaxConnections = static_cast<int32_t>(maxConn);
            next.m_bKrtpManageServer = true;
            next.m_sSSLCertificatePath = certificate;
            next.m_sSSLPrivateKeyPath = key;
            next.m_sHtpassHome = htpassHome;
            next.m_sHtpassAuthFolderPath = htpass;
        },
        true, why);
    if (!stored)
        return refuse(u"Failed to save server settings: " + why);
    if (summary.GetLength() >= 2)
        KrServerTrace(2, summary.Left(summary.GetLength() - 2));
    KrWebUiPageVars vars;
    // This page cannot change the Web UI's port or switch it off, so the refresh needs no
    // conditions.
    vars["refreshmeta"] = KrWebUiRefreshMeta(10, "access").GetString();
    return KrWebUiRestart(call, vars, "Asking server to restart");
}

} // namespace NER
