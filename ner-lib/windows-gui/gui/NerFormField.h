// The fields of the declarative option forms and their simple kinds.
//
// A field makes and owns the toolkit elements through which the user sees and edits one value,
// and hands that value to the form's view model (NerFormViewModel.h) through its value
// interface, INerFormFieldValue, a second interface of the same counted object. The field's
// outer element stands for the whole field in the form; it is made on the first GetElement and
// then kept, and receives the field's style classes: the kind's class ("NERFORM_EDITBOX" ...)
// and the class of its id. Fields set no sizes or spacing themselves: their look comes from the
// style rules keyed on those classes and on "NERFORM_FIELD", "NERFORM_FIELD_CAPTION" and
// "NERFORM_FIELD_INPUT".
//
// A field tells the form of a user change by a bubbling "OnChange" on its outer element
// (NotifyChanged), or lets its control's own bubbling "OnChange" travel up there (the select).
// A value set through SetValue is shown without being reported as a change. The edit box
// reports once, when the focus leaves it after its text was changed.
//
// The factories return a new field with count 0: the caller takes the first reference.
//
// Threads: the UI thread of the form's window; only the reference count is atomic.
#pragma once

#include <atomic>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "portable/ui/ner-ui-text-id.h"
#include "portable/ui/ner-ui-value.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPaneWindow.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// What the view model reads and writes of a field: the value the field shows. A value the kind
// cannot give is the undefined value. SetValue shows a value and reports no change.
class INerFormFieldValue : public INerReference {
public:
    virtual void GetValue(CNerUIVariant& value) = 0;
    virtual void SetValue(const CNerUIVariant& value) = 0;

protected:
    ~INerFormFieldValue() = default;
};

class CNerFormField : public INerFormFieldValue {
public:
    CNerFormField(const CNerFormField&) = delete;
    CNerFormField& operator=(const CNerFormField&) = delete;

    // Counting of the field and of its value interface, one count for both.
    LONG AddRef() override;
    LONG Release() override;
    // Each makes the outer element when it does not exist yet. The toolkit's Enabled is the
    // element's own and does not pass to its children, so SetEnabled also sets the kind's caption
    // and input (EnableParts): a control inside a disabled pane would still take clicks and
    // typing, and a caption text would not be greyed.
    virtual bool SetEnabled(bool bEnable);
    virtual bool SetVisible(bool bShow);
    virtual void SetFocus();
    // The kind's layout; called once, by GetElement.
    virtual CNerUIElementBase* CreateElement() = 0;
    // Straight onto the outer element, not into the class list.
    virtual void AddClass(const char* pszClass);
    virtual void SetTooltip(const CNerUITextID& text);
    virtual ~CNerFormField();

    // The outer element, made on the first call and given the class list in order.
    CNerUIElementBase* GetElement();
    // The caption element's text; an empty text hides the caption element (for a button or a
    // check box the control itself, which is its own caption).
    void SetCaption(const CNerUITextID& text);
    // A bubbling "OnChange" raised on the outer element.
    void NotifyChanged();
    INerFormFieldValue* GetValueInterface() { return this; }
    const CNerArray<CStringA>& GetClassList() const { return m_classes; }
    LONG GetRefCount() const { return m_nRefCount.load(std::memory_order_relaxed); }

protected:
    // The kind's class, then the id's class when there is one.
    CNerFormField(const char* pszKindClass, const CStringA& sIdClass);
    // Sets the caption element's text; the kinds without caption ignore it.
    virtual void ApplyCaption(const CStringW& sText);
    // A caption text element shows its text, and only while it is not empty.
    static void ShowCaptionText(CNerUIText* pCaption, const CStringW& sText);
    // The kind's caption and input elements that are not the outer element; the kinds whose
    // control is their outer element (button, check box) and groups, whose children are fields
    // of their own, have none.
    virtual void EnableParts(bool bEnable);
    // Sets one part, when there is one.
    static void EnablePart(CNerUIElementBase* pPart, bool bEnable);

    CNerRefPtr<CNerUIElementBase> m_pElement;
    CNerArray<CStringA> m_classes;
    std::atomic<LONG> m_nRefCount{0};
};

// The kinds whose value is the value of one toolkit element, the input element.
class CNerFormInputField : public CNerFormField {
public:
    void GetValue(CNerUIVariant& value) override;
    void SetValue(const CNerUIVariant& value) override;
    virtual CNerUIElementBase* GetInputElement() = 0;

protected:
    using CNerFormField::CNerFormField;
};

// The standard layout of a field: caption and input side by side in a new windowless table
// pane (also given through *ppWrapper), or the one present alone; classes
// "NERFORM_FIELD_CAPTION", "NERFORM_FIELD_INPUT" and, on the result, "NERFORM_FIELD". Neither
// present is reported and gives null.
CNerUIElementBase* NerFormMakeFieldLayout(CNerUIElementBase* pCaption, CNerUIElementBase* pInput,
                                          CNerUITablePane** ppWrapper);

// A window-backed pane hosts its content in a window of its own, and a restyle of the tree it
// hangs in stops at the pane: the fields and items inside would keep the style they had before
// the form's rules were in place. Once the pane's window exists (the host's sheets are then
// set above it), the content is matched again, so it gets the rules wherever it sits.
void NerFormRestyleContentWhenCreated(CNerUITablePaneWnd* pPane);

// The item record of selects, list selectors and radio groups: the value stored when the item
// is chosen, the text shown, a tool tip, and an owned image that may be absent.
class CNerFormItem {
public:
    CNerFormItem() = default;
    CNerFormItem(const CNerUIVariant& value, const CStringW& sText, const CStringW& sTooltip);
    // Takes over the image.
    CNerFormItem(const CNerUIVariant& value, const CStringW& sText, const CStringW& sTooltip,
                 CNerUIImage* pImage);
    CNerFormItem(const CNerFormItem& other);
    CNerFormItem& operator=(const CNerFormItem& other);
    ~CNerFormItem();

    // A copy of the image for an element that will own it; null without image.
    CNerUIImage* CloneImage() const;

    CNerUIVariant m_value;
    CStringW m_sText;
    CStringW m_sTooltip;
    CNerUIImage* m_pImage = nullptr;
};

class CNerFormButton : public CNerFormField {
public:
    explicit CNerFormButton(const CStringA& sIdClass);
    CNerUIElementBase* CreateElement() override;
    // Undefined: a button has no value.
    void GetValue(CNerUIVariant& value) override;
    // The text becomes the button's label.
    void SetValue(const CNerUIVariant& value) override;
    // The label; an empty one hides the button, a later text shows it again.
    void SetText(const CStringW& sText);
    CNerUIButton* GetButton() const { return m_pButton; }

protected:
    void ApplyCaption(const CStringW& sText) override;

    CNerRefPtr<CNerUIButton> m_pButton;
};

class CNerFormCheckBox : public CNerFormInputField {
public:
    explicit CNerFormCheckBox(const CStringA& sIdClass);
    CNerUIElementBase* CreateElement() override;
    void GetValue(CNerUIVariant& value) override;
    void SetValue(const CNerUIVariant& value) override;
    CNerUIElementBase* GetInputElement() override { return m_pCheckBox; }
    CNerUICheckBox* GetCheckBox() const { return m_pCheckBox; }

protected:
    void ApplyCaption(const CStringW& sText) override;
    bool OnClick();

    CNerRefPtr<CNerUICheckBox> m_pCheckBox;
};

class CNerFormEditBox : public CNerFormInputField {
public:
    explicit CNerFormEditBox(const CStringA& sIdClass);
    CNerUIElementBase* CreateElement() override;
    void GetValue(CNerUIVariant& value) override;
    void SetValue(const CNerUIVariant& value) override;
    CNerUIElementBase* GetInputElement() override { return m_pEdit; }
    CNerUIText* GetCaptionElement() const { return m_pCaption; }
    CNerUIEdit* GetEdit() const { return m_pEdit; }
    bool IsModified() const { return m_bModified; }

protected:
    void ApplyCaption(const CStringW& sText) override;
    void EnableParts(bool bEnable) override;
    bool OnEditFocus();
    bool OnEditChange();
    bool OnEditBlur();

    CNerRefPtr<CNerUIText> m_pCaption;
    CNerRefPtr<CNerUIEdit> m_pEdit;
    bool m_bModified = false;
};

class CNerFormSelect : public CNerFormInputField {
public:
    explicit CNerFormSelect(const CStringA& sIdClass);
    CNerUIElementBase* CreateElement() override;
    // The selected position, -1 for none.
    void GetValue(CNerUIVariant& value) override;
    // An integer selects that position; a text the item with that text, or none.
    void SetValue(const CNerUIVariant& value) override;
    CNerUIElementBase* GetInputElement() override { return m_pCombo; }
    CNerUIText* GetCaptionElement() const { return m_pCaption; }
    CNerUIComboBox* GetComboBox() const { return m_pCombo; }
    // The combo box's entries from the items' texts, in order.
    void SetItems(const CNerArray<CNerFormItem>& items);

protected:
    void ApplyCaption(const CStringW& sText) override;
    void EnableParts(bool bEnable) override;

    CNerRefPtr<CNerUIText> m_pCaption;
    CNerRefPtr<CNerUIComboBox> m_pCombo;
};

// A text with a picture before it (the builder hides the picture when there is no image).
class CNerFormStatic : public CNerFormField {
public:
    explicit CNerFormStatic(const CStringA& sIdClass, const char* pszKindClass = "NERFORM_STATIC");
    CNerUIElementBase* CreateElement() override;
    void GetValue(CNerUIVariant& value) override;
    // The text becomes the text element's text, shown only when not empty.
    void SetValue(const CNerUIVariant& value) override;
    CNerUIText* GetTextElement() const { return m_pText; }
    CNerUIPicture* GetPicture() const { return m_pPicture; }
    CNerUITablePane* GetPane() const { return m_pPane; }

protected:
    void ApplyCaption(const CStringW& sText) override;
    void EnableParts(bool bEnable) override;

    CNerRefPtr<CNerUIText> m_pText;
    CNerRefPtr<CNerUIPicture> m_pPicture;
    CNerRefPtr<CNerUITablePane> m_pPane;
};

// A static text that opens its URL with the desktop's opener when clicked, under the hand
// cursor.
class CNerFormLink : public CNerFormStatic {
public:
    explicit CNerFormLink(const CStringA& sIdClass);
    ~CNerFormLink() override;
    CNerUIElementBase* CreateElement() override;
    void SetUrl(const CStringW& sUrl) { m_sUrl = sUrl; }
    const CStringW& GetUrl() const { return m_sUrl; }

protected:
    bool OnClick();

    CStringW m_sUrl;
};

class CNerFormGroup : public CNerFormField {
public:
    CNerFormGroup(const CStringA& sIdClass, bool bVertical, bool bScrollable);
    CNerUIElementBase* CreateElement() override;
    void GetValue(CNerUIVariant& value) override;
    // The text becomes the title of the group's pane.
    void SetValue(const CNerUIVariant& value) override;
    // One child per row in a vertical group, side by side in a horizontal one.
    virtual void AddChild(CNerUIElementBase* pElement);
    bool IsVertical() const { return m_bVertical; }
    bool IsScrollable() const { return m_bScrollable; }
    CNerUITablePane* GetPane() const { return m_pPane; }
    CNerUITablePaneWnd* GetScrollPane() const { return m_pScrollPane; }

protected:
    CNerUITableBuilder& Builder();

    bool m_bVertical;
    bool m_bScrollable;
    CNerRefPtr<CNerUITablePane> m_pPane;
    CNerRefPtr<CNerUITablePaneWnd> m_pScrollPane;
};

// The factories: a new field with count 0 for each kind, given the id's style class (empty
// when the id gives none).
CNerFormButton* NerFormCreateButton(const CStringA& sIdClass);
CNerFormCheckBox* NerFormCreateCheckBox(const CStringA& sIdClass);
CNerFormEditBox* NerFormCreateEditBox(const CStringA& sIdClass);
CNerFormSelect* NerFormCreateSelect(const CStringA& sIdClass);
CNerFormStatic* NerFormCreateStatic(const CStringA& sIdClass);
CNerFormLink* NerFormCreateLink(const CStringA& sIdClass);
CNerFormGroup* NerFormCreateGroup(const CStringA& sIdClass, bool bVertical, bool bScrollable);

} // namespace NER

using NER::CNerFormButton;
using NER::CNerFormCheckBox;
using NER::CNerFormEditBox;
using NER::CNerFormField;
using NER::CNerFormGroup;
using NER::CNerFormInputField;
using NER::CNerFormItem;
using NER::CNerFormLink;
using NER::CNerFormSelect;
using NER::CNerFormStatic;
using NER::INerFormFieldValue;
using NER::NerFormCreateButton;
using NER::NerFormCreateCheckBox;
using NER::NerFormCreateEditBox;
using NER::NerFormCreateGroup;
using NER::NerFormCreateLink;
using NER::NerFormCreateSelect;
using NER::NerFormCreateStatic;
using NER::NerFormMakeFieldLayout;
using NER::NerFormRestyleContentWhenCreated;
