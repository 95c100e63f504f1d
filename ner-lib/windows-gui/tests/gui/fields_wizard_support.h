// The fields wizard of the dialog suites: one page of labelled fields, as many as asked, the
// last ones hidden at first with a note that wraps in a group across both columns of the page;
// ShowAll shows them, as a choice on a page shows the fields that go with it.
#pragma once

#include <vector>

#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIWizard.h"

namespace NER::gui::test {

// A wizard of one page of labelled fields, as many as asked: with 40 it is higher than any
// work area of the test, with 2 it fits.
class CFieldsPage : public CNerWizPage {
public:
    CFieldsPage(CNerWizard* pWiz, int nFields, int nHidden)
        : CNerWizPage(pWiz), m_nFields(nFields), m_nHidden(nHidden) {}
    bool BuildContent() override {
        SetProperty(NerUIProp::RowGap, 6);
        SetProperty(NerUIProp::ColumnGap, 4);
        CNerUITableBuilder& b = GetTableBuilder();
        for (int i = 0; i < m_nFields; ++i) {
            auto* edit = new CNerUIEdit(u"");
            edit->SetBorder();
            edit->SetMinWidthChars(20);
            m_edits.emplace_back(edit);
            CStringW text;
            text.Format(u"Field %d:", i + 1);
            auto* label = new CNerUIStatic(text);
            m_labels.emplace_back(label);
            if (i >= m_nFields - m_nHidden) {
                label->SetVisible(false);
                edit->SetVisible(false);
            }
            b.Add(label).NoFill().Add(edit).FillWidth().EndRow();
        }
        if (m_nHidden > 0) {
            m_pNote =
                new CNerUIText(u"A note that takes more than one line in the wizard's width: it tells what "
                               u"the fields above are for, why they are asked and what the wizard does with "
                               u"them once it is applied. It goes on to say where the values are kept, who "
                               u"may read them there and how to change them later, so that it wraps over "
                               u"several lines at any width the wizard is laid out for.");
            m_pNote->SetMultiline();
            m_pNote->SetWrapWords();
            m_pNote->SetVisible(false);
            auto* group = new CNerUITablePane();
            group->SetProperty(NerUIProp::RowGap, 2);
            group->GetTableBuilder().AddRow(m_pNote).FillWidth().Done();
            b.AddRow(group).FillBoth();
        }
        return true;
    }
    // The hidden rows show, as a choice on a page shows the fields that go with it.
    void ShowAll() {
        for (size_t i = 0; i < m_edits.size(); ++i) {
            m_labels[i]->SetVisible(true);
            m_edits[i]->SetVisible(true);
        }
        if (m_pNote != nullptr)
            m_pNote->SetVisible(true);
    }
    CNerRefPtr<CNerUIText> m_pNote;
    int m_nFields;
    int m_nHidden;
    std::vector<CNerRefPtr<CNerUIEdit>> m_edits;
    std::vector<CNerRefPtr<CNerUIStatic>> m_labels;
};

class CFieldsWizard : public CNerWizard {
public:
    explicit CFieldsWizard(int nFields, int nHidden = 0) {
        SetResizable(false);
        SetTitle(u"Fields");
        m_pFields = new CFieldsPage(this, nFields, nHidden);
        AddPage(m_pFields);
        CreateContent();
        SetHeaderText(u"A page of fields");
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
    CNerUIPageScroller* Scroller() { return m_pPageScroller.p; }
    CFieldsPage* m_pFields;
};

} // namespace NER::gui::test
