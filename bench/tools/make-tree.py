#!/usr/bin/env python3
# A tree of n files of `size` bytes in folders of 100, with fixed times, for the sync benchmarks:
#   make-tree.py <dir> <n> <size>
import os
import sys

root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    d = os.path.join(root, "d%05d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    p = os.path.join(d, "f%07d.dat" % i)
    with open(p, "wb") as f:
        if size:
            f.write((("%d:" % i) * size).encode()[:size])
    os.utime(p, (1600000000 + i, 1600000000 + i))
