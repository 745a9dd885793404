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
import os
import sys

try:
    import numpy as np
except ImportError:  # said once, in words, rather than as a traceback at the first use
    sys.stderr.write("kivcuda_ndarray needs numpy (Debian: apt-get install python3-numpy; "
                     "or pip install numpy)\n")
    if __name__ == "__main__":
        sys.exit(1)
    raise

__all__ = ["FormatError", "Record", "records", "iter_records", "read", "element_type", "main"]


class FormatError(ValueError):
    """The file is not a whole sequence of records (truncated, or not an array file)."""


Record = collections.namedtuple("Record", "ndim dims offset array")
Record.__doc__ = """One record: the dimension count and sizes as written (sizes may be 0 or
negative), the byte offset of the record in the file, and the elements as a numpy array of shape
dims (empty, shape (0,) or with the non-positive sizes as 0, when no element is stored)."""


# Element types that hold numbers of a fixed size. Others have no elements to read (zero-size
# strings, the generic datetime units) or none a file can hold (Python objects).
_NUMBER_KINDS = {"b": "bool", "i": "integer", "u": "unsigned integer", "f": "float",
                 "c": "complex"}
_CHUNK = 1 << 22  # bytes read at a time: memory stays bounded whatever the record count
_HEADER = np.dtype(np.int32).newbyteorder("=")
_RUN = 1 << 16  # records without dimensions taken at once


def element_type(dtype):
    """dtype as a numpy dtype, if it is a type of numbers the records can hold; else ValueError
    (TypeError from numpy for a name it does not know)."""
    dt = np.dtype(dtype)
    if dt.kind not in _NUMBER_KINDS or dt.itemsize == 0 or dt.hasobject:
        raise ValueError(f"element type {dt.str!r} ({dt.name}) is not a type of numbers: "
                         "use a bool, integer, float or complex type")
    return dt


class _Scanner:
    """Reads the records of an open file in chunks. Each step gives a Record, or a run of
    consecutive records without dimensions (4 bytes each, the bulk of a file of many small
    records) as (start offset, array of their dimension counts), so that a run costs numpy's time
    per record rather than Python's. With elements=False, element bytes are checked to be there
    but skipped."""

    def __init__(self, f, path, dtype, order, elements):
        self.f, self.path, self.dtype, self.order, self.elements = f, path, dtype, order, elements
        self.size = os.fstat(f.fileno()).st_size
        self.buf = b""
        self.pos = 0  # in buf
        self.base = 0  # file offset of buf[0]
        self.index = 0  # of the next record
        self.empties = {}

    def _need(self, n):
        # True when buf holds n bytes from pos, reading on as needed.
        while len(self.buf) - self.pos < n:
            more = self.f.read(max(_CHUNK, n - (len(self.buf) - self.pos)))
            if not more:
                return False
            self.base += self.pos
            self.buf = self.buf[self.pos:] + more
            self.pos = 0
        return True

    def _remain(self):
        return self.size - (self.base + self.pos)

    def _truncated(self, start, what, nbytes):
        return FormatError(
            f"{self.path}: record {self.index} (at byte {start}) is truncated in its {what}: "
            f"{nbytes} bytes expected, {max(self._remain(), 0)} remain")

    def _elements(self, count, nbytes):
        # A new array of the record's elements: what buf holds of them, then the rest read
        # straight into it, so that a large record is in memory once.
        data = np.empty(count, self.dtype)
        out = data.view(np.uint8)
        held = min(len(self.buf) - self.pos, nbytes)
        out[:held] = np.frombuffer(self.buf, np.uint8, held, self.pos)
        self.pos += held
        got = held
        while got < nbytes:
            n = self.f.readinto(memoryview(out[got:]))
            if not n:
                raise OSError(f"{self.path}: the file shrank while it was read")
            got += n
        if got > held:  # past buf: the file continues after this record
            self.base += len(self.buf) + (got - held)
            self.buf, self.pos = b"", 0
        return data

    def _run(self):
        # The dimension counts from pos up to the first positive one within buf, found in windows
        # that grow, so that a short run costs little.
        avail = min((len(self.buf) - self.pos) // 4, _RUN)
        words = np.frombuffer(self.buf, _HEADER, avail, self.pos)
        n = 16
        while True:
            hit = np.flatnonzero(words[:n] > 0)
            if hit.size or n >= avail:
                k = int(hit[0]) if hit.size else min(n, avail)
                break
            n *= 8
        start = self.base + self.pos
        self.pos += 4 * k
        self.index += k
        return start, words[:k].copy()

    def __iter__(self):
        while self._remain() > 0:
            start = self.base + self.pos
            if not self._need(4):
                raise self._truncated(start, "dimension count", 4)
            ndim = int.from_bytes(self.buf[self.pos:self.pos + 4], sys.byteorder, signed=True)
            if ndim <= 0:
                yield self._run()
                continue
            self.pos += 4
            if not self._need(4 * ndim):
                raise self._truncated(start, f"{ndim} sizes", 4 * ndim)
            dims = np.frombuffer(self.buf, _HEADER, ndim, self.pos).tolist()
            self.pos += 4 * ndim
            count = 0
            if all(d > 0 for d in dims):
                count = 1
                for d in dims:
                    count *= d
            nbytes = count * self.dtype.itemsize
            if nbytes > self._remain():
                raise self._truncated(start, f"{count} elements of {self.dtype}", nbytes)
            if count == 0:
                shape = tuple(max(d, 0) for d in dims)
                data = self.empties.get(shape)
                if data is None:
                    data = self.empties[shape] = np.empty(shape, self.dtype)
                    data.flags.writeable = False
            elif not self.elements:
                data = None
                held = len(self.buf) - self.pos
                if nbytes <= held:
                    self.pos += nbytes
                else:  # past what is read: moved over without reading
                    self.f.seek(nbytes - held, os.SEEK_CUR)
                    self.base += len(self.buf) + (nbytes - held)
                    self.buf, self.pos = b"", 0
            else:
                data = self._elements(count, nbytes)
                data.flags.writeable = False
                data = data.reshape(dims, order=self.order)
            yield Record(ndim, dims, start, data)
            self.index += 1


def _scan(path, dtype, order="C", elements=True):
    with open(path, "rb") as f:
        yield from _Scanner(f, path, element_type(dtype), order, elements)


def iter_records(path, dtype=np.float32, order="C"):
    """The records of the file at path, one Record at a time, read as they come.

    Memory is bounded by the largest record, not by the number of records: each Record's array is
    read-only and its own (records without elements share one empty array per shape). Takes the
    parameters of records and raises FormatError where it does, once the records before the
    truncated one have been given.
    """
    dtype = element_type(dtype)
    none = np.empty(0, dtype)
    none.flags.writeable = False
    for item in _scan(path, dtype, order):
        if isinstance(item, Record):
            yield item
        else:
            start, ndims = item
            for j, ndim in enumerate(ndims.tolist()):
                yield Record(ndim, [], start + 4 * j, none)


def records(path, dtype=np.float32, order="C"):
    """All records of the file at path, as a list of Record.

    dtype is the element type the writer used (the format has no type tag): a numpy type of
    numbers (bool, integer, float or complex), else ValueError. order is how the flat elements
    fill the shape: "C" (default) when the last size varies fastest, "F" when the first does; the
    writer keeps the order of its data array and records none. The arrays are read-only. Raises
    FormatError when the file ends inside a record. iter_records reads the same records one at a
    time, in memory bounded by the largest.
    """
    return list(iter_records(path, dtype, order))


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
        dtype = element_type(args.dtype)
    except TypeError:
        sys.stderr.write(f"kivcu_ndarray: --dtype {args.dtype}: numpy knows no such type\n")
        return 2
    except ValueError as e:
        sys.stderr.write(f"kivcu_ndarray: --dtype {args.dtype}: {e}\n")
        return 2
    status = 0
    for path in args.files:
        # The file's line comes first and gives the record count: a first pass counts the records
        # (and finds a truncated one before anything is listed), reading no elements; the second
        # lists them as they are read.
        try:
            n = sum(1 if isinstance(item, Record) else item[1].size
                    for item in _scan(path, dtype, elements=False))
            print(f"{path}: {n} record{'' if n == 1 else 's'} of {dtype}")
            k = 0
            for item in _scan(path, dtype):
                if isinstance(item, Record):
                    print(f"  {k}: {_describe(item)}")
                    k += 1
                    continue
                ndims = item[1]
                said = {}
                for v in np.unique(ndims).tolist():
                    said[v] = f"ndim {v}, dims none, 0 elements"
                if len(said) == 1:  # the same line but for its number
                    tail = f": {said[int(ndims[0])]}\n"
                    sys.stdout.write("  " + (tail + "  ").join(map(str, range(k, k + ndims.size)))
                                     + tail)
                else:
                    sys.stdout.write("".join(f"  {j}: {said[v]}\n"
                                             for j, v in enumerate(ndims.tolist(), k)))
                k += ndims.size
        except (OSError, FormatError) as e:
            sys.stdout.flush()
            sys.stderr.write(f"kivcu_ndarray: {e}\n")
            status = 1
        return status


if __name__ == "__main__":
    sys.exit(main())
