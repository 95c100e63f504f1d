/*
 * Drives the Expat wrapper through a small reader that writes each callback into a log, so one
 * string comparison checks order, paths and text together. The tests follow the wrapper's life
 * from construction through Create, Parse and Destroy, and then feed it documents it must refuse.
 * The mode given to Create decides whether element names keep their namespace.
 */
#include <gtest/gtest.h>

#include "portable/formats/ner-expat.h"
#include "portable/system/ner-textconv.h"

using namespace NER;

namespace {

// The smallest reader over the wrapper.
class Reader : public CExpatParserT<Reader> {
public:
    using CExpatParserT<Reader>::m_lstPath;
    using CExpatParserT<Reader>::m_sText;

    // The handlers append to one log, so a whole parse reads as a single line, such as
    // <R>[R=text]</R>.
    void OnStartElement(const char* name, const char**) { m_sLog += CStringA("<") + name + ">"; }
    void OnEndElement(const char* name) { m_sLog += CStringA("</") + name + ">"; }
    // Each text with the path it was seen on, and whether a few patterns matched there.
    void OnText(const CStringA& text) {
        m_sLog += CStringA("[") + NerWideToUtf8(GetCurrentPath()) + "=" + text + "]";
        // The pattern names the end of the path: it matches on R/Contents/Key, with R in front
        // left out.
        if (MatchPath("Contents/Key"))
            m_sKey = text;
        // Lower case on purpose: the documents spell it Contents, and the test that expects this
        // flag to be set shows that case is ignored.
        if (IsOnPath("contents"))
            m_bInContents = true;
    }

    // Nothing clears these between documents, so a reader used twice keeps its earlier log.
    CStringA m_sLog;
    CStringA m_sKey;
    bool m_bInContents = false;
};

} // namespace

TEST(ExpatParser, ConstructedWithoutAParser) {
    Reader r;
    EXPECT_EQ(r.GetMode(), 1);
    EXPECT_EQ(r.GetParser(), nullptr);
    EXPECT_EQ(r.GetPath().GetCount(), 0u);
    EXPECT_TRUE(r.GetPendingText().IsEmpty());
}

TEST(ExpatParser, CreateAndDestroy) {
    Reader r;
    ASSERT_TRUE(r.Create(5));
    XML_Parser parser = r.GetParser();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(r.GetMode(), 5);
    EXPECT_EQ(XML_GetUserData(parser), &r) << "the reader is the parser's user data";
    ASSERT_TRUE(r.Create(2));
    EXPECT_EQ(r.GetParser(), parser) << "a second Create keeps the parser";
    EXPECT_EQ(r.GetMode(), 2);

    // Puts in state by hand, as a parse stopped halfway would leave it, so that Destroy has a path
    // to clear.
    r.m_lstPath.AddTail(CStringA("ListBucketResult"));
    r.m_sText = "text";
    r.Destroy();
    EXPECT_EQ(r.GetParser(), nullptr);
    EXPECT_EQ(r.GetMode(), 0);
    EXPECT_EQ(r.GetPath().GetCount(), 0u);
    r.Destroy(); // harmless without a parser
    EXPECT_EQ(r.GetMode(), 0);
}

TEST(ExpatParser, DestructionFreesTheParser) {
    // The leak check of the sanitizer build fails this test when the parser outlives its wrapper.
    for (int i = 0; i < 3; ++i) {
        Reader r;
        ASSERT_TRUE(r.Create(1));
        r.m_lstPath.AddTail(CStringA("a"));
    }
    SUCCEED();
}

TEST(ExpatParser, TextArrivesWholeOnItsElementsPathWithNamespacesStripped) {
    Reader r;
    ASSERT_TRUE(r.Create(1));
    CStringW err;
    // The text is cut into two calls so Expat delivers it in pieces; the reader sees it whole.
    const CStringA doc = "<?xml version=\"1.0\"?><R xmlns=\"urn:x\"><Contents><Key>a&amp;b";
    // The first piece ends inside Key, after the entity. The log must still show one text entry,
    // a&b/c, which means that the text is held back until the end tag arrives in the second call.
    ASSERT_TRUE(r.Parse(doc, err, false)) << NerWideToUtf8(err).GetString();
    ASSERT_TRUE(r.Parse("/c</Key></Contents></R>", err, true)) << NerWideToUtf8(err).GetString();
    EXPECT_STREQ(r.m_sLog.GetString(), "<R><Contents><Key>[R/Contents/Key=a&b/c]</Key></Contents></R>");
    EXPECT_STREQ(r.m_sKey.GetString(), "a&b/c");
    EXPECT_TRUE(r.m_bInContents);
    EXPECT_EQ(r.GetPath().GetCount(), 0u);
}

TEST(ExpatParser, NamespacesStayWithModeZeroAndPatternsMatchInnermostOnly) {
    Reader r;
    ASSERT_TRUE(r.Create(0));
    CStringW err;
    ASSERT_TRUE(r.Parse("<a:X xmlns:a=\"urn:a\"><Key>k</Key></a:X>", err, true));
    // With namespaces kept, the URI and the local name are joined by an exclamation mark, so the
    // prefix a is gone from the log while urn:a stays.
    EXPECT_STREQ(r.m_sLog.GetString(), "<urn:a!X><Key>[urn:a!X/Key=k]</Key></urn:a!X>");
    EXPECT_TRUE(r.m_sKey.IsEmpty()) << "Key outside Contents";
    EXPECT_FALSE(r.m_bInContents);
}

TEST(ExpatParser, OneReaderParsesDocumentAfterDocument) {
    Reader r;
    ASSERT_TRUE(r.Create(1));
    CStringW err;
    ASSERT_TRUE(r.Parse("<Contents><Key>one</Key></Contents>", err, true));
    EXPECT_STREQ(r.m_sKey.GetString(), "one");
    // Expat takes no more input after a final piece until its parser is reset, so this passes only
    // if the wrapper makes the parser ready again without another Create.
    ASSERT_TRUE(r.Parse("<Contents><Key>two</Key></Contents>", err, true)) << NerWideToUtf8(err).GetString();
    EXPECT_STREQ(r.m_sKey.GetString(), "two");
}

// The last case grows eightfold per level: l1 is 8 copies of lol, l2 is 64, l3 is 512, and the
// body asks for 4096. Each document must fail with nothing of a file or an expanded entity in the
// log.
TEST(ExpatParser, RefusedDocuments) {
    struct Case {
        const char* doc;
        const char* why;
    } cases[] = {
        {"<a><b></a>", "mismatched tag"},
        {"<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\">]><a>&x;</a>", "an entity declaration"},
        {"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", "an external entity"},
        {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><a/>", "a parameter entity"},
        {"<!DOCTYPE a [<!ENTITY l0 \"lol\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
         "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\"><!ENTITY l3 "
         "\"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">]>"
         "<a>&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;</a>",
         "an expansion bomb"},
    };
    for (const Case& c : cases) {
        Reader r;
        ASSERT_TRUE(r.Create(1));
        CStringW err;
        EXPECT_FALSE(r.Parse(c.doc, err, true)) << c.why;
        EXPECT_TRUE(NerWideToUtf8(err).Find("XML Parser error ") == 0) << c.why;
        EXPECT_EQ(r.m_sLog.Find("passwd"), -1) << c.why;
        EXPECT_EQ(r.m_sLog.Find("root:"), -1) << c.why;
        EXPECT_EQ(r.m_sLog.Find("lol"), -1) << c.why;
    }
    // Without a parser, Parse must answer with its own error text, which lacks the prefix that
    // Expat's errors carry.
    Reader none;
    none.Destroy();
    CStringW err;
    EXPECT_FALSE(none.Parse("<a/>", err, true));
    EXPECT_STREQ(NerWideToUtf8(err).GetString(), "CExpatParserT: Not initialized");
}
