#include <gtest/gtest.h>

#include "portable/formats/ner-base64-checked.h"
#include "portable/formats/ner-crypt.h"

namespace {

TEST(Base64Checked, AcceptsBothAlphabetsAndRefusesWhatIsNotBase64) {
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, ""},
        {"Zm9v", true, "foo"},
        {"Zm8=", true, "fo"},
        {"Zg==", true, "f"},
        {"Zm8", true, "fo"},          // unpadded
        {"Zg", true, "f"},
        {"-_8", true, "\xfb\xff"},    // file-name-safe alphabet
        {"+/8=", true, "\xfb\xff"},   // the standard one
        {"+_8=", true, "\xfb\xff"},   // mixed
        {"Z", false, ""},             // a lone character holds no byte
        {"Zm9vY", false, ""},
        {"Zm=v", false, ""},          // padding inside
        {"Zg=", false, ""},           // padding that does not complete the group
        {"Zm9v=", false, ""},
        {"Zg===", false, ""},
        {"Zm 9v", false, ""},         // blank
        {"Zm9v\n", false, ""},
        {"Zm9*", false, ""},
    };
    for (const Case& c : cases) {
        CStringA out("unchanged");
        const bool ok = NerBase64DecodeChecked(CStringA(c.text), out);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string(out.GetString(), static_cast<size_t>(out.GetLength())), c.bytes) << c.text;
        }
    }
}

TEST(Base64Checked, DecodesWhatTheEncoderWritesInBothForms) {
    CStringA all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (int length : {0, 1, 2, 3, 4, 5, 255, 256}) {
        const CStringA bytes = all.Left(length);
        for (bool safe : {false, true}) {
            CStringA out;
            ASSERT_TRUE(NerBase64DecodeChecked(NerBase64Encode(bytes, safe), out)) << length << safe;
            EXPECT_TRUE(out == bytes) << length << safe;
        }
    }
}

} // namespace
