#!/usr/bin/env python3
"""Checks the array file reader (python/kivcuda_ndarray.py) on a file the writer produced.

Usage: check_ndarray_reader.py FILE SHAPE...
       check_ndarray_reader.py --truncated FILE

Each SHAPE is the expected header of one record: its sizes joined by 'x' ("2x3", "2x-1"), "-"
for a record of 0 dimensions, or "@N" for a record whose dimension count N is negative. Element
k of record r must hold the 32-bit pattern (k * 2654435761 + r * 40503 + 12345) mod 2^32, which
is what the test that wrote the file put there. The file must hold exactly these records.

With --truncated the reader must refuse FILE with its truncation error, and the listing program
must say so on standard error and exit with 1.

Exit status 0 when everything holds, 1 otherwise.
"""
import contextlib
import io
import os
import sys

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


def main(argv):
    if len(argv) >= 3 and argv[1] == "--truncated":
        return 0 if check_truncated(argv[2]) else 1
    if len(argv) < 2:
        print(__doc__)
        return 2
    return 0 if check_records(argv[1], argv[2:]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
