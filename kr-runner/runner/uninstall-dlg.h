// The uninstall dialog, in one of two modes fixed when it is made: the confirmation (the
// question, the "Delete Private Data" check box, Uninstall and Cancel) and the progress (a bar
// of eight steps and the status lines, both buttons disabled). A header on the caption colours
// shows the product's icon and "Uninstalling " + product; the body lies on the watermark
// picture of the "korvelan" resource folder, or the window colour when it is missing.
//
// The sequence drives the progress mode from its own thread by sent WM_KR_UNINSTALL_STATUS
// messages: lParam is a text the sender allocated with new (CStringW) and the dialog deletes;
// each steps the bar once and appends a line.
//
// Use: construct on the heap with the mode, BuildContent, then DoModal (confirmation: 1 for
// Uninstall, 2 for Cancel) or CreateModeless (progress); Release.
//
// Threads: the thread that runs the dialog.
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

constexpr UINT WM_KR_UNINSTALL_STATUS = WM_APP + 1001;
constexpr const char16_t* kKrUninstallIconFile = u"Korvelan.ico";
constexpr const char16_t* kKrUninstallWatermarkFile = u"kr_watermark_bg.bmp";
constexpr const char16_t* kKrUninstallResourceGroup = u"korvelan";
constexpr const char16_t* kKrDeletePrivateDataText = u"Delete Private Data (Jobs, Credentials, Logs)";

class CKrUninstallDlg : public CNerUIDialog {
public:
    enum : int { kConfirm = 0, kProgress = 1 };
    static constexpr int kIdUninstall = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kProgressSteps = 8;

    explicit CKrUninstallDlg(int nMode);
    ~CKrUninstallDlg() override;

    void BuildContent(const CStringW& sProduct);
    bool IsDeletePrivateDataChecked() const;
    // What a status message does: one step of the bar, "\n" + the text on the status lines.
    void AddStatus(const CStringW& sText);

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    int m_nMode;
    CNerUIFontDesc m_bigFont;
    CNerUIText* m_pHeader = nullptr;
    CNerUIText* m_pQuestion = nullptr;
    CNerUICheckBox* m_pDeletePrivate = nullptr;
    CNerUIProgressBar* m_pProgress = nullptr;
    CNerUIText* m_pStatus = nullptr;
    CNerUIButton* m_pUninstall = nullptr;
    CNerUIButton* m_pCancel = nullptr;
    CStringW m_sStatus;
    // The dialog's page: header, body and buttons.
    CNerUIElementBase* m_pContent = nullptr;
};

} // namespace NER

using NER::CKrUninstallDlg;
using NER::kKrDeletePrivateDataText;
using NER::WM_KR_UNINSTALL_STATUS;
