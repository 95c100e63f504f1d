// CNewJobWizDlg: the modal dialog in which the user names a new job and chooses its type: two-way
// Synchronize, one-way Backup, or From template with one of the templates ("*.krt") of the
// profile's Templates folder. It only collects the three values; the new-job flow
// (KrMainFrmCommon::RunNewJobWizard) validates the name and makes the job.
//
// In first-job mode (the job list was empty) a welcome header stands above the form. The name box
// starts empty with the focus; OK stays disabled while it is empty. The From-template choice is
// there only when the Templates folder lists at least one template, and its combo box is enabled
// only while that choice is selected. The Tutorial link opens the product's tutorial page with
// the desktop's opener (the program starter, which tests replace).
//
// Use: construct on the heap (the whole element tree is built then) and reference it, as every
// toolkit dialog; DoModal over the main window: 1 when OK closed it, 2 otherwise. After 1, read
// sName (trimmed), nJobType (0 Synchronize, 1 Backup, 2 From template) and sTemplate (the chosen
// template's name without ".krt" for type 2, else empty). Without OK, nJobType stays 3.
//
// Threads: the UI thread of the owner.
#pragma once

#include <cstdint>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-groups.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPaint.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// The wizard's own values.
constexpr DWORD kKrNewJobWizStyle = 0x82CC0080;
constexpr int kKrNewJobWizIcon = 307;
constexpr COLORREF kKrNewJobWizLinkColour = 0xCC6600;
constexpr const char16_t* kKrNewJobWizResourceGroup = u"korvelan";
constexpr const char16_t* kKrNewJobWizBackground = u"kr_watermark_bg.bmp";
constexpr const char16_t* kKrTemplatesFolder = u"/Templates";
constexpr const char16_t* kKrTemplateMask = u"*.krt";
constexpr const char16_t* kKrTutorialPage = u"tutorial.html";
constexpr const char16_t* kKrCannotShowWebPage = u"Cannot show web page: ";
// The dialog's width, and the highest it grows with its content (96-DPI pixels).
constexpr int kKrNewJobWizWidth = 400;
constexpr int kKrNewJobWizMaxHeight = 800;

// The job types the wizard gives back.
enum KrNewJobType : int32_t {
    KR_NEWJOB_SYNC = 0,
    KR_NEWJOB_BACKUP = 1,
    KR_NEWJOB_TEMPLATE = 2,
    KR_NEWJOB_NONE = 3,
};

class CNewJobWizDlg : public CNerUIDialog {
public:
    static constexpr int kIdOk = IDOK;
    static constexpr int kIdCancel = IDCANCEL;

    explicit CNewJobWizDlg(bool bFirstJob);
    ~CNewJobWizDlg() override;

    // Makes the template combo box (a disabled drop-down list) and fills it with the names of
    // the profile's templates in listing order, the first selected; true when it lists any.
    bool KrFillTemplateCombo();

    // The handlers; each returns false so that the event goes on (OK's id then ends the dialog).
    // The name box's text as it stands; OK enabled exactly when it is not empty.
    bool OnNameChanged();
    // Synchronize or Backup chosen: the combo box disabled.
    bool OnTypePlain();
    // From template chosen: the combo box enabled.
    bool OnTypeTemplate();
    // The trimmed name, the chosen type and, for From template, the template's name.
    bool OnOk();
    // Opens the tutorial page; a failure shows one error box owned by the dialog.
    bool OnTutorial();

    // The type the radio buttons say: 0 Synchronize, else 1 Backup, else 2.
    int32_t SelectedType() const;

    // For those who look into the dialog.
    CNerUIEdit* GetNameEdit() const { return m_pNameEdit; }
    CNerUIRadioButton* GetTypeButton(int32_t nType) const;
    CNerUIButton* GetOkButton() const { return m_pOk; }
    CNerUIComboBox* GetTemplateCombo() const { return m_pTemplateCombo; }
    CNerUIText* GetTutorialLink() const { return m_pTutorial; }
    CNerUIText* GetHeader() const { return m_pHeader; }

    // The job list was empty when the dialog was made.
    bool bFirstJob;
    // The name as last read from the box; trimmed once OK is pressed.
    CStringW sName;
    int32_t nJobType = KR_NEWJOB_NONE;
    CStringW sTemplate;

private:
    void BuildContent();
    // A description under a type's button: wrapped to the dialog's width.
    CNerUIText* MakeDescription(const char16_t* szKey);
    // The window is made: the descriptions' heights at the dialog's width.
    bool OnWindowEvent(int nCode);
    std::vector<CNerUIText*> m_descriptions;

    HICON m_hIcon = nullptr;
    CNerUIEdit* m_pNameEdit = nullptr;
    CNerUIRadioButton* m_pSync = nullptr;
    CNerUIRadioButton* m_pBackup = nullptr;
    CNerUIRadioButton* m_pFromTemplate = nullptr;
    CNerUIRadioGroup m_typeGroup;
    CNerUIFontDesc m_promptFont;
    CNerUIButton* m_pOk = nullptr;
    // Held here: without templates the combo box stays out of the element tree.
    CNerRefPtr<CNerUIComboBox> m_pTemplateCombo;
    CNerUIColors m_linkColors;
    CNerUIFontDesc m_linkFont;
    CNerUIFontDesc m_dialogFont;
    CNerUIFontDesc m_headerFont;
    CNerUIText* m_pTutorial = nullptr;
    CNerUIText* m_pHeader = nullptr;
};

} // namespace NER

using NER::CNewJobWizDlg;
using NER::KrNewJobType;
