#!/usr/bin/env python3
"""Checks the array file reader (python/kivcuda_ndarray.py) on a file the writer produced.

Usage: check_ndarray_reader.py FILE SHAPE...
       check_ndarray_reader.py --truncated FILE
       check_ndarray_reader.py --not-numbers FILE
       check_ndarray_reader.py --many N FILE

Each SHAPE is the expected header of one record: its sizes joined by 'x' ("2x3", "2x-1"), "-"
for a record of 0 dimensions, or "@N" for a record whose dimension count N is negative. Element
k of record r must hold the 32-bit pattern (k * 2654435761 + r * 40503 + 12345) mod 2^32, which
is what the test that wrote the file put there. The file must hold exactly these records.

With --truncated the reader must refuse FILE with its truncation error, and the listing program
must say so on standard error and exit with 1.

With --not-numbers the element types that hold no numbers (zero-size strings and voids, Python
objects, the generic datetime and timedelta units) must be refused: the reader with ValueError,
the listing program with one line on standard error and exit status 2, without a traceback.

With --many FILE must hold N records without dimensions. The listing and iter_records must read
them in memory bounded independently of N (the process's peak resident memory may grow by 64 MiB
at most, where a list of a million records takes several hundred), and the listing must give
each its line.

Exit status 0 when everything holds, 1 otherwise.
"""
import contextlib
import io
import os
import sys
import resource
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import kivcuda_ndarray as nd  # noqa: E402


def expected_bits(r, count):
    k = np.arange(count, dtype=np.uint64)
    return ((k * 2654435761 + r * 40503 + 12345) & 0xFFFFFFFF).astype(np.uint32)


def parse(spec):
    """(ndim, dims, stored element count) of a SHAPE argument."""
    if spec == "-":
        return 0, [], 0
    if spec.startswith("@"):
        return int(spec[1:]), [], 0
    dims = [int(d) for d in spec.split("x")]
    count = int(np.prod(dims, dtype=np.int64)) if all(d > 0 for d in dims) else 0
    return len(dims), dims, count


def check_records(path, shapes):
    ok = True
    as_float = nd.records(path)  # float32, the default
    as_bits = nd.records(path, dtype=np.uint32)
    arrays = nd.read(path, dtype="uint32")
    if len(as_float) != len(shapes) or len(as_bits) != len(shapes) or len(arrays) != len(shapes):
        print(f"{len(as_float)} records, expected {len(shapes)}")
        return False
    offset = 0
    for r, (spec, f, b, a) in enumerate(zip(shapes, as_float, as_bits, arrays)):
        ndim, dims, count = parse(spec)
        want_shape = tuple(max(d, 0) for d in dims) if ndim > 0 else (0,)
        problems = []
        if (f.ndim, f.dims, f.offset) != (ndim, dims, offset):
            problems.append(f"header {(f.ndim, f.dims, f.offset)}, expected {(ndim, dims, offset)}")
        if f.array.dtype != np.float32 or b.array.dtype != np.uint32:
            problems.append(f"element types {f.array.dtype}, {b.array.dtype}")
        if f.array.shape != want_shape or b.array.shape != want_shape:
            problems.append(f"shape {f.array.shape}, expected {want_shape}")
        want = expected_bits(r, count)
        if not np.array_equal(f.array.reshape(-1).view(np.uint32), want):
            problems.append("float32 elements differ from the written bits")
        if not np.array_equal(b.array.reshape(-1), want) or not np.array_equal(a, b.array):
            problems.append("uint32 elements differ from the written bits")
        if ndim == 2 and count > 0:  # order="F": the first size varies fastest
            fort = nd.records(path, dtype=np.uint32, order="F")[r].array
            if not np.array_equal(fort, want.reshape(dims, order="F")):
                problems.append("order F does not fill the first index fastest")
        if problems:
            print(f"record {r} ({spec}): " + "; ".join(problems))
            ok = False
        else:
            print(f"record {r}: {spec} with {count} elements read bit for bit")
        offset += 4 + (4 * ndim if ndim > 0 else 0) + 4 * count

    # The listing program: one line per record after the file's line.
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = nd.main([path, "--dtype", "uint32"])
    lines = out.getvalue().splitlines()
    if status != 0 or len(lines) != 1 + len(shapes) or "records of uint32" not in lines[0]:
        print(f"listing: status {status}, output:\n{out.getvalue()}")
        ok = False
    return ok


def check_truncated(path):
    try:
        nd.records(path)
    except nd.FormatError as e:
        if "is truncated" not in str(e) or path not in str(e):
            print(f"unclear truncation error: {e}")
            return False
        print(f"refused: {e}")
    else:
        print(f"{path}: read without an error")
        return False
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        status = nd.main([path])
    if status != 1 or not err.getvalue().startswith("kivcu_ndarray: ") or \
            "is truncated" not in err.getvalue():
        print(f"listing of a truncated file: status {status}, standard error {err.getvalue()!r}")
        return False
    return True


NOT_NUMBERS = ["S0", "U", "V0", "O", "M8", "m8", "S4", "U1"]


def check_not_numbers(path):
    ok = True
    for t in NOT_NUMBERS:
        try:
            nd.records(path, dtype=t)
        except Exception as e:  # noqa: BLE001: anything but the ValueError is the fault
            if not isinstance(e, ValueError) or "not a type of numbers" not in str(e):
                print(f"{t}: unclear error {type(e).__name__}: {e}")
                ok = False
        else:
            print(f"{t}: read without an error")
            ok = False
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            try:
                status = nd.main([path, "--dtype", t])
            except Exception as e:  # noqa: BLE001: any escape is the fault looked for
                status = f"escaped: {type(e).__name__}: {e}"
        lines = err.getvalue().splitlines()
        said = f"kivcu_ndarray: --dtype {t}: "
        if status != 2 or len(lines) != 1 or not lines[0].startswith(said):
            print(f"--dtype {t}: status {status}, standard error {err.getvalue()!r}")
            ok = False
        else:
            print(f"--dtype {t} refused: {lines[0]}")
    return ok


class _Lines(io.TextIOBase):
    """Standard output that keeps a count, the first line and a check of each record's line."""

    def __init__(self):
        self.count = 0
        self.first = None
        self.bad = None
        self.rest = ""

    def writable(self):
        return True

    def write(self, text):
        parts = (self.rest + text).split("\n")
        self.rest = parts.pop()
        for line in parts:
            if self.first is None:
                self.first = line
            elif self.bad is None and line != f"  {self.count - 1}: ndim 0, dims none, 0 elements":
                self.bad = line
            self.count += 1
        return len(text)


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10  # KiB on Linux


def check_many(n, path):
    ok = True
    bound = 64 << 20
    base = peak_rss()
    t0 = time.perf_counter()
    out = _Lines()
    with contextlib.redirect_stdout(out):
        status = nd.main([path])
    t1 = time.perf_counter()
    listing = peak_rss() - base
    if not hasattr(nd, "iter_records"):
        print("no iter_records")
        return False
    seen = sum(1 for r in nd.iter_records(path) if r.ndim == 0 and r.array.size == 0)
    t2 = time.perf_counter()
    iterating = peak_rss() - base
    print(f"{n} records: listed in {t1 - t0:.2f} s, iterated in {t2 - t1:.2f} s; peak resident "
          f"memory grew by {listing >> 10} KiB, then {iterating >> 10} KiB")
    if status != 0 or out.count != n + 1 or out.first != f"{path}: {n} records of float32" or \
            out.bad is not None or out.rest:
        print(f"listing: status {status}, {out.count} lines, first {out.first!r}, "
              f"wrong {out.bad!r}")
        ok = False
    if seen != n:
        print(f"iter_records gave {seen} records without dimensions, expected {n}")
        ok = False
    if listing > bound or iterating > bound:
        print(f"memory grows with the records: by {listing} and {iterating} bytes, bound {bound}")
        ok = False
    return ok


def main(argv):
    if len(argv) >= 3 and argv[1] == "--truncated":
        return 0 if check_truncated(argv[2]) else 1
    if len(argv) >= 3 and argv[1] == "--not-numbers":
        return 0 if check_not_numbers(argv[2]) else 1
    if len(argv) >= 4 and argv[1] == "--many":
        return 0 if check_many(int(argv[2]), argv[3]) else 1
    if len(argv) < 2:
        print(__doc__)
        return 2
    return 0 if check_records(argv[1], argv[2:]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
