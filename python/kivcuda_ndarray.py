"""Reader of kivcuda's n-dimensional array files (the records written by fwrite_ndarray).

A file is a sequence of records with nothing around them. A record is, in host byte order:
int32 ndim; then, if ndim > 0, int32 sizes[ndim]; then, if ndim > 0 and every size is positive,
prod(sizes) elements. The file does not say what type the elements are: pass it as dtype (float32
by default, which is what the library writes). The file format is described in docs/array_file.md.

    import kivcuda_ndarray as nd
    uniform, normal = nd.read("test_scripts/test_dbuff_rand_dpr32.bin")   # two 5000 x 5000 arrays
    recs = nd.records("out.bin", dtype="int32")                           # with the raw headers

Run as a program (python3 kivcuda_ndarray.py FILE..., or the installed kivcu_ndarray) it lists
the records of each file: dimensions, element count, min, max and mean.
"""
import argparse
import collections
import sys

try:
    import numpy as np
except ImportError:  # said once, in words, rather than as a traceback at the first use
    sys.stderr.write("kivcuda_ndarray needs numpy (Debian: apt-get install python3-numpy; "
                     "or pip install numpy)\n")
    if __name__ == "__main__":
        sys.exit(1)
    raise

__all__ = ["FormatError", "Record", "records", "read", "main"]


class FormatError(ValueError):
    """The file is not a whole sequence of records (truncated, or not an array file)."""


Record = collections.namedtuple("Record", "ndim dims offset array")
Record.__doc__ = """One record: the dimension count and sizes as written (sizes may be 0 or
negative), the byte offset of the record in the file, and the elements as a numpy array of shape
dims (empty, shape (0,) or with the non-positive sizes as 0, when no element is stored)."""


def records(path, dtype=np.float32, order="C"):
    """All records of the file at path, as a list of Record.

    dtype is the element type the writer used (the format has no type tag). order is how the
    flat elements fill the shape: "C" (default) when the last size varies fastest, "F" when the
    first does; the writer keeps the order of its data array and records none. The arrays are
    read-only views into one buffer holding the file. Raises FormatError when the file ends
    inside a record.
    """
    dtype = np.dtype(dtype)
    raw = np.fromfile(path, dtype=np.uint8)
    raw.flags.writeable = False
    out = []
    offset = 0

    def take(nbytes, what, start):
        if nbytes > raw.size - offset:
            raise FormatError(
                f"{path}: record {len(out)} (at byte {start}) is truncated in its {what}: "
                f"{nbytes} bytes expected, {raw.size - offset} remain")
        return raw[offset:offset + nbytes]

    while offset < raw.size:
        start = offset
        ndim = int(take(4, "dimension count", start).view(np.int32)[0])
        offset += 4
        dims = []
        if ndim > 0:
            dims = take(4 * ndim, f"{ndim} sizes", start).view(np.int32).tolist()
            offset += 4 * ndim
        count = 0
        if ndim > 0 and all(d > 0 for d in dims):
            count = 1
            for d in dims:
                count *= d
        data = take(count * dtype.itemsize, f"{count} elements of {dtype}", start).view(dtype)
        offset += count * dtype.itemsize
        if ndim > 0:
            data = data.reshape([max(d, 0) for d in dims], order=order)
        out.append(Record(ndim, dims, start, data))
    return out


def read(path, dtype=np.float32, order="C"):
    """The arrays of all records of the file at path (see records for the parameters)."""
    return [r.array for r in records(path, dtype, order)]


def _describe(rec):
    dims = " x ".join(str(d) for d in rec.dims) if rec.dims else "none"
    line = f"ndim {rec.ndim}, dims {dims}, {rec.array.size} elements"
    a = rec.array
    if a.size == 0:
        return line
    if a.dtype.kind == "f":
        finite = a[np.isfinite(a)]
        if finite.size == 0:
            return line + f", no finite element ({a.size} non-finite)"
        line += (f", min {finite.min():.9g}, max {finite.max():.9g}, "
                 f"mean {finite.mean(dtype=np.float64):.9g}")
        if finite.size != a.size:
            line += f" ({a.size - finite.size} non-finite excluded)"
        return line
    return line + f", min {a.min()}, max {a.max()}, mean {a.mean(dtype=np.float64):.9g}"


def main(argv=None):
    """Lists the records of each file; exit status 1 if a file cannot be read whole."""
    parser = argparse.ArgumentParser(
        prog="kivcu_ndarray",
        description="List the records of kivcuda array files: dimensions, element count, min, "
                    "max and mean (of the finite elements).")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--dtype", default="float32",
                        help="element type the writer used (numpy name; default float32)")
    args = parser.parse_args(argv)
    try:
        dtype = np.dtype(args.dtype)
    except TypeError:
        parser.error(f"unknown element type {args.dtype!r}")
    status = 0
    for path in args.files:
        try:
            recs = records(path, dtype)
        except (OSError, FormatError) as e:
            sys.stderr.write(f"kivcu_ndarray: {e}\n")
            status = 1
            continue
        print(f"{path}: {len(recs)} record{'' if len(recs) == 1 else 's'} of {dtype}")
        for k, rec in enumerate(recs):
            print(f"  {k}: {_describe(rec)}")
    return status


if __name__ == "__main__":
    sys.exit(main())
