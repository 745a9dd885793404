#!/usr/bin/python3
"""Histograms of the random-fill self-test's output against the exact densities.

Usage: /usr/bin/python3 scripts/plot_rand_fill.py [BIN [PNG]]

BIN defaults to ./test_scripts/test_dbuff_rand_dpr32.bin, the file kivcu_selftest writes (two
5000 x 5000 float32 records: the uniform fill, then the normal fill); PNG defaults to the same
path with the extension .png. Needs numpy and matplotlib (python3-numpy, python3-matplotlib).

Top row: the uniform fill on [0, 1] against the density 1, and the same histogram's relative
deviation from it. Bottom row: the normal fill against the standard normal density, on a linear
and on a logarithmic scale (the tails; the dotted lines mark where the normal fill stops being
random, see the comment in main). The title of each panel gives the sample mean and
standard deviation; the expected values are 1/2 and 1/sqrt(12) = 0.2887, and 0 and 1.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

try:
    import numpy as np
    import matplotlib
except ImportError as e:
    sys.exit(f"plot_rand_fill.py needs numpy and matplotlib ({e}); on Debian: "
             "apt-get install python3-numpy python3-matplotlib, then run it with /usr/bin/python3")

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import kivcuda_ndarray  # noqa: E402


def main(argv):
    src = argv[1] if len(argv) > 1 else "./test_scripts/test_dbuff_rand_dpr32.bin"
    dst = argv[2] if len(argv) > 2 else src.rsplit(".", 1)[0] + ".png"
    if not os.path.exists(src):
        print(f"{src} does not exist: run kivcu_selftest first in this directory "
              "(./build/host/kivcu_selftest), it writes the file", file=sys.stderr)
        return 1
    try:
        records = kivcuda_ndarray.read(src)
    except (OSError, kivcuda_ndarray.FormatError) as e:
        print(f"cannot read {src}: {e}", file=sys.stderr)
        return 1
    if len(records) < 2 or records[0].size == 0 or records[1].size == 0:
        print(f"{src}: expected two records of draws, found {len(records)} records "
              f"of {[r.size for r in records]} elements", file=sys.stderr)
        return 1
    uniform = records[0].reshape(-1).astype(np.float64)
    normal = records[1].reshape(-1).astype(np.float64)
    if not uniform.any():
        print(f"{src}: the uniform fill is all zeros (a run without a usable GPU?)",
              file=sys.stderr)
        return 1
    normal = normal[np.isfinite(normal)]  # a zero uniform draw gives an infinite normal one

    fig, ax = plt.subplots(2, 2, figsize=(12, 9))
    fig.suptitle(f"{src}: dbuff_rand_dpr32 (top) and dbuff_rand_dpr32n (bottom), "
                 f"{uniform.size:,} draws each")

    bins = 200
    dens, edges = np.histogram(uniform, bins=bins, range=(0.0, 1.0), density=True)
    centres = 0.5 * (edges[:-1] + edges[1:])
    # The bars reach 1 everywhere; the band above them holds the legend and the figures that
    # tell a flat histogram from a bad one.
    ax[0, 0].stairs(dens, edges, fill=True, alpha=0.5, label=f"histogram, {bins} bins")
    ax[0, 0].axhline(1.0, color="k", lw=1.5, label="exact density 1")
    ax[0, 0].set_ylim(0.0, 1.45)
    ax[0, 0].set_xlabel("value")
    ax[0, 0].set_ylabel("density")
    ax[0, 0].set_title(f"uniform: mean {uniform.mean():.5f}, sd {uniform.std():.5f} "
                       f"(exact 0.5, {1 / math.sqrt(12):.5f})")
    ax[0, 0].legend(loc="upper center", ncol=2, frameon=False)
    ax[0, 0].text(0.5, 0.80,
                  f"bin densities {dens.min():.4f} ... {dens.max():.4f}\n"
                  f"draws from {uniform.min():.3g} to {uniform.max():.7g}; "
                  f"{np.count_nonzero(uniform == 0.0):,} are 0, "
                  f"{np.count_nonzero(uniform == 1.0):,} are 1",
                  transform=ax[0, 0].transAxes, ha="center", va="center", fontsize=9)

    # Relative deviation from the flat density with its expected +-2 sigma band.
    per_bin = uniform.size / bins
    band = 2.0 / math.sqrt(per_bin)
    ax[0, 1].plot(centres, dens - 1.0, ".", ms=3, label="histogram - 1")
    ax[0, 1].axhspan(-band, band, color="0.85", label="expected spread (2 sigma)")
    ax[0, 1].axhline(0.0, color="k", lw=1)
    ax[0, 1].set_xlabel("value")
    ax[0, 1].set_ylabel("relative deviation")
    ax[0, 1].set_title("uniform: deviation from the exact density")
    ax[0, 1].set_ylim(-2.5 * band, 2.5 * band)
    ax[0, 1].legend(loc="upper center", ncol=2, frameon=False)

    # Beyond this radius the pair of draws behind a normal value is no longer random: when the
    # first seed s1 is below 2^29 / 25137, the second is 25137 * s1 + 1 without any wrap, so the
    # angle is a function of the radius and the tails follow a fixed curve.
    tail = math.sqrt(-2.0 * math.log(math.ceil(2**29 / 25137) / 2**29))
    for k, (lo, hi, scale) in enumerate(((-5.0, 5.0, "linear"), (-6.5, 6.5, "log"))):
        a = ax[1, k]
        dens, edges = np.histogram(normal, bins=bins if k == 0 else 260, range=(lo, hi))
        dens = dens / (normal.size * (edges[1] - edges[0]))
        x = np.linspace(lo, hi, 1001)
        pdf = np.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi)
        if scale == "linear":
            a.stairs(dens, edges, fill=True, alpha=0.5, label="histogram")
        else:
            a.stairs(np.where(dens > 0, dens, np.nan), edges, lw=1.2, label="histogram")
            a.set_yscale("log")
            a.set_ylim(1e-9, 1.0)
            for sign in (-1, 1):
                a.axvline(sign * tail, color="r", ls=":", lw=1)
            a.text(0.0, 3e-9, f"|z| > {tail:.2f}: the angle follows the radius",
                   color="r", ha="center")
        a.plot(x, pdf, "k", lw=1.2, label="exact N(0, 1) density")
        a.set_xlabel("value")
        a.set_ylabel("density")
        a.legend(loc="upper right" if scale == "linear" else "upper left")
    ax[1, 0].set_title(f"normal: mean {normal.mean():.5f}, sd {normal.std():.5f} (exact 0, 1)")
    ax[1, 1].set_title("normal: the tails on a log scale")

    fig.tight_layout()
    fig.savefig(dst, dpi=100)
    print(f"wrote {dst}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
