#include <gtest/gtest.h>

#include "krfilesys/s3/S3Signing.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"

using namespace NER;

namespace {

const CStringA kKeyId = "AKIAIOSFODNN7EXAMPLE";
const CStringA kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr time_t k20130524 = 1369353600; // 2013-05-24T00:00:00Z

std::string A(const CStringW& s) {
    return NerWideToUtf8(s).GetString();
}

} // namespace

TEST(S3Signing, DateInEnglishWhateverTheLocale) {
    EXPECT_STREQ(S3FormatRequestDate(1175024202).GetString(), "Tue, 27 Mar 2007 19:36:42 +0000");
    EXPECT_STREQ(S3FormatRequestDate(k20130524).GetString(), "Fri, 24 May 2013 00:00:00 +0000");
}

// The published Version 2 examples (the values also follow from python3 hmac/hashlib).
TEST(S3Signing, Version2PublishedExamples) {
    struct Case {
        const char* bucket;
        const char* signature;
    } cases[] = {{"johnsmith", "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
                 {"awsexamplebucket1", "qgk2+6Sv9/oM7G3qLEjTH1a1l1g="}};
    for (const Case& c : cases) {
        for (bool hostBased : {false, true}) {
            const CStringA resource =
                hostBased ? CStringA("/photos/puppy.jpg") : CStringA("/") + c.bucket + "/photos/puppy.jpg";
            const CStringA canon = S3CanonicalResourceV2(resource, c.bucket, hostBased);
            EXPECT_STREQ(canon.GetString(), (CStringA("/") + c.bucket + "/photos/puppy.jpg").GetString());
            const CStringA sts = S3StringToSignV2("GET", "", "Tue, 27 Mar 2007 19:36:42 +0000", "", canon);
            EXPECT_STREQ(S3AuthorizationV2(kKeyId, kSecret, sts).GetString(),
                         (CStringA("Authorization: AWS AKIAIOSFODNN7EXAMPLE:") + c.signature).GetString());
        }
    }
}

TEST(S3Signing, Version2CanonicalResourceAndAmzHeaders) {
    struct Case {
        const char* resource;
        bool hostBased;
        const char* canon;
    } cases[] = {
        {"/b/k?uploadId=x", false, "/b/k?uploadId=x"},
        {"/b/k?partNumber=2&uploadId=x", false, "/b/k?partNumber=2&uploadId=x"},
        {"/b/?location", false, "/b/?location"},
        {"/?uploads", true, "/b/?uploads"},
        {"/b/?delimiter=/&prefix=a/", false, "/b/"},
        {"/?delimiter=/&marker=x", true, "/b/"},
        {"/", false, "/"},
        {"//b/k", false, "/b/k"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(S3CanonicalResourceV2(c.resource, "b", c.hostBased).GetString(), c.canon) << c.resource;
    // The blanks around the colon go; one inside a value is the value's, as the published scheme
    // canonicalises it.
    const CStringA sts = S3StringToSignV2(
        "PUT", "text/plain", "D", "x-amz-acl: public-read\r\nx-amz-copy-source : /b/a b \r\n", "/b/k");
    EXPECT_STREQ(sts.GetString(),
                 "PUT\n\ntext/plain\nD\nx-amz-acl:public-read\nx-amz-copy-source:/b/a b\n/b/k");
}

// The published key derivation example.
TEST(S3Signing, Version4SigningKey) {
    BYTE key[32];
    ASSERT_EQ(
        S3DeriveSigningKeyV4("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam", key),
        32);
    EXPECT_STREQ(NerHexEncode(key, 32).MakeLower().GetString(),
                 "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// Expected values from a plain implementation of the published scheme in python3 (hashlib,
// hmac, urllib: every query parameter and header sorted and strictly escaped) over the
// parameters and headers this signer signs.
TEST(S3Signing, Version4Table) {
    const CStringA empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const CStringA abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        const char* method;
        const char* resource;
        const char* extra;
        const char* host;
        const char* region;
        const CStringA& payload;
        const char* signedHeaders;
        const char* signature;
    } cases[] = {
        {"GET", "/examplebucket/test.txt", "", "127.0.0.1:9000", "us-east-1", empty, "host;x-amz-date",
         "e6371c28799c0187e7a5d086854f3a8dd2561f361dd74feb32114929fc24f600"},
        // "uploads" is signed as "uploads="; the acl and storage class are signed, Range is not.
        {"POST", "/b/k?uploads",
         "Range: bytes=0-9\r\nx-amz-acl: private\r\nx-amz-storage-class: STANDARD_IA\r\n",
         "b.s3.localhost:8443", "eu-west-1", abc, "host;x-amz-acl;x-amz-date;x-amz-storage-class",
         "1f339e60fe055ca9892051e6d80d59943f19d78c6233aac3218cb9cbca6a2a76"},
        // partNumber before uploadId whatever the order; a parameter outside the list is not signed.
        {"PUT", "/b/k%20x?uploadId=abc%2Fd&partNumber=3&foo=bar", "", "127.0.0.1", "us-east-1", empty,
         "host;x-amz-date", "713515193e681b9a3aca26d19ebda0c5e4f7b13779fd13e2bd3017d6124051cd"},
        {"GET", "/b?delimiter=/&prefix=a%20b/&marker=x!y", "", "127.0.0.1", "us-east-1", empty,
         "host;x-amz-date", "44966690b3c173f773fec25143e2227460fdef5c099a503b22ac8227ae1d998d"},
        {"GET", "/b/it's(1)", "", "127.0.0.1", "us-east-1", empty, "host;x-amz-date",
         "41a8414f9c3749136da0991fad30a6a43b9e06675d160aab6c8be6bc787f6394"},
        // ":" and "*" leave the URL escaper unchanged but are escaped in the canonical path.
        {"GET", "/b/a:b*c", "", "127.0.0.1", "us-east-1", empty, "host;x-amz-date",
         "08b34945ada2fd59d23089534c52ad7dcc42c8b11e62ec62015a230f53057050"},
        {"GET", "/?location", "", "127.0.0.1", "us-east-1", empty, "host;x-amz-date",
         "5ebffa14f965447ac92e151c401ac8a0af4394af7e01f2b2d84fee1844a47775"},
    };
    for (const Case& c : cases) {
        CStringA lines;
        DWORD eErr = 0;
        CStringW sErr;
        S3SignatureV4 detail;
        ASSERT_TRUE(S3SignRequestV4(kKeyId, kSecret, c.method, c.resource, c.extra, c.host, c.region,
                                    c.payload, k20130524, lines, &detail, eErr, sErr))
            << A(sErr);
        EXPECT_STREQ(detail.m_sSignature.GetString(), c.signature) << c.resource << "\n"
                                                                   << detail.m_sCanonicalRequest.GetString();
        CStringA expected;
        expected.Format(
            "Authorization: AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/%s/s3/aws4_request, "
            "SignedHeaders=%s, Signature=%s\r\nx-amz-content-sha256: %s\r\nx-amz-date: 20130524T000000Z\r\n",
            c.region, c.signedHeaders, c.signature, c.payload.GetString());
        EXPECT_STREQ(lines.GetString(), expected.GetString()) << c.resource;
    }
}

TEST(S3Signing, Version4Refusals) {
    CStringA lines;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(S3SignRequestV4(kKeyId, kSecret, "GET", "/b?x", "", "h", "r", "p", k20130524, lines, nullptr,
                                 eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(A(sErr), "failed to re-parse query parameters");
    eErr = 0;
    EXPECT_FALSE(S3SignRequestV4(kKeyId, kSecret, "GET", "/b", "", "h", "r", "p",
                                 static_cast<time_t>(1) << 60, lines, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(A(sErr), "V4 signing: time out of range");
}

TEST(S3Signing, BucketRegionTable) {
    struct Case {
        const char* body;
        bool ok;
        const char* host;
        const char* region;
        const char* err;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"/>",
         true, "s3.localhost", "us-east-1", ""},
        {"<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">EU</LocationConstraint>",
         true, "s3-eu-west-1.localhost", "eu-west-1", ""},
        {"<LocationConstraint xmlns=\"x\">ap-south-1</LocationConstraint>\n", true, "s3-ap-south-1.localhost",
         "ap-south-1", ""},
        {"<LocationConstraint xmlns=\"http://doc.s3.amazonaws.com/2006-03-01/\"></LocationConstraint>", true,
         "s3.localhost", "us-east-1", ""},
        {"<Error/>", false, "", "", "Cannot get location: <Error/>"},
        {"x</LocationConstraint>", false, "", "", "Cannot get location: x"},
    };
    for (const Case& c : cases) {
        CStringA host, region;
        CStringW err;
        EXPECT_EQ(S3GetBucketRegion(c.body, "s3.localhost", ".localhost", host, region, err), c.ok) << c.body;
        EXPECT_STREQ(host.GetString(), c.host) << c.body;
        EXPECT_STREQ(region.GetString(), c.region) << c.body;
        EXPECT_EQ(A(err), c.err) << c.body;
    }
}

TEST(S3Signing, RemovesEveryOldAuthorizationLine) {
    CStringA headers = "Date: d\r\nauthorization: AWS a:b\r\nX-Amz-Date: 1\r\nx-amz-acl: private\r\n";
    const char* const names[] = {"Authorization:", "x-amz-date:", "x-amz-content-sha256:"};
    S3RemoveHeaderLines(headers, names, 3);
    EXPECT_STREQ(headers.GetString(), "Date: d\r\nx-amz-acl: private\r\n");
}
