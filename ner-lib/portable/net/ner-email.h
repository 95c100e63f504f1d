// E-mail addresses as account identifiers: the check that tells an address from a plain user id
// (the online-account code and the account bookmarks use it as a yes/no test) and the
// normalisation of an address before it is stored or sent; and the split of a display name
// from an address that the mail sender needs.
//
// Free functions without shared state: any thread may call them.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// True for a well-formed address: at least 7 characters, exactly one "@" with a box name before
// it and a server name of at least 4 characters after it, no "..", no "+", "." or "@" at either
// end, box-name characters a-z A-Z 0-9 _ - . + (not ending in "+" or "."), server-name
// characters a-z A-Z 0-9 _ - . (not beginning with "."), a letter or digit in the box name, more
// than two letters and digits in the server name and, with bRequireDot, a "." in it. Otherwise
// false, kind 6, the position of the fault (-1 when it has none) and a sentence naming it.
// Bytes from 0x80 up are never address characters.
bool NerCheckEmailAddress(const CStringA& sAddress, bool bRequireDot, int& nPos, DWORD& eErr, CStringW& sErr);

// a-z, 0-9, "+", "-", ".", "@" and "_": the characters of a normalised identifier.
bool NerIsEmailIdChar(char16_t c);

// Trims white space at both ends, lower-cases, and replaces every character for which
// NerIsEmailIdChar is false by "-".
void NerNormalizeEmail(CStringW& sAddress);

// "Name <address>" into the name and the address, both trimmed, the '>' at the address's end
// stripped; a text without '<' is all address, untouched, and the name is empty.
void NerSplitEmailAddress(const CStringW& sText, CStringW& sName, CStringW& sAddress);

} // namespace NER

using NER::NerCheckEmailAddress;
using NER::NerIsEmailIdChar;
using NER::NerNormalizeEmail;
using NER::NerSplitEmailAddress;
