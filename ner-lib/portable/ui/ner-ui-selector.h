// Panes that show one of several children: the selector pane (pages under a key, one shown at a
// time; a page is hidden when added, the first one added is selected, and a change of page
// raises the pane's change event; removing the shown page leaves nothing shown, for the owner
// to choose the next one), and the pane selector (an index mapped to panes; showing an
// index shows its panes and hides the other mapped ones).
//
// Threads: the UI thread of the pane.
#pragma once

#include <vector>

#include "portable/ui/ner-ui-container.h"

namespace NER {

// The selector pane's layout: the shown page takes the whole content rectangle; it answers the
// dump with the empty text.
class CNerUISelectorLayout : public INerUILayout {
public:
    CNerUISize CalcMinSize(INerUIContainer* pContainer) override;
    bool CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) override;
    CNerUISize CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) override;
    void Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool bMirror) override;
    void Invalidate() override {}
    CStringW DumpHtml(INerUIContainer*) override { return CStringW(); }
};

class CNerUISelectorPane : public CNerUIPane {
public:
    CNerUISelectorPane();

    // Adds a page under a key (an empty key is allowed once); its index, -1 for a null page or
    // a key already used.
    int AddPage(INerUIElement* pPage, const CStringW& sKey = CStringW(),
                const CNerUITextID& title = CNerUITextID());
    bool SelectKey(const CStringW& sKey);
    bool SelectIndex(int nIndex);
    bool SelectElement(int nIndex) { return SelectIndex(nIndex); }
    // Takes the page at the index off the pane. The shown page leaves nothing shown; a page
    // before it keeps the same page shown at an index one lower. False for no such page.
    bool RemovePage(int nIndex);
    bool RemoveKey(const CStringW& sKey);
    // Every page off the pane; nothing is shown afterwards.
    void RemoveAllPages();
    INerUIElement* FindKey(const CStringW& sKey);
    INerUIElement* GetCurrent() { return GetItem(m_nCurrent); }
    int GetCurrentIndex() const { return m_nCurrent; }
    CStringW GetCurrentKey() const;
    CStringW GetTitle(int nIndex);

private:
    struct CPage {
        CStringW m_sKey;
        CNerUITextID m_title;
    };
    std::vector<CPage> m_pages;
    int m_nCurrent = -1;
};

class CNerUIPaneSelector {
public:
    void Map(int nIndex, INerUIElement* pPane);
    // Shows the panes of the index, hides the other mapped panes, and lays them out again.
    void Show(int nIndex);
    int GetShown() const { return m_nShown; }

private:
    struct CEntry {
        int m_nIndex;
        CNerRefPtr<INerUIElement> m_pPane;
    };
    std::vector<CEntry> m_entries;
    int m_nShown = -1;
};

} // namespace NER

using NER::CNerUIPaneSelector;
using NER::CNerUISelectorLayout;
using NER::CNerUISelectorPane;
