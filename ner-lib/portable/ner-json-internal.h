// Pieces shared by the files of the JSON tree, reader and writer; not for other users.
#pragma once

#include "ner-json.h"

namespace NER {

// The source name of the library's reports.
inline constexpr const char* kNerJsonSource = "ner-json";

// The text of a decimal as the writer gives it: 16 significant digits with a decimal point,
// at most maxFraction fraction digits, no trailing zeros beyond the first ("100.0", "1.0e+20").
CStringW NerJsonDecimalText(double value, int maxFraction);

} // namespace NER
