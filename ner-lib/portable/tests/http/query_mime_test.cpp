// Query strings into maps, and the content types of file names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "portable/http/ner-http-query.h"
#include "portable/http/ner-mime-type.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::S;
using testutil::A;

// A name runs to the next '=' and its value to the next '&', so "a&b=1" has the name "a&b" and
// "v=a=b" the value "a=b". A last piece without '=' makes the call fail but keeps the pairs read
// before it; a trailing '&' is accepted. Of two equal names the later value wins.
TEST(QueryString, Table) {
    struct Case {
        const char* query;
        bool ok;
        std::map<std::string, std::u16string> pairs;
    } const cases[] = {
        {"", true, {}},
        {"a=1&", true, {{"a", u"1"}}},
        {"a=1&b", false, {{"a", u"1"}}},
        {"a=%41+b", true, {{"a", u"A b"}}},
        {"x=%C3%A9", true, {{"x", u"\u00e9"}}},
        {"a=1&a=2", true, {{"a", u"2"}}},
        {"n%20m=v&e=", true, {{"n m", u"v"}, {"e", u""}}},
        {"a&b=1", true, {{"a&b", u"1"}}},
        {"code=4%2F0A&state=s%3D1", true, {{"code", u"4/0A"}, {"state", u"s=1"}}},
        {"v=a=b", true, {{"v", u"a=b"}}},
    };
    for (const Case& c : cases) {
        NerQueryMap map;
        // An entry left from earlier use must disappear: for the empty query the expected count is
        // 0, which holds only if the parser clears the map.
        map["stale"] = u"x";
        EXPECT_EQ(NerParseQueryString(c.query, map), c.ok) << c.query;
        // The lookups below find missing or wrong pairs; only the count reveals surplus ones.
        EXPECT_EQ(map.GetCount(), c.pairs.size()) << c.query;
        for (const auto& [name, value] : c.pairs) {
            CStringW found;
            ASSERT_TRUE(map.Lookup(CStringA(name.c_str()), found)) << c.query << ": " << name;
            EXPECT_EQ(testutil::U(found), value) << c.query << ": " << name;
        }
    }
}

// The text after the last dot decides, so "archive.tar.gz" is looked up as gz. Matching is
// case-sensitive: jpg and IVF are known, JPG and ivf are not. A character outside ASCII must not
// be dropped on the way, or the last row would match pdf.
TEST(MimeType, Table) {
    struct Case {
        const char16_t* name;
        bool known;
        const char* type;
        const char* error;
    } const cases[] = {
        {u"photo.jpg", true, "image/jpeg", ""},
        {u"photo.JPG", false, "application/octet-stream", "not found"},
        {u"archive.tar.gz", true, "application/x-gzip", ""},
        {u"README", false, "application/octet-stream", "no extension in file name"},
        {u"trailing.", false, "application/octet-stream", "no extension in file name"},
        {u"clip.IVF", true, "video/x-ivf", ""},
        {u"clip.ivf", false, "application/octet-stream", "not found"},
        {u"sheet.xlsx", true, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ""},
        {u"a.json", true, "application/json", ""},
        {u"a.3g2", true, "video/3gpp2", ""},
        {u"a.htaccess", true, "text/plain", ""},
        {u"notes.onetoc2", true, "application/onenote", ""},
        {u"a.gg", true, "app/gg", ""},
        {u"x.\u00e9", false, "application/octet-stream", "not found"},
        {u"x.\u4e2dpdf", false, "application/octet-stream", "not found"},
    };
    for (const Case& c : cases) {
        // The old value must be overwritten on failure too, when the caller gets
        // application/octet-stream along with the error.
        CStringA type = "stale";
        CStringW error;
        EXPECT_EQ(NerGetMimeTypeByExtension(c.name, type, error), c.known) << c.type;
        EXPECT_EQ(A(type), c.type);
        // The error text is compared only for failures; the empty strings in the successful rows
        // are not checked.
        if (!c.known) {
            EXPECT_EQ(S(error), c.error) << c.type;
        }
    }
}

} // namespace
