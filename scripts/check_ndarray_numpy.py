#!/usr/bin/env python3
"""Reads a file of kivcuda n-dimensional array records with numpy and checks it.

Usage: check_ndarray_numpy.py FILE SHAPE...

Each SHAPE is the expected shape of one record, its sizes joined by 'x' ("2x3", "4"), or "-"
for a record without dimensions. Element k of record r must hold the 32-bit pattern
(k * 2654435761 + r * 40503 + 12345) mod 2^32, which is what the test that wrote the file put
there. The file must hold exactly these records, back to back.

A record is: int32 ndim; int32 sizes[ndim] if ndim > 0; then, if ndim > 0 and no size is zero or
negative, prod(sizes) float32 elements; all in host byte order. Exit status 0 when everything
matches, 1 otherwise.
"""
import sys

import numpy as np


def read_records(path):
    raw = np.fromfile(path, dtype=np.uint8)
    records = []
    offset = 0
    while offset < raw.size:
        ndim = int(raw[offset:offset + 4].view(np.int32)[0])
        offset += 4
        dims = []
        if ndim > 0:
            dims = raw[offset:offset + 4 * ndim].view(np.int32).tolist()
            offset += 4 * ndim
        count = 0
        if ndim > 0 and all(d > 0 for d in dims):
            count = int(np.prod(dims, dtype=np.int64))
        data = raw[offset:offset + 4 * count].view(np.float32)
        if data.size != count:
            raise ValueError(f"record {len(records)} is truncated")
        offset += 4 * count
        if count > 0:
            data = data.reshape(dims)  # the sizes as the reader's shape, last index fastest
        records.append((ndim, dims, data))
    return records


def expected_bits(r, count):
    k = np.arange(count, dtype=np.uint64)
    return ((k * 2654435761 + r * 40503 + 12345) & 0xFFFFFFFF).astype(np.uint32)


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    path, shapes = argv[1], argv[2:]
    records = read_records(path)
    ok = True
    if len(records) != len(shapes):
        print(f"{len(records)} records, expected {len(shapes)}")
        return 1
    for r, (spec, (ndim, dims, data)) in enumerate(zip(shapes, records)):
        want_dims = [] if spec == "-" else [int(d) for d in spec.split("x")]
        count = int(np.prod(want_dims, dtype=np.int64)) if want_dims else 0
        if ndim != len(want_dims) or dims != want_dims:
            print(f"record {r}: ndim {ndim} dims {dims}, expected {want_dims}")
            ok = False
            continue
        if data.size != count:
            print(f"record {r}: {data.size} elements, expected {count}")
            ok = False
            continue
        got = np.ascontiguousarray(data).reshape(-1).view(np.uint32)
        bad = np.flatnonzero(got != expected_bits(r, count))
        if bad.size:
            print(f"record {r}: {bad.size} elements differ, first at flat index {bad[0]}")
            ok = False
            continue
        print(f"record {r}: shape {tuple(dims)} with {count} elements read bit for bit")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
