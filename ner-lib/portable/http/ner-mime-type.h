// The content type that the cloud back ends give a file they upload, by the extension of its
// name: a fixed table of 380 extensions, compared byte for byte (so ".JPG" is not ".jpg").
//
// Threads: a pure function over a constant table.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// The type of the name's last extension, and true. A name without a "." or ending in one gives
// "application/octet-stream", "no extension in file name" and false; an extension the table
// does not hold gives "application/octet-stream", "not found" and false.
bool NerGetMimeTypeByExtension(const CStringW& sFileName, CStringA& sMimeType, CStringW& sErr);

} // namespace NER

using NER::NerGetMimeTypeByExtension;
