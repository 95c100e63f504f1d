// What the forms' tests share: a storage that counts what the view model asks of it and can be
// told to refuse, the binding of a field as the builder makes it (entry and change handler),
// and events raised on elements as the host would raise them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/collections/ner-signal.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerFormViewModel.h"

namespace NER::gui::test {

class CountingStorage : public CNerReferenceCountingT<CountingStorage, CNerFormViewModel::IStorage> {
public:
    explicit CountingStorage(const CNerUIVariant& value) : m_value(value), m_initial(value) {}

    bool GetValue(CNerUIVariant& value, CStringW& sError) override {
        ++m_nReads;
        if (m_bUnreadable) {
            sError = m_sError;
            return false;
        }
        value = m_value;
        return true;
    }
    void GetInitialValue(CNerUIVariant& value) override { value = m_initial; }
    bool Validate(const CNerUIVariant& value, CStringW& sError) override {
        ++m_nValidates;
        m_validated = value;
        if (m_bRefuse) {
            sError = m_sError;
            return false;
        }
        return true;
    }
    bool Store(const CNerUIVariant& value, bool& bChanged, CStringW& sError) override {
        ++m_nStores;
        if (m_bRefuse) {
            sError = m_sError;
            return false;
        }
        if (!value.StrictEquals(m_value))
            bChanged = true;
        m_value = value;
        return true;
    }
    bool IsReadOnly() override { return m_bReadOnly; }
    bool HasInitialValue() override { return m_bHasInitial; }

    CNerUIVariant m_value;
    CNerUIVariant m_initial;
    CNerUIVariant m_validated;
    bool m_bReadOnly = false;
    bool m_bHasInitial = true;
    bool m_bRefuse = false;
    bool m_bUnreadable = false;
    CStringW m_sError = u"refused";
    int m_nReads = 0;
    int m_nValidates = 0;
    int m_nStores = 0;
};

// A value as the dump writes it, for failure messages.
inline std::string Dump(const CNerUIVariant& v) {
    return NerWideToUtf8(v.DumpText()).GetString();
}

// Registers the field under the id and hears its element's "OnChange", as the builder does.
inline void BindField(CNerFormViewModel& form, const CNerUIVariant& id, CNerFormField* pField,
                      CNerFormViewModel::IStorage* pStorage,
                      CNerFormViewModel::IValueConverter* pConverter = nullptr) {
    form.AddField(id, pStorage, pField, pField->GetValueInterface(), pConverter);
    pField->GetElement()->AddEventHandler(
        NerUIEvent::Change, new CNerSimpleEventHandlerT<CNerFormViewModel::ChangeContext>(
                                form.GetChangeContext(id), &CNerFormViewModel::ChangeContext::OnChange));
}

// The user ticks or clears a check box: the state moves, then the click is raised.
inline void UserClicks(CNerUICheckBox* pBox, bool bChecked) {
    pBox->SetCheck(bChecked);
    pBox->RaiseEvent(NerUIEvent::Click, false);
}

// The user focuses an edit, types (the edit's own change) and leaves it.
inline void UserTypes(CNerUIEdit* pEdit, const CStringW& sText) {
    pEdit->RaiseEvent(NerUIEvent::Focus, false);
    pEdit->SetEditText(sText);
    pEdit->RaiseEvent(NerUIEvent::Change, true);
    pEdit->RaiseEvent(NerUIEvent::Blur, false);
}

inline CNerUIEvent KeyDown(uint32_t vk, bool bDown = true) {
    CNerUIEvent event(NerUIEvent::Key, false);
    event.m_nVirtualKey = vk;
    event.m_bDown = bDown ? 1 : 0;
    return event;
}

inline CNerUIEvent MouseEvent(uint32_t kind, uint32_t button = 0, bool bDown = false) {
    CNerUIEvent event(NerUIEvent::Mouse, false);
    event.m_nMouseKind = kind;
    event.m_nButton = button;
    event.m_bDown = bDown ? 1 : 0;
    return event;
}

// Counts the "OnChange" events that reach an element; answers not handled.
class ChangeCounter {
public:
    explicit ChangeCounter(CNerUIElementBase* pElement) {
        pElement->AddEventHandler(NerUIEvent::Change,
                                  new CNerSimpleEventHandlerT<ChangeCounter>(this, &ChangeCounter::On));
    }
    bool On() {
        ++m_nCount;
        return false;
    }
    int m_nCount = 0;
};

// Reports of the assertion routine, by expression, while the recorder lives.
class AssertRecorder {
public:
    AssertRecorder() {
        Reports().clear();
        NerSetAssertHook(&AssertRecorder::Hook);
    }
    ~AssertRecorder() { NerSetAssertHook(nullptr); }
    static std::vector<std::pair<std::u16string, int>>& Reports() {
        static std::vector<std::pair<std::u16string, int>> s_reports;
        return s_reports;
    }

private:
    static int Hook(const char*, int line, int, const char16_t* expr, int) {
        Reports().emplace_back(expr != nullptr ? std::u16string(expr) : std::u16string(), line);
        return 1;
    }
};

} // namespace NER::gui::test
