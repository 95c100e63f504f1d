// The two request signatures of the S3 backend, and the reading of a bucket's location reply.
//
// Version 2 signs the method, the content type, the date, the x-amz- header lines the caller
// passes (lower case, in alphabetical order, as the backend's callers write them) and the
// canonical resource; Version 4 signs a canonical request whose query keeps only the
// parameters the backend ever sends and whose headers are host, x-amz-date and the x-amz- lines
// that change what is stored. A Range line is never among the signed ones: the caller puts it
// into the transaction itself.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <ctime>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// "%a, %d %b %Y %X +0000" of the time in UTC, with the English day and month names whatever
// the locale.
CStringA S3FormatRequestDate(time_t t);

// The canonical resource of Version 2: with host-based addressing "/" + bucket + resource, else
// the resource (which starts with the bucket). A query stays only when it is one of the
// sub-resources the backend uses (location, partNumber, uploads, uploadId).
CStringA S3CanonicalResourceV2(const CStringA& sEscapedFullResource, const CStringA& sBucketA,
                               bool bHostBased);
// The text that Version 2 signs.
CStringA S3StringToSignV2(const CStringA& sMethod, const CStringA& sContentType, const CStringA& sDate,
                          const CStringA& sAmzHeaders, const CStringA& sCanonicalResource);
// "Authorization: AWS <key id>:<Base64 of HMAC-SHA1>" (no CR LF).
CStringA S3AuthorizationV2(const CStringA& sAccessKeyId, const CStringA& sSecret,
                           const CStringA& sStringToSign);

// The signing key of Version 4 (32 bytes); returns 32.
int S3DeriveSigningKeyV4(const CStringA& sSecret, const CStringA& sDateStamp, const CStringA& sRegion,
                         const CStringA& sService, BYTE key[32]);

// The intermediate texts of a Version 4 signature, for the log of a refused request and for tests.
struct S3SignatureV4 {
    CStringA m_sCanonicalRequest;
    CStringA m_sStringToSign;
    CStringA m_sSignedHeaders;
    CStringA m_sScope;
    CStringA m_sSignature;
    CStringA m_sDateTime;
};

// Fills the three header lines (Authorization, x-amz-content-sha256, x-amz-date, each ending
// in CR LF). False with code 6: "V4 signing: time out of range" or "failed to re-parse query
// parameters".
bool S3SignRequestV4(const CStringA& sAccessKeyId, const CStringA& sSecret, const CStringA& sMethod,
                     const CStringA& sEscapedResource, const CStringA& sExtraHeaders, const CStringA& sHost,
                     const CStringA& sRegion, const CStringA& sPayloadHash, time_t t, CStringA& sLines,
                     S3SignatureV4* pDetail, DWORD& eErr, CStringW& sErr);

// The body of a location reply: the region and its regional host ("s3-" + region + the domain
// suffix); the global endpoint and "us-east-1" for the empty constraint. False with "Cannot get
// location: " and the body.
bool S3GetBucketRegion(const CStringA& sBody, const CStringA& sGlobalHost, const CStringA& sDomainSuffix,
                       CStringA& sHost, CStringA& sRegion, CStringW& sErr);

// Every header line whose name (case ignored) is one of the names is removed.
void S3RemoveHeaderLines(CStringA& sHeaders, const char* const* names, int count);

} // namespace NER
