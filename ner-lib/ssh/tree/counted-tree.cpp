#include "ssh/tree/counted-tree.h"

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"

namespace {

int Elems(const counted234_node* n) {
    return n->elems[2] ? 3 : n->elems[1] ? 2 : n->elems[0] ? 1 : 0;
}

bool IsLeaf(const counted234_node* n) {
    return n->kids[0] == nullptr;
}

int node_count234(const counted234_node* n) {
    if (!n)
        return 0;
    return n->counts[0] + n->counts[1] + n->counts[2] + n->counts[3] + Elems(n);
}

int ChildIndex(const counted234_node* parent, const counted234_node* child) {
    for (int i = 0; i < 4; ++i)
        if (parent->kids[i] == child)
            return i;
    return -1;
}

counted234_node* NewNode() {
    return ssh_alloc_array<counted234_node>(1);
}

void SetKid(counted234_node* n, int i, counted234_node* kid) {
    n->kids[i] = kid;
    n->counts[i] = node_count234(kid);
    if (kid)
        kid->parent = n;
}

void node_free234(counted234_node* n) {
    if (!n)
        return;
    for (counted234_node* kid : n->kids)
        node_free234(kid);
    ssh_free(n);
}

// Writes the counts of every node from n up to the root from its children.
void FixCountsUpward(counted234_node* n) {
    while (n->parent) {
        counted234_node* p = n->parent;
        p->counts[ChildIndex(p, n)] = node_count234(n);
        n = p;
    }
}

// Puts e with its two children at position ki of node n, splitting full nodes upward.
void InsertIntoNode(counted234* t, counted234_node* n, int ki, void* e, counted234_node* left,
                    counted234_node* right) {
    for (;;) {
        const int k = Elems(n);
        if (k < 3) {
            for (int i = k; i > ki; --i) {
                n->elems[i] = n->elems[i - 1];
                n->kids[i + 1] = n->kids[i];
                n->counts[i + 1] = n->counts[i];
            }
            n->elems[ki] = e;
            SetKid(n, ki, left);
            SetKid(n, ki + 1, right);
            FixCountsUpward(n);
            return;
        }
        // Four elements and five children in order (the child at ki replaced by the pair); the
        // two smallest go to a new node on the left, the third moves up, the fourth stays.
        void* es[4];
        counted234_node* ks[5];
        for (int i = 0, j = 0; i < 4; ++i)
            es[i] = i == ki ? e : n->elems[j++];
        for (int i = 0; i < ki; ++i)
            ks[i] = n->kids[i];
        ks[ki] = left;
        ks[ki + 1] = right;
        for (int i = ki + 2; i < 5; ++i)
            ks[i] = n->kids[i - 1];
        counted234_node* l = NewNode();
        l->elems[0] = es[0];
        l->elems[1] = es[1];
        SetKid(l, 0, ks[0]);
        SetKid(l, 1, ks[1]);
        SetKid(l, 2, ks[2]);
        for (int i = 0; i < 4; ++i) {
            n->kids[i] = nullptr;
            n->counts[i] = 0;
        }
        n->elems[0] = es[3];
        n->elems[1] = n->elems[2] = nullptr;
        SetKid(n, 0, ks[3]);
        SetKid(n, 1, ks[4]);
        void* up = es[2];
        counted234_node* p = n->parent;
        if (!p) {
            counted234_node* root = NewNode();
            root->elems[0] = up;
            SetKid(root, 0, l);
            SetKid(root, 1, n);
            root->parent = nullptr;
            t->root = root;
            return;
        }
        ki = ChildIndex(p, n);
        e = up;
        left = l;
        right = n;
        n = p;
    }
}

void* insert_internal234(counted234* t, void* e, int index) {
    if (!t->root) {
        t->root = NewNode();
        t->root->elems[0] = e;
        return e;
    }
    counted234_node* n = t->root;
    for (;;) {
        const int k = Elems(n);
        int ki = 0;
        if (t->cmp) {
            for (; ki < k; ++ki) {
                const int c = t->cmp(t->cmpctx, e, n->elems[ki]);
                if (c == 0)
                    return n->elems[ki];
                if (c < 0)
                    break;
            }
        } else {
            for (; ki < k; ++ki) {
                if (index <= n->counts[ki])
                    break;
                index -= n->counts[ki] + 1;
            }
        }
        if (IsLeaf(n)) {
            InsertIntoNode(t, n, ki, e, nullptr, nullptr);
            return e;
        }
        n = n->kids[ki];
    }
}

// Merges kids[li], elems[li] and kids[li + 1] of n into kids[li]. True when n was the root
// and held only that element: n is then released and the merged node is the root.
bool MergeKids(counted234* t, counted234_node* n, int li) {
    const int k = Elems(n);
    counted234_node* l = n->kids[li];
    counted234_node* r = n->kids[li + 1];
    const int lk = Elems(l), rk = Elems(r);
    l->elems[lk] = n->elems[li];
    for (int i = 0; i < rk; ++i)
        l->elems[lk + 1 + i] = r->elems[i];
    for (int i = 0; i <= rk; ++i)
        SetKid(l, lk + 1 + i, r->kids[i]);
    ssh_free(r);
    for (int i = li; i < k - 1; ++i)
        n->elems[i] = n->elems[i + 1];
    n->elems[k - 1] = nullptr;
    for (int i = li + 1; i < k; ++i) {
        n->kids[i] = n->kids[i + 1];
        n->counts[i] = n->counts[i + 1];
    }
    n->kids[k] = nullptr;
    n->counts[k] = 0;
    n->counts[li] = node_count234(l);
    if (k == 1 && n == t->root) {
        t->root = l;
        l->parent = nullptr;
        ssh_free(n);
        return true;
    }
    return false;
}

// Gives the child at ki of n at least two elements, by a rotation through n from a neighbour
// with two or more, else by a merge with a neighbour. index is the position sought inside the
// child and is moved along; returns the child's new position, or -1 when n was the root and
// vanished in a merge (the merged node is then the root).
int EnlargeChild(counted234* t, counted234_node* n, int ki, int& index) {
    counted234_node* c = n->kids[ki];
    const int k = Elems(n);
    if (ki > 0 && Elems(n->kids[ki - 1]) >= 2) {
        counted234_node* s = n->kids[ki - 1];
        const int sk = Elems(s);
        // c moves right by one slot, takes n's separator first and s's last child.
        c->elems[2] = c->elems[1];
        c->elems[1] = c->elems[0];
        for (int i = 3; i > 0; --i) {
            c->kids[i] = c->kids[i - 1];
            c->counts[i] = c->counts[i - 1];
        }
        c->elems[0] = n->elems[ki - 1];
        SetKid(c, 0, s->kids[sk]);
        index += c->counts[0] + 1;
        n->elems[ki - 1] = s->elems[sk - 1];
        s->elems[sk - 1] = nullptr;
        s->kids[sk] = nullptr;
        s->counts[sk] = 0;
        n->counts[ki - 1] = node_count234(s);
        n->counts[ki] = node_count234(c);
        return ki;
    }
    if (ki < k && Elems(n->kids[ki + 1]) >= 2) {
        counted234_node* s = n->kids[ki + 1];
        const int ck = Elems(c);
        c->elems[ck] = n->elems[ki];
        SetKid(c, ck + 1, s->kids[0]);
        n->elems[ki] = s->elems[0];
        const int sk = Elems(s);
        for (int i = 0; i < sk - 1; ++i)
            s->elems[i] = s->elems[i + 1];
        s->elems[sk - 1] = nullptr;
        for (int i = 0; i < sk; ++i) {
            s->kids[i] = s->kids[i + 1];
            s->counts[i] = s->counts[i + 1];
        }
        s->kids[sk] = nullptr;
        s->counts[sk] = 0;
        n->counts[ki] = node_count234(c);
        n->counts[ki + 1] = node_count234(s);
        return ki;
    }
    // Merge with the left neighbour when there is one, else with the right.
    const int li = ki > 0 ? ki - 1 : ki;
    if (ki > 0)
        index += n->counts[ki - 1] + 1;
    return MergeKids(t, n, li) ? -1 : li;
}

void* removeat_internal234(counted234* t, int index) {
    counted234_node* n = t->root;
    void* result = nullptr;
    void** slot = nullptr; // where the removed predecessor or successor goes
    for (;;) {
        const int k = Elems(n);
        int ki = 0;
        bool here = false;
        for (; ki < k; ++ki) {
            if (index < n->counts[ki])
                break;
            if (index == n->counts[ki]) {
                here = true;
                break;
            }
            index -= n->counts[ki] + 1;
        }
        if (IsLeaf(n)) {
            // here is true: a leaf has no counts, so index names element ki.
            void* e = n->elems[ki];
            for (int i = ki; i < k - 1; ++i)
                n->elems[i] = n->elems[i + 1];
            n->elems[k - 1] = nullptr;
            if (slot)
                *slot = e;
            else
                result = e;
            if (k == 1) {
                // Only the root may be left empty; the descent gave every other node two.
                ssh_free(n);
                t->root = nullptr;
            }
            return result;
        }
        if (here) {
            counted234_node* left = n->kids[ki];
            counted234_node* right = n->kids[ki + 1];
            if (Elems(left) >= 2) {
                result = n->elems[ki];
                slot = &n->elems[ki];
                index = n->counts[ki] - 1; // the predecessor, last of the left subtree
                n->counts[ki] -= 1;
                n = left;
                continue;
            }
            if (Elems(right) >= 2) {
                result = n->elems[ki];
                slot = &n->elems[ki];
                index = 0; // the successor, first of the right subtree
                n->counts[ki + 1] -= 1;
                n = right;
                continue;
            }
            // Both children have one element: merge them around the element and go on in the
            // merged node, where it follows the left child's subtree.
            index = n->counts[ki];
            if (MergeKids(t, n, ki)) {
                n = t->root;
            } else {
                n->counts[ki] -= 1;
                n = left;
            }
            continue;
        }
        if (Elems(n->kids[ki]) >= 2) {
            n->counts[ki] -= 1;
            n = n->kids[ki];
            continue;
        }
        int at = EnlargeChild(t, n, ki, index);
        if (at < 0) {
            n = t->root; // the old root vanished; search again in the merged one
            continue;
        }
        n->counts[at] -= 1;
        n = n->kids[at];
    }
}

} // namespace

counted234* create234(void* cmpctx, cmpfn234 cmp) {
    auto* t = ssh_alloc_array<counted234>(1);
    t->cmp = cmp;
    t->cmpctx = cmpctx;
    return t;
}

void destroy234(counted234* t) {
    if (!t)
        return;
    node_free234(t->root);
    ssh_free(t);
}

int size234(counted234* t) {
    return t && t->root ? node_count234(t->root) : 0;
}

void* insert234(counted234* t, void* e) {
    if (!t->cmp)
        return nullptr;
    return insert_internal234(t, e, -1);
}

void* insertat234(counted234* t, void* e, int index) {
    if (t->cmp || index < 0 || index > size234(t))
        return nullptr;
    return insert_internal234(t, e, index);
}

void* elemat234(counted234* t, int index) {
    if (!t || !t->root || index < 0 || index >= size234(t))
        return nullptr;
    counted234_node* n = t->root;
    for (;;) {
        const int k = Elems(n);
        int ki = 0;
        for (; ki < k; ++ki) {
            if (index < n->counts[ki])
                break;
            if (index == n->counts[ki])
                return n->elems[ki];
            index -= n->counts[ki] + 1;
        }
        n = n->kids[ki];
    }
}

void* findnearindex234(counted234* t, void* key, cmpfn234 cmp, int relation, int* index) {
    if (!t || !t->root)
        return nullptr;
    if (!key && relation != REL234_LT && relation != REL234_GT) {
        NerAssertReport("TREE234", __LINE__, 0, u"relation == REL234_LT || relation == REL234_GT", 1);
        return nullptr;
    }
    if (!cmp)
        cmp = t->cmp;
    counted234_node* n = t->root;
    int sum = 0;
    bool equal = false;
    for (;;) {
        const int k = Elems(n);
        int ki = 0;
        for (; ki < k; ++ki) {
            const int c = key ? cmp(t->cmpctx, key, n->elems[ki]) : (relation == REL234_LT ? 1 : -1);
            if (c < 0)
                break;
            sum += n->counts[ki];
            if (c == 0) {
                equal = true;
                break;
            }
            sum += 1;
        }
        if (equal || IsLeaf(n))
            break;
        n = n->kids[ki];
    }
    int at;
    if (equal) {
        if (relation == REL234_LT)
            at = sum - 1;
        else if (relation == REL234_GT)
            at = sum + 1;
        else
            at = sum;
    } else {
        if (relation == REL234_EXACT)
            return nullptr;
        at = (relation == REL234_LT || relation == REL234_LTE) ? sum - 1 : sum;
    }
    void* e = elemat234(t, at);
    if (e && index)
        *index = at;
    return e;
}

void* findnear234(counted234* t, void* key, cmpfn234 cmp, int relation) {
    return findnearindex234(t, key, cmp, relation, nullptr);
}

void* find234(counted234* t, void* key, cmpfn234 cmp) {
    return findnearindex234(t, key, cmp, REL234_EXACT, nullptr);
}

void* findindex234(counted234* t, void* key, cmpfn234 cmp, int* index) {
    return findnearindex234(t, key, cmp, REL234_EXACT, index);
}

void* removeat234(counted234* t, int index) {
    if (!t || index < 0 || index >= size234(t))
        return nullptr;
    return removeat_internal234(t, index);
}

void* remove234(counted234* t, void* e) {
    int index = 0;
    if (!t || !t->cmp || !findindex234(t, e, nullptr, &index))
        return nullptr;
    return removeat_internal234(t, index);
}
