#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-value.h"

namespace {

using NER::CNerUIVariant;

CNerUIVariant OfKind(int32_t kind) {
    CNerUIVariant v;
    v.m_enType = kind;
    v.m_nValue = 7;
    v.m_sValue = u"x";
    return v;
}

struct Reading {
    const char* name;
    CNerUIVariant value;
    bool b;
    int32_t n;
    const char16_t* text;
};

TEST(UIVariant, ReadingsByKind) {
    CNerUIVariant byteOnly(true);
    byteOnly.m_nValue = 0x100; // only the first byte of a truth value counts
    const Reading cases[] = {
        {"default", CNerUIVariant(), false, 0, u""},
        {"kind alone", CNerUIVariant(CNerUIVariant::enInt), false, 0, u"0"},
        {"integer", CNerUIVariant(42), true, 42, u"42"},
        {"negative integer", CNerUIVariant(-5), true, -5, u"-5"},
        {"zero", CNerUIVariant(0), false, 0, u"0"},
        {"true", CNerUIVariant(true), true, 1, u"true"},
        {"false", CNerUIVariant(false), false, 0, u"false"},
        {"true by its first byte only", byteOnly, false, 0, u"false"},
        {"text false", CNerUIVariant(u"false"), true, 0, u"false"},
        {"text digits then letters", CNerUIVariant(u"12ab"), true, 12, u"12ab"},
        {"text with blanks and sign", CNerUIVariant(u"  -34"), true, -34, u"  -34"},
        {"text above the limit", CNerUIVariant(u"99999999999"), true, INT_MAX, u"99999999999"},
        {"text below the limit", CNerUIVariant(u"-99999999999"), true, INT_MIN, u"-99999999999"},
        {"empty text", CNerUIVariant(u""), false, 0, u""},
        {"inherited", OfKind(1), false, 0, u""},
        {"undefined with payload", OfKind(0), false, 0, u""},
        {"negative kind", OfKind(-3), false, 0, u""},
        {"unknown kind", OfKind(9), false, 0, u""},
    };
    for (const Reading& c : cases) {
        EXPECT_EQ(c.value.GetBool(), c.b) << c.name;
        EXPECT_EQ(c.value.GetInt(), c.n) << c.name;
        EXPECT_TRUE(c.value.ToString() == c.text) << c.name;
        CStringW out;
        EXPECT_TRUE(c.value.GetText(out) == c.text) << c.name;
    }
}

TEST(UIVariant, ConstructorsSetKindValueAndText) {
    EXPECT_EQ(CNerUIVariant(5).m_enType, CNerUIVariant::enInt);
    EXPECT_EQ(CNerUIVariant(true).m_enType, CNerUIVariant::enBool);
    EXPECT_EQ(CNerUIVariant(CStringW(u"a")).m_enType, CNerUIVariant::enString);
    EXPECT_EQ(CNerUIVariant(u"a").m_nValue, 0);
    EXPECT_EQ(CNerUIVariant(CNerUIVariant::enInherited).m_enType, CNerUIVariant::enInherited);
    EXPECT_TRUE(CNerUIVariant(CNerUIVariant::enInherited).m_sValue.IsEmpty());
}

TEST(UIVariant, ComparisonAndStrictEquality) {
    struct Case {
        CNerUIVariant a, b;
        int sign;
        bool strict;
    };
    const Case cases[] = {
        {CNerUIVariant(u"abc"), CNerUIVariant(u"abd"), -1, false},
        {CNerUIVariant(u"10"), CNerUIVariant(9), -1, false}, // a text side compares as texts
        {CNerUIVariant(3), CNerUIVariant(true), 1, false},   // an integer side compares integers
        {CNerUIVariant(1), CNerUIVariant(true), 0, false},   // equal as numbers, not strictly
        {CNerUIVariant(INT_MIN), CNerUIVariant(INT_MAX), -1, false},
        {CNerUIVariant(true), CNerUIVariant(false), 1, false},
        {CNerUIVariant(), OfKind(1), 0, false},
        {CNerUIVariant(7), CNerUIVariant(7), 0, true},
        {CNerUIVariant(u"q"), CNerUIVariant(CStringW(u"q")), 0, true},
        {OfKind(1), CNerUIVariant(CNerUIVariant::enInherited), 0, true},
    };
    for (const Case& c : cases) {
        const int r = c.a.Compare(c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign)
            << uitest::Narrow(c.a.ToString()) << " vs " << uitest::Narrow(c.b.ToString());
        EXPECT_EQ(c.a.StrictEquals(c.b), c.strict) << uitest::Narrow(c.a.ToString());
    }
}

TEST(UIProperties, NamesDefaultsAndKinds) {
    EXPECT_STREQ(NerUIPropertyName(1), "Visible");
    EXPECT_STREQ(NerUIPropertyName(77), "DefaultColours");
    EXPECT_STREQ(NerUIPropertyName(117), "HoldPlace");
    EXPECT_STREQ(NerUIPropertyName(113), "LimitSplitterByMinSizeOfPrevColRow");
    int named = 0;
    for (int id = 1; id <= 117; ++id)
        named += NerUIPropertyName(id) != nullptr ? 1 : 0;
    EXPECT_EQ(named, 110);
    for (int id : {6, 44, 45, 57, 79, 82, 83, 0, 118, -1})
        EXPECT_EQ(NerUIPropertyName(id), nullptr) << id;
    for (int id = -1; id <= 118; ++id) {
        const bool inherited = id == 6 || (id >= 23 && id <= 27) || id == 77;
        EXPECT_EQ(NerUIIsInheritedByDefault(id), inherited) << id;
    }
}

// The setters set their properties in the documented order, one value per property.
class RecordingElement : public NER::CNerUIElementBase {
public:
    std::vector<std::pair<int, int>> sets;
    void SetProperty(int id, const CNerUIVariant& v) override {
        sets.emplace_back(id, v.GetInt());
        CNerUIElementBase::SetProperty(id, v);
    }
};

TEST(UISetters, OrderOfTheProperties) {
    struct Case {
        const char* name;
        std::function<void(RecordingElement&)> call;
        std::vector<std::pair<int, int>> sets;
    };
    const Case cases[] = {
        {"SetSize", [](RecordingElement& e) { e.SetSize(100, 20); }, {{7, 100}, {8, 100}, {9, 20}, {10, 20}}},
        {"SetPadding",
         [](RecordingElement& e) { e.SetPadding(1, 2, 3, 4); },
         {{13, 1}, {14, 2}, {15, 3}, {16, 4}}},
        {"SetBorder", [](RecordingElement& e) { e.SetBorder(); }, {{3, 1}}},
        {"SetDefaultColours", [](RecordingElement& e) { e.SetDefaultColours(); }, {{77, 1}}},
        {"SetProtected", [](RecordingElement& e) { e.SetProtected(); }, {{62, 1}}},
        {"SetClosesWindow", [](RecordingElement& e) { e.SetClosesWindow(); }, {{72, 0}}},
        {"SetMinWidthChars", [](RecordingElement& e) { e.SetMinWidthChars(9); }, {{54, 9}, {11, 1}}},
        {"SetWrapWords", [](RecordingElement& e) { e.SetWrapWords(); }, {{47, 1}, {49, 0}, {50, 0}, {51, 0}}},
        {"SetFillWidth", [](RecordingElement& e) { e.SetFillWidth(); }, {{84, 2}, {85, 0}}},
        {"NerUICenterVertically", [](RecordingElement& e) { NerUICenterVertically(&e); }, {{89, 0}, {91, 1}}},
        {"NerUISetVScroll", [](RecordingElement& e) { NerUISetVScroll(&e); }, {{42, 1}}},
        {"NerUISetEnabledProp", [](RecordingElement& e) { NerUISetEnabledProp(&e, false); }, {{2, 0}}},
    };
    for (const Case& c : cases) {
        CNerRefPtr<RecordingElement> e(new RecordingElement());
        c.call(*e);
        EXPECT_EQ(e->sets, c.sets) << c.name;
    }
    CNerRefPtr<RecordingElement> e(new RecordingElement());
    EXPECT_EQ(e->SetSize(100, 20), e.p);
    EXPECT_EQ(e->GetProperty(NerUIProp::MinWidth).GetInt(), 100);
    EXPECT_EQ(e->GetProperty(NerUIProp::PreferredHeight).GetInt(), 20);
    EXPECT_EQ(e->GetProperty(NerUIProp::MinWidth).m_enType, CNerUIVariant::enInt);
    EXPECT_EQ(e->GetProperty(NerUIProp::Border).m_enType, CNerUIVariant::enUndefined);
}

} // namespace
