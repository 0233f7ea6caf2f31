#!/usr/bin/env python3
"""Files for the transfer benchmarks: makefiles.py DIR COUNT SEED writes COUNT
files of random data, 1-4 KB each, as DIR/F00000.BIN on. The sizes come from
SEED alone and the content is fresh each time: the same SEED gives the same
count and size per file with other bytes."""
import os
import random
import sys

out, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
for i in range(n):
    with open(os.path.join(out, "F%05d.BIN" % i), "wb") as f:
        f.write(os.urandom(rng.randint(1024, 4096)))
