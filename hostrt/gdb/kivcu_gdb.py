# kivcuda's gdb extension for the host backend: GPU threads as a debugger shows them.
#
# A kernel on the host backend is host code run by the runtime's workers (OS threads). A block
# whose threads synchronise runs each GPU thread on a context of its own; the thread that waits at
# a barrier is parked there with its callee-saved registers, stack pointer and return address
# saved at the top of its stack. These commands read the runtime's records (by the debug
# information of the runtime and of the program) and switch gdb's view to a parked thread by
# loading what it saved into the worker's registers, which they put back before the program goes
# on.
#
#   kivcu kernel                          the running launch
#   kivcu block                           the block the current worker runs, and its state
#   kivcu threads                         the GPU threads of the block(s) being run
#   kivcu thread (x,y,z) [block (x,y,z)]  show that GPU thread (bt, frame, info locals, print)
#   kivcu thread                          back to the worker's own thread
#
# $threadIdx, $blockIdx, $blockDim and $gridDim hold the shown GPU thread's position after each
# command; in a breakpoint condition use the program's own thread-locals (threadIdx.x == 5),
# which the runtime keeps current for the GPU thread that runs.
#
# Loaded by the program's .debug_gdb_scripts section where gdb's auto-load safe-path allows it
# (add-auto-load-safe-path), or by hand: source <prefix>/share/kivcuda/gdb/kivcu_gdb.py.

import re

import gdb

_SAVED = ("r15", "r14", "r13", "r12", "rbx", "rbp")  # kivcu_hostrt_switch's pushes, last first
_RESTORE = ("rip", "rsp") + _SAVED


class _State:
    shown = None  # (worker thread number, GPU thread index) whose context gdb shows
    saved = None  # (worker thread number, its own registers) while another context is shown
    loaded = None  # the registers of the context shown


def _eval(expr):
    try:
        return gdb.parse_and_eval(expr)
    except gdb.error:
        return None


def _uint3(v):
    return (int(v["x"]), int(v["y"]), int(v["z"]))


def _fmt3(t):
    return "(%d,%d,%d)" % t


def _worker_tls():
    """The worker record of the selected OS thread, or None outside a kernel."""
    tls = _eval("kivcu_hostrt::detail::tls")
    if tls is None or not bool(tls["in_item"]):
        return None
    return tls


def _kernel_name(tls):
    entry = tls["kernel"]
    if int(entry) == 0:
        return "?"
    try:
        return entry["name"].string()
    except gdb.error:
        return "?"


def _position():
    """The position of the GPU thread that runs: the kernel body's own threadIdx (a body that
    takes its position as parameters of the built-ins' names), else the runtime's thread-locals
    (::threadIdx, ...), which it keeps current for every other body."""
    pos = {}
    for name in ("threadIdx", "blockIdx", "blockDim", "gridDim"):
        value = (0, 0, 0)
        for expr in (name, "::" + name):
            v = _eval(expr)
            try:
                value = _uint3(v) if v is not None else None
            except gdb.error:
                value = None  # optimised out: the thread-local
            if value is not None:
                break
        pos[name] = value if value is not None else (0, 0, 0)
    return pos


def _set_convenience(pos):
    """$threadIdx, $blockIdx, $blockDim, $gridDim: the shown GPU thread's position."""
    for name, t in pos.items():
        v = _eval("::" + name)
        if v is None:
            continue
        raw = b"".join(int(c).to_bytes(4, "little") for c in t)
        gdb.set_convenience_variable(name, gdb.Value(raw, v.type.strip_typedefs()))


def _workers():
    """(gdb thread, its worker record) for every OS thread that runs a kernel."""
    out = []
    here = gdb.selected_thread()
    for t in sorted(gdb.selected_inferior().threads(), key=lambda t: t.num):
        t.switch()
        tls = _worker_tls()
        if tls is not None:
            out.append((t, tls))
    if here is not None:
        here.switch()
    return out


def _scheduler():
    s = _eval("kivcu_hostrt::internal::t_sched")
    if s is None or int(s) == 0:
        return None
    return s.dereference()


def _vector(v):
    """The elements of a std::vector as gdb values."""
    impl = v["_M_impl"]
    start = impl["_M_start"]
    n = int(impl["_M_finish"] - start)
    return [start[i] for i in range(n)]


def _block_threads(tls):
    """The GPU threads of the worker's block: (index, threadIdx, context pointer or None)."""
    if not bool(tls["cooperative"]):
        return None
    s = _scheduler()
    if s is None:
        return None
    run = s["run"]
    n = int(run["n"])
    ring = run["ring"]
    idx = run["idx"]
    if int(ring) == 0 and len(_vector(run["ring_of"])) == n:
        ring = None
    ring_of = _vector(run["ring_of"]) if ring is None else None
    threads = []
    for i in range(n):
        ctx = ring[i] if ring is not None else ring_of[i]
        threads.append((i, _uint3(idx[i]) if int(idx) != 0 else (i, 0, 0),
                        ctx if int(ctx) != 0 else None))
    return threads, int(run["current"]), s


def _regs():
    f = gdb.newest_frame()
    return {r: int(f.read_register(r)) for r in _RESTORE}


def _write_regs(values):
    # Only the innermost frame's registers can be written.
    gdb.newest_frame().select()
    for r in _RESTORE:
        gdb.execute("set $%s = %d" % (r, values[r]), to_string=True)


def _context_regs(ctx):
    """The registers a parked context resumes with, from what its switch saved on its stack."""
    sp = int(ctx["sp"])
    if sp == 0:
        return None
    words = gdb.selected_inferior().read_memory(sp, 8 * 7)
    vals = [int.from_bytes(bytes(words[8 * k:8 * k + 8]), "little") for k in range(7)]
    regs = {name: vals[k] for k, name in enumerate(_SAVED)}
    regs["rip"] = vals[6]
    regs["rsp"] = sp + 56
    return regs


_RUNTIME = re.compile(r"^(kivcu_hostrt::|kivcu_hostrt_switch|std::|__)")
# The runtime's own files: its sources, and the headers installed under kivcu_hostrt/.
_RUNTIME_FILE = re.compile(r"(^|/)(hostrt/src|kivcu_hostrt)/")


def _kernel_frame(f):
    name = f.name() or ""
    sal = f.find_sal()
    return not _RUNTIME.match(name) and sal.symtab is not None and \
        not _RUNTIME_FILE.search(sal.symtab.filename)


def _frames():
    """Walks from the newest frame: the runtime frames' names, the first kernel-code frame."""
    names = []
    f = gdb.newest_frame()
    kernel = None
    depth = 0
    while f is not None and depth < 16:
        name = f.name() or "??"
        if _kernel_frame(f):
            sal = f.find_sal()
            kernel = (_function_name(f), sal.symtab.filename, sal.line)
            break
        names.append(name)
        try:
            f = f.older()
        except gdb.error:
            break
        depth += 1
    return names, kernel


def _function_name(f):
    """The frame's function; a kernel's body (a lambda, operator()) is named by its kernel."""
    name = f.name() or "??"
    if name.startswith("operator()"):
        tls = _worker_tls()
        if tls is not None:
            return _kernel_name(tls)
    return name


def _classify(names):
    joined = " ".join(names)
    if "finish_thread" in joined:
        return "exited"
    if re.search(r"block_barrier|block_sync|__syncthreads|grid_sync|arrive", joined):
        return "at barrier"
    if re.search(r"warp|__shfl|__syncwarp|__ballot|__any|__all|__match", joined):
        return "in warp operation"
    if "thread_entry" in joined:
        return "not started"
    return "parked"


def _with_context(regs, fn):
    """Runs fn with the worker's registers replaced by regs; puts them back."""
    own = _regs()
    try:
        _write_regs(regs)
        return fn()
    finally:
        _write_regs(own)


def _describe(tls):
    """(threadIdx, state, frame) of each GPU thread of the worker's block."""
    found = _block_threads(tls)
    pos = _position()
    if found is None:
        names, kernel = _frames()
        return [(pos["threadIdx"], "running", kernel)]
    threads, current, _ = found
    rows = []
    for i, t, ctx in threads:
        if i == current:
            names, kernel = _frames()
            rows.append((t, "running", kernel))
            continue
        regs = _context_regs(ctx) if ctx is not None else None
        if regs is None:
            rows.append((t, "exited", None))
            continue
        names, kernel = _with_context(regs, _frames)
        state = _classify(names)
        rows.append((t, state, None if state in ("exited", "not started") else kernel))
    return rows


def _where(kernel):
    if kernel is None:
        return ""
    name, path, line = kernel
    return "%s at %s:%d" % (name, path.rsplit("/", 1)[-1], line)


def _restore_own():
    if _State.saved is None:
        return
    thread_num, regs = _State.saved
    here = gdb.selected_thread()
    for t in gdb.selected_inferior().threads():
        if t.num == thread_num:
            t.switch()
            _write_regs(regs)
    if here is not None:
        here.switch()
    _State.saved = None
    _State.shown = None
    _State.loaded = None


def _as_worker(fn):
    """Runs fn with the worker's own registers where kivcu thread shows another GPU thread."""
    if _State.saved is None or gdb.selected_thread().num != _State.saved[0]:
        return fn()
    _write_regs(_State.saved[1])
    try:
        return fn()
    finally:
        _write_regs(_State.loaded)


class KivcuPrefix(gdb.Command):
    """kivcuda's commands for kernels on the host backend: kivcu kernel, block, threads, thread."""

    def __init__(self):
        super().__init__("kivcu", gdb.COMMAND_USER, prefix=True)


class KivcuKernel(gdb.Command):
    """The running launch: kernel, grid, block, dynamic shared memory, stream, device; the
    workers that run its blocks."""

    def __init__(self):
        super().__init__("kivcu kernel", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        r = _eval("kivcu_hostrt_running_launch")
        if r is None:
            raise gdb.GdbError("kivcu: the host runtime's records are not in this program")
        if not int(r["running"]):
            gdb.write("No kernel is running.\n")
            return
        grid = tuple(int(r["grid"][k]) for k in range(3))
        block = tuple(int(r["block"][k]) for k in range(3))
        gdb.write("Kernel %s grid %s block %s shared %d bytes stream 0x%x device %d%s\n" % (
            r["kernel"].string(), _fmt3(grid), _fmt3(block), int(r["shared_bytes"]),
            int(r["stream"]), int(r["device"]),
            " cooperative" if int(r["cooperative"]) else ""))
        here = gdb.selected_thread()
        for t, tls in _workers():
            t.switch()
            pos = _position()
            gdb.write("  worker thread %d: block %s\n" % (t.num, _fmt3(pos["blockIdx"])))
        if here is not None:
            here.switch()


class KivcuBlock(gdb.Command):
    """The block the current worker runs: its position, and how many of its threads run, wait at
    a barrier or have exited."""

    def __init__(self):
        super().__init__("kivcu block", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        tls = _worker_tls()
        if tls is None:
            raise gdb.GdbError("kivcu: this thread runs no kernel (kivcu kernel lists workers)")
        pos = _position()
        rows = _as_worker(lambda: _describe(tls))
        counts = {}
        for _, state, _ in rows:
            counts[state] = counts.get(state, 0) + 1
        kinds = ", ".join("%d %s" % (counts[k], k) for k in sorted(counts))
        mode = "threads on contexts" if bool(tls["cooperative"]) else "threads in a loop"
        gdb.write("Block %s of kernel %s, blockDim %s: %s; %s\n" % (
            _fmt3(pos["blockIdx"]), _kernel_name(tls), _fmt3(pos["blockDim"]), mode, kinds))


class KivcuThreads(gdb.Command):
    """The GPU threads of the blocks being run, each with its state and its frame in kernel code.
    With an argument `all`, every worker's block; else the current worker's."""

    def __init__(self):
        super().__init__("kivcu threads", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        targets = _workers() if arg.strip() == "all" else []
        if not targets:
            tls = _worker_tls()
            if tls is None:
                raise gdb.GdbError("kivcu: this thread runs no kernel (kivcu kernel lists workers)")
            targets = [(gdb.selected_thread(), tls)]
        here = gdb.selected_thread()
        for t, _ in targets:
            t.switch()
            tls = _worker_tls()
            pos = _position()
            gdb.write("Block %s (worker thread %d):\n" % (_fmt3(pos["blockIdx"]), t.num))
            for tid, state, kernel in _as_worker(lambda: _describe(tls)):
                mark = "*" if _State.shown is None and state == "running" else " "
                if _State.shown is not None and _State.shown[1] == tid:
                    mark = ">"
                where = _where(kernel)
                gdb.write(("%s thread %-11s %-18s %s" % (mark, _fmt3(tid), state, where)).rstrip() +
                          "\n")
        if here is not None:
            here.switch()


_TRIPLE = r"\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?(?:,\s*(\d+)\s*)?\)"


class KivcuThread(gdb.Command):
    """kivcu thread (x,y,z) [block (x,y,z)]: show that GPU thread's frames, so that bt, frame,
    info locals and print work on it. Without arguments: back to the worker's own thread."""

    def __init__(self):
        super().__init__("kivcu thread", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        m = re.match(r"^\s*" + _TRIPLE + r"(?:\s*block\s*" + _TRIPLE + r")?\s*$", arg)
        if not arg.strip():
            _restore_own()
            if _worker_tls() is not None:
                _set_convenience(_position())
            gdb.execute("frame", to_string=False)
            return
        if m is None:
            raise gdb.GdbError("usage: kivcu thread (x,y,z) [block (x,y,z)]")
        want = tuple(int(g) if g else 0 for g in m.groups()[:3])
        block = None
        if m.group(4) is not None:
            block = tuple(int(g) if g else 0 for g in m.groups()[3:6])
        _restore_own()
        target = None
        for t, _ in _workers():
            t.switch()
            if block is None or _position()["blockIdx"] == block:
                target = t
                if block is not None:
                    break
                tls = _worker_tls()
                found = _block_threads(tls)
                ids = [x[1] for x in found[0]] if found else [_position()["threadIdx"]]
                if want in ids:
                    break
                target = None
        if target is None:
            raise gdb.GdbError("kivcu: no worker runs that block now (kivcu threads all)")
        target.switch()
        tls = _worker_tls()
        found = _block_threads(tls)
        pos = _position()
        if found is None:
            if pos["threadIdx"] != want:
                raise gdb.GdbError(
                    "kivcu: the block's threads run one after another in a loop; thread %s is "
                    "running, the others have not started or have finished" %
                    _fmt3(pos["threadIdx"]))
            gdb.execute("frame", to_string=False)
            return
        threads, current, _ = found
        for i, t, ctx in threads:
            if t != want:
                continue
            if i == current:
                gdb.execute("frame", to_string=False)
                return
            regs = _context_regs(ctx) if ctx is not None else None
            if regs is None:
                raise gdb.GdbError("kivcu: thread %s has exited" % _fmt3(want))
            _State.saved = (target.num, _regs())
            _State.shown = (target.num, want)
            _State.loaded = regs
            _write_regs(regs)
            shown = dict(pos)
            shown["threadIdx"] = want
            _set_convenience(shown)
            # Show the kernel's frame, not the runtime's switch.
            f = gdb.newest_frame()
            level = 0
            while f is not None and not _kernel_frame(f):
                f = f.older()
                level += 1
            gdb.write("[Switching to GPU thread %s block %s]\n" % (
                _fmt3(want), _fmt3(pos["blockIdx"])))
            gdb.execute("frame %d" % (level if f is not None else 0), to_string=False)
            return
        raise gdb.GdbError("kivcu: the block has no thread %s" % _fmt3(want))


# Before the program goes on, the worker gets its own registers back.
class _Restore(gdb.Command):
    """Puts back the registers of the worker whose GPU thread kivcu thread shows (internal)."""

    def __init__(self):
        super().__init__("kivcu restore-worker", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        _restore_own()


def _select_kernel_frame():
    f = gdb.newest_frame()
    while f is not None and not _kernel_frame(f):
        f = f.older()
    if f is not None:
        f.select()
    return f


def _say_where(what):
    tls = _worker_tls()
    if tls is None:
        return
    pos = _position()
    gdb.write("kivcu: %s in kernel %s, block %s, thread %s\n" % (
        what, _kernel_name(tls), _fmt3(pos["blockIdx"]), _fmt3(pos["threadIdx"])))


class _LeaveKernel(gdb.Breakpoint):
    """A GPU thread that asserts or traps leaves its kernel here: the stop shows its own frame."""

    def __init__(self):
        super().__init__("kivcu_hostrt::internal::leave_kernel", internal=True)
        self.silent = True

    def stop(self):
        return _worker_tls() is not None


def _on_stop(event):
    _State.shown = None
    _State.saved = None
    _State.loaded = None
    if _worker_tls() is None:
        return
    _set_convenience(_position())
    if isinstance(event, gdb.BreakpointEvent) and any(
            isinstance(b, _LeaveKernel) for b in event.breakpoints):
        _say_where("assert or __trap")
        f = _select_kernel_frame()
        if f is not None:
            gdb.execute("frame", to_string=False)
    elif isinstance(event, gdb.SignalEvent) and event.stop_signal in ("SIGSEGV", "SIGBUS",
                                                                       "SIGFPE"):
        _say_where(event.stop_signal)


gdb.events.stop.connect(_on_stop)

KivcuPrefix()
KivcuKernel()
KivcuBlock()
KivcuThreads()
KivcuThread()
_Restore()
try:
    _LeaveKernel()
except (gdb.error, RuntimeError):
    pass  # a program without the runtime's symbols
for _cmd in ("continue", "next", "step", "stepi", "nexti", "finish", "until", "advance", "jump",
             "signal", "kill", "detach", "run", "start", "call", "return"):
    gdb.execute("define hook-%s\nkivcu restore-worker\nend" % _cmd, to_string=True)
