// The routes of the web UI's pages, each called by the entry (web-ui.h) after the login, the
// administrator check and, for a POST, the origin check and the form parsing.
#pragma once

#include "kr-server/web-ui/web-ui.h"

namespace NER {

// The user list and the account forms; a GET's query names the account ("?user=<id>").
bool KrWebUiAccessPage(KrWebUiCall& call);
bool KrWebUiEditUserPage(KrWebUiCall& call);
bool KrWebUiAddUserPage(KrWebUiCall& call);
bool KrWebUiChangePasswordPage(KrWebUiCall& call);
bool KrWebUiDeleteUserPage(KrWebUiCall& call);
// The account changes: each saves users.tix and restarts the server.
bool KrWebUiUpdateUser(KrWebUiCall& call, bool bAdd);
bool KrWebUiDeleteUser(KrWebUiCall& call);
bool KrWebUiChangePassword(KrWebUiCall& call);
// The one-time password form of an online account ("?userid=", "prompt=", "restart-needed=")
// and its entry, which passes the code to the online account service.
bool KrWebUiOtpPage(KrWebUiCall& call);
bool KrWebUiOtpEntry(KrWebUiCall& call);

// The server settings page and its update (saved, summed up in the log, then the restart).
bool KrWebUiSettingsPage(KrWebUiCall& call);
bool KrWebUiUpdateSettings(KrWebUiCall& call);
// The expert page: logging, connection limit, certificate files, htpass settings.
bool KrWebUiExpertSettingsPage(KrWebUiCall& call);
bool KrWebUiUpdateExpertSettings(KrWebUiCall& call);

// The log pages: the list, one log shown or downloaded, one deleted.
bool KrWebUiLogsPage(KrWebUiCall& call);
bool KrWebUiLogFile(KrWebUiCall& call);
bool KrWebUiDeleteLogFile(KrWebUiCall& call);
// A name the browser may name a log by: a plain name of the log folder ending in ".log".
bool KrWebUiIsPlainLogName(const CStringA& name);

// The direct krtp sessions: per user and session the newest request kept (client, computer,
// method and path, a path past 80 characters shortened to "..." and its last 80).
bool KrWebUiConnectStatusPage(KrWebUiCall& call);
CStringA KrWebUiShortPath(const CStringA& path);

// The about page: the product's version and the OS (/etc/os-release and the kernel).
bool KrWebUiAboutPage(KrWebUiCall& call);
// The OS text of the about page, and the hardware text (none on this system).
void KrWebUiGetSystemInfo(CStringA& os, CStringA& hardware);

// NAS setup mode (WebUiSetupMode holds the NAS type): the wizard without login, and its commit,
// which makes the online account an administrator with the NAS's home mappings, switches the
// settings to the NAS defaults and saves both files. prompt: the service's one-time-password
// prompt when it wants one; links: the web UI's addresses as HTML links.
bool KrWebUiNasSetup(KrWebUiCall& call, const CStringA& nasType);
bool KrNasCreatePostInstallAccounts(KrServerContext& server, const CStringA& nasType, const CStringW& userId,
                                    const CStringW& password, const CStringA& otp, CStringA& prompt, CStringA& links,
                                    CStringA& userName, DWORD& eErr, CStringW& sErr);

// "Bad disk quota value: " cases aside: a number with an optional K, M, G or T (powers of 1024),
// or empty / "-1" for none. False when it is none of these or the product passes INT64_MAX.
bool KrWebUiParseDiskQuota(const CStringW& text, int64_t& bytes);

} // namespace NER

using NER::KrWebUiAccessPage;
using NER::KrWebUiAddUserPage;
using NER::KrWebUiChangePassword;
using NER::KrWebUiChangePasswordPage;
using NER::KrWebUiDeleteUser;
using NER::KrWebUiDeleteUserPage;
using NER::KrWebUiEditUserPage;
using NER::KrWebUiAboutPage;
using NER::KrNasCreatePostInstallAccounts;
using NER::KrWebUiNasSetup;
using NER::KrWebUiOtpEntry;
using NER::KrWebUiOtpPage;
using NER::KrWebUiConnectStatusPage;
using NER::KrWebUiShortPath;
using NER::KrWebUiDeleteLogFile;
using NER::KrWebUiGetSystemInfo;
using NER::KrWebUiExpertSettingsPage;
using NER::KrWebUiUpdateExpertSettings;
using NER::KrWebUiIsPlainLogName;
using NER::KrWebUiLogFile;
using NER::KrWebUiLogsPage;
using NER::KrWebUiParseDiskQuota;
using NER::KrWebUiSettingsPage;
using NER::KrWebUiUpdateSettings;
using NER::KrWebUiUpdateUser;
