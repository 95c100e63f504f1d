// The server settings page and its update. The update checks every field before it changes
// anything, then changes a copy of the settings record under the model's lock and puts the copy
// back whole in the same step, so that a listener or worker reading the settings meanwhile sees
// the old record or the new one, never half of each. One log line sums up what changed.
#include <cstdlib>

#include "kr-server/core/context.h"
#include "kr-server/core/file-router.h"
#include "kr-server/web-ui/pages.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool Ticked(const CStringW& value) {
    return value.CompareNoCase(u"yes") == 0;
}

CStringA Box(const char* name, bool on) {
    return KrWebUiInputField("checkbox", name, "yes", on ? "checked" : "", -1, -1, false);
}

CStringA PortInput(const char* name, int value) {
    CStringA text;
    text.Format("%d", value);
    return KrWebUiInputField("text", name, text, "style=\"min-width: 48px\"", 5, 5, false);
}

// Leading blanks, an optional sign, then the leading digits; no digits read as 0. Values past
// the int range read as out of every port range.
long ReadNumber(const CStringW& text) {
    const CStringA narrow = NerWideToUtf8(text);
    const long value = std::strtol(narrow.GetString(), nullptr, 10);
    return value;
}

bool IsUnicodeSpace(char16_t c) {
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
           c == 0x202f || c == 0x205f || c == 0x3000;
}

// A computer id as typed: not empty, and only a-z, 0-9, blanks, "-" and "_" once lower-cased.
bool CheckComputerId(const CStringW& id, CStringW& why) {
    CStringW lower = id;
    lower.MakeLower();
    if (lower.IsEmpty()) {
        why = u"Server ID cannot be empty";
        return false;
    }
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

bool KrWebUiSettingsPage(KrWebUiCall& call) {
    NerFileServerSettings st;
    CStringW settingsPath;
    CStringW admins;
    {
        CNerLockGuard guard(&call.server.m_model.GetLock());
        st = call.server.m_model.m_Settings;
        settingsPath = call.server.m_model.GetSettingsPath();
        for (POSITION pos = call.server.m_model.m_Accounts.GetStartPosition(); pos != nullptr;) {
            const NerFileServerAccount& a = call.server.m_model.m_Accounts.GetNextValue(pos);
            if (a.m_bIsAdmin && !(a.m_sUserID == CStringW(kKrLocalSetupAccount)))
                admins += a.m_sUserID + u", ";
        }
    }
    if (admins.GetLength() > 1)
        admins = admins.Left(admins.GetLength() - 2);
    const CStringA computer = KrHtmlEscapeUtf8(KrServerComputerId());
    KrWebUiPageVars v;
    v["settingspath"] = KrHtmlEscape(settingsPath).GetString();
    v["serverfullname"] = (computer + "." + KrHtmlEscape(call.server.ListUserIds()) + ".korvelan").GetString();
    v["adminuserid"] = KrHtmlEscape(admins).GetString();
    v["computerid"] = KrWebUiInputField("text", "computerid", computer, "", 34, -1, false).GetString();
    v["syscomputerid"] = KrHtmlEscape(NerGetComputerName()).GetString();
    v["fileserverport"] = PortInput("fileserverport", st.m_nKrtpFilePort).GetString();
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

bool KrWebUiUpdateSettings(KrWebUiCall& call) {
    NerFileServerSettings old;
    {
        CNerLockGuard guard(&call.server.m_model.GetLock());
        old = call.server.m_model.m_Settings;
    }
    CStringA summary;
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
    if (NerWideToUtf8(computerId).CompareNoCase(effective.GetString()) != 0) {
        CStringA item;
        item.Format("Computer ID is now '%s' (was '%s')", NerWideToUtf8(computerId).GetString(), effective.GetString());
        add(item);
    }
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
    const bool webPortChanged = webPort != old.m_nWebUiPort;
    if (webPortChanged) {
        CStringA item;
        item.Format("Web UI port number change %d -> %d", old.m_nWebUiPort, static_cast<int>(webPort));
        add(item);
    }
    const bool webLocal = Ticked(call.Field("webuilocalonly"));
    onOff(old.m_bWebUiLocalOnly, webLocal, "Web UI local-only mode");
    if (fileServer && webUi && filePort == webPort)
        return refuse(u"File Server port number is the same as Web UI port number");
    const bool forwarder = Ticked(call.Field("forwarderserver"));
    onOff(old.m_bForwarderServer, forwarder, "Forwarder server");

    NerFileServerSettings saved;
    {
        CNerLockGuard guard(&call.server.m_model.GetLock());
        NerFileServerSettings next = call.server.m_model.m_Settings;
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
        call.server.m_model.m_Settings = next;
        saved = next;
        DWORD e = 0;
        if (!call.server.m_model.SaveSettings(e, why))
            return refuse(u"Failed to save server settings: " + why);
    }
    if (summary.GetLength() >= 2) {
        summary = summary.Left(summary.GetLength() - 2);
        KrServerTrace(2, summary);
    }
    KrWebUiPageVars vars;
    if (!webPortChanged)
        vars["refreshmeta"] = KrWebUiRefreshMeta(10, "access").GetString();
    const bool tlsOnly = saved.m_bSslAllow && !saved.m_bPlainAllow;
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

} // namespace NER
