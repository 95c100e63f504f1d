// The generated tables of the canonical composition (ner-precompose-tables.cpp, printed by
// tools/precompose-tables.py). Only ner-precompose reads them; constant, so any thread may.
#pragma once

namespace NER::precompose {

// A second character of a composition with its run in kPairs.
struct SecondChar {
    char16_t second;
    unsigned short start;
    unsigned short count;
};

// A first character and what it composes to with the run's second character.
struct ComposedPair {
    char16_t first;
    char16_t composite;
};

// A 256-byte index by the high byte (0: no member in the block, 255: all are, k: bitmap k from
// 1), then the 32-byte bitmaps; bit (c & 7) of byte (c & 0xFF) / 8 tells membership.
extern const unsigned char kMarkSet[];
extern const SecondChar kSecondChars[53];
extern const ComposedPair kPairs[917];

} // namespace NER::precompose
