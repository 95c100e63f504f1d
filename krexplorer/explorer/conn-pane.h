// CConnPanev9: the explorer's connection pane on CBaseConnPane. The address row (the chosen file
// system's name, the address, Go or Stop), the credentials row for file systems that take a user
// id and password (browser sign-in ones show a read-only user id and no password), the Secure
// Mode or One File row, and the advanced options that More/Less folds in and out. The pane
// connects nothing: it keeps its fields and the view's record in step and posts the view's
// commands (32769 go, 32770 stop, 32771 file system changed, 32772 list servers).
//
// The password field is the base's Protected edit: masked, no copy, cut or drag, and
// "(protected)" in dumps.
//
// Threads: the UI thread of the view's window.
#pragma once

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER {

class CConnPanev9 : public CBaseConnPane {
public:
    CConnPanev9(HWND hOwnerWnd, KrConnectInfo* pConnInfo);
    ~CConnPanev9() override;

    bool Rebuild() override { return BuildPane(); }
    bool LoadFields() override { return LoadFromConnectInfo(); }
    void SaveFields() override { SaveToConnectInfo(false); }
    bool SetBusy(bool bBusy) override;
    bool ShowAdvancedOptions(bool bShow) override;

    // The whole pane for the record's file system (the first registered one when none takes
    // the URL); false when there is none at all.
    bool BuildPane();
    bool LoadFromConnectInfo();
    void SaveToConnectInfo(bool bStartEmpty);
    void SetUserAndPassword(const CStringW& sUserId, const CStringW& sPassword);
    // A file system chosen by its registry index: a fresh record with its URL prefix, a new
    // layout and command 32771.
    void OnFileSystemChosen(int nIndex);

    bool OnGo();
    bool OnStop();
    bool OnListServers();
    bool OnMoreLess() { return ShowAdvancedOptions(!m_bShowAdvanced); }
    // Enter in the address or credentials: go, or list the servers of a server-less address.
    bool OnEnter();

    CNerUIStatic* m_pFsName = nullptr;
    CNerUIButton* m_pServers = nullptr;
    CNerUIButton* m_pGo = nullptr;
    CNerUIButton* m_pStop = nullptr;
    CNerUIButton* m_pMoreLess = nullptr;
    CNerUITablePane* m_pCredentials = nullptr;
    CNerUITablePane* m_pThirdRow = nullptr;
    CNerUICheckBox* m_pSecureMode = nullptr;
    bool m_bBrowserAuth = false;

private:
    void Post(UINT nCommand, LPARAM lParam);
};

} // namespace NER

using NER::CConnPanev9;
