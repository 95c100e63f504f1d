// The sorted container of the SSH and SFTP code: a balanced 2-3-4 tree whose nodes also count
// the elements below them, so that it is both an ordered set (find by key, the nearest element
// on either side) and an indexed sequence (element at a position, position of an element).
// A tree made without a compare function is a plain sequence addressed by position.
//
// Invariants: every node holds one to three elements and, unless it is a leaf, one child more
// than elements; all leaves lie at the same depth; counts[i] is the number of elements in the
// subtree of kids[i] (0 for an absent child). Every operation takes time logarithmic in the
// size.
//
// Elements are the caller's pointers, never null: the tree never copies, compares by itself or
// frees them.
// A compare function gets (context, a, b), the key or the new element first, the stored one
// second, and answers negative, zero or positive as a sorts before, equal to or after b; a
// search may pass its own, whose key may be of another type than the elements.
//
// Threads: none inside; a tree belongs to one connection's thread.
#pragma once

using cmpfn234 = int (*)(void* context, void* a, void* b);

struct counted234_node {
    counted234_node* parent;
    counted234_node* kids[4];
    int counts[4];
    void* elems[3];
};

struct counted234 {
    counted234_node* root;
    cmpfn234 cmp;
    void* cmpctx;
};

enum {
    REL234_EXACT = 0, // equal only
    REL234_LT = 1,    // the greatest element below the key
    REL234_LTE = 2,   // equal, else the greatest below
    REL234_GT = 3,    // the least element above the key
    REL234_GTE = 4,   // equal, else the least above
};

counted234* create234(void* cmpctx, cmpfn234 cmp);
// Releases the nodes and the tree, never the elements; null is ignored.
void destroy234(counted234* t);
// Sorted trees: inserts in order and returns the element, or the present one that compares
// equal (nothing is inserted then); null for a positional tree.
void* insert234(counted234* t, void* e);
// Positional trees: inserts so that the element gets the index (0 to size); null for a sorted
// tree or an index outside that range.
void* insertat234(counted234* t, void* e, int index);
void* elemat234(counted234* t, int index);
void* find234(counted234* t, void* key, cmpfn234 cmp);
void* findnear234(counted234* t, void* key, cmpfn234 cmp, int relation);
void* findindex234(counted234* t, void* key, cmpfn234 cmp, int* index);
// A null key is allowed with REL234_LT (the last element) and REL234_GT (the first) only; the
// index is stored only when an element is returned.
void* findnearindex234(counted234* t, void* key, cmpfn234 cmp, int relation, int* index);
// Removes the element equal to e (by the tree's compare function) and returns the stored one.
void* remove234(counted234* t, void* e);
void* removeat234(counted234* t, int index);
int size234(counted234* t);
