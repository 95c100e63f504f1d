// The built-in English texts of the set-up wizards (Connect, the runner) and of the proxy, mail
// and Control Center settings. Pairs of identifier and text; an empty identifier sets the id of
// the next pair.
#include "synclib/startup/language.h"

#include <iterator>

namespace NER {

namespace {

// clang-format off
const char16_t* const kTexts[] = {
    u"", u"390",
    u"Str_CC_UserID", u"Company Admin Email",
    u"Tip_CC_UserID", u"Company Administrator Email that identifies Company Admin to Control Center",
    u"Str_CC_Passwd", u"Company Admin Password",
    u"Tip_CC_Passwd", u"Company Administrator Password, to be used with Company Administrator Email for authentication to Control Center",
    u"Str_CC_Accounts_Passwd", u"Accounts Encryption Password",
    u"Tip_CC_Accounts_Passwd", u"Accounts uploaded to Control Center are encrypted by this password, all CC Runners of this Company must specify the same password to decrypt Accounts locally",
    u"SMTP_options", u"SMTP options",
    u"Str_SMTP_Enable", u"Use SMTP server to send emails (Off: use Default MAPI client)",
    u"Help_SMTP_Enable", u"Checked: use SMTP server specified below to send Post-Analyze and Post-Sync emails. Unchecked: use Default MAPI client to send Post-Analyze and Post-Sync emails",
    u"Str_SMTP_Host", u"SMTP Server",
    u"Help_SMTP_Host", u"Enter SMTP server host name here, this server is used to send Post-Sync and Post-Analyze emails",
    u"Str_SMTP_Port", u"Port",
    u"Help_SMTP_Port", u"Enter SMTP port number, usually 587 or 25.",
    u"Str_SMTP_UserID", u"SMTP UserID",
    u"Help_SMTP_UserID", u"Enter SMTP server UserID for servers that require authentication",
    u"Str_SMTP_Passwd", u"Password",
    u"Help_SMTP_Passwd", u"Enter SMTP server Password for servers that require authentication",
    u"Str_SMTP_SenderEmail", u"Sender Email",
    u"Help_SMTP_SenderEmail", u"Sender's email address and name shown in the From: line of the emails Korvelan sends. Either a bare address, such as korvelan@example.com, or a name followed by the address in angle brackets, such as Korvelan <korvelan@example.com>",
    u"Str_SMTP_Secure", u"Secure SMTP submit over SSL",
    u"Help_SMTP_Secure", u"If checked, encrypt SMTP communication using SSL on port 465. If not checked, use clear text communication.",
    u"Str_SMTP_StartTls", u"Secure SMTP submit using STARTTLS",
    u"Help_SMTP_StartTls", u"If checked, encrypt SMTP using STARTTLS on port 587. If not checked, use clear text communication.",
    u"", u"8452",
    u"KrRunnerSetup_WindowTitle", u"Runner Service Setup",
    u"KrRunnerSetup_ThisWinUser", u"Korvelan Runner Service will run under this Linux account:",
    u"KrRunnerSetup_WinNote", u"Korvelan Runner Service needs the password of this Linux account to run your jobs unattended.\nIf you enter an incorrect password, Korvelan Runner Service cannot run.",
    u"", u"8456",
    u"KrConnSetup_WindowTitle", u"Korvelan Connect Setup",
    u"", u"8458",
    u"KrConnSetup_ConfigureTitle", u"Configure Korvelan Connect",
    u"KrConnSetup_WantConnectQuestion", u"Do you want your computers to sync with each other directly (P2P)?",
    u"KrConnSetup_ConnectNo", u"&No, do not setup Korvelan Connect",
    u"KrConnSetup_ConnectNoNotes", u"You still can use Korvelan to backup/sync drives, shares, Internet servers.",
    u"KrConnSetup_ConnectYes", u"&Yes, connect my computers using Korvelan Connect",
    u"KrConnSetup_ConnectYesNotes", u"It is faster, more reliable, modern, it is true P2P.",
    u"", u"8465",
    u"KrConnSetup_StNoDiscoveryMode", u"No Discovery services on this computer (not recommended)",
    u"KrConnSetup_StNoDiscoveryHelp", u"If checked then this Computer will not be reachable via Korvelan Connect, you will have to specify IP name or address to reach this computer",
    u"", u"8468",
    u"KrConnSetup_UseExistingAccount", u"Use my existing Korvelan Connect Account",
    u"KrConnSetup_CreateNewAccount", u"Create a new Korvelan Connect Account",
    u"", u"8471",
    u"KrConnSetup_RegisterThis", u"Register this computer with your Korvelan Connect Account:",
    u"KrConnSetup_SameAccountNote", u"Computers registered to the same Korvelan Connect Account can sync with each other.",
    u"KrConnSetup_ComputerID", u"Computer ID",
    u"KrConnSetup_UserID", u"UserId or Email",
    u"KrConnSetup_Email", u"Email",
    u"KrConnSetup_Password", u"Password",
    u"KrConnSetup_Retype", u"Retype",
    u"KrConnSetup_YourName", u"Your Name",
    u"KrConnSetup_ConfigureWinUser", u"Configure the Linux account",
    u"", u"8481",
    u"KrConnSetup_WinUser", u"Linux Account",
    u"KrConnSetup_WinPassword", u"Account Password",
    u"KrConnSetup_WinNote", u"Korvelan Server needs the password of your Linux account to act as you for Korvelan clients.\nIf you do not want it to act as you, leave the Account Password field empty.  Without it Korvelan Server cannot reach what only a session of your account can open, such as network shares or encrypted folders that you mounted.\nWe strongly recommend that you give the password of your Linux account.",
    u"KrConnSetup_FinWillBeSetTo", u"Korvelan Connect will be set to",
    u"", u"8487",
    u"KrConnSetup_StConnMediator", u"Connecting to Mediator...",
    u"KrConnSetup_StLocalOnlyMode", u"Local Only mode",
    u"KrConnSetup_StServerMode", u"Korvelan Connect: Server Mode",
    u"KrConnSetup_ThisComputerAddr", u"This Computer address",
    u"KrConnSetup_ErrSelectSomething", u"Please select something.",
    u"KrConnSetup_ErrNoUserID", u"Korvelan Connect User Id or Email is not specified",
    u"KrConnSetup_ErrNoUserName", u"User Name is shorter than 5 characters",
    u"KrConnSetup_ErrNoPassword", u"Korvelan Connect Password is not specified",
    u"KrConnSetup_ErrPasswordShort", u"Password is too short",
    u"KrConnSetup_ErrPasswordMatch", u"Passwords do not match",
    u"KrConnSetup_ErrBadEmail", u"Email or UserId is invalid",
    u"KrConnSetup_ErrNoWinAccount", u"The Linux account name cannot be empty",
    u"Title_Connect", u"Connection",
    u"Title_Proxy", u"Proxy Settings",
    u"", u"8502",
    u"Str_UseProxy_Auto", u"Use Proxy server used by Internet Explorer for remote connections",
    u"", u"8504",
    u"Help_UseProxy_Auto", u"Use Proxy server defined by Internet Explorer in Internet Properties -> Connections -> LAN Settings for remote connections. This covers proxy servers defined by WinINet and proxy.pac. 'Connect via Proxy' option must be checked in every Job that wants to use it, under Browse button on the side of the job that needs proxy to connect",
    u"", u"8506",
    u"Str_UseProxy_Manual", u"Use this Proxy server for remote connections",
    u"Help_UseProxy_Manual", u"Use the Proxy server specified below for remote connections. Also 'Connect via Proxy' option must be checked in every Job that wants to use it, under Browse button on the side of the job that needs proxy to connect",
    u"Str_ProxyHost", u"Proxy Server",
    u"Help_ProxyHost", u"Enter Proxy host name here.\nUse SOCKS5:// prefix for SOCKS5 proxies.",
    u"Str_ProxyPort", u"Port",
    u"Help_ProxyPort", u"Enter Proxy port number",
    u"Str_ProxyUserID", u"Proxy UserID",
    u"Str_ProxyPasswd", u"Password",
    u"Help_ProxyAuth", u"Enter proxy UserID and Password for proxies that require authentication",
    u"", u"20191",
    u"KrRunnerSetup_Request", u"Korvelan Runner Service is needed to run jobs in Unattended mode.\nDo you want to set it up (recommended)?",
};
// clang-format on

} // namespace

KrStringTable KrBuiltInTableSetup() {
    return KrStringTable{kTexts, static_cast<int>(std::size(kTexts))};
}

} // namespace NER
