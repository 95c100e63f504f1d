/*
 * Builds the texts that S3 signs and calculates the signatures for both schemes, Version 2 with
 * HMAC-SHA1 and Version 4 with HMAC-SHA256. The functions keep no state between calls: escaped
 * resource, header lines, keys and time come in, and header text goes out. For Version 4 the
 * request is reduced to a canonical text, hashed, joined with date and scope, and signed with a
 * key derived from the secret. The service repeats the same steps on what it receives, so a
 * difference of one byte in order, case or escaping makes it refuse the request. Two helpers read
 * a bucket's region from a location reply and strip old header lines before a new attempt.
 */
#include "krfilesys/s3/S3Signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

// Fixed English names, because the names from strftime follow the process locale and the header
// must not.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The query parameters that Version 4 signs, in the order of the canonical query.
constexpr const char* kSignedQueryNames[] = {"delimiter", "location", "marker", "partNumber",
                                             "prefix",    "uploadId", "uploads"};
// The headers that Version 4 signs, in the order of the canonical headers.
constexpr const char* kSignedHeaderNames[] = {"host",
                                              "x-amz-acl",
                                              "x-amz-copy-source",
                                              "x-amz-copy-source-range",
                                              "x-amz-date",
                                              "x-amz-metadata-directive",
                                              "x-amz-server-side-encryption",
                                              "x-amz-storage-class"};
constexpr int kSignedHeaderCount = sizeof(kSignedHeaderNames) / sizeof(kSignedHeaderNames[0]);

// Lower-case hex with the high half first: byte 0xAF gives "af". The signature is compared as
// text, so upper case would not match.
CStringA Hex(const BYTE* p, int n) {
    static const char digits[] = "0123456789abcdef";
    CStringA s;
    for (int i = 0; i < n; ++i) {
        const char pair[2] = {digits[p[i] >> 4], digits[p[i] & 15]};
        s.Append(pair, 2);
    }
    return s;
}

void HmacSha256(const BYTE* key, int keyLen, const CStringA& msg, BYTE out[32]) {
    NerHmacSha256(key, keyLen, msg.GetString(), msg.GetLength(), out);
}

// The characters the URL escaper keeps but the canonical forms of Version 4 escape: the
// service escapes every byte but letters, digits and "-._~" (and "/" in the path) before it
// checks the signature, so a key holding ":" or "*" signed raw would be refused.
void EscapeSubDelims(CStringA& s) {
    s.Replace("!", "%21");
    s.Replace("'", "%27");
    s.Replace("(", "%28");
    s.Replace(")", "%29");
    s.Replace("*", "%2A");
    s.Replace(":", "%3A");
}

// Callers include the colon in the prefix, so a name matches as a whole. A text shorter than the
// prefix is simply no match.
bool StartsWithNoCase(const CStringA& s, int at, const char* prefix) {
    const int n = static_cast<int>(strlen(prefix));
    return s.GetLength() - at >= n && s.Mid(at, n).CompareNoCase(prefix) == 0;
}

} // namespace

// Formats in UTC, which the fixed "+0000" relies on: t = 0 gives "Thu, 01 Jan 1970 00:00:00
// +0000". The same text is sent as the Date header and signed by Version 2.
CStringA S3FormatRequestDate(time_t t) {
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    CStringA s;
    s.Format("%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tmv.tm_wday % 7], tmv.tm_mday,
             kMonths[tmv.tm_mon % 12], tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return s;
}

// Builds the resource as Version 2 signs it, with the bucket in the path even when the request
// carries it in the host. Bucket "b" with "/k?prefix=x" gives "/b/k", while "/?uploads" gives
// "/b/?uploads", because sub-resources are signed and ordinary parameters are not. The test looks
// at the start of the query, so a sub-resource has to come first.
CStringA S3CanonicalResourceV2(const CStringA& sEscapedFullResource, const CStringA& sBucketA,
                               bool bHostBased) {
    CStringA res = bHostBased ? CStringA("/") + sBucketA + sEscapedFullResource : sEscapedFullResource;
    const int q = res.FindChar('?');
    if (q >= 0) {
        const CStringA after = res.Mid(q + 1);
        const bool keep = after.Find("location") == 0 || after.Find("partNumber") == 0 ||
                          after.Find("uploads") == 0 || after.Find("uploadId") == 0;
        if (!keep)
            res = res.Left(q);
    }
    // Leading slashes shrink to one. Host-based with no bucket gives "/" + "" + "/", which would
    // otherwise be signed as "//".
    int lead = 0;
    while (lead < res.GetLength() && res[lead] == '/')
        ++lead;
    return CStringA("/") + res.Mid(lead);
}

// The empty second line is the place of Content-MD5 in the scheme. The header lines are signed in
// the order and case given, without sorting, so the caller has to supply them as the service will
// arrange them: lower-case names in sorted order.
CStringA S3StringToSignV2(const CStringA& sMethod, const CStringA& sContentType, const CStringA& sDate,
                          const CStringA& sAmzHeaders, const CStringA& sCanonicalResource) {
    // Each line as the published scheme canonicalises it: the blanks around the colon go, a blank
    // inside the value stays (a value "a b" signed as "ab" is refused by every service that has one).
    CStringA amz;
    for (int at = 0; at < sAmzHeaders.GetLength();) {
        int end = sAmzHeaders.Find("\r\n", at);
        if (end < 0)
            end = sAmzHeaders.GetLength();
        CStringA line = sAmzHeaders.Mid(at, end - at);
        at = end + 2;
        const int colon = line.FindChar(':');
        if (colon >= 0) {
            CStringA name = line.Left(colon), value = line.Mid(colon + 1);
            name.Trim();
            value.Trim();
            line = name + ":" + value;
        }
        amz += line + "\n";
    }
    return sMethod + "\n" + "\n" + sContentType + "\n" + sDate + "\n" + amz + sCanonicalResource;
}

// The HMAC-SHA1 is 20 bytes, so the signature is 28 Base64 characters. The returned line has no
// CRLF; the caller adds it.
CStringA S3AuthorizationV2(const CStringA& sAccessKeyId, const CStringA& sSecret,
                           const CStringA& sStringToSign) {
    BYTE mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha1(), sSecret.GetString(), sSecret.GetLength(),
         reinterpret_cast<const unsigned char*>(sStringToSign.GetString()),
         static_cast<size_t>(sStringToSign.GetLength()), mac, &macLen);
    return CStringA("Authorization: AWS ") + sAccessKeyId + ":" +
           NerBase64Encode(mac, static_cast<int>(macLen));
}

// Each HMAC result is the key of the next step, so the order date, region, service, end marker is
// part of the result. The key is good for one day, one region and one service.
int S3DeriveSigningKeyV4(const CStringA& sSecret, const CStringA& sDateStamp, const CStringA& sRegion,
                         const CStringA& sService, BYTE key[32]) {
    const CStringA first = CStringA("AWS4") + sSecret;
    BYTE k1[32], k2[32], k3[32];
    HmacSha256(reinterpret_cast<const BYTE*>(first.GetString()), first.GetLength(), sDateStamp, k1);
    HmacSha256(k1, 32, sRegion, k2);
    HmacSha256(k2, 32, sService, k3);
    HmacSha256(k3, 32, CStringA("aws4_request"), key);
    return 32;
}

// Produces three complete header lines, CRLF included, in sLines. sEscapedResource must be the
// text that is really sent, and sPayloadHash the hex SHA-256 of the body. A null pDetail skips the
// copy of the intermediate texts.
bool S3SignRequestV4(const CStringA& sAccessKeyId, const CStringA& sSecret, const CStringA& sMethod,
                     const CStringA& sEscapedResource, const CStringA& sExtraHeaders, const CStringA& sHost,
                     const CStringA& sRegion, const CStringA& sPayloadHash, time_t t, CStringA& sLines,
                     S3SignatureV4* pDetail, DWORD& eErr, CStringW& sErr) {
    struct tm tmv {};
    if (gmtime_r(&t, &tmv) == nullptr || tmv.tm_year + 1900 > 9999 || tmv.tm_year + 1900 < 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"V4 signing: time out of range";
        return false;
    }
    CStringA dateTime, dateStamp;
    // For t = 0 these are "19700101T000000Z" and "19700101". Both come from one tm, so the date in
    // the scope cannot differ from the one in x-amz-date.
    dateTime.Format("%04d%02d%02dT%02d%02d%02dZ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                    tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    dateStamp.Format("%04d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);

    const int q = sEscapedResource.FindChar('?');
    CStringA uri = q >= 0 ? sEscapedResource.Left(q) : sEscapedResource;
    CStringA query = q >= 0 ? sEscapedResource.Mid(q + 1) : CStringA();
    if (uri.IsEmpty())
        uri = "/";
    EscapeSubDelims(uri);

    CStringA canonQuery;
    if (!query.IsEmpty()) {
        // The canonical query writes a parameter without a value as "name=", so the two bare
        // sub-resources get their equals sign before parsing.
        if (query == "location")
            query = "location=";
        else if (query == "uploads")
            query = "uploads=";
        NerQueryMap params;
        if (!NerParseQueryString(query, params)) {
            eErr = kNerErrKindGeneral;
            sErr = u"failed to re-parse query parameters";
            return false;
        }
        // Walking the table yields the sorted order the scheme demands, whatever order the request
        // used. A parameter not in the table is left out of the signed text, so a new one needs
        // its entry at its sorted place.
        for (const char* name : kSignedQueryNames) {
            CStringW value;
            if (!params.Lookup(CStringA(name), value))
                continue;
            CStringA escaped = NerUrlEscape(value);
            EscapeSubDelims(escaped);
            // A slash stays in the path but is escaped in a query value: prefix "a/b" is signed as
            // "prefix=a%2Fb".
            escaped.Replace("/", "%2F");
            canonQuery += CStringA(name) + "=" + escaped + "&";
        }
        if (!canonQuery.IsEmpty())
            canonQuery = canonQuery.Left(canonQuery.GetLength() - 1);
    }

    CStringA values[kSignedHeaderCount];
    CStringA scan = sExtraHeaders;
    // Host and date join the caller's headers in a copy, so one scan sorts them all into the
    // table's slots. sExtraHeaders must end with CRLF or be empty, or "host:" would become part of
    // its last line.
    scan.AppendFormat("host:%s\r\nx-amz-date:%s\r\n", sHost.GetString(), dateTime.GetString());
    for (int at = 0;;) {
        const int end = scan.Find("\r\n", at);
        if (end < 0 || end == at)
            break;
        const CStringA line = scan.Mid(at, end - at);
        for (int i = 0; i < kSignedHeaderCount; ++i) {
            // The colon keeps "x-amz-copy-source" from also matching "x-amz-copy-source-range". If
            // a header occurs twice, the later value replaces the earlier.
            const CStringA prefix = CStringA(kSignedHeaderNames[i]) + ":";
            if (StartsWithNoCase(line, 0, prefix.GetString())) {
                CStringA v = line.Mid(prefix.GetLength());
                v.Trim();
                values[i] = v;
                break;
            }
        }
        at = end + 2;
    }
    CStringA canonHeaders, signedHeaders;
    // Headers without a value are left out of both lists, which must name the same headers in the
    // same order.
    for (int i = 0; i < kSignedHeaderCount; ++i) {
        if (values[i].IsEmpty())
            continue;
        canonHeaders.AppendFormat("%s:%s\n", kSignedHeaderNames[i], values[i].GetString());
        if (!signedHeaders.IsEmpty())
            signedHeaders += ";";
        signedHeaders += kSignedHeaderNames[i];
    }

    // canonHeaders already ends its last line with a newline, so the one added here makes the
    // blank line the scheme wants before the list of signed names.
    const CStringA canonRequest = sMethod + "\n" + uri + "\n" + canonQuery + "\n" + canonHeaders + "\n" +
                                  signedHeaders + "\n" + sPayloadHash;
    CStringA scope;
    scope.Format("%s/%s/s3/aws4_request", dateStamp.GetString(), sRegion.GetString());
    const CStringA stringToSign = CStringA("AWS4-HMAC-SHA256\n") + dateTime + "\n" + scope + "\n" +
                                  NerSha256Hex(canonRequest.GetString(), canonRequest.GetLength());
    BYTE key[32], mac[32];
    S3DeriveSigningKeyV4(sSecret, dateStamp, sRegion, CStringA("s3"), key);
    HmacSha256(key, 32, stringToSign, mac);
    const CStringA signature = Hex(mac, 32);

    sLines.Format("Authorization: AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s\r\n",
                  sAccessKeyId.GetString(), scope.GetString(), signedHeaders.GetString(),
                  signature.GetString());
    sLines.AppendFormat("x-amz-content-sha256: %s\r\nx-amz-date: %s\r\n", sPayloadHash.GetString(),
                        dateTime.GetString());
    if (pDetail != nullptr) {
        pDetail->m_sCanonicalRequest = canonRequest;
        pDetail->m_sStringToSign = stringToSign;
        pDetail->m_sSignedHeaders = signedHeaders;
        pDetail->m_sScope = scope;
        pDetail->m_sSignature = signature;
        pDetail->m_sDateTime = dateTime;
    }
    return true;
}

// Reads the region from the end of a location reply: "...>eu-west-1</LocationConstraint>" gives
// that region and the host "s3-eu-west-1" plus the suffix, which must bring its own dot. On
// failure it sets sErr alone and leaves sHost and sRegion untouched.
bool S3GetBucketRegion(const CStringA& sBody, const CStringA& sGlobalHost, const CStringA& sDomainSuffix,
                       CStringA& sHost, CStringA& sRegion, CStringW& sErr) {
    CStringA body = sBody;
    // The tests below compare the end of the body, so a trailing line break would defeat them.
    body.TrimRight();
    const CStringA empty = "<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"/>";
    const CStringA endTag = "</LocationConstraint>";
    auto endsWithNoCase = [&body](const CStringA& tail) {
        return body.GetLength() >= tail.GetLength() &&
               body.Mid(body.GetLength() - tail.GetLength()).CompareNoCase(tail.GetString()) == 0;
    };
    if (endsWithNoCase(empty)) {
        sHost = sGlobalHost;
        sRegion = "us-east-1";
        return true;
    }
    if (!endsWithNoCase(endTag)) {
        sErr = CStringW(u"Cannot get location: ") + CStringW(sBody);
        return false;
    }
    const CStringA before = body.Left(body.GetLength() - endTag.GetLength());
    const int gt = before.ReverseFind('>');
    if (gt < 0) {
        sErr = CStringW(u"Cannot get location: ") + CStringW(before);
        return false;
    }
    CStringA region = before.Mid(gt + 1);
    // An empty constraint written out in full means the same as the self-closing one.
    if (region.IsEmpty()) {
        sHost = sGlobalHost;
        sRegion = "us-east-1";
        return true;
    }
    // "EU" is an old location value that S3 still reports for buckets in eu-west-1; it is no
    // region name to sign with.
    if (region.CompareNoCase("EU") == 0)
        region = "eu-west-1";
    sRegion = region;
    sHost = CStringA("s3-") + region + sDomainSuffix;
    return true;
}

// Rebuilds the header text without the lines that start with one of the names, keeping the order
// of the rest. A last line without CRLF is handled like the others, and the names must carry their
// colon.
void S3RemoveHeaderLines(CStringA& sHeaders, const char* const* names, int count) {
    CStringA kept;
    for (int at = 0; at < sHeaders.GetLength();) {
        int end = sHeaders.Find("\r\n", at);
        const int next = end < 0 ? sHeaders.GetLength() : end + 2;
        const CStringA line = sHeaders.Mid(at, next - at);
        bool drop = false;
        for (int i = 0; i < count && !drop; ++i)
            drop = StartsWithNoCase(line, 0, names[i]);
        if (!drop)
            kept += line;
        at = next;
    }
    sHeaders = kept;
}

} // namespace NER
