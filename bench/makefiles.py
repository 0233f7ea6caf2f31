#!/usr/bin/env python3
"""Files for the transfer benchmarks: makefiles.py DIR COUNT SEED writes COUNT
files of random data, 1-4 KB each (sizes from SEED), as DIR/F00000.BIN on."""
import os
import random
import sys

out, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
for i in range(n):
    with open(os.path.join(out, "F%05d.BIN" % i), "wb") as f:
        f.write(os.urandom(rng.randint(1024, 4096)))
