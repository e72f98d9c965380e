#!/usr/bin/python3
"""Each step of a correction, computed anew with numpy from the files the
test wrote (doubles in the machine's order), against the library's:
    correct_steps.py DIR
DIR holds, for each case NAME: NAME.meta (n dt taper f1 f2 f3 f4 db), and
NAME.<step> for the steps raw, taper, spectrum, grid, inverse, weight and
result.  Prints each step's largest difference over its largest magnitude,
and exits 1 when one exceeds 1e-9."""
import glob
import os
import sys

import numpy as np

TOLERANCE = 1e-9


def load(base, step, complex_=False):
    a = np.fromfile(base + "." + step, dtype=np.float64)
    return a[0::2] + 1j * a[1::2] if complex_ else a


def main(folder):
    bad = 0
    for meta in sorted(glob.glob(os.path.join(folder, "*.meta"))):
        base = meta[:-5]
        n, dt, taper, f1, f2, f3, f4, db = np.loadtxt(meta)
        n = int(n)
        raw = load(base, "raw")
        nfft = int(np.fromfile(base + ".nfft", dtype=np.int64)[0])
        grid = load(base, "grid", True)
        # 1, 2: the mean removed, a Hann taper over round(taper n / 2) samples at each end.
        x = raw - raw.mean()
        m = min(int(round(taper * n / 2)), n // 2)
        w = np.ones(n)
        k = np.arange(m)
        w[:m] = (1 - np.cos(np.pi * k / m)) / 2 if m else w[:m]
        w[n - m:] = w[:m][::-1]
        x = x * w
        # 4: the forward transform of the padded samples.
        spectrum = np.fft.rfft(x, nfft)
        # 6: the water level and the inverse.
        level = np.abs(grid).max() * 10 ** (-db / 20)
        a = np.abs(grid)
        h = np.where((a > 0) & (a < level), grid * level / np.where(a > 0, a, 1), grid)
        inv = np.where(a > 0, 1 / np.where(a > 0, h, 1), 0)
        # 7: the pre-filter's cosine tapers.
        f = np.arange(nfft // 2 + 1) / (nfft * dt)
        weight = np.zeros_like(f)
        rise = (f > f1) & (f < f2)
        weight[rise] = (1 - np.cos(np.pi * (f[rise] - f1) / (f2 - f1))) / 2
        weight[(f >= f2) & (f <= f3)] = 1
        fall = (f > f3) & (f < f4)
        weight[fall] = (1 - np.cos(np.pi * (f4 - f[fall]) / (f4 - f3))) / 2
        # 8: the result.
        result = np.fft.irfft(spectrum * inv * weight, nfft)[:n]
        for step, want, cplx in (("taper", x, False), ("spectrum", spectrum, True), ("inverse", inv, True),
                                 ("weight", weight, False), ("result", result, False)):
            got = load(base, step, cplx)
            scale = np.abs(want).max()
            diff = np.abs(got - want).max() / (scale if scale > 0 else 1)
            ok = got.shape == want.shape and diff <= TOLERANCE
            print("%s %s: %d values, largest difference %.3g of the largest magnitude %.6g%s"
                  % (os.path.basename(base), step, want.size, diff, scale, "" if ok else "  <-- over 1e-9"))
            bad += not ok
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
