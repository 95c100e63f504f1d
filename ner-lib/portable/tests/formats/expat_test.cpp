#include <gtest/gtest.h>

#include "portable/formats/ner-expat.h"

using namespace NER;

namespace {

// The smallest reader over the wrapper.
class Reader : public CExpatParserT<Reader> {
public:
    using CExpatParserT<Reader>::m_lstPath;
    using CExpatParserT<Reader>::m_sText;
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
