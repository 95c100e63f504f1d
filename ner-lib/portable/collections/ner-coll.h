// The collection templates in one include: the linked list, the growable arrays, the
// red-black tree map, the key-path tree and the hash map, with their element traits.
//
// Header-only templates. None of them locks: a container is used by one thread at a time, or
// under a CNerCriticalSection its owner holds around every access.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/collections/ner-elemtraits.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/collections/ner-rbtree.h"
#include "portable/collections/ner-tree.h"

using NER::CElementTraits;
using NER::CNerMap;
using NER::CStringNoCaseTraits;
