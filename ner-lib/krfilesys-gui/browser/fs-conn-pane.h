// CBaseConnPane: the strip at the top of a file view in which the user sees and edits where the
// view points (the address, the account and the per-connection options of the chosen kind). It
// edits one connection record that belongs to the view. The base holds the record, the advanced
// option rows (KrAdvOpt, one per option, bound to one member of the record), builds their
// elements into a table, copies their values between elements and record, and declares what the
// file views call; a derived pane builds the visible layout (address row, account row, ...).
//
// The element pointers do not own: the elements belong to the pane's element tree and stay valid
// until the next rebuild, which removes all children. A rebuild refills the option list, so every
// row's element pointers are replaced with it; the option list does not grow between rebuilds,
// which keeps the address each Browse button's handler is bound to valid.
//
// The password field is a Protected edit (CreatePasswordEdit): the control masks it, offers no
// copy, cut or drag, records no undo, and element dumps show "(protected)" instead of its text.
// Nothing here logs a field's text.
//
// Threads: the UI thread of the view's window; the view's background tasks never touch the pane.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER {

// One advanced option of a connection and, once built, its elements.
struct KrAdvOpt {
    enum : int32_t { KindNone = 0, KindFlag = 1, KindText = 2, KindFile = 3 };

    // The empty row: kind 0, no value, no texts, no elements.
    KrAdvOpt() = default;
    // A flag row (a check box).
    KrAdvOpt(int32_t nKind, int32_t nFsProp, bool* pbValue, const CStringW& sLabel, const CStringW& sTip);
    // A text or file row.
    KrAdvOpt(int32_t nKind, int32_t nFsProp, CStringW* psValue, const CStringW& sLabel, const CStringW& sTip);
    KrAdvOpt(const KrAdvOpt& other) = default;
    KrAdvOpt& operator=(const KrAdvOpt& other) = default;
    ~KrAdvOpt() = default;

    // The click of a file row's Browse button: the layer's file-open dialog over the active window;
    // a chosen file's "/" path becomes the edit's text (the record changes only when the fields are
    // saved). True (handled) whether or not a file was chosen.
    bool OnBrowseButton();

    int32_t m_nKind = KindNone;
    // The file-system property that must hold for the row to be shown; 0 shows it always.
    int32_t m_nFsProp = 0;
    bool* m_pbValue = nullptr;
    CStringW* m_psValue = nullptr;
    CStringW m_sLabel;
    CStringW m_sTip;
    CNerUICheckBox* m_pCheckBox = nullptr;
    CNerUIStatic* m_pLabel = nullptr;
    CNerUIEdit* m_pEdit = nullptr;
    CNerUIButton* m_pButton = nullptr;
};

// The number of advanced options the list holds after BuildAdvancedOptionList.
constexpr int kKrAdvOptCount = 20;

class CBaseConnPane : public CNerUITablePane {
public:
    // The record is the view's and outlives the pane. The base builds nothing; the derived
    // constructor builds the first layout.
    CBaseConnPane(HWND hOwnerWnd, KrConnectInfo* pConnInfo);
    ~CBaseConnPane() override;
    CBaseConnPane(const CBaseConnPane&) = delete;
    CBaseConnPane& operator=(const CBaseConnPane&) = delete;

    // Builds the whole layout from the record: first removes all children and refills the
    // option list (BuildAdvancedOptionList with m_pConnInfo).
    virtual bool Rebuild() = 0;
    // The record's values into the fields.
    virtual bool LoadFields() = 0;
    // The fields into the record.
    virtual void SaveFields() = 0;
    // The base does nothing; a derived pane stores the mode and rebuilds.
    virtual void SetMode(int32_t nMode);
    // The view's busy state changed.
    virtual bool SetBusy(bool bBusy) = 0;
    // Shows or hides the advanced options table; the state before the call.
    virtual bool ShowAdvancedOptions(bool bShow);
    // The record's user id, shown in the user-id field when there is one (caret at the start).
    virtual void SetUserId(const CStringW& sUserId);
    // A progress text of the view; the base does nothing.
    virtual void ShowProgressText(const CStringW& sText);

    // Refills m_arrAdvOpts with the 20 rows bound to the members of the record.
    void BuildAdvancedOptionList(KrConnectInfo* pConnInfo);
    // Builds the rows the file system supports into the builder's table, check boxes two to a
    // table row; how many were built.
    int32_t AddAdvancedOptionRows(KrFileSys* pFs, CNerUITableBuilder& builder);
    // Builds one row's elements into the next cell of the builder.
    void BuildOptionRow(CNerUITableBuilder& builder, KrAdvOpt& row);
    // Copies one row's value (to the record when bToRecord); whether the record value changed
    // (always false towards the elements).
    bool ExchangeOptionRow(KrAdvOpt& row, bool bToRecord);
    bool IsBusy() const { return m_bBusy; }
    // The address field's text made a URL (KrPathToUrl); only valid once a layout with an
    // address field was built (empty before).
    CStringW GetTypedUrl();
    // Shows the URL in the address field as KrUrlToLocalPath gives it, the caret at the start;
    // the record is not changed.
    void SetTypedUrl(const CStringW& sUrl);
    // The registry index of the record URL's kind, -1 when no kind accepts it.
    int32_t GetFsKindIndex() const;
    // ShowAdvancedOptions with the opposite of the current state; true.
    bool ToggleAdvancedOptions();

    HWND m_hOwnerWnd = nullptr;
    KrConnectInfo* m_pConnInfo = nullptr;
    bool m_bBusy = false;
    bool m_bShowAdvanced = false;
    int32_t m_nMode = 0;
    CNerUIEdit* m_pAddressEdit = nullptr;
    CNerUIEdit* m_pUserIdEdit = nullptr;
    CNerUIEdit* m_pPasswordEdit = nullptr;
    CNerUITablePane* m_pAdvancedPane = nullptr;
    CNerArray<KrAdvOpt> m_arrAdvOpts;
    // How many option rows the last AddAdvancedOptionRows of a rebuild built.
    int32_t m_nAdvOptCount = 0;
    // One extra file row a derived pane fills and shows by itself.
    KrAdvOpt m_OneFileOpt;

protected:
    // A new password edit, stored in m_pPasswordEdit: Protected, so masked, without copy or cut,
    // and "(protected)" in dumps.
    CNerUIEdit* CreatePasswordEdit();
};

} // namespace NER

using NER::CBaseConnPane;
using NER::kKrAdvOptCount;
using NER::KrAdvOpt;
