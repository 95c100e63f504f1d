// The options dialogs' value store: what it loads and stores for an integer and for a text
// member, that every store counts as a change, and that its initial value stays the member's at
// the time the store was made (what a reset of the form shows) after later stores.
#include <gtest/gtest.h>

#include <string>

#include "korvelan/options/edit-storage.h"
#include "portable/system/ner-textconv.h"

namespace {

std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

TEST(EditStorage, AnIntegerStoreLoadsStoresAndKeepsItsInitialValue) {
    struct Case {
        const char* what;
        CNerUIVariant typed;
        int32_t stored;
    };
    const Case cases[] = {
        {"a number typed as text", CNerUIVariant(u"12"), 12},
        {"an integer", CNerUIVariant(40), 40},
        {"a text that is not a number", CNerUIVariant(u"twelve"), 0},
        {"a truth value", CNerUIVariant(true), 1},
        {"no value", CNerUIVariant(), 0},
        {"the same value again", CNerUIVariant(5), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t member = 5;
        CNerRefPtr<CEditStorage> store(new CEditStorage(u"days-prev-version", &member));
        CNerUIVariant value;
        CStringW sError;
        ASSERT_TRUE(store->GetValue(value, sError));
        EXPECT_EQ(CNerUIVariant::enInt, value.GetType());
        EXPECT_EQ(5, value.GetInt());
        EXPECT_TRUE(store->Validate(c.typed, sError));
        bool bChanged = false;
        ASSERT_TRUE(store->Store(c.typed, bChanged, sError));
        EXPECT_EQ(c.stored, member);
        EXPECT_TRUE(bChanged) << "every store counts as a change";
        store->GetInitialValue(value);
        EXPECT_EQ(5, value.GetInt()) << "the initial value is the member's at construction";
        ASSERT_TRUE(store->GetValue(value, sError));
        EXPECT_EQ(c.stored, value.GetInt());
        EXPECT_FALSE(store->IsReadOnly());
        EXPECT_TRUE(store->HasInitialValue());
    }
}

TEST(EditStorage, ATextStoreLoadsStoresAndKeepsItsInitialText) {
    struct Case {
        const char* what;
        CNerUIVariant typed;
        const char* stored;
    };
    const Case cases[] = {
        {"a second path", CNerUIVariant(u"/srv/logs/new"), "/srv/logs/new"},
        {"an integer", CNerUIVariant(587), "587"},
        {"a truth value", CNerUIVariant(false), "false"},
        {"no value", CNerUIVariant(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStringW member = u"/srv/logs/old";
        CNerRefPtr<CEditStorage> store(new CEditStorage(u"log-folder-edit", &member));
        CNerUIVariant value;
        CStringW sError;
        ASSERT_TRUE(store->GetValue(value, sError));
        EXPECT_EQ(CNerUIVariant::enString, value.GetType());
        EXPECT_EQ("/srv/logs/old", S(value.ToString()));
        bool bChanged = false;
        ASSERT_TRUE(store->Store(c.typed, bChanged, sError));
        EXPECT_TRUE(bChanged);
        EXPECT_EQ(c.stored, S(member));
        store->GetInitialValue(value);
        EXPECT_EQ("/srv/logs/old", S(value.ToString())) << "a reset shows the first path again";
        EXPECT_EQ(c.stored, S(member)) << "while the member keeps the stored one";
    }
}

} // namespace
