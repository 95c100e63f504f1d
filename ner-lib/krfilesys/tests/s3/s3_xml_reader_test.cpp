#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/s3/S3XmlReader.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/string_test_util.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

// One listed item as "F name size mtime" or "D name ctime".
std::vector<std::string> Items(const CNerList<NerFileInfo>& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& fi = list.GetNext(pos);
        if (fi.m_bFolder)
            out.push_back("D " + U8(fi.m_sName) + " " + std::to_string(fi.m_nCreTime) + " " +
                          std::to_string(fi.m_nModTime));
        else
            out.push_back("F " + U8(fi.m_sName) + " " + std::to_string(fi.m_nSize) + " " +
                          std::to_string(fi.m_nModTime));
    }
    return out;
}

CStringA Contents(const char* key, const char* size = "3", const char* time = "2020-01-02T03:04:05.000Z") {
    CStringA s = CStringA("<Contents><Key>") + key + "</Key>";
    if (time != nullptr)
        s += CStringA("<LastModified>") + time + "</LastModified>";
    s += "<ETag>&quot;x&quot;</ETag>";
    if (size != nullptr)
        s += CStringA("<Size>") + size + "</Size>";
    return s + "<StorageClass>STANDARD</StorageClass></Contents>";
}

CStringA Page(const CStringA& inner, const char* truncated = "false") {
    return CStringA("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
                    "  <Name>b</Name><Prefix>a/</Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>\n"
                    "  <IsTruncated>") +
           truncated + "</IsTruncated>\n" + inner + "\n</ListBucketResult>";
}

constexpr DWORD kT = 1577934245; // 2020-01-02T03:04:05Z

} // namespace

TEST(S3XmlReader, ListsOneLevelRelativeToTheFolder) {
    RecordingSink sink;
    S3XmlReader r(&sink);
    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringA body =
        Page(Contents("a/") + Contents("a/d.txt", "12") + Contents("a/sub/") + Contents("a/%C3%A9") +
             Contents("a/\xC3\xA9.bin", "0") + "<CommonPrefixes><Prefix>a/c/</Prefix></CommonPrefixes>" +
             Contents("a/nosize", nullptr) + Contents("a/notime", "1", nullptr) +
             Contents("a/badtime", "1", "yesterday") + Contents("a/d.txt", "12"));
    ASSERT_TRUE(r.ReadList(body, list, u"b", u"/b/a", u"/b/a", eErr, sErr)) << U8(sErr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"F d.txt 12 " + std::to_string(kT),
                                                     "F %C3%A9 3 " + std::to_string(kT),
                                                     "F \xC3\xA9.bin 0 " + std::to_string(kT), "D c 0 0"}));
    EXPECT_FALSE(r.m_bTruncated);
    EXPECT_EQ(sink.m_messages, (std::vector<std::string>{
                                   "2:Skipping a listed record: an object without its size or time nosize. "
                                   "Path: /b/a",
                                   "2:Skipping a listed record: an object without its size or time notime. "
                                   "Path: /b/a",
                                   "2:Skipping a listed record: an object without its size or time badtime. "
                                   "Path: /b/a",
                                   "2:File 'd.txt' is present already, skipping. Path: /b/a"}));
}

// An element the reply leaves without its parts is the service's fault, never an internal one:
// the record is left out with a note, and the listing goes on.
TEST(S3XmlReader, IncompleteRecordsAreLeftOutWithoutAReport) {
    const struct {
        const char* what;
        CStringA body;
        std::vector<std::string> listed;
        const char* note; // the start of the one note
    } cases[] = {
        {"an object without a size",
         Page(Contents("a/s", nullptr) + Contents("a/ok")),
         {"F ok 3 " + std::to_string(kT)},
         "2:Skipping a listed record: an object without its size or time s"},
        {"an object in a time zone no date has",
         Page(Contents("a/z", "1", "Mon, 28 Dec 2026 22:00:00 XYZ")),
         {},
         "2:Skipping a listed record: an object without its size or time z"},
        {"a prefix without its text",
         Page("<CommonPrefixes><Prefix></Prefix></CommonPrefixes>" + Contents("a/ok")),
         {"F ok 3 " + std::to_string(kT)},
         "2:Skipping a listed record: a prefix that names no folder"},
        {"a bucket without its name",
         "<ListAllMyBucketsResult><Buckets><Bucket><CreationDate>2020-01-02T03:04:05.000Z</CreationDate></"
         "Bucket>"
         "<Bucket><Name>b2</Name><CreationDate>2020-01-02T03:04:05.000Z</CreationDate></Bucket></Buckets>"
         "</ListAllMyBucketsResult>",
         {"D b2 " + std::to_string(kT) + " 0"},
         "2:Skipping a listed record: a bucket without its name or date"},
    };
    for (const auto& c : cases) {
        kr_string_test::ReportRecorder reports;
        RecordingSink sink;
        S3XmlReader r(&sink);
        CNerList<NerFileInfo> list;
        DWORD eErr = 0;
        CStringW sErr;
        const bool buckets = c.body.Find("ListAllMyBucketsResult") >= 0;
        ASSERT_TRUE(
            r.ReadList(c.body, list, buckets ? u"" : u"b", buckets ? u"" : u"/b/a", u"/b/a", eErr, sErr))
            << c.what << ": " << U8(sErr);
        EXPECT_EQ(Items(list), c.listed) << c.what;
        EXPECT_EQ(reports.Count(), 0u) << c.what;
        ASSERT_EQ(sink.m_messages.size(), 1u) << c.what << ": " << ::testing::PrintToString(sink.m_messages);
        EXPECT_EQ(sink.m_messages[0].rfind(c.note, 0), 0u) << sink.m_messages[0];
        EXPECT_EQ(r.m_nLeftOut, 1) << c.what;
    }
}

// Keys that would name another item than one of this folder are left out with a warning.
TEST(S3XmlReader, HostileNamesNeverReachTheList) {
    RecordingSink sink;
    S3XmlReader r(&sink);
    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringA body = Page(Contents("a/..") + Contents("a/.") + Contents("a/x/../y") + Contents("a//b") +
                               Contents("other/z") + Contents("a/\\evil") +
                               "<CommonPrefixes><Prefix>a/../</Prefix></CommonPrefixes>"
                               "<CommonPrefixes><Prefix>a//</Prefix></CommonPrefixes>"
                               "<CommonPrefixes><Prefix>a/./</Prefix></CommonPrefixes>" +
                               Contents("a/ok"));
    ASSERT_TRUE(r.ReadList(body, list, u"b", u"b/a/", u"/b/a", eErr, sErr)) << U8(sErr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"F ok 3 " + std::to_string(kT)}));
    std::string all;
    for (const std::string& m : sink.m_messages)
        all += m + "\n";
    EXPECT_EQ(sink.m_messages.size(), 9u) << all;
    for (const std::string& m : sink.m_messages)
        EXPECT_EQ(m.rfind("2:Skipping a listed name: ", 0), 0u) << m;
}

TEST(S3XmlReader, ContinuationPagesSkipTheirMarkerKey) {
    S3XmlReader r(nullptr);
    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(r.ReadList(Page(Contents("a/1") + "<NextMarker>a/1</NextMarker>", "TRUE"), list, u"b", u"b/a",
                           u"/b/a", eErr, sErr));
    EXPECT_TRUE(r.m_bTruncated);
    EXPECT_STREQ(r.m_sNextMarker.GetString(), "a/1");
    r.m_sMarker = r.m_sNextMarker;
    ASSERT_TRUE(r.ReadList(Page(Contents("a/1") + Contents("a/2")), list, u"b", u"b/a", u"/b/a", eErr, sErr));
    EXPECT_FALSE(r.m_bTruncated);
    EXPECT_TRUE(r.m_sNextMarker.IsEmpty());
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"F 1 3 " + std::to_string(kT), "F 2 3 " + std::to_string(kT)}));
}

TEST(S3XmlReader, BucketsAndSingleValues) {
    S3XmlReader r(nullptr);
    CNerList<NerFileInfo> list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(r.ReadList(
        "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>o</ID>"
        "</Owner><Buckets><Bucket><Name>one</Name><CreationDate>2020-01-02T03:04:05.000Z"
        "</CreationDate></Bucket><Bucket><Name>two</Name><CreationDate>2020-01-02T03:04:05Z"
        "</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>",
        list, u"", u"", u"/", eErr, sErr))
        << U8(sErr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"D one " + std::to_string(kT) + " 0",
                                                     "D two " + std::to_string(kT) + " 0"}));

    CNerList<NerFileInfo> scratch;
    ASSERT_TRUE(
        r.ReadList("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u-1</UploadId>"
                   "</InitiateMultipartUploadResult>",
                   scratch, u"", u"", u"", eErr, sErr));
    EXPECT_STREQ(r.m_sUploadId.GetString(), "u-1");
    ASSERT_TRUE(
        r.ReadList("<CopyPartResult><LastModified>x</LastModified><ETag>\"e\"</ETag></CopyPartResult>",
                   scratch, u"", u"", u"", eErr, sErr));
    EXPECT_STREQ(r.m_sCopyPartETag.GetString(), "\"e\"");
    EXPECT_TRUE(scratch.IsEmpty());

    S3XmlReader e(nullptr);
    ASSERT_TRUE(e.Parse(
        "<Error xmlns=\"urn:s3\"><Code>SlowDown</Code><Message>Please reduce</Message></Error>", sErr, true));
    EXPECT_TRUE(e.m_bError);
    EXPECT_STREQ(e.m_sErrorCode.GetString(), "SlowDown");
    EXPECT_STREQ(e.m_sErrorMessage.GetString(), "Please reduce");

    S3XmlReader bad(nullptr);
    eErr = 0;
    EXPECT_FALSE(bad.ReadList(Page(Contents("a/1")) + "<x", list, u"b", u"b", u"/b", eErr, sErr));
    EXPECT_EQ(eErr, 9u);
    EXPECT_EQ(U8(sErr).rfind("XML Parser error ", 0), 0u);
}
