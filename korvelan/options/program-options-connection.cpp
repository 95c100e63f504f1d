// The program options' Connection sheet: the proxy (the system's, or one given by host and
// port, with its credentials) and the SMTP server for the jobs' mail, with the two secure-mail
// switches that exclude each other and move the port between 465 and 587, and the test mail,
// sent with the values typed so far.
#include "korvelan/options/program-options-dlg.h"

#include "korvelan/options/job-options-dlg.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/net/ner-email.h"
#include "portable/net/ner-smtp-send.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The secure-mail switches treat 465 and 587 as their own ports: OnSmtpSecureChanged swaps one for
// the other. A positive port outside this pair, such as 25, is the user's choice and is left
// alone.
constexpr int kSslPort = 465;
constexpr int kSubmissionPort = 587;
constexpr uint32_t kTestMailBoxSeconds = 30;

CStringW T(const char16_t* pszKey, const char16_t* pszEnglish) {
    return KrJobOptionsText(pszKey, pszEnglish);
}

CNerUIVariant Id(const char16_t* psz) {
    return CNerUIVariant(psz);
}

// DisableWhenAllFalse takes a list of controlling fields, so a single condition is passed as a
// list of one. An input stays enabled while at least one field in its list is true.
CNerArray<CNerUIVariant> Ids(std::initializer_list<const char16_t*> list) {
    CNerArray<CNerUIVariant> ids;
    for (const char16_t* psz : list)
        ids.Add(CNerUIVariant(psz));
    return ids;
}

// A port field's text as a number: text that is no number reads as 0.
int32_t PortOf(const CNerUIVariant& value) {
    return value.GetInt();
}

// The mail box the test goes to: the sender's address, without a display name before it.
CStringW TestRecipient(const CStringW& sSender) {
    if (sSender.FindChar(u'<') < 0)
        return sSender;
    CStringW sName, sAddress;
    NerSplitEmailAddress(sSender, sName, sAddress);
    return sAddress;
}

// Shows the wait cursor for as long as the object lives. SetCursor returns the shape it replaces,
// and the destructor puts that one back however the enclosing function is left.
struct CWaitCursorScope {
    CWaitCursorScope() : m_hOld(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~CWaitCursorScope() { ::SetCursor(m_hOld); }
    HCURSOR m_hOld;
};

} // namespace

// Adds one group to the form under construction. Its id must stay equal to the group name in the
// kSheets row of this sheet, because Build shows the group through that name. The method has to
// close each group it opens: the About sheet is added right after it and would otherwise end up
// nested inside this one and be hidden with it.
void CProgOptionsDlgV10::BuildConnectionSheet() {
    ProgramOptions& o = m_options;
    NerProxySettings& proxy = o.m_proxy;
    CNerSmtpServer& smtp = o.m_SmtpServer;
    BeginVGroup(Id(u"connections_sheet"));

    BeginTitledVGroup(T(u"Title_Proxy", u"Proxy Settings"));
    AddCheckBox(
        Id(u"proxy-auto"), &proxy.m_bUseProxy_Auto,
        T(u"Str_UseProxy_Auto", u"Use Proxy server used by Internet Explorer for remote connections"),
        T(u"Help_UseProxy_Auto",
          u"Use Proxy server defined by Internet Explorer in Internet Properties -> Connections -> LAN Settings "
          u"for remote connections. This covers proxy servers defined by WinINet and proxy.pac. 'Connect via "
          u"Proxy' option must be checked in every Job that wants to use it, under Browse button on the side of "
          u"the job that needs proxy to connect"));
    AddCheckBox(Id(u"proxy-manual"), &proxy.m_bUseProxy_Manual,
                T(u"Str_UseProxy_Manual", u"Use this Proxy server for remote connections"),
                T(u"Help_UseProxy_Manual",
                  u"Use the Proxy server specified below for remote connections. Also 'Connect via Proxy' option "
                  u"must be checked in every Job that wants to use it, under Browse button on the side of the job "
                  u"that needs proxy to connect"));
    BeginHGroup(Id(u"Proxy"));
    AddEditBox(Id(u"proxy-host"), &proxy.m_sHost, T(u"Str_ProxyHost", u"Proxy Server"),
               T(u"Help_ProxyHost", u"Enter Proxy host name here.\nUse SOCKS5:// prefix for SOCKS5 proxies."),
               new CNerFormTrimConverter());
    AddEditBox(Id(u"proxy-port"), new CEditStorage(u"proxy-port", &proxy.m_nPort), T(u"Str_ProxyPort", u"Port"),
               T(u"Help_ProxyPort", u"Enter Proxy port number"));
    EndGroup();
    const CStringW sProxyAuthHelp =
        T(u"Help_ProxyAuth", u"Enter proxy UserID and Password for proxies that require authentication");
    AddEditBox(Id(u"proxy-userid"), &proxy.m_sUserId, T(u"Str_ProxyUserID", u"Proxy UserID"), sProxyAuthHelp,
               new CNerFormTrimConverter());
    // Unlike the user ID, the password gets no trim converter, because a blank at either end can
    // be part of it. The same holds for the SMTP password below.
    AddEditBox(Id(u"proxy-passwd"), &proxy.m_sPasswd, T(u"Str_ProxyPasswd", u"Password"), sProxyAuthHelp);
    EndGroup();
    // One way of choosing a proxy at a time; each enables only the inputs it reads.
    SetValueWhenTrue(Id(u"proxy-auto"), CNerUIVariant(false), Id(u"proxy-manual"));
    // With proxy-auto ticked, ticking proxy-manual makes the rule above store false in proxy-auto;
    // this one works the other way round. Both boxes may be clear, and then the four proxy inputs
    // are disabled.
    SetValueWhenTrue(Id(u"proxy-manual"), CNerUIVariant(false), Id(u"proxy-auto"));
    for (const char16_t* pszField : {u"proxy-host", u"proxy-port"})
        DisableWhenAllFalse(Id(pszField), Ids({u"proxy-manual"}));
    // Credentials can be needed with either kind of proxy, so one ticked box is enough to enable
    // them, while host and port above depend on proxy-manual alone.
    for (const char16_t* pszField : {u"proxy-userid", u"proxy-passwd"})
        DisableWhenAllFalse(Id(pszField), Ids({u"proxy-manual", u"proxy-auto"}));

    BeginTitledVGroup(T(u"SMTP_options", u"SMTP options"));
    AddCheckBox(Id(u"smtp-use"), &o.m_bUseSmtpToEmail,
                T(u"Str_SMTP_Enable", u"Use SMTP server to send emails (Off: use Default MAPI client)"),
                T(u"Help_SMTP_Enable",
                  u"Checked: use SMTP server specified below to send Post-Analyze and Post-Sync emails. Unchecked: "
                  u"use Default MAPI client to send Post-Analyze and Post-Sync emails"));
    BeginHGroup();
    AddEditBox(Id(u"smtp-host"), new CEditStorage(u"smtp-host", &smtp.Host), T(u"Str_SMTP_Host", u"SMTP Server"),
               T(u"Help_SMTP_Host", u"Enter SMTP server host name here, this server is used to send Post-Sync and "
                                    u"Post-Analyze emails"),
               new CNerFormTrimConverter());
    AddEditBox(Id(u"smtp-port"), new CEditStorage(u"smtp-port", &smtp.Port), T(u"Str_SMTP_Port", u"Port"),
               T(u"Help_SMTP_Port", u"Enter SMTP port number, usually 587 or 25."));
    EndGroup();
    AddEditBox(Id(u"smtp-userid"), new CEditStorage(u"smtp-userid", &smtp.UserID), T(u"Str_SMTP_UserID", u"SMTP UserID"),
               T(u"Help_SMTP_UserID", u"Enter SMTP server UserID for servers that require authentication"),
               new CNerFormTrimConverter());
    AddEditBox(Id(u"smtp-passwd"), new CEditStorage(u"smtp-passwd", &smtp.Password), T(u"Str_SMTP_Passwd", u"Password"),
               T(u"Help_SMTP_Passwd", u"Enter SMTP server Password for servers that require authentication"));
    AddEditBox(Id(u"smtp-sender"), new CEditStorage(u"smtp-sender", &smtp.SenderEmail),
               T(u"Str_SMTP_SenderEmail", u"Sender Email"),
               T(u"Help_SMTP_SenderEmail",
                 u"Sender's email address and name shown in the From: line of the emails Korvelan sends. Either a "
                 u"bare address, such as korvelan@example.com, or a name followed by the address in angle "
                 u"brackets, such as Korvelan <korvelan@example.com>"),
               new CNerFormTrimConverter());
    AddCheckBox(Id(u"smtp-secure"), &smtp.SecureSSL, T(u"Str_SMTP_Secure", u"Secure SMTP submit over SSL"),
                T(u"Help_SMTP_Secure", u"If checked, encrypt SMTP communication using SSL on port 465. If not "
                                       u"checked, use clear text communication."));
    // The form gets no rule that makes this box and smtp-secure exclude each other, as the proxy
    // boxes have. OnFieldChanged calls the two handlers below instead, because the port has to
    // move along with the switch.
    AddCheckBox(Id(u"smtp-starttls"), &smtp.StartTls, T(u"Str_SMTP_StartTls", u"Secure SMTP submit using STARTTLS"),
                T(u"Help_SMTP_StartTls", u"If checked, encrypt SMTP using STARTTLS on port 587. If not checked, use "
                                         u"clear text communication."));
    BeginHGroup();
    AddElement(Id(u"space-0"), new CNerUISpace());
    AddHandledButton(Id(u"smtp-test-btn"), T(u"Cmd_Test", u"Test"),
                     T(u"Help_SmtpTest",
                       u"Test these SMTP settings by sending a test email to Korvelan Sender's email address."),
                     this, &CProgOptionsDlgV10::OnSendTestMail);
    EndGroup();
    EndGroup();
    // The test button is in the list too, so no test can be started while SMTP is off. The box
    // smtp-use itself must stay out of it: once cleared, it could not be ticked again.
    for (const char16_t* pszField : {u"smtp-host", u"smtp-port", u"smtp-userid", u"smtp-passwd", u"smtp-sender",
                                     u"smtp-secure", u"smtp-starttls", u"smtp-test-btn"})
        DisableWhenAllFalse(Id(pszField), Ids({u"smtp-use"}));

    EndGroup(); // connections_sheet
}

// Brings the STARTTLS box and the port in line with the SSL box. Ticking SSL with port 587 or no
// usable port gives 465; clearing it with 465 or no usable port gives 587. Ports such as 25 or
// 2525 survive both changes. An empty or non-numeric port reads as 0 and so counts as not chosen.
bool CProgOptionsDlgV10::OnSmtpSecureChanged() {
    const int32_t nPort = PortOf(GetFieldValue(Id(u"smtp-port")));
    if (GetFieldValue(Id(u"smtp-secure")).GetBool()) {
        SetFieldValue(Id(u"smtp-starttls"), CNerUIVariant(false));
        if (nPort <= 0 || nPort == kSubmissionPort)
            SetFieldValue(Id(u"smtp-port"), CNerUIVariant(kSslPort));
    } else if (nPort <= 0 || nPort == kSslPort) {
        SetFieldValue(Id(u"smtp-port"), CNerUIVariant(kSubmissionPort));
    }
    return true;
}

// Only ticking STARTTLS has an effect; clearing it leaves the SSL box and the port as they are.
// Ticking it while SSL is on with port 465 clears SSL and ends with port 587.
bool CProgOptionsDlgV10::OnSmtpStartTlsChanged() {
    if (!GetFieldValue(Id(u"smtp-starttls")).GetBool())
        return true;
    // SSL has to be cleared before the call below, which reads that box again. Were it still
    // ticked, the call would take its SSL branch, clear the STARTTLS box the user has just ticked
    // and choose 465.
    SetFieldValue(Id(u"smtp-secure"), CNerUIVariant(false));
    return OnSmtpSecureChanged();
}

// Sends one mail to the sender's own address and waits for the outcome, so the dialog does not
// react meanwhile. The settings are read from the fields into a local server record, which is why
// a test followed by Cancel changes no stored option. It returns true whether or not the mail went
// out; the result reaches the user through the message box alone.
bool CProgOptionsDlgV10::OnSendTestMail() {
    // What the user typed, saved or not; the records stay as they are.
    CNerSmtpServer server;
    server.Host = GetFieldValue(Id(u"smtp-host")).ToString();
    server.Port = PortOf(GetFieldValue(Id(u"smtp-port")));
    server.UserID = GetFieldValue(Id(u"smtp-userid")).ToString();
    server.Password = GetFieldValue(Id(u"smtp-passwd")).ToString();
    server.SenderEmail = GetFieldValue(Id(u"smtp-sender")).ToString();
    server.SecureSSL = GetFieldValue(Id(u"smtp-secure")).GetBool();
    server.StartTls = GetFieldValue(Id(u"smtp-starttls")).GetBool();
    // A sender given as a name and an address in angle brackets is mailed at that address.
    const CStringW sRecipient = TestRecipient(server.SenderEmail);

    CWaitCursorScope wait;
    DWORD eErr = 0;
    CStringW sErr;
    const bool bSent = NerSmtpSendMail(server, NerWideToUtf8(sRecipient), kKrTestMailBody, kKrTestMailSubject,
                                       CNerArray<CStringW>(), nullptr, eErr, sErr);
    // Both boxes name the recipient as it was extracted, so the user sees which address was really
    // used. The failure box adds the error text but not the code in eErr.
    if (bSent)
        KrMsgBoxTimeout(GetHostWindowHandle(), u"Test email sent to " + sRecipient, MB_OK, kTestMailBoxSeconds);
    else
        KrMsgBoxTimeout(GetHostWindowHandle(), u"Error sending email to: " + sRecipient + u": " + sErr,
                        MB_ICONERROR, kTestMailBoxSeconds);
    return true;
}

} // namespace NER
