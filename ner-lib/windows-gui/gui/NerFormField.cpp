/*
 * Builds the toolkit elements behind the fields of an option form and moves values between them
 * and their callers. A field's constructor makes its controls and attaches their handlers; the
 * outer element is put together later, when GetElement first calls the kind's CreateElement. User
 * changes in check boxes and edit boxes go from the control's handler to NotifyChanged, which
 * raises a bubbling change on the outer element, while SetValue writes straight to the control.
 * Captions go through SetCaption to the kind's ApplyCaption. Item records delete their image, so
 * copying a record clones it.
 */
#include "windows-gui/gui/NerFormField.h"

#include "portable/base/ner-base.h"
#include "portable/collections/ner-signal.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

const char* const kFormSource = "ner-forms";

// The text an element shows only while it is not empty.
void ShowWhenNotEmpty(CNerUIElementBase* pElement, const CStringW& sText) {
    if (pElement != nullptr)
        pElement->SetVisible(!sText.IsEmpty());
}

// The cursor of every link: the system's hand, loaded once and never freed, since elements
// keep only a pointer to it.
CNerUIImage* LinkCursor() {
    static CNerUIImage* const s_pHand = new CNerUIImage(MAKEINTRESOURCEW(32649), true);
    return s_pHand;
}

} // namespace

// ---- the field base ------------------------------------------------------------------------

CNerFormField::CNerFormField(const char* pszKindClass, const CStringA& sIdClass) {
    m_classes.Add(CStringA(pszKindClass));
    if (!sIdClass.IsEmpty())
        m_classes.Add(sIdClass);
}

CNerFormField::~CNerFormField() = default;

LONG CNerFormField::AddRef() {
    return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The acquire-release order makes writes done by other holders before their Release visible to the
// thread that deletes. The count is returned from a local, since the object may be gone by then,
// and the virtual destructor lets the delete run the kind's own cleanup.
LONG CNerFormField::Release() {
    const LONG nCount = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nCount == 0)
        delete this;
    return nCount;
}

// CreateElement is virtual, so it cannot be reached from the base constructor; that is why the
// element is made on demand. A kind that returns null is asked again on the next call.
CNerUIElementBase* CNerFormField::GetElement() {
    if (m_pElement == nullptr) {
        m_pElement = CreateElement();
        if (m_pElement != nullptr) {
            // These come after the classes set by the layout: an edit box's pane ends up with
            // NERFORM_FIELD, then NERFORM_EDITBOX, then the id's class if there is one.
            for (size_t i = 0; i < m_classes.GetCount(); ++i)
                m_pElement->AddClass(m_classes[i].GetString());
        }
    }
    return m_pElement;
}

// False means that the kind gave no element, in which case its parts are left as they were too.
bool CNerFormField::SetEnabled(bool bEnable) {
    CNerUIElementBase* pElement = GetElement();
    if (pElement == nullptr)
        return false;
    pElement->SetEnabled(bEnable);
    EnableParts(bEnable);
    return true;
}

void CNerFormField::EnableParts(bool) {}

void CNerFormField::EnablePart(CNerUIElementBase* pPart, bool bEnable) {
    if (pPart != nullptr)
        pPart->SetEnabled(bEnable);
}

// For a button or a check box the outer element is the control itself, whose visibility a caption
// also sets. The later call wins: after SetVisible(false), a caption "Save" shows the button
// again.
bool CNerFormField::SetVisible(bool bShow) {
    CNerUIElementBase* pElement = GetElement();
    if (pElement == nullptr)
        return false;
    pElement->SetVisible(bShow);
    return true;
}

void CNerFormField::SetFocus() {
    if (CNerUIElementBase* pElement = GetElement())
        pElement->SetFocus();
}

void CNerFormField::AddClass(const char* pszClass) {
    if (CNerUIElementBase* pElement = GetElement())
        pElement->AddClass(pszClass);
}

void CNerFormField::SetTooltip(const CNerUITextID& text) {
    if (CNerUIElementBase* pElement = GetElement())
        pElement->SetTooltipText(text);
}

// Resolves the text here and leaves its place to the kind. A kind that does not override
// ApplyCaption drops it: a group gets its title through SetValue, not from here.
void CNerFormField::SetCaption(const CNerUITextID& text) {
    CNerUITextID resolved(text);
    ApplyCaption(resolved.GetText());
}

void CNerFormField::ApplyCaption(const CStringW&) {}

// Unlike ShowWhenNotEmpty, this needs a caption element that is not null.
void CNerFormField::ShowCaptionText(CNerUIText* pCaption, const CStringW& sText) {
    pCaption->SetText(sText);
    ShowWhenNotEmpty(pCaption, sText);
}

// Raising the event on the outer element, not on the control, keeps it clear of the control's own
// handlers; the edit box depends on this, because its handler stops the edit's own change.
void CNerFormField::NotifyChanged() {
    CNerUIElementBase* pElement = GetElement();
    if (pElement == nullptr)
        return;
    CNerUIEvent event(NerUIEvent::Change, true);
    pElement->OnEvent(event);
}

void CNerFormInputField::GetValue(CNerUIVariant& value) {
    CNerUIElementBase* pInput = GetInputElement();
    if (pInput == nullptr) {
        NerAssertReport(kFormSource, 1522, 0, u"FALSE", 0);
        // The caller's variable is overwritten here as well, so an earlier value in it cannot pass
        // for this field's value.
        value = CNerUIVariant();
        return;
    }
    value = pInput->GetValue();
}

void CNerFormInputField::SetValue(const CNerUIVariant& value) {
    CNerUIElementBase* pInput = GetInputElement();
    if (pInput == nullptr) {
        NerAssertReport(kFormSource, 1532, 0, u"FALSE", 0);
        return;
    }
    pInput->SetValue(value);
}

// The result is a plain pointer with no reference taken here; GetElement stores it in the field's
// counted pointer. Which argument a control is passed as decides its style class, so a button
// comes in as a caption and a check box as an input.
CNerUIElementBase* NerFormMakeFieldLayout(CNerUIElementBase* pCaption, CNerUIElementBase* pInput,
                                          CNerUITablePane** ppWrapper) {
    // Cleared first, so it stays null when no pane is made, that is, when one element stands alone
    // or both are absent.
    if (ppWrapper != nullptr)
        *ppWrapper = nullptr;
    if (pCaption != nullptr)
        pCaption->AddClass("NERFORM_FIELD_CAPTION");
    if (pInput != nullptr)
        pInput->AddClass("NERFORM_FIELD_INPUT");
    CNerUIElementBase* pResult = nullptr;
    if (pCaption != nullptr && pInput != nullptr) {
        auto* pPane = new CNerUITablePane();
        pPane->GetTableBuilder().Add(pCaption).Add(pInput).Done();
        if (ppWrapper != nullptr)
            *ppWrapper = pPane;
        pResult = pPane;
    } else if (pCaption != nullptr) {
        pResult = pCaption;
    } else if (pInput != nullptr) {
        pResult = pInput;
    } else {
        NerAssertReport(kFormSource, 1486, 0, u"FALSE", 0);
        return nullptr;
    }
    // With a lone element this lands on the element that already has the caption or input class: a
    // check box carries both NERFORM_FIELD_INPUT and NERFORM_FIELD. With two elements it goes on
    // the pane around them.
    pResult->AddClass("NERFORM_FIELD");
    return pResult;
}

namespace {

// The pane owns its created handlers, so a plain pointer back to it cannot outlive it.
class CRestyleContent : public CNerReferenceCountingT<CRestyleContent, INerUISimpleHandler> {
public:
    explicit CRestyleContent(CNerUITablePaneWnd* pPane) : m_pPane(pPane) {}
    bool Invoke() override {
        m_pPane->GetPane()->RestyleSubtree();
        return false;
    }

private:
    CNerUITablePaneWnd* m_pPane;
};

} // namespace

void NerFormRestyleContentWhenCreated(CNerUITablePaneWnd* pPane) {
    if (pPane != nullptr)
        pPane->AddCreatedHandler(new CRestyleContent(pPane));
}

// ---- item records ----------------------------------------------------------------------------

CNerFormItem::CNerFormItem(const CNerUIVariant& value, const CStringW& sText, const CStringW& sTooltip)
    : m_value(value), m_sText(sText), m_sTooltip(sTooltip) {}

// The record deletes the image in its destructor, so the caller must pass one made with new and
// must not delete it afterwards.
CNerFormItem::CNerFormItem(const CNerUIVariant& value, const CStringW& sText, const CStringW& sTooltip,
                           CNerUIImage* pImage)
    : m_value(value), m_sText(sText), m_sTooltip(sTooltip), m_pImage(pImage) {}

// A member-by-member copy would leave two records deleting one image, hence the clone.
CNerFormItem::CNerFormItem(const CNerFormItem& other)
    : m_value(other.m_value), m_sText(other.m_sText), m_sTooltip(other.m_sTooltip),
      m_pImage(other.CloneImage()) {}

CNerFormItem& CNerFormItem::operator=(const CNerFormItem& other) {
    if (this != &other) {
        // Cloned before the old image is deleted, so a failed allocation leaves this record with
        // the image it had.
        CNerUIImage* pCopy = other.CloneImage();
        delete m_pImage;
        m_pImage = pCopy;
        m_value = other.m_value;
        m_sText = other.m_sText;
        m_sTooltip = other.m_sTooltip;
    }
    return *this;
}

CNerFormItem::~CNerFormItem() {
    delete m_pImage;
}

// The copy describes the same picture and loads it on its own; an image made from handles it
// does not own shares them, so no handle is ever freed twice.
CNerUIImage* CNerFormItem::CloneImage() const {
    if (m_pImage == nullptr)
        return nullptr;
    const CNerUIImage& src = *m_pImage;
    // The members are carried over one by one: a new member that describes the picture has to be
    // added to this list, or copies of an item will lose it.
    auto* pCopy = new CNerUIImage();
    pCopy->m_nKind = src.m_nKind;
    pCopy->m_nResId = src.m_nResId;
    pCopy->m_bCursor = src.m_bCursor;
    pCopy->m_sFileName = src.m_sFileName;
    pCopy->m_hImageList = src.m_hImageList;
    pCopy->m_nImageIndex = src.m_nImageIndex;
    pCopy->m_bShared = src.m_bShared;
    pCopy->m_bExplicitSize = src.m_bExplicitSize;
    pCopy->m_bSystemIconSize = src.m_bSystemIconSize;
    pCopy->m_bLargeIcon = src.m_bLargeIcon;
    pCopy->m_nWidth = src.m_nWidth;
    pCopy->m_nHeight = src.m_nHeight;
    pCopy->m_crStart = src.m_crStart;
    pCopy->m_crMiddle = src.m_crMiddle;
    pCopy->m_crEnd = src.m_crEnd;
    pCopy->m_bVertical = src.m_bVertical;
    pCopy->m_nScale = src.m_nScale;
    // True when handles are all there is to go on. An image with a resource id, a file name or an
    // image list may hold a handle too, once loaded, but its copy is left to load from that source
    // and gets no handle from here.
    const bool bFromHandles = src.m_nResId == 0 && src.m_sFileName.IsEmpty() && src.m_hImageList == nullptr &&
                              (src.m_hBitmap != nullptr || src.m_hIcon != nullptr);
    if (bFromHandles) {
        pCopy->m_hBitmap = src.m_hBitmap;
        pCopy->m_hIcon = src.m_hIcon;
        // The copy borrows the handles and must not free them, so they have to stay valid for as
        // long as the copy is in use.
        pCopy->m_bShared = 1;
        pCopy->m_bOwnsHandles = 0;
        // With no source to load from, the loaded state, the measured size and the alpha flag have
        // to come along with the handles.
        pCopy->m_bLoaded = src.m_bLoaded;
        pCopy->m_nActualWidth = src.m_nActualWidth;
        pCopy->m_nActualHeight = src.m_nActualHeight;
        pCopy->m_bHasAlpha = src.m_bHasAlpha;
    }
    return pCopy;
}

// ---- button --------------------------------------------------------------------------------

CNerFormButton::CNerFormButton(const CStringA& sIdClass)
    : CNerFormField("NERFORM_BUTTON", sIdClass), m_pButton(new CNerUIButton()) {}

// The button is passed as the caption, so it gets NERFORM_FIELD_CAPTION and not
// NERFORM_FIELD_INPUT, and style rules for buttons have to allow for that.
CNerUIElementBase* CNerFormButton::CreateElement() {
    return NerFormMakeFieldLayout(m_pButton, nullptr, nullptr);
}

void CNerFormButton::GetValue(CNerUIVariant& value) {
    value = CNerUIVariant();
}

// Value and caption are the same text for a button: both end in SetText, and the later one stays.
void CNerFormButton::SetValue(const CNerUIVariant& value) {
    SetText(value.ToString());
}

void CNerFormButton::SetText(const CStringW& sText) {
    m_pButton->SetText(sText);
    ShowWhenNotEmpty(m_pButton, sText);
}

void CNerFormButton::ApplyCaption(const CStringW& sText) {
    SetText(sText);
}

// ---- check box -----------------------------------------------------------------------------

CNerFormCheckBox::CNerFormCheckBox(const CStringA& sIdClass)
    : CNerFormInputField("NERFORM_CHECKBOX", sIdClass), m_pCheckBox(new CNerUICheckBox()) {
    // The change report hangs on the click, not on SetValue, which keeps loading a value apart
    // from a user's change.
    m_pCheckBox->AddEventHandler(
        NerUIEvent::Click, new CNerSimpleEventHandlerT<CNerFormCheckBox>(this, &CNerFormCheckBox::OnClick));
}

CNerUIElementBase* CNerFormCheckBox::CreateElement() {
    return NerFormMakeFieldLayout(nullptr, m_pCheckBox, nullptr);
}

void CNerFormCheckBox::GetValue(CNerUIVariant& value) {
    value = CNerUIVariant(m_pCheckBox->IsChecked());
}

void CNerFormCheckBox::SetValue(const CNerUIVariant& value) {
    m_pCheckBox->SetCheck(value.GetBool());
}

void CNerFormCheckBox::ApplyCaption(const CStringW& sText) {
    m_pCheckBox->SetText(sText);
    ShowWhenNotEmpty(m_pCheckBox, sText);
}

// Returning false lets the click go on to other handlers, where true would stop it.
bool CNerFormCheckBox::OnClick() {
    NotifyChanged();
    return false;
}

// ---- edit box ------------------------------------------------------------------------------

CNerFormEditBox::CNerFormEditBox(const CStringA& sIdClass)
    : CNerFormInputField("NERFORM_EDITBOX", sIdClass), m_pCaption(new CNerUIText()),
      m_pEdit(new CNerUIEdit()) {
    // The three handlers work as one. Focus clears m_bModified, a change sets it and blur reports
    // if it is set: typing three letters and leaving gives one report, and entering and leaving
    // without typing gives none. Clearing on focus also discards a change noted before the user
    // came in.
    m_pEdit->AddEventHandler(
        NerUIEvent::Focus, new CNerSimpleEventHandlerT<CNerFormEditBox>(this, &CNerFormEditBox::OnEditFocus));
    m_pEdit->AddEventHandler(NerUIEvent::Change, new CNerSimpleEventHandlerT<CNerFormEditBox>(
                                                     this, &CNerFormEditBox::OnEditChange));
    m_pEdit->AddEventHandler(
        NerUIEvent::Blur, new CNerSimpleEventHandlerT<CNerFormEditBox>(this, &CNerFormEditBox::OnEditBlur));
}

CNerUIElementBase* CNerFormEditBox::CreateElement() {
    CNerUITablePane* pWrapper = nullptr;
    return NerFormMakeFieldLayout(m_pCaption, m_pEdit, &pWrapper);
}

void CNerFormEditBox::GetValue(CNerUIVariant& value) {
    value = CNerUIVariant(m_pEdit->GetEditText());
}

void CNerFormEditBox::SetValue(const CNerUIVariant& value) {
    m_pEdit->SetEditText(value.ToString());
}

void CNerFormEditBox::ApplyCaption(const CStringW& sText) {
    ShowCaptionText(m_pCaption, sText);
}

void CNerFormEditBox::EnableParts(bool bEnable) {
    EnablePart(m_pCaption, bEnable);
    EnablePart(m_pEdit, bEnable);
}

bool CNerFormEditBox::OnEditFocus() {
    m_bModified = false;
    return false;
}

// The edit's own change stops here: the form hears of it once, when the focus leaves.
bool CNerFormEditBox::OnEditChange() {
    m_bModified = true;
    return true;
}

// The flag is not cleared here, so IsModified still answers true after the report, until the edit
// next gets the focus. The report starts at the pane around the edit and so does not run into
// OnEditChange.
bool CNerFormEditBox::OnEditBlur() {
    if (m_bModified)
        NotifyChanged();
    return false;
}

// ---- select --------------------------------------------------------------------------------

CNerFormSelect::CNerFormSelect(const CStringA& sIdClass)
    : CNerFormInputField("NERFORM_SELECT", sIdClass), m_pCaption(new CNerUIText()),
      m_pCombo(new CNerUIComboBox(false)) {}

CNerUIElementBase* CNerFormSelect::CreateElement() {
    CNerUITablePane* pWrapper = nullptr;
    return NerFormMakeFieldLayout(m_pCaption, m_pCombo, &pWrapper);
}

// The base reads the combo box's own value, which is a position. An item's m_value plays no part
// here; turning a position into it is up to the caller.
void CNerFormSelect::GetValue(CNerUIVariant& value) {
    CNerFormInputField::GetValue(value);
}

void CNerFormSelect::SetValue(const CNerUIVariant& value) {
    // The type decides, not the content: the integer 2 selects the third item, while the text "2"
    // is looked up among the item texts.
    if (value.GetType() != CNerUIVariant::enString) {
        m_pCombo->SetCurSel(value.GetInt());
        return;
    }
    // An exact text, looked for from the current position round to it.
    const CStringW sText = value.ToString();
    const int nCount = m_pCombo->GetItemCount();
    // With nothing selected GetCurSel is negative and the search begins at 0, which keeps the
    // index below from going negative.
    const int nStart = m_pCombo->GetCurSel() >= 0 ? m_pCombo->GetCurSel() : 0;
    int nFound = -1;
    for (int k = 0; k < nCount; ++k) {
        // With 4 items and position 2 selected, the order is 2, 3, 0, 1. When several items share
        // a text, a selected one that matches is therefore kept. An empty list skips the loop, so
        // there is no division by zero.
        const int i = (nStart + k) % nCount;
        if (m_pCombo->GetItem(i) == sText) {
            nFound = i;
            break;
        }
    }
    // No match passes -1, which clears the selection rather than leaving the old one standing.
    m_pCombo->SetCurSel(nFound);
}

// Replaces the whole list and passes on the texts alone, not the values, tool tips or images. Set
// the items before a value given as text, since SetValue searches the entries present at that
// moment.
void CNerFormSelect::SetItems(const CNerArray<CNerFormItem>& items) {
    m_pCombo->RemoveAllItems();
    for (size_t i = 0; i < items.GetCount(); ++i)
        m_pCombo->AddItem(items[i].m_sText);
}

void CNerFormSelect::ApplyCaption(const CStringW& sText) {
    ShowCaptionText(m_pCaption, sText);
}

void CNerFormSelect::EnableParts(bool bEnable) {
    EnablePart(m_pCaption, bEnable);
    EnablePart(m_pCombo, bEnable);
}

// ---- static text and link ------------------------------------------------------------------

CNerFormStatic::CNerFormStatic(const CStringA& sIdClass, const char* pszKindClass)
    : CNerFormField(pszKindClass, sIdClass), m_pText(new CNerUIText()), m_pPicture(new CNerUIPicture()),
      m_pPane(new CNerUITablePane()) {
    // The pane is filled here, not in CreateElement, so a derived kind can work on it in its own
    // constructor, as the link does.
    m_pPane->GetTableBuilder().Add(m_pPicture).NoVerticalFill().Add(m_pText).FillWidth().Done();
}

// The pane goes in as a lone caption and becomes the outer element, so the caption class is on the
// pane and not on the text inside it.
CNerUIElementBase* CNerFormStatic::CreateElement() {
    return NerFormMakeFieldLayout(m_pPane, nullptr, nullptr);
}

void CNerFormStatic::GetValue(CNerUIVariant& value) {
    value = CNerUIVariant();
}

// Value and caption share the one text element, so whichever is set last is shown.
void CNerFormStatic::SetValue(const CNerUIVariant& value) {
    ApplyCaption(value.ToString());
}

void CNerFormStatic::ApplyCaption(const CStringW& sText) {
    ShowCaptionText(m_pText, sText);
}

void CNerFormStatic::EnableParts(bool bEnable) {
    EnablePart(m_pText, bEnable);
    EnablePart(m_pPicture, bEnable);
}

CNerFormLink::CNerFormLink(const CStringA& sIdClass) : CNerFormStatic(sIdClass, "NERFORM_LINK") {
    // The cursor and the click handler are put on the pane that holds both picture and text, not
    // on the text alone.
    m_pPane->SetCursor(LinkCursor());
    m_pPane->AddEventHandler(NerUIEvent::Click,
                             new CNerSimpleEventHandlerT<CNerFormLink>(this, &CNerFormLink::OnClick));
}

CNerFormLink::~CNerFormLink() = default;

CNerUIElementBase* CNerFormLink::CreateElement() {
    return CNerFormStatic::CreateElement();
}

// The URL goes to the desktop's opener as one argument: nothing in it is read by a shell.
bool CNerFormLink::OnClick() {
    // A link whose URL has not been set ignores the click.
    if (m_sUrl.IsEmpty())
        return false;
    DWORD nExitCode = 0;
    CStringW sError;
    NerShellEx(m_sUrl, u"open", nullptr, false, false, nullptr, nullptr, nExitCode, sError);
    return false;
}

// ---- group ---------------------------------------------------------------------------------

CNerFormGroup::CNerFormGroup(const CStringA& sIdClass, bool bVertical, bool bScrollable)
    : CNerFormField(bVertical ? "NERFORM_VGROUP" : "NERFORM_HGROUP", sIdClass), m_bVertical(bVertical),
      m_bScrollable(bScrollable) {
    // One of the two panes is made and the other pointer stays null for the group's whole life, so
    // code that uses a pane has to test m_bScrollable first.
    if (bScrollable) {
        m_pScrollPane = new CNerUITablePaneWnd();
        m_pScrollPane->AddClass("NERFORM_GROUP_SCROLLABLE");
        NerFormRestyleContentWhenCreated(m_pScrollPane);
    } else {
        m_pPane = new CNerUITablePane();
    }
}

// The pane is returned without NerFormMakeFieldLayout, so a group does not get NERFORM_FIELD, and
// style rules reach it through NERFORM_VGROUP or NERFORM_HGROUP and its id's class.
CNerUIElementBase* CNerFormGroup::CreateElement() {
    if (m_bScrollable)
        return m_pScrollPane;
    return m_pPane;
}

void CNerFormGroup::GetValue(CNerUIVariant& value) {
    value = CNerUIVariant();
}

void CNerFormGroup::SetValue(const CNerUIVariant& value) {
    if (m_bScrollable)
        m_pScrollPane->SetGroupTitle(value.ToString());
    else
        m_pPane->SetGroupTitle(value.ToString());
}

CNerUITableBuilder& CNerFormGroup::Builder() {
    return m_bScrollable ? m_pScrollPane->GetTableBuilder() : m_pPane->GetTableBuilder();
}

void CNerFormGroup::AddChild(CNerUIElementBase* pElement) {
    CNerUITableBuilder& builder = Builder();
    if (m_bVertical)
        builder.AddRow(pElement);
    else
        builder.Add(pElement);
    // Closes the entry for this child, so the caller has no finishing call to make after the last
    // one.
    builder.Done();
}

// ---- factories -----------------------------------------------------------------------------

CNerFormButton* NerFormCreateButton(const CStringA& sIdClass) {
    // As in the factories below, the new field is freed by the Release that brings its count back
    // to 0; hold it in a counted pointer and do not delete it.
    return new CNerFormButton(sIdClass);
}
CNerFormCheckBox* NerFormCreateCheckBox(const CStringA& sIdClass) {
    return new CNerFormCheckBox(sIdClass);
}
CNerFormEditBox* NerFormCreateEditBox(const CStringA& sIdClass) {
    return new CNerFormEditBox(sIdClass);
}
CNerFormSelect* NerFormCreateSelect(const CStringA& sIdClass) {
    return new CNerFormSelect(sIdClass);
}
CNerFormStatic* NerFormCreateStatic(const CStringA& sIdClass) {
    return new CNerFormStatic(sIdClass);
}
CNerFormLink* NerFormCreateLink(const CStringA& sIdClass) {
    return new CNerFormLink(sIdClass);
}
CNerFormGroup* NerFormCreateGroup(const CStringA& sIdClass, bool bVertical, bool bScrollable) {
    return new CNerFormGroup(sIdClass, bVertical, bScrollable);
}

} // namespace NER
