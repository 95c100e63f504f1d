// CBrowseConnPane: the connection pane of the folder browse dialog. It lays out the dialog's
// connection record for the record's kind: the address, then for kinds with accounts either the
// user id and password fields (mode 1, account entry) or one line naming the fixed account (any
// other mode), "Secure Mode" for kinds with a secure variant, the kind's advanced options (mode 1
// only), and an info row that shows the kind's help text or a progress text.
//
// The URL is exactly the address field; "Secure Mode" is the one other field that changes it
// (the "s" of the scheme), and only when the user ticks or clears it: a typed "krtp://" stays
// krtp, and the box follows it. The user id, the password, the one-file target and the options go to
// their own members of the record. For the one-file kind in mode 1 the address and the user id
// are hidden and the target file row stands in their place.
//
// The dialog creates the pane over its window with its record, sets the mode as the user moves
// between its pages (each mode rebuilds; the dialog then loads the fields), and binds the keys of
// the address field and its own buttons: the pane raises no events of its own.
//
// The password field is the base's Protected edit: masked, without copy or cut, and shown as
// "(protected)" in dumps; its text reaches the record only sealed (SetPasswordPlain).
//
// Threads: the UI thread of the dialog.
#pragma once

#include <cstdint>

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// The texts of the pane, by id; they follow the advanced options' texts.
namespace KrBrowsePaneText {
enum : int {
    Browse_Str_OneFileTarget = 8391,
    Browse_Tip_OneFileTarget = 8392,
    Browse_Str_SecureMode = 8397,
    Browse_Tip_SecureMode = 8398,
    Browse_TipLine_OAuth2_Chang = 8445,
    Browse_TipLine_OAuth2_Fixed = 8446,
    Browse_TipLine_UserId_Fixed = 8447,
    KrConnSetup_UserID = 8474,
    KrConnSetup_Password = 8476,
};
} // namespace KrBrowsePaneText

// The file-system properties the pane asks a kind.
constexpr int kKrPropSecureVariant = 113;
constexpr int kKrPropOneFileTarget = 121;

// The text and background colours of the info row.
struct KrInfoColors {
    COLORREF m_text = 0;
    COLORREF m_back = 0;
};

class CBrowseConnPane : public CBaseConnPane {
public:
    // The record is the dialog's and outlives the pane; the first layout (mode 0) is built here.
    CBrowseConnPane(HWND hOwnerWnd, KrConnectInfo* pConnInfo);
    ~CBrowseConnPane() override;

    bool Rebuild() override;
    bool LoadFields() override;
    // An address no kind accepts is still stored as the URL; nothing else is saved then.
    void SaveFields() override;
    void SetMode(int32_t nMode) override;
    // The address field is read-only while busy.
    bool SetBusy(bool bBusy) override;
    // Shows the info row, in any mode, with the text; the next rebuild decides again.
    void ShowProgressText(const CStringW& sText) override;

    CNerUITablePane* m_pAddressRow = nullptr;
    CNerUITablePane* m_pAccountRow = nullptr;
    CNerUICheckBox* m_pSecureCheck = nullptr;
    // What the box showed when the fields were last loaded or saved: a box the user did not
    // touch leaves the typed scheme alone.
    bool m_bSecureShown = false;
    CNerUITablePane* m_pOneFileRow = nullptr;
    CNerUITablePane* m_pInfoRow = nullptr;
    CNerUIText* m_pInfoText = nullptr;
    CNerUIFontDesc m_Font;
    KrInfoColors m_InfoColors;

private:
    // The account row's contents for the mode and kind.
    void BuildAccountRow(KrFileSys* pFs, bool bOneFile);
    void BuildInfoRow(KrFileSys* pFs, const CStringW& sUrl);
};

// Registers the pane's texts once per process; the pane calls it before its first look-up.
void KrBrowseAddConnPaneTexts();

} // namespace NER

using NER::CBrowseConnPane;
using NER::KrBrowseAddConnPaneTexts;
using NER::KrInfoColors;
