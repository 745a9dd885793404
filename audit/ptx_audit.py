#!/usr/bin/env python3
"""Arithmetic and resource audit of the library's GPU code, from the compiled code, without a GPU.

1. Compiles audit/ptx_audit.cu (a kernel for every host-and-GPU function of the public headers)
   and every library source that defines a kernel to PTX, for the lowest architecture and a recent
   one, with KIVCUDA_PTX_AUDIT: each library function is then a PTX function of its own.
2. Reads the body of every library function (namespace kivcuda) and fails on a contractible
   floating-point operation: an fma/mad, or an add/sub/mul without an explicit rounding mode (which
   ptxas may still fuse). Approximate divisions, square roots and reciprocals fail as well. The
   math library wrappers (kivcuda::detail::libm) call the GPU's own sin, exp, log, ... whose bodies
   use fused operations by design; they are listed but not audited.
3. Fails when a function or kernel declared in a public header has no definition in the PTX, i.e.
   when nothing in audit/ptx_audit.cu calls it (the list comes from the headers, not from here).
4. Compiles the same files as users do (-Xptxas -v) and reports every kernel's registers, stack
   frame and spills; fails on a spill anywhere and on a stack frame in a library kernel.

Prints the tables and exits non-zero on any failure.
"""
import argparse
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import scan_headers  # noqa: E402

FLOAT_TYPES = ("f16", "f16x2", "bf16", "bf16x2", "f32", "f64")
ROUNDING = ("rn", "rz", "rm", "rp")
INSTR = re.compile(r"^\s*(?:@!?%\w+\s+)?([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)\s")


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.stdout.write(p.stdout)
        raise SystemExit("audit: command failed: " + " ".join(cmd))
    return p.stdout


def compile_jobs(args, sources):
    """(kind, arch, source) -> command; kinds: ptx (audit build), res (users' build, ptxas -v)."""
    base = [args.nvcc, "-std=c++17", "-I" + str(ROOT / "include"), "-DKIVCUDA_BACKEND_CUDA=1"]
    jobs = {}
    out = pathlib.Path(args.out)
    for arch in args.archs:
        for src in sources:
            stem = src.stem
            ptx = out / f"{stem}.sm_{arch}.ptx"
            jobs[("ptx", arch, src)] = (
                base + ["-DKIVCUDA_PTX_AUDIT", f"-arch=sm_{arch}", "-ptx", str(src), "-o", str(ptx)],
                ptx,
            )
            if arch == args.archs[0]:
                # Unoptimised device code keeps every call, also to functions whose result the
                # optimiser folds to a constant: the definitions there are the coverage.
                cov = out / f"{stem}.sm_{arch}.G.ptx"
                jobs[("cov", arch, src)] = (
                    base + ["-DKIVCUDA_PTX_AUDIT", "-G", f"-arch=sm_{arch}", "-ptx", str(src), "-o",
                            str(cov)],
                    cov,
                )
            if not args.quick:
                cubin = out / f"{stem}.sm_{arch}.cubin"
                jobs[("res", arch, src)] = (
                    base + [f"-arch=sm_{arch}", "-cubin", "-Xptxas", "-v", str(src), "-o", str(cubin)],
                    cubin,
                )
    return jobs


def parse_ptx(text):
    """Defined functions of a PTX file: name -> (is_entry, body lines)."""
    funcs = {}
    lines = text.splitlines()
    i = 0
    header = re.compile(r"^(?:\.visible\s+|\.weak\s+)?\.(func|entry)\b(.*)$")
    while i < len(lines):
        m = header.match(lines[i])
        if not m:
            i += 1
            continue
        is_entry = m.group(1) == "entry"
        rest = m.group(2)
        rest = re.sub(r"^\s*\([^)]*\)", "", rest)  # the return parameter of a .func
        name = rest.strip().split("(")[0].strip()
        j = i + 1
        while j < len(lines) and lines[j].strip() not in ("{", ";") and not lines[j].startswith("."):
            j += 1
        # skip parameter list and directives to the body or the end of the declaration
        while j < len(lines) and lines[j].strip() not in ("{", ";"):
            j += 1
        if j >= len(lines) or lines[j].strip() == ";":
            i = j + 1
            continue
        depth = 0
        body = []
        k = j
        while k < len(lines):
            s = lines[k]
            depth += s.count("{") - s.count("}")
            body.append(s)
            if depth == 0:
                break
            k += 1
        funcs[name] = (is_entry, body)
        i = k + 1
    return funcs


def demangle(names):
    names = list(names)
    if not names:
        return {}
    p = subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE, text=True,
                       check=True)
    return dict(zip(names, p.stdout.splitlines()))


def classify(body):
    """Counts of the floating-point operations of a body and the offending ones."""
    counts = {}
    bad = []
    for line in body:
        m = INSTR.match(line)
        if not m:
            continue
        op = m.group(1)
        parts = op.split(".")
        if parts[-1] not in FLOAT_TYPES:
            continue
        name = parts[0]
        if name in ("fma", "mad"):
            bad.append(op)
        elif name in ("add", "sub", "mul"):
            if not any(r in parts for r in ROUNDING):
                bad.append(op)
        elif name in ("div", "sqrt", "rcp", "rsqrt", "ex2", "lg2", "sin", "cos", "tanh"):
            if "approx" in parts or "full" in parts or name in ("rsqrt", "ex2", "lg2", "sin", "cos",
                                                                 "tanh"):
                bad.append(op)
        else:
            continue  # neg, abs, min, max, setp, selp, cvt, testp, copysign, mov: no rounding
        counts[name] = counts.get(name, 0) + 1
    return counts, bad


def strip_templates(s):
    for tok, rep in (("operator<=", "operator\x01le"), ("operator>=", "operator\x01ge"),
                     ("operator<<", "operator\x01sl"), ("operator>>", "operator\x01sr"),
                     ("operator<", "operator\x01lt"), ("operator>", "operator\x01gt"),
                     ("operator->", "operator\x01ar")):
        s = s.replace(tok, rep)
    prev = None
    while prev != s:
        prev = s
        s = re.sub(r"<[^<>]*>", "", s)
    for tok, rep in (("operator<=", "operator\x01le"), ("operator>=", "operator\x01ge"),
                     ("operator<<", "operator\x01sl"), ("operator>>", "operator\x01sr"),
                     ("operator<", "operator\x01lt"), ("operator>", "operator\x01gt"),
                     ("operator->", "operator\x01ar")):
        s = s.replace(rep, tok)
    return s


def split_signature(dem):
    """(qualified name, parameter text) of a demangled function name."""
    s = strip_templates(dem)
    m = re.search(r"((?:[\w~]+::)*(?:operator\(\)|operator\[\]|operator[^\w\s(]+|~?\w+))\((.*)$", s)
    if not m:
        return s, ""
    return m.group(1), m.group(2)


def covered(entry, defined):
    """True when the header entry (kind, scope, name, friend) has a definition in the PTX."""
    kind, scope, name, friend = entry
    for qual, params in defined:
        parts = qual.split("::")
        if parts[-1] != name:
            continue
        if scope and not friend:
            if len(parts) >= 2 and parts[-2] == scope:
                return True
        elif scope and friend:
            if re.search(r"\b" + re.escape(scope) + r"\b", params):
                return True
        else:
            return True
    return False


def parse_resources(text, arch):
    """kernel (mangled) -> dict(registers, stack, spill_st, spill_ld) from ptxas -v output."""
    res = {}
    cur = None
    for line in text.splitlines():
        m = re.search(r"Compiling entry function '(\w+)' for 'sm_(\d+)'", line)
        if m:
            cur = m.group(1)
            res[cur] = {"registers": 0, "stack": 0, "spill_st": 0, "spill_ld": 0}
            continue
        m = re.search(r"Function properties for (\w+)", line)
        if m:
            cur = m.group(1) if m.group(1) in res else None
            continue
        if cur is None:
            continue
        m = re.search(r"(\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads",
                      line)
        if m:
            res[cur]["stack"] = int(m.group(1))
            res[cur]["spill_st"] = int(m.group(2))
            res[cur]["spill_ld"] = int(m.group(3))
        m = re.search(r"Used (\d+) registers", line)
        if m:
            res[cur]["registers"] = int(m.group(1))
    return res


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--nvcc", default="nvcc")
    ap.add_argument("--out", default=str(ROOT / "build" / "ptx-audit"))
    ap.add_argument("--archs", default="75,120", help="lowest and recent architecture")
    ap.add_argument("--quick", action="store_true", help="first architecture only, no resources")
    ap.add_argument("--extra-source", action="append", default=[],
                    help="one more translation unit to audit (used by the audit's own tests)")
    ap.add_argument("--extra-header", action="append", default=[],
                    help="one more header whose functions must be covered (the audit's tests)")
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = ap.parse_args()
    args.archs = [a.strip() for a in args.archs.split(",") if a.strip()]
    if args.quick:
        args.archs = args.archs[:1]
    os.makedirs(args.out, exist_ok=True)

    # Library sources that define kernels, found by what they contain.
    lib_sources = sorted(p for p in (ROOT / "src").rglob("*.cu")
                         if re.search(r"^\s*KIVCU_GLOBAL\b", p.read_text(), re.M))
    sources = [ROOT / "audit" / "ptx_audit.cu"] + lib_sources
    sources += [pathlib.Path(s).resolve() for s in args.extra_source]

    jobs = compile_jobs(args, sources)
    outputs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as ex:
        futs = {ex.submit(run, cmd): key for key, (cmd, _) in jobs.items()}
        for f in concurrent.futures.as_completed(futs):
            outputs[futs[f]] = f.result()

    failures = []
    # ---- arithmetic -----------------------------------------------------------------------------
    for arch in args.archs:
        funcs = {}
        for src in sources:
            text = pathlib.Path(jobs[("ptx", arch, src)][1]).read_text()
            for name, (is_entry, body) in parse_ptx(text).items():
                funcs.setdefault(name, (is_entry, body, src))
        dem = demangle(funcs)
        qual_of = {n: split_signature(dem[n])[0] for n in funcs}
        own = {n: classify(funcs[n][1]) for n in funcs}
        calls = {}
        for n in funcs:
            c = {}
            for line in funcs[n][1]:
                for tok in re.findall(r"\b(_Z\w+)\b", line):
                    if tok in funcs and tok != n:
                        c[tok] = c.get(tok, 0) + 1
            calls[n] = c
        memo = {}

        def inclusive(n, depth=0):
            """Operations of n and everything it calls; math library calls counted by name."""
            if n in memo:
                return memo[n]
            total = dict(own[n][0])
            for g, k in calls[n].items():
                if qual_of[g].startswith("kivcuda::detail::libm::"):
                    key = qual_of[g].split("::")[-1]
                    total[key] = total.get(key, 0) + k
                    continue
                if depth > 64:
                    continue
                for op, v in inclusive(g, depth + 1).items():
                    total[op] = total.get(op, 0) + k * v
            memo[n] = total
            return total

        rows = []
        libm = 0
        plain = 0
        outside = 0
        for name in sorted(funcs, key=lambda n: dem[n]):
            qual = qual_of[name]
            if not qual.startswith("kivcuda::"):
                outside += 1  # the audit's own kernels and the toolkit's internal helpers
                continue
            counts, bad = own[name]
            if qual.startswith("kivcuda::detail::libm::"):
                libm += 1
                rows.append((dem[name], counts, "math library (not audited)"))
                continue
            counts = inclusive(name)
            if not counts and not bad:
                plain += 1
                continue
            if bad:
                verdict = "CONTRACTIBLE: " + ", ".join(sorted(set(bad)))
                failures.append(f"sm_{arch}: {dem[name]}: {verdict}")
            else:
                verdict = "ok"
            rows.append((dem[name], counts, verdict))
        print(f"\n==== floating-point operations of the library functions, sm_{arch} ====")
        print("(operations: those of the function and of everything it calls; calls of the math "
              "library by name)")
        print(f"{'function':<100} {'operations':<34} verdict")
        for d, counts, verdict in rows:
            ops = " ".join(f"{k}:{v}" for k, v in sorted(counts.items())) or "-"
            print(f"{d[:100]:<100} {ops:<34} {verdict}")
        print(f"({len(rows) - libm} library functions with floating-point arithmetic, {libm} math "
              f"library wrappers, {plain} library functions without floating-point arithmetic, "
              f"{outside} audit kernels and toolkit helpers not audited)")

    # ---- coverage -------------------------------------------------------------------------------
    headers = sorted((ROOT / "include").rglob("*.h")) + [pathlib.Path(h) for h in args.extra_header]
    entries = []
    for h in headers:
        for path, kind, scope, name, friend in scan_headers.scan(str(h)):
            entries.append((path, (kind, scope, name, friend)))
    defined = {}
    for (kind, arch, src), (cmd, path) in jobs.items():
        if kind == "cov":
            names = parse_ptx(pathlib.Path(path).read_text())
            defined.update(demangle(names))
    signatures = [split_signature(d) for d in defined.values()]
    missing = []
    seen = set()
    for path, e in entries:
        if (path, e) in seen:
            continue
        seen.add((path, e))
        if not covered(e, signatures):
            kind, scope, name, friend = e
            where = f"{scope}::{name}" if scope and not friend else name
            missing.append(f"{os.path.relpath(path, ROOT)}: {where}")
    print(f"\n==== coverage: {len(seen)} host-and-GPU functions and kernels declared in the headers ====")
    if missing:
        for m in missing:
            print("NOT COVERED (no kernel calls it in audit/ptx_audit.cu): " + m)
        failures += ["not covered: " + m for m in missing]
    else:
        print("every one has a definition in the audited PTX")

    # ---- resources ------------------------------------------------------------------------------
    if not args.quick:
        for arch in args.archs:
            res = {}
            for src in sources:
                for k, v in parse_resources(outputs[("res", arch, src)], arch).items():
                    res[k] = (v, src)
            dem = demangle(res)
            print(f"\n==== kernel resources, sm_{arch} (users' build) ====")
            print(f"{'kernel':<90} {'regs':>5} {'stack':>6} {'spill st':>9} {'spill ld':>9}")
            for name in sorted(res, key=lambda n: ("audit" in res[n][1].parts, dem[n])):
                v, src = res[name]
                library = "audit" not in src.parts
                d = dem[name]
                flag = ""
                if v["spill_st"] or v["spill_ld"]:
                    flag = "SPILLS"
                elif library and v["stack"]:
                    flag = "STACK"
                if flag:
                    failures.append(f"sm_{arch}: {d}: {flag}")
                if library or flag or v["stack"]:
                    note = "" if library else "  (audit kernel)"
                    print(f"{d[:90]:<90} {v['registers']:>5} {v['stack']:>6} {v['spill_st']:>9} "
                          f"{v['spill_ld']:>9} {flag}{note}")
            quiet = [res[n][0] for n in res if "audit" in res[n][1].parts and not res[n][0]["stack"]]
            if quiet:
                print(f"({len(quiet)} more audit kernels, one library function each: no stack, no "
                      f"spill, at most {max(v['registers'] for v in quiet)} registers)")
            print("(a stack in an audit kernel comes from indexing a local vector or matrix with a "
                  "run-time index, or from the math library's argument reduction)")

    print()
    if failures:
        print(f"audit FAILED: {len(failures)} finding(s)")
        for f in failures:
            print("  " + f)
        return 1
    print("audit passed: no contractible floating-point operation in library code, every header "
          "function covered" + ("" if args.quick else ", no spill and no library kernel stack"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
