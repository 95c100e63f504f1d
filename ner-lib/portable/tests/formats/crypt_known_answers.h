// Made by tests/formats/data/crypt_reference.py from hashlib and the openssl command; do not edit.
#pragma once

namespace cryptref {

struct StringCase {
    const char16_t* plain;
    const char16_t* password;
    const char* text;
};
inline const StringCase kStringCases[] = {
    {u"secret", u"master", "aw+ejLoMZvkp68d5iVPOoQ=="},
    {u"12345678", u"k", "AzVReRbM0iJXP7ApF7CUQFQ5h+/Sdg/BJs/FaebOXWc="},
    {u"p\u00e4ss w\u00f6rd \u20ac", u"k\u00e9y \u00df", "KgUAIf9z81donca0D5ARd1Sj1zzjPqRjLHBmKoKrLvE="},
    {u"The quick brown fox jumps over the lazy dog", u"Jefe",
     "PR62xWup1ChmYR8V20TqDxiyGYGxFKmxi1FjVm4uLqa84EnSs7OyzETLEuYFeLR4FS+ELMvZP+yh977q2Hy1Cg=="},
    {u"a", u"", "j6ZRUSKAnCBnRfxHvE6tOg=="},
};

struct BytesCase {
    const char* input;
    int inputLength;
    const char* password;
    const char* output;
    int outputLength;
};
inline const BytesCase kRepeatableCases[] = {
    {"\x66\x6f\x6c\x64\x65\x72", 6, "\x70\x77",
     "\x2e\xe2\x7c\x5b\x3a\x37\x9e\x9f\xdf\xcb\x68\x57\x62\x14\xcb\x39\xb5", 17},
    {"", 0, "\x70\x77", "\x17\x20\xd3\xab\x89\xb9\xbc\xfc\x3e\x5b\x56\x80\xbd\x53\xe6\xef\x00", 17},
    {"\x44\x6f\x6b\x75\x6d\x65\x6e\x74\x65\x20\xc3\xbc\x62\x65\x72", 15, "\x67\x65\x68\x65\x69\x6d",
     "\x2c\xbb\x88\xe2\x23\x4d\x1e\xc9\x0e\xa2\x7c\x61\x02\xa2\xc4\x98\x7b", 17},
    {"\x30\x31\x32\x33\x34\x35\x36\x37\x38\x39\x61\x62\x63\x64\x65\x66", 16, "\x73\x69\x78\x74\x65\x65\x6e",
     "\xe5\xfe\xa9\x00\x94\x9c\xec\x41\xfa\x41\x8f\xf1\x4a\x98\xfd\x47\x8f\x20\xcc\xb2\x80\x52\x8c\xd5\x1f"
     "\x70\x90\x71\x65\x90\x18\x88\xdf",
     33},
};

struct BlockCase {
    const char* data;
    int dataLength;
    const char* password;
    int rounds;
    int padding;
    const char* standard;
    const char* fileNameSafe;
};
inline const BlockCase kBlockCases[] = {
    {"\x66\x6f\x6c\x64\x65\x72\x20\x70\x61\x73\x73\x77\x6f\x72\x64", 15, "\x6a\x6f\x62\x20\x70\x61\x73\x73",
     10, 64, "AQAKAEAAUnc4a2VwSFqKDDjyeGVm5Z4xskuoTmFUnV0QYJFmhNfJvA2Ss68XGSd3cV0=",
     "AQAKAEAAUnc4a2VwSFqKDDjyeGVm5Z4xskuoTmFUnV0QYJFmhNfJvA2Ss68XGSd3cV0"},
    {"", 0, "\x78", 10, 64,
     "AQAKAEAAUnc4a2VwSFrakL1HDPsTg2OXLcpl9M9R7+MGgQ==", "AQAKAEAAUnc4a2VwSFrakL1HDPsTg2OXLcpl9M9R7-MGgQ"},
    {"\x00\xff\x10\x20\x62\x69\x6e\x61\x72\x79", 10, "\x6b", 1, 7,
     "AQABAAcAUnc4a2VwSFp7Q7khXH/Ai/tJVYuQHZyRxKgjpW6KoIfcV/l0TPxDTIdBED0=",
     "AQABAAcAUnc4a2VwSFp7Q7khXH_Ai_tJVYuQHZyRxKgjpW6KoIfcV_l0TPxDTIdBED0"},
};

} // namespace cryptref
