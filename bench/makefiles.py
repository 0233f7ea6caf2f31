#!/usr/bin/env python3
"""Files for the transfer benchmarks: makefiles.py DIR COUNT SEED [MIN MAX]
writes COUNT files of random data, 1-4 KB each (or MIN-MAX bytes), as
DIR/F00000.BIN on. The sizes come from SEED alone and the content is fresh
each time: the same SEED gives the same count and size per file with other
bytes."""
import os
import random
import sys

out, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
smallest, largest = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (1024, 4096)
rng = random.Random(seed)
for i in range(n):
    with open(os.path.join(out, "F%05d.BIN" % i), "wb") as f:
        f.write(os.urandom(rng.randint(smallest, largest)))
