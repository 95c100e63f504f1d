// Pieces shared by the files of the JSON tree, reader and writer; not for other users.
#pragma once

#include "portable/formats/ner-json.h"

namespace NER {

// The source name of the library's reports.
inline constexpr const char* kNerJsonSource = "ner-json";

} // namespace NER
