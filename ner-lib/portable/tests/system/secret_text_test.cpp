// Passwords inside texts: masked wherever a URL is shown, cut out where a URL is kept, in wide
// and in narrow (UTF-8) text alike.
#include <gtest/gtest.h>

#include <string>

#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

std::string Utf8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str()));
}

struct Case {
    const char* in;
    const char* masked;
    const char* cut;      // the text with the passwords cut out; null when it holds none
    const char* password; // the first password cut
};

const Case kCases[] = {
    {"ftp://bob:secret@host/dir", "ftp://bob:***@host/dir", "ftp://bob@host/dir", "secret"},
    {"ftp://bob@host/dir", "ftp://bob@host/dir", nullptr, nullptr},
    // An "@" or ":" in the path is no user part.
    {"file:///tmp/a@b:c", "file:///tmp/a@b:c", nullptr, nullptr},
    {"sftp://h/dir/a:b@c", "sftp://h/dir/a:b@c", nullptr, nullptr},
    // The user part ends at the last "@" of the host part; the password holds the others.
    {"sftp://u:p@ss:w@host:22/", "sftp://u:***@host:22/", "sftp://u@host:22/", "p@ss:w"},
    {"smb://user:pw@/x", "smb://user:***@/x", "smb://user@/x", "pw"},
    // Blanks, "?" and "#" belong to a password, as the URL reader takes them.
    {"s3://key:sec?r#et@bucket", "s3://key:***@bucket", "s3://key@bucket", "sec?r#et"},
    {"sftp://bob:my pass@host/x", "sftp://bob:***@host/x", "sftp://bob@host/x", "my pass"},
    // An empty password is none.
    {"ftp://bob:@host/x", "ftp://bob:@host/x", nullptr, nullptr},
    {"plain text: with an @ and a :", "plain text: with an @ and a :", nullptr, nullptr},
    // Texts that quote URLs, several of them, at their ends, with UTF-8 in them.
    {"Copying: ftp://a:one@h/x => 'webdav://b:tw\xC3\xB6@k'",
     "Copying: ftp://a:***@h/x => 'webdav://b:***@k'", "Copying: ftp://a@h/x => 'webdav://b@k'", "one"},
    {"see ftp://h1 and ftp://bob:pw@h2/x", "see ftp://h1 and ftp://bob:***@h2/x",
     "see ftp://h1 and ftp://bob@h2/x", "pw"},
    {"Cannot connect to \"krtp://me:pw@srv/a\"", "Cannot connect to \"krtp://me:***@srv/a\"",
     "Cannot connect to \"krtp://me@srv/a\"", "pw"},
    {"://:x@", "://:***@", "://@", "x"},
    // A key written with a raw "/" ends the host part early; it still runs to the first "@" that
    // has a host behind it, unless the ":" is a port's or an address literal's.
    {"azure://acct:ab/cd+e/f==@acct.blob.localhost/photos/me@x.jpg",
     "azure://acct:***@acct.blob.localhost/photos/me@x.jpg",
     "azure://acct@acct.blob.localhost/photos/me@x.jpg", "ab/cd+e/f=="},
    {"Bad URL azure://acct:ab/cd@h:1/c, must be", "Bad URL azure://acct:***@h:1/c, must be",
     "Bad URL azure://acct@h:1/c, must be", "ab/cd"},
    {"sftp://h:22/dir/a@b", "sftp://h:22/dir/a@b", nullptr, nullptr},
    {"ftp://[::1]:21/dir/a@b", "ftp://[::1]:21/dir/a@b", nullptr, nullptr},
    {"see http://h:x/y and me@z", "see http://h:x/y and me@z", nullptr, nullptr},
    {"http://h:x/y@/z", "http://h:x/y@/z", nullptr, nullptr},
};

TEST(SecretText, UrlPasswordsAreMaskedAndCutInWideAndNarrowText) {
    for (const Case& c : kCases) {
        EXPECT_EQ(Utf8(NerMaskUrlPasswords(Wide(c.in))), c.masked) << c.in;
        EXPECT_EQ(std::string(NerMaskUrlPasswords(CStringA(c.in)).GetString()), c.masked) << c.in;

        CStringW wide = Wide(c.in);
        CStringW password = u"untouched";
        CStringA narrow(c.in);
        CStringA narrowPassword("untouched");
        const bool cutWide = NerCutUrlPassword(wide, password);
        const bool cutNarrow = NerCutUrlPassword(narrow, narrowPassword);
        EXPECT_EQ(cutWide, c.cut != nullptr) << c.in;
        EXPECT_EQ(cutNarrow, c.cut != nullptr) << c.in;
        EXPECT_EQ(Utf8(wide), c.cut != nullptr ? c.cut : c.in) << c.in;
        EXPECT_EQ(std::string(narrow.GetString()), c.cut != nullptr ? c.cut : c.in) << c.in;
        EXPECT_EQ(Utf8(password), c.password != nullptr ? c.password : "untouched") << c.in;
        EXPECT_EQ(std::string(narrowPassword.GetString()), c.password != nullptr ? c.password : "untouched")
            << c.in;
    }
}

// Only a password that holds a raw "/" is one that the URL reader cannot take.
TEST(SecretText, PasswordWithARawSlashIsTold) {
    const struct {
        const char16_t* url;
        bool slash;
    } cases[] = {{u"azure://acct:ab/cd==@acct.blob.localhost/photos", true},
                 {u"azure://acct:ab%2Fcd==@acct.blob.localhost/photos", false},
                 {u"azure://acct@acct.blob.localhost/photos", false},
                 {u"sftp://bob:pw@h/a/b@c", false},
                 {u"sftp://h:22/a/b@c", false},
                 {u"/local/path", false}};
    for (const auto& c : cases)
        EXPECT_EQ(NerUrlPasswordHoldsSlash(c.url), c.slash) << Utf8(c.url);
}

} // namespace
