// The program options dialog's element dump, on each of its six sheets, equals the dump of a
// form this test builds from the dialog's description: the selector with its six sheets, every
// sheet's groups, fields, captions, help texts, ranges and rules, the layout settings, and the
// row of the manual link and the two buttons. Texts whose English the description leaves to the
// language table are taken from that table by their key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/program-options-dlg.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "portable/tests/support/env_test_util.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace {

using korvelantest::DumpOf;
using korvelantest::S;
using korvelantest::Translate;

// A text the description leaves to the language table.
CStringW Table(const char16_t* key) {
    // The callers pass the key without its prefix, so Str_LogError is looked up as
    // IDS_Str_LogError.
    return CLocalizedString::LookupByName(CStringW(u"IDS_") + key, CStringW(u"?"));
}

CNerArray<CNerUIVariant> Ids(std::initializer_list<const char16_t*> list) {
    // Packs field ids into the array that DisableWhenAllFalse takes. The array lets several check
    // boxes jointly keep one field enabled, as the proxy user id needs, and a single condition is
    // passed as a list of one.
    CNerArray<CNerUIVariant> ids;
    for (const char16_t* id : list)
        ids.Add(CNerUIVariant(id));
    return ids;
}

// The expected side of the comparison. The constructor builds the whole form in one pass, and the
// helper methods each add one sheet to the group that is open at that moment. The result is
// compared as text, so the order of the calls, the nesting of the groups and the ids matter as
// much as the captions. Clicks lead nowhere, because the form is opened and dumped but not
// operated.
class CDescribedForm : public CNerFormDialog {
public:
    // The fields are bound to the addresses of members of o and d, so both objects must outlive
    // the form. The sheet argument is the selector's starting value, and bUpdates decides whether
    // the Auto sheet gets its Updates group.
    CDescribedForm(NER::ProgramOptions& o, NER::KrProgOptionsData& d, const char16_t* sheet, bool bUpdates)
        : m_sSheet(sheet) {
        SetTitle(u"Program Options - Korvelan");
        SetInitialSize(650, 450);
        // This is set before any field is added. The four SetCaptionPlacement calls below name the
        // edit box class and three of the spin fields. The fourth spin field, log-retain-days, is
        // not among them.
        m_bCaptionAfterInput = true;
        CNerUIStyleSheet& ss = GetStyleSheet();
        // The form takes the dialog's whole height, so its sheets scroll inside it.
        ss.BeginRule("the_form")
            .SetMinSize(500, 400)
            .SetFontCodepage(1252)
            .Set(NerUIProp::CellHeightLengthMode, 2)
            .Set(NerUIProp::CellHeightLengthValue, 0);
        ss.BeginRule("Sheets").SetMinSize(100, 100).Set(NerUIProp::VScroll, true).Set(NerUIProp::HScroll, false);
        SetCaptionPlacement("NERFORM_EDITBOX");
        SetCaptionPlacement("parallel-autojobs");
        SetCaptionPlacement("autojobs-quant");
        SetCaptionPlacement("months-old-gens");
        // These names are the ids under which Security and Connection add their password fields.
        // DescendantStep moves the rule from the field to the input inside it, so Password applies
        // to the input and not to the caption beside it. Renaming a field means changing its name
        // here too.
        for (const char* p : {"proxy-passwd", "smtp-passwd", "admin-passwd", "accts-passwd"}) {
            ss.BeginRule(p);
            ss.DescendantStep();
            ss.BeginRule("NERFORM_FIELD_INPUT").Password();
        }
        // About binds build-info to an ordinary edit box. This rule is what turns its input into a
        // wrapped, read-only block of several lines.
        ss.BeginRule("build-info");
        ss.DescendantStep();
        ss.BeginRule("NERFORM_FIELD_INPUT")
            .Set(NerUIProp::ReadOnly, true)
            .Set(NerUIProp::Multiline, true)
            .Set(NerUIProp::WordWrap, true);

        // This outer group stacks two rows: the_form, with the selector and the sheets, and
        // main_buttons below it. It has no id and stays open until the constructor ends, so that
        // both rows land in it.
        BeginVGroup();
        BeginHGroup(CNerUIVariant(u"the_form"));
        // The name is the value the selector stores and the visibility rules compare with, while
        // the title is the text the user sees. The two differ, for example "Glob. filters sheet"
        // is shown as "Filters", so a change of title must not touch the name.
        const struct {
            const char16_t* name;
            const char16_t* title;
            int icon;
        } table[] = {{u"General sheet", u"General", 242},   {u"Auto sheet", u"Auto", 235},
                     {u"Security sheet", u"Security", 324}, {u"Glob. filters sheet", u"Filters", 239},
                     {u"Connection sheet", u"Connection", 236}, {u"About sheet", u"About", 231}};
        CItems sheets;
        for (const auto& row : table)
            sheets.Add(CNerFormItem(CNerUIVariant(row.name), row.title, CStringW(),
                                    new CNerUIImage(row.icon, 24, 24, false)));
        // The selector is bound to m_sSheet, which already holds the constructor's sheet argument,
        // so the form opens on that sheet without a further call.
        AddListSelector(CNerUIVariant(u"sheet selector"), &m_sSheet, CNerUITextID(), CNerUITextID(), sheets);
        BeginVGroup(CNerUIVariant(u"sheets container"));
        // The id matches the "Sheets" style rule above, which gives this group its vertical
        // scrolling and its minimum size.
        BeginGroup(CNerUIVariant(u"Sheets"), false, CNerUITextID(), true, true);
        // Each helper opens and closes its own sheet group, so the six groups become siblings
        // inside Sheets. The filters sheet is built in place between Security and Connection,
        // because it holds no more than a line of text and one pane.
        General(o, d);
        Auto(o, bUpdates);
        Security(o);
        BeginVGroup(CNerUIVariant(u"grp_glob_filters_sheet"));
        AddStatic(u"Choose files to be included or excluded from synchronization.");
        m_pPane = new CKrFiltersPane(false, true);
        // The pane is filled from the options before it joins the form, so the test's "*.tmp"
        // exclusion is already in the filter it loads.
        m_pPane->Load(o.m_GlobFilter);
        AddElement(CNerUIVariant(u"filters_pane"), m_pPane);
        EndGroup();
        Connection(o);
        About(d);
        // The entries pair with the rows of table by position: groups[3], grp_glob_filters_sheet,
        // is shown while the selector holds table[3].name, "Glob. filters sheet". The last two ids
        // do not follow the grp_ pattern of the others. A new sheet needs an entry at the same
        // position in both arrays and a higher loop bound.
        const char16_t* groups[] = {u"grp_general_sheet",      u"grp_auto_sheet",    u"grp_security_sheet",
                                    u"grp_glob_filters_sheet", u"connections_sheet", u"about_sheet"};
        for (int i = 0; i < 6; ++i)
            ShowWhenEquals(CNerUIVariant(groups[i]), CNerUIVariant(u"sheet selector"), CNerUIVariant(table[i].name));
        // The three calls close Sheets, sheets container and the_form, in that order. One call
        // fewer would put the button row inside the_form, next to the sheets and not below them.
        EndGroup();
        EndGroup();
        EndGroup();

        // The row lies outside Sheets and no visibility rule names it, so it stays in view
        // whichever sheet is selected.
        BeginHGroup(CNerUIVariant(u"main_buttons"));
        Link(CNerUIVariant(u"link to manual"), u"Detailed Help", CStringW());
        AddElement(CNerUIVariant(u"space-0"), new CNerUISpace());
        // Save gets a generated id, unlike Cancel, which uses the standard IDCANCEL command id.
        Button(NewUniqueId(), u"Save", u"Save values and close the dialog");
        OnClick(AddButton(IDCANCEL, u"Cancel", u"Close the dialog without saving values")->GetButton());
        EndGroup();
    }

    // Attaches a Click handler that does nothing, so the described buttons and the manual link
    // carry a handler without the form needing the dialog's logic.
    void OnClick(CNerUIElementBase* pElement) {
        pElement->AddEventHandler(NerUIEvent::Click,
                                  new NER::CNerSimpleEventHandlerT<CDescribedForm>(this, &CDescribedForm::Clicked));
    }
    bool Clicked() { return false; }
    // Builds a button by hand and registers it as a field, which allows any id, named or
    // generated. The CSS-like class is derived from that id through ClassForId, and the handler
    // goes on the inner button element, not on the field around it.
    void Button(const CNerUIVariant& id, const CStringW& caption, const CStringW& help) {
        CNerRefPtr<CNerFormButton> p(NerFormCreateButton(ClassForId(id)));
        p->SetCaption(caption);
        p->SetTooltip(help);
        RegisterField(id, nullptr, p, p->GetValueInterface(), nullptr, p->GetElement(), false);
        OnClick(p->GetButton());
    }
    // Works like Button, with two differences: a link has no value, so RegisterField gets a null
    // value interface, and the picture that comes with the link is hidden so that the text stands
    // alone.
    void Link(const CNerUIVariant& id, const CStringW& caption, const CStringW& help) {
        CNerRefPtr<CNerFormLink> p(NerFormCreateLink(ClassForId(id)));
        p->SetCaption(caption);
        p->SetTooltip(help);
        p->GetPicture()->SetVisible(false);
        RegisterField(id, nullptr, p, nullptr, nullptr, p->GetElement(), false);
        OnClick(p->GetPane());
    }
    // Returns a new converter on every call, so no two fields share one. It is given to names,
    // paths, hosts and e-mail addresses. The password fields are added without it, so blanks at
    // the ends of a password are not trimmed.
    static CNerFormViewModel::IValueConverter* Trim() { return new CNerFormTrimConverter(); }

    // This sheet mixes two sources. Settings held in the options come from o, while the language,
    // the tree density, the animations, the start-up entry and the desktop shortcut come from the
    // dialog's own data in d.
    void General(NER::ProgramOptions& o, NER::KrProgOptionsData& d) {
        BeginVGroup(CNerUIVariant(u"grp_general_sheet"));
        BeginTitledVGroup(u"User Interface");
        CItems langs;
        // The stored value is the position in KrLanguageFiles, not a file name: d.nLanguage equal
        // to 2 means the third file in that list. The items must therefore be added in list order
        // with none skipped.
        const CNerArray<CStringW>& files = NER::KrLanguageFiles();
        for (size_t i = 0; i < files.GetCount(); ++i)
            langs.Add(CNerFormItem(CNerUIVariant(static_cast<int>(i)), NER::KrGetLanguageDisplayName(files[i]),
                                   CStringW()));
        AddSelect(CNerUIVariant(u"lang"), &d.nLanguage, u"Language (restart required)",
                  u"Change Korvelan interface language used for menus, options and messages. Korvelan restart is "
                  u"required to make the language change effective.",
                  langs);
        // The values fall as the density rises, from 22 for Low to 16 for High, because the
        // setting is about line spacing and tighter lines show more items.
        CItems density;
        density.Add(CNerFormItem(CNerUIVariant(22), u"Low", CStringW()));
        density.Add(CNerFormItem(CNerUIVariant(19), u"Medium", CStringW()));
        density.Add(CNerFormItem(CNerUIVariant(16), u"High", CStringW()));
        AddSelect(CNerUIVariant(u"tree-density"), &d.nTreeDensity, u"Tree Display Density (restart required)",
                  u"Line spacing in Sync Tree. Higher setting allows you to see more items per page.", density);
        AddCheckBox(CNerUIVariant(u"no-animations"), &d.bNoAnimations, u"No animations on Analyze",
                    u"Turn off animations on Analyze.");
        AddCheckBox(CNerUIVariant(u"sort-job-names"), &o.m_bSortJobNamesByAlpha,
                    u"Sort job names by alphabet (restart required)",
                    u"Checked: Offer Sort Job and Group names by alphabet. Unchecked: Offer Sort Job and Group names "
                    u"by job index, so that they can be reordered by dragging and dropping jobs in Job List view "
                    u"(More)");
        AddCheckBox(CNerUIVariant(u"show-system-groups"), &o.m_bShowSystemGroups,
                    u"Show Backup / Sync Jobs groups (restart required)",
                    u"Show Backup / Sync Jobs groups automatically provided by Korvelan in Job Tree");
        EndGroup();
        BeginTitledVGroup(u"Windows Integration");
        AddCheckBox(CNerUIVariant(u"system-tray"), &o.m_bShowSystemTrayIcon, u"Show Korvelan icon in system tray.",
                    u"ON: Show Korvelan icon in system tray when Korvelan runs. OFF: do not show Korvelan system tray "
                    u"icon when it runs");
        AddCheckBox(CNerUIVariant(u"tray-on-close"), &o.m_bTrayOnClose,
                    u"Hide to System Tray when Main Window is closed.",
                    u"ON: When you Close Korvelan, it will run in the background. To access Korvelan, use icon in "
                    u"System Tray (desktop lower right corner).  OFF: when you close Korvelan, it unloads from "
                    u"memory.");
        // Two rules work together here. When system-tray is unchecked, tray-on-close is greyed out
        // and also set to false. With the first rule alone, a box checked earlier would stay
        // checked while disabled, and the program would still be told to hide to an icon that is
        // not shown.
        DisableWhenAllFalse(CNerUIVariant(u"tray-on-close"), Ids({u"system-tray"}));
        SetValueWhenFalse(CNerUIVariant(u"tray-on-close"), CNerUIVariant(false), CNerUIVariant(u"system-tray"));
        AddCheckBox(CNerUIVariant(u"start-with-windows"), &d.bRunAtStartup, u"Start Korvelan when Windows starts.",
                    u"Windows starts Korvelan automatically when you log in into your Windows account, Korvelan is "
                    u"started in minimized state. Turn this option on if you run jobs automatically, that is, if "
                    u"you checked any boxed in Job Options -> Auto tab. Not available in KorvelanZov.");
        AddCheckBox(CNerUIVariant(u"desktop-shortcuts"), &d.bDesktopIntegration, u"Add Korvelan shortcut to desktop",
                    u"Add Korvelan shortcut to deskop and QuickLaunch folder (if present)");
        EndGroup();
        // The edit box and its Browse button show the same help, so the text is kept once and
        // passed to both.
        const CStringW compareHelp =
            u"File comparison program called by Compare Files command from file/folder context menu. Its command "
            u"line arguments are paths of the files to be compared. Example: if you specify WinDiff.Exe here then "
            u"Korvelan will call it as: WinDiff file1 file2. If nothing is specified here, use the default compare "
            u"program which is UNIX diff";
        BeginTitledHGroup(u"Compare Program");
        AddEditBox(CNerUIVariant(u"compare-prog-edit"), new CEditStorage(u"compare-prog-edit", &o.m_sCompareProgram),
                   u"Compare Program:", compareHelp, Trim());
        Button(CNerUIVariant(u"compare-prog-btn"), u"Browse", compareHelp);
        EndGroup();
        AddCheckBox(CNerUIVariant(u"warn-time-outofrange"), &o.m_bWarn_TimeOutOfRange,
                    u"Warn about Time Out Of Range.",
                    u"Issue a warning if file modification time is out of [1980,2037] range");
        BeginTitledVGroup(u"Logs");
        CItems levels;
        // The level names and the prefixes are matched by index, and the index is also the stored
        // value. For i = 2 the item stores 2 and reads "2 - " followed by the table's text for
        // Str_LogInfo. Reordering one array alone would pair a number with the wrong name.
        const char16_t* levelKeys[] = {u"Str_LogCritical", u"Str_LogError", u"Str_LogInfo", u"Str_LogDetails"};
        const char16_t* prefixes[] = {u"0 - ", u"1 - ", u"2 - ", u"3 - "};
        for (int i = 0; i < 4; ++i)
            levels.Add(CNerFormItem(CNerUIVariant(i), CStringW(prefixes[i]) + Table(levelKeys[i]), CStringW()));
        AddSelect(CNerUIVariant(u"log-level"), &o.m_llLogLevel, Table(u"Str_LogDetailLevel") + u":",
                  u"Level of detail for logs shown in log window. Text log files are saved to: (1) _krdata_ folder "
                  u"in the left and right sync folder of the job, (2) global log folder below",
                  levels);
        const CStringW folderHelp = u"Folder to which global logs are written. If empty, write logs to Korvelan "
                                    u"folder in the user application profile folder";
        BeginHGroup(CNerUIVariant(u"log-folder-grp"));
        AddEditBox(CNerUIVariant(u"log-folder-edit"), new CEditStorage(u"log-folder-edit", &o.m_sLogFolder),
                   Table(u"Str_LogFolderGlobal") + u":", folderHelp, Trim());
        Button(CNerUIVariant(u"log-folder-btn"), u"Browse", folderHelp);
        EndGroup();
        // The last two arguments are the range of the spin field, 0 to 5000 days. The test sets
        // 14, which lies inside it.
        AddNumEditWithSpin(CNerUIVariant(u"log-retain-days"), new CEditStorage(u"log-retain-days", &o.m_nRetainLogsDays),
                           Table(u"Str_LogRetainDays") + u":",
                           u"Keep job and global logs for this many days. Delete older global log files.", 0, 5000);
        EndGroup();
        EndGroup();
    }

    // Holds the settings for automatic jobs and the file history, plus the Updates group when the
    // caller asks for it.
    void Auto(NER::ProgramOptions& o, bool bUpdates) {
        BeginVGroup(CNerUIVariant(u"grp_auto_sheet"));
        BeginTitledVGroup(u"Auto");
        AddCheckBox(CNerUIVariant(u"auto-hide-mini-win"), &o.m_bAutoHideMiniWin,
                    u"Auto-hide Mini Window when there is no active jobs.",
                    u"ON: Auto-hide Mini Window when there is no active jobs. OFF: always show mini-window in mini "
                    u"mode");
        AddNumEditWithSpin(CNerUIVariant(u"parallel-autojobs"),
                           new CEditStorage(u"parallel-autojobs", &o.m_nParallelAutoJobs),
                           Table(u"Str_ParallelAutoJobs") + u":",
                           u"Maximal number of auto jobs that can be run in parallel. 1 means that all jobs started "
                           u"automatically are run sequentially",
                           0, 100);
        AddNumEditWithSpin(CNerUIVariant(u"autojobs-quant"), new CEditStorage(u"autojobs-quant", &o.m_nAutoJobQuantSec),
                           Table(u"Str_AutoJobsQuant") + u":",
                           u"All jobs get reviewed every this many seconds to determine which ones can be run "
                           u"automatically",
                           0, 100);
        EndGroup();
        BeginTitledHGroup(u"File History");
        // The lower bound has to be 0 and not 1, because the help text gives zero a meaning of its
        // own: the history is kept forever.
        AddNumEditWithSpin(
            CNerUIVariant(u"months-old-gens"), new CEditStorage(u"months-old-gens", &o.m_nSaveMonths_OldGens),
            u"Keep file generation history for months:",
            u"Discard file history (generations) that is older than the specified number of months. So file history "
            u"goes into the past for this many months and Korvelan cannot propagate changes that are older. If "
            u"zero, then keep file history in the state file forever (not recommeded).",
            0, 1000);
        EndGroup();
        // Without updates the whole group is left out, not just disabled, so its two check boxes
        // do not exist in the tree. The test passes true and therefore expects the group in the
        // dialog.
        if (bUpdates) {
            BeginTitledVGroup(u"Updates");
            AddCheckBox(CNerUIVariant(u"check-new-ver"), &o.m_bCheckNewVersion, u"Check for a new version daily",
                        Table(u"Help_AutoChkVer"));
            AddCheckBox(CNerUIVariant(u"auto-update"), &o.m_bInstallNewVersion, u"Auto Install new version when found",
                        u"If Korvelan finds new version, it will install it automatically.");
            EndGroup();
        }
        EndGroup();
    }

    // The check box for locally encrypted passwords sits directly in the sheet's group, above the
    // titled Control Center group, since it concerns the file system connections and not the
    // upload.
    void Security(NER::ProgramOptions& o) {
        BeginVGroup(CNerUIVariant(u"grp_security_sheet"));
        AddCheckBox(CNerUIVariant(u"check-save-pwd-encrd"), &o.m_bSavePasswordsLocalEncrd,
                    u"Save Connection Passwords Locally Encrypted",
                    u"If checked then passwords from all file system connections are saved after being encrypted "
                    u"with local OS-produces master password not known to Korvelan, which makes them non-portable "
                    u"between computers. If unchecked then file system passwords are encrypted with constant master "
                    u"password, which makes them portable");
        BeginTitledVGroup(u"Control Center Upload");
        AddEditBox(CNerUIVariant(u"admin-userid"), new CEditStorage(u"admin-userid", &o.m_sCCAdmin_UserID),
                   u"Company Admin Email", u"Company Administrator Email that identifies Company Admin to Control Center",
                   Trim());
        AddEditBox(CNerUIVariant(u"admin-passwd"), new CEditStorage(u"admin-passwd", &o.m_sCCAdmin_Password),
                   u"Company Admin Password",
                   u"Company Administrator Password, to be used with Company Administrator Email for authentication "
                   u"to Control Center");
        AddEditBox(CNerUIVariant(u"accts-passwd"), new CEditStorage(u"accts-passwd", &o.m_sAccountsPassword),
                   u"Accounts Encryption Password",
                   u"Accounts uploaded to Control Center are encrypted by this password, all CC Runners of this "
                   u"Company must specify the same password to decrypt Accounts locally");
        EndGroup();
        EndGroup();
    }

    // Builds two independent blocks, proxy and SMTP. Each one adds its fields first and then
    // states the rules that tie them to the check boxes at its top.
    void Connection(NER::ProgramOptions& o) {
        BeginVGroup(CNerUIVariant(u"connections_sheet"));
        BeginTitledVGroup(u"Proxy Settings");
        AddCheckBox(CNerUIVariant(u"proxy-auto"), &o.m_proxy.m_bUseProxy_Auto,
                    u"Use Proxy server used by Internet Explorer for remote connections",
                    u"Use Proxy server defined by Internet Explorer in Internet Properties -> Connections -> LAN "
                    u"Settings for remote connections. This covers proxy servers defined by WinINet and proxy.pac. "
                    u"'Connect via Proxy' option must be checked in every Job that wants to use it, under Browse "
                    u"button on the side of the job that needs proxy to connect");
        AddCheckBox(CNerUIVariant(u"proxy-manual"), &o.m_proxy.m_bUseProxy_Manual,
                    u"Use this Proxy server for remote connections",
                    u"Use the Proxy server specified below for remote connections. Also 'Connect via Proxy' option "
                    u"must be checked in every Job that wants to use it, under Browse button on the side of the job "
                    u"that needs proxy to connect");
        BeginHGroup(CNerUIVariant(u"Proxy"));
        // The proxy host, user id and password are bound straight to their members, while the port
        // goes through a CEditStorage made with the field's own id, as the SMTP edit boxes do.
        AddEditBox(CNerUIVariant(u"proxy-host"), &o.m_proxy.m_sHost, u"Proxy Server",
                   u"Enter Proxy host name here.\nUse SOCKS5:// prefix for SOCKS5 proxies.", Trim());
        AddEditBox(CNerUIVariant(u"proxy-port"), new CEditStorage(u"proxy-port", &o.m_proxy.m_nPort), u"Port",
                   u"Enter Proxy port number");
        EndGroup();
        const char16_t* auth = u"Enter proxy UserID and Password for proxies that require authentication";
        AddEditBox(CNerUIVariant(u"proxy-userid"), &o.m_proxy.m_sUserId, u"Proxy UserID", auth, Trim());
        AddEditBox(CNerUIVariant(u"proxy-passwd"), &o.m_proxy.m_sPasswd, u"Password", auth);
        EndGroup();
        // The two rules make the proxy choices exclude each other: checking proxy-manual clears
        // proxy-auto, and checking proxy-auto clears proxy-manual. Both may still be off, which
        // means no proxy is chosen.
        SetValueWhenTrue(CNerUIVariant(u"proxy-auto"), CNerUIVariant(false), CNerUIVariant(u"proxy-manual"));
        SetValueWhenTrue(CNerUIVariant(u"proxy-manual"), CNerUIVariant(false), CNerUIVariant(u"proxy-auto"));
        // Host and port depend on the manual choice alone, because the automatic one takes the
        // server from the system's settings. User id and password stay enabled under either
        // choice. With proxy-auto on, host and port are greyed and the other two are not; with
        // both boxes off, all four are greyed.
        DisableWhenAllFalse(CNerUIVariant(u"proxy-host"), Ids({u"proxy-manual"}));
        DisableWhenAllFalse(CNerUIVariant(u"proxy-port"), Ids({u"proxy-manual"}));
        DisableWhenAllFalse(CNerUIVariant(u"proxy-userid"), Ids({u"proxy-manual", u"proxy-auto"}));
        DisableWhenAllFalse(CNerUIVariant(u"proxy-passwd"), Ids({u"proxy-manual", u"proxy-auto"}));

        // The reference covers the server's own settings. The switch smtp-use is kept in the
        // options themselves, outside this structure.
        CNerSmtpServer& m = o.m_SmtpServer;
        BeginTitledVGroup(u"SMTP options");
        AddCheckBox(CNerUIVariant(u"smtp-use"), &o.m_bUseSmtpToEmail,
                    u"Use SMTP server to send emails (Off: use Default MAPI client)",
                    u"Checked: use SMTP server specified below to send Post-Analyze and Post-Sync emails. Unchecked: "
                    u"use Default MAPI client to send Post-Analyze and Post-Sync emails");
        BeginHGroup();
        AddEditBox(CNerUIVariant(u"smtp-host"), new CEditStorage(u"smtp-host", &m.Host), u"SMTP Server",
                   u"Enter SMTP server host name here, this server is used to send Post-Sync and Post-Analyze emails",
                   Trim());
        AddEditBox(CNerUIVariant(u"smtp-port"), new CEditStorage(u"smtp-port", &m.Port), u"Port",
                   u"Enter SMTP port number, usually 587 or 25.");
        EndGroup();
        AddEditBox(CNerUIVariant(u"smtp-userid"), new CEditStorage(u"smtp-userid", &m.UserID), u"SMTP UserID",
                   u"Enter SMTP server UserID for servers that require authentication", Trim());
        AddEditBox(CNerUIVariant(u"smtp-passwd"), new CEditStorage(u"smtp-passwd", &m.Password), u"Password",
                   u"Enter SMTP server Password for servers that require authentication");
        AddEditBox(CNerUIVariant(u"smtp-sender"), new CEditStorage(u"smtp-sender", &m.SenderEmail), u"Sender Email",
                   Table(u"Help_SMTP_SenderEmail"), Trim());
        AddCheckBox(CNerUIVariant(u"smtp-secure"), &m.SecureSSL, u"Secure SMTP submit over SSL",
                    u"If checked, encrypt SMTP communication using SSL on port 465. If not checked, use clear text "
                    u"communication.");
        AddCheckBox(CNerUIVariant(u"smtp-starttls"), &m.StartTls, u"Secure SMTP submit using STARTTLS",
                    u"If checked, encrypt SMTP using STARTTLS on port 587. If not checked, use clear text "
                    u"communication.");
        BeginHGroup();
        AddElement(CNerUIVariant(u"space-0"), new CNerUISpace());
        Button(CNerUIVariant(u"smtp-test-btn"), u"Test",
               u"Test these SMTP settings by sending a test email to Korvelan Sender's email address.");
        EndGroup();
        EndGroup();
        // The whole block follows smtp-use, the Test button included, so no test mail can be
        // requested while the SMTP server is switched off. An SMTP field added above needs its id
        // in this list to follow the switch too.
        for (const char16_t* id : {u"smtp-host", u"smtp-port", u"smtp-userid", u"smtp-passwd", u"smtp-sender",
                                   u"smtp-secure", u"smtp-starttls", u"smtp-test-btn"})
            DisableWhenAllFalse(CNerUIVariant(id), Ids({u"smtp-use"}));
        EndGroup();
    }

    // This sheet's group carries both the id and the title, where the other sheets put their
    // titled groups inside an untitled one. The version line and the build text come from d, so d
    // must hold the same texts the dialog shows.
    void About(NER::KrProgOptionsData& d) {
        BeginTitledVGroup(CNerUIVariant(u"about_sheet"), u"About");
        BeginHGroup();
        auto* icon = new CNerUIPicture();
        icon->SetImage(NER::NerResMgr::Instance().GetIconImage(u"korvelan", u"Korvelan.ico", 48), false);
        AddElement(CNerUIVariant(u"about-icon"), icon);
        BeginVGroup();
        AddStatic(CNerUIVariant(u"version-text"), d.sProductLine);
        // The same string serves for all three arguments of the link, so a change of the site
        // address needs no change here.
        const CStringW site = NER::KrAboutSiteUrl();
        AddLink(site, site, site);
        EndGroup();
        EndGroup();
        // The box has neither caption nor help. Its read-only, multiline look comes from the
        // build-info style rule in the constructor.
        AddEditBox(CNerUIVariant(u"build-info"), &d.sBuildInfo, CNerUITextID(), CNerUITextID());
        BeginHGroup();
        AddElement(CNerUIVariant(u"space-1"), new CNerUISpace());
        Button(CNerUIVariant(u"check-update-btn"), u"Check for Updates", Table(u"Help_ChkVer"));
        EndGroup();
        EndGroup();
    }

    // The selector is bound to this member's address, so it has to live in the form and not in a
    // local of the constructor.
    CStringW m_sSheet;
    CKrFiltersPane* m_pPane = nullptr;
};

// Gives each test a private profile, a fixed text translator and a visible owner window, so that
// the dialog and the described form are opened under the same conditions.
class ProgramOptionsDump : public NER::gui::test::GuiTest {
protected:
    // Must stay declared before m_config, whose initializer calls m_profile.Path. Members are
    // initialized in the order of declaration and destroyed in reverse, so the profile is there
    // for as long as m_config exists.
    jobstest::Profile m_profile{"kr-progdump"};
    // The start-up entry the dialog reads is this test's own.
    envtest::ScopedEnv m_config{"XDG_CONFIG_HOME", m_profile.Path("config")};

    void SetUp() override {
        GuiTest::SetUp();
        // The strings and the translator have to be in place before a form is built, since
        // captions and help texts are resolved through them. The previous translator is kept so
        // that TearDown can put it back for later tests.
        NER::KrRegisterBuiltInStrings();
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        Pump();
    }
    // Undoes SetUp in reverse: the owner window goes first, while the GUI fixture is still up, and
    // the translator is restored last. The null check covers a SetUp that ended before the window
    // was made.
    void TearDown() override {
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }
    // The dumps of the dialog as it opens: the whole form first, then each sheet's group (the
    // hidden sheets are in the tree too, laid out as the form built them).
    template <class T>
    std::vector<std::string> OpenedDumps(T* pDialog) {
        // Takes a newly allocated form and holds a reference until the function returns, so the
        // object outlives the destruction of its window below.
        CNerRefPtr<T> hold(pDialog);
        HWND h = pDialog->CreateModeless(m_owner);
        // An EXPECT is used because gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns the dumps.
        EXPECT_NE(nullptr, h);
        Pump();
        // Entry 0 is the whole form and entry i + 1 is sheet i, which makes seven entries. The
        // test relies on this offset when it picks names and marks.
        std::vector<std::string> dumps{DumpOf(pDialog->GetRootGroup()->GetElement())};
        for (int i = 0; i < 6; ++i) {
            // The group ids come from the dialog's own sheet table, for the described form as
            // well, so an id that differs in the constructor's groups array is not found. The
            // placeholder text keeps the positions of the later entries intact, and it contains
            // none of the marks the test looks for.
            CNerFormField* group = pDialog->GetField(CNerUIVariant(NER::KrProgOptionsSheetAt(i).m_pszGroup));
            dumps.push_back(group != nullptr ? DumpOf(group->GetElement()) : std::string("no such group"));
        }
        // The window is closed and its messages are handled before returning, so the next form
        // opens alone under the same owner.
        DestroyWindow(h);
        Pump();
        return dumps;
    }
    HWND m_owner = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
};

// Opens the real dialog and the described form one after the other from equal settings and
// compares their dumps pair by pair.
TEST_F(ProgramOptionsDump, TheFormAndEachSheetEqualTheDescribedForm) {
    NER::ProgramOptions options;
    options.m_sLogFolder = u"/var/log/korvelan";
    options.m_nRetainLogsDays = 14;
    options.m_proxy.m_bUseProxy_Auto = false;
    // The manual proxy is on, so the rules in Connection leave the host, port, user id and
    // password fields enabled.
    options.m_proxy.m_bUseProxy_Manual = true;
    options.m_proxy.m_sHost = "proxy.kr.test";
    options.m_SmtpServer.Host = u"mail.kr.test";
    options.m_SmtpServer.SenderEmail = u"ops@kr.test";
    options.m_GlobFilter.Excluded.AddTail(CStringW(u"*.tmp"));
    NER::KrProgOptionsData data;
    // The copy is taken before the dialog opens, so the described form starts from the options as
    // they were set here and shares no storage with the dialog.
    NER::ProgramOptions copy = options;
    const std::vector<std::string> got = OpenedDumps(new CProgOptionsDlgV10(m_owner, options, data));
    // Unlike the options, the data is copied after the dialog has been opened, so anything the
    // dialog filled in while opening, such as the version or build text, reaches the described
    // form too. Copying it earlier could compare filled texts with empty ones.
    NER::KrProgOptionsData described = data;
    const std::vector<std::string> want =
        OpenedDumps(new CDescribedForm(copy, described, u"General sheet", true));
    // These are ASSERTs because the loop below indexes both vectors from 0 to 6 without further
    // checks.
    ASSERT_EQ(7u, got.size());
    ASSERT_EQ(7u, want.size());
    // A text each sheet shows, so that an empty group cannot pass.
    const char* marks[] = {"Hide to System Tray when Main Window is closed.",
                           "All jobs get reviewed every this many seconds",
                           "Company Administrator Email that identifies Company Admin", "[filters_pane]",
                           "Use SOCKS5:// prefix for SOCKS5 proxies.", "Check for Updates"};
    // Index 0 is the whole form and has no mark. From 1 on, the sheet and its mark are at i - 1:
    // for i = 4 the sheet is number 3, the filters, and the mark is "[filters_pane]", the id given
    // to the pane.
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i == 0 ? std::string("the whole form") : S(NER::KrProgOptionsSheetAt(int(i) - 1).m_pszName));
        EXPECT_EQ(want[i], got[i]);
        if (i > 0)
            EXPECT_NE(std::string::npos, got[i].find(marks[i - 1]));
        // With KR_TEST_DUMPS set to an existing directory, each differing pair is written there
        // for comparison by hand. A difference on the Auto sheet, i = 2, gives want-2.html and
        // got-2.html. The EXPECT above does not stop the test, so every differing pair is written
        // in one run.
        if (const char* keep = std::getenv("KR_TEST_DUMPS"); keep != nullptr && want[i] != got[i]) {
            std::ofstream(std::string(keep) + "/want-" + std::to_string(i) + ".html") << want[i];
            std::ofstream(std::string(keep) + "/got-" + std::to_string(i) + ".html") << got[i];
        }
    }
    // This help text belongs to the Connection sheet while the form is opened on General, so
    // finding it in entry 0 shows that the dump of the whole form reaches into sheets that are not
    // selected.
    EXPECT_NE(std::string::npos, got[0].find("Enter Proxy host name here."));
}

} // namespace
