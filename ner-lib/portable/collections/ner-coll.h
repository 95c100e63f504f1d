// The collection templates in one include: the linked list, the growable arrays, the
// red-black tree map, the key-path tree and the hash map, with their element traits.
//
// Header-only templates. None of them locks: a container is used by one thread at a time, or
// under a CNerCriticalSection its owner holds around every access.
#pragma once

#include "ner-array.h"
#include "ner-elemtraits.h"
#include "ner-list.h"
#include "ner-map.h"
#include "ner-rbtree.h"
#include "ner-tree.h"

using NER::CElementTraits;
using NER::CNerMap;
using NER::CStringNoCaseTraits;
