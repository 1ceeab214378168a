# SPDX-License-Identifier: Apache-2.0
"""One moovex.open(f).tracks[0].frames in this fresh process, timed inside it
(after the imports): prints the milliseconds and the frame count.

    python3 frames_oneshot.py FILE
"""
import sys
import time

import moovex

path = sys.argv[1]
start = time.perf_counter()
frames = moovex.open(path).tracks[0].frames
end = time.perf_counter()
print(f"{(end - start) * 1000:.3f} ms {len(frames)} frames")
