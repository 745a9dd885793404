// Warp operations (shuffles, votes, matches, __syncwarp, __activemask) among the 32-lane warps of
// a cooperative block: each lane's request, the group of lanes an operation waits for, and every
// lane's result once the group is complete. A tile of 64 to 1024 threads is a group that spans its
// warps: its operation completes once every running lane of them has come to it. A lane that must
// wait leaves through the thread order (block_order.cpp), which a warp operation takes off its fast
// path; making the block cooperative is block_threads.cpp's, and the rules a request or a group
// breaks are found by synccheck.cpp.
#include <cstring>

#include "block_engine.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

int clamp_width(int width) {
  int w = 1;
  while (w < width && w < 32) w <<= 1;
  return width < 1 ? 32 : w;
}

// The lane whose value a shuffle by lane l reads (l itself for the other operations).
inline int source_lane(const warp_request& me, int l) {
  const int width = clamp_width(me.width);
  const int seg = l & ~(width - 1);
  const int pos = l & (width - 1);
  switch (me.op) {
    case detail::kShflIdx:
      return seg + (me.arg & (width - 1));
    case detail::kShflUp:
      return pos >= me.arg ? l - me.arg : l;
    case detail::kShflDown:
      return pos + me.arg < width ? l + me.arg : l;
    case detail::kShflXor: {
      const int src = l ^ me.arg;
      return src < 0 || src >= seg + width ? l : src;  // a later segment: the own value
    }
    default:
      return l;
  }
}

// Every lane of the group has made its request: each lane's result, from the group's values.
void complete_warp(scheduler& s, int warp, unsigned group) {
  const std::size_t base = static_cast<std::size_t>(warp) * 32;
  warp_request* lanes = &s.warps.req[base];
  int bad_src = -1;  // synccheck: the first lane that reads a lane outside the group
  int bad_lane = -1;
  unsigned votes = 0;
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    if (lanes[l].value != 0) votes |= 1U << l;
  }
  // The matches: the lanes of the group with each lane's value.
  const auto same_as = [&](unsigned long long v) {
    unsigned m = 0;
    for (unsigned g = group; g != 0; g &= g - 1) {
      const int l = __builtin_ctz(g);
      if (lanes[l].value == v) m |= 1U << l;
    }
    return m;
  };
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    warp_request& me = lanes[l];
    const int src = source_lane(me, l);
    if (s.run.synccheck && me.op <= detail::kShflXor && src != l &&
        (src < 0 || src >= 32 || ((group >> src) & 1U) == 0) && bad_src < 0) {
      bad_src = src;
      bad_lane = l;
    }
    switch (me.op) {
      case detail::kBallot:
        me.result = votes;
        break;
      case detail::kAny:
        me.result = votes != 0;
        break;
      case detail::kAll:
        me.result = votes == group;
        break;
      case detail::kSyncWarp:
        me.result = group;  // __activemask reads the lanes that took part
        break;
      case detail::kMatchAny:
        me.result = same_as(me.value);
        break;
      case detail::kMatchAll:
        me.result = same_as(me.value) == group ? group | 1ULL << 32 : 0;
        break;
      default:
        me.result =
            src >= 0 && src < 32 && ((group >> src) & 1U) != 0 ? lanes[src].value : me.value;
        break;
    }
    wake_from_warp(s, static_cast<int>(base) + l);
  }
  s.warps.waiting[warp] &= ~group;
  if (s.run.synccheck) {
    check_group(lanes, s.run.idx + base, lanes_below(s.run.n - warp * 32), group, bad_lane,
                bad_src);
    reported(s);
  }
}

bool is_tile_op(int op) {
  return op >= detail::kTileSync;
}

// The lanes of the warp that wait at a tile's operation.
unsigned at_tile(const scheduler& s, int warp) {
  if (s.warps.tile_waiting == 0) return 0;
  unsigned m = 0;
  for (unsigned w = s.warps.waiting[warp]; w != 0; w &= w - 1) {
    const int l = __builtin_ctz(w);
    if (is_tile_op(s.warps.req[static_cast<std::size_t>(warp) * 32 + l].op)) m |= 1U << l;
  }
  return m;
}

bool is_active_mask(const warp_request& r) {
  return r.op == detail::kSyncWarp && r.arg == 1;
}

// A group of the warp's own is complete once every lane of it waits with the same mask: a lane
// waiting with another mask, or at a tile's operation, is in a group of its own, elsewhere in the
// kernel, and a GPU would wait for it to come. (Lanes with the same mask at different operations
// complete together, so that synccheck finds them.)
bool group_complete(const scheduler& s, int warp, unsigned group, unsigned mask) {
  if ((group & ~s.warps.waiting[warp]) != 0 || (group & at_tile(s, warp)) != 0) return false;
  for (unsigned g = group; g != 0; g &= g - 1) {
    const warp_request& r = s.warps.req[static_cast<std::size_t>(warp) * 32 + __builtin_ctz(g)];
    if (r.mask != mask) return false;
  }
  return true;
}

// The lanes a waiting lane's operation needs: those of its mask still running. __activemask's (a
// sync over all lanes) counts out the lanes held at the block barrier or waiting at another warp
// operation, which are elsewhere; any other operation waits for every lane of its mask (and so is
// found unable to go on if one never comes).
unsigned needed(const scheduler& s, int warp, const warp_request& me) {
  unsigned m = me.mask & s.warps.live[warp];
  if (is_active_mask(me)) {
    const int base = warp * 32;
    for (unsigned g = m; g != 0; g &= g - 1) {
      const int l = __builtin_ctz(g);
      const bool elsewhere = ((s.warps.waiting[warp] >> l) & 1U) != 0 &&
                             !is_active_mask(s.warps.req[static_cast<std::size_t>(base + l)]);
      if (elsewhere || waits_at_barrier(s, base + l)) m &= ~(1U << l);
    }
  }
  return m;
}

// The tile of `warps` warps from warp `first`: complete once every live lane of them waits at a
// tile operation of the tile's size. Each lane's result then comes from the tile's values: a
// shuffle reads the lane of its source rank (its own value if that lane has exited or does not
// exist), a vote counts the lanes that came.
bool complete_tile(scheduler& s, int first, int warps) {
  warp_record& w = s.warps;
  const int end = first + warps < static_cast<int>(w.live.size()) ? first + warps
                                                                  : static_cast<int>(w.live.size());
  const int size = warps * 32;
  bool any = false;
  bool all = true;
  for (int k = first; k < end; ++k) {
    if ((w.live[k] & ~w.waiting[k]) != 0) return false;
    for (unsigned g = w.live[k]; g != 0; g &= g - 1) {
      const warp_request& r = w.req[static_cast<std::size_t>(k) * 32 + __builtin_ctz(g)];
      if (!is_tile_op(r.op) || r.width != size) return false;
      any = any || r.value != 0;
      all = all && r.value != 0;
    }
  }
  const std::size_t base = static_cast<std::size_t>(first) * 32;
  for (int k = first; k < end; ++k) {
    for (unsigned g = w.live[k]; g != 0; g &= g - 1) {
      const int i = k * 32 + __builtin_ctz(g);
      warp_request& me = w.req[i];
      switch (me.op) {
        case detail::kTileShfl: {
          const int src = static_cast<int>(base) + (me.arg & (size - 1));
          const bool there = src < s.run.n && ((w.live[src / 32] >> (src % 32)) & 1U) != 0;
          me.result = there ? w.req[src].value : me.value;
          break;
        }
        case detail::kTileAny:
          me.result = any;
          break;
        case detail::kTileAll:
          me.result = all;
          break;
        default:
          me.result = 0;
          break;
      }
      wake_from_warp(s, i);
    }
    w.tile_waiting -= __builtin_popcount(w.live[k]);
    w.waiting[k] &= ~w.live[k];
  }
  return true;
}

// A lane of the warp has stopped or exited: a tile over it whose other lanes wait may be complete.
bool check_tiles_over(scheduler& s, int warp) {
  for (int warps = 2; warps <= 32; warps *= 2) {
    const int first = warp & ~(warps - 1);
    const int end = first + warps < static_cast<int>(s.warps.live.size())
                        ? first + warps
                        : static_cast<int>(s.warps.live.size());
    for (int k = first; k < end; ++k) {
      for (unsigned g = s.warps.waiting[k]; g != 0; g &= g - 1) {
        const warp_request& r = s.warps.req[static_cast<std::size_t>(k) * 32 + __builtin_ctz(g)];
        if (is_tile_op(r.op) && r.width == warps * 32) return complete_tile(s, first, warps);
      }
    }
  }
  return false;
}

}  // namespace

void check_warp(scheduler& s, int warp) {
  for (bool progress = true; progress;) {
    progress = false;
    for (unsigned w = s.warps.waiting[warp]; w != 0; w &= w - 1) {
      const int l = __builtin_ctz(w);
      const warp_request& me = s.warps.req[static_cast<std::size_t>(warp) * 32 + l];
      if (is_tile_op(me.op)) continue;
      const unsigned group = needed(s, warp, me) | (1U << l);
      if (group_complete(s, warp, group, me.mask)) {
        complete_warp(s, warp, group);
        progress = true;
        break;
      }
    }
    if (!progress && s.warps.tile_waiting != 0) progress = check_tiles_over(s, warp);
  }
}

void start_warps(scheduler& s, int cur, bool all_held) {
  warp_record& w = s.warps;
  const int n = s.run.n;
  if (w.req.size() < static_cast<std::size_t>(n)) w.req.resize(static_cast<std::size_t>(n));
  const int warps = (n + 31) / 32;
  w.live.assign(static_cast<std::size_t>(warps), 0);
  w.waiting.assign(static_cast<std::size_t>(warps), 0);
  w.tile_waiting = 0;
  if (s.run.ordered) {
    for (int i = 0; i < n; ++i) {
      if (!exited(s, i)) w.live[i / 32] |= 1U << (i % 32);
    }
  } else {
    for (int k = 0; k < warps; ++k) {
      const int lo = k * 32;
      const unsigned exist = lanes_below(n - lo);
      const unsigned gone = cur > lo ? lanes_below(cur - lo) : 0;
      w.live[k] = exist & ~gone;
    }
  }
  if (all_held) w.order.resize(static_cast<std::size_t>(warps));
}

void count_live_lanes(scheduler& s) {
  const int n = s.run.n;
  for (std::size_t w = 0; w < s.warps.live.size(); ++w) {
    unsigned live = 0;
    const int lo = static_cast<int>(w) * 32;
    const int hi = lo + 32 < n ? lo + 32 : n;
    for (int i = lo; i < hi; ++i) {
      if (!exited(s, i)) live |= 1U << (i - lo);
    }
    s.warps.live[w] = live;
  }
}

void acquire_warp_orders(scheduler& s) {
  for (const char& w : s.warps.order) order_acquire(&w);
}

}  // namespace internal

namespace detail {

unsigned long long warp_op(int kind, unsigned mask, unsigned long long value, int arg, int width) {
  if (!tls.in_item || !internal::cooperative(internal::worker_scheduler())) {
    // A warp of one lane.
    switch (kind) {
      case kBallot:
        return value != 0 && (mask & 1U) != 0 ? 1U : 0U;
      case kAny:
      case kAll:
        return value != 0;
      case kSyncWarp:
        return 1U;
      default:
        return value;
    }
  }
  internal::scheduler& s = internal::sched();
  internal::leave_fast_path(s);
  const int cur = s.run.current;
  const int warp = cur / 32;
  char* const order =
      internal::unordered(s) ? &s.warps.order[static_cast<std::size_t>(warp)] : nullptr;
  if (order != nullptr) internal::order_release(order);
  const int lane = cur % 32;
  internal::warp_request& me = s.warps.req[cur];
  me.op = kind;
  me.mask = mask;
  me.arg = arg;
  me.width = width;
  me.value = value;
  if (s.run.synccheck) {
    internal::check_request(lane, me);
    internal::reported(s);
  }
  s.warps.waiting[warp] |= 1U << lane;
  const unsigned group = internal::needed(s, warp, me) | (1U << lane);
  if (internal::group_complete(s, warp, group, me.mask)) {
    internal::complete_warp(s, warp, group);
    if (order != nullptr) internal::order_acquire(order);
    if (s.run.ordered) internal::restart_in_order(s);  // the group leaves from the order's first
    return me.result;
  }
  internal::wait_at_warp(s);
  internal::switch_away(s);
  if (s.run.failed) throw internal::block_stuck{};
  if (order != nullptr) internal::order_acquire(order);
  return me.result;
}

unsigned long long warp_shuffle_bytes(int kind, unsigned mask, const void* var, unsigned size,
                                      int arg, int width) {
  unsigned long long bits = 0;
  std::memcpy(&bits, var, size);
  return warp_op(kind, mask, bits, arg, width);
}

unsigned long long tile_op(int kind, unsigned size, unsigned long long value, int src_rank) {
  if (!tls.in_item || !internal::cooperative(internal::worker_scheduler())) {
    // A block of one thread: the tile holds the caller alone.
    return kind == kTileAny || kind == kTileAll ? value != 0 : value;
  }
  internal::scheduler& s = internal::sched();
  internal::leave_fast_path(s);
  const int cur = s.run.current;
  const int warp = cur / 32;
  const int warps = static_cast<int>(size / 32);
  const int first = warp & ~(warps - 1);
  const bool unordered = internal::unordered(s);
  if (unordered) internal::order_release(&s.warps.order[static_cast<std::size_t>(warp)]);
  internal::warp_request& me = s.warps.req[cur];
  me.op = kind;
  me.mask = 0xFFFFFFFFU;
  me.arg = src_rank;
  me.width = static_cast<int>(size);
  me.value = value;
  s.warps.waiting[warp] |= 1U << (cur % 32);
  ++s.warps.tile_waiting;
  if (internal::complete_tile(s, first, warps)) {
    if (s.run.ordered) internal::restart_in_order(s);
  } else {
    internal::wait_at_warp(s);
    internal::switch_away(s);
    if (s.run.failed) throw internal::block_stuck{};
  }
  if (unordered) {
    // What every lane of the tile did before it came.
    const int end = first + warps < static_cast<int>(s.warps.order.size())
                        ? first + warps
                        : static_cast<int>(s.warps.order.size());
    for (int k = first; k < end; ++k) internal::order_acquire(&s.warps.order[k]);
  }
  return me.result;
}

unsigned warp_active_mask() {
  // A synchronisation over every lane still running that is not held at the block barrier: the
  // lanes that arrive together are the active ones.
  return static_cast<unsigned>(warp_op(kSyncWarp, 0xFFFFFFFFU, 0, 1, 32));
}

}  // namespace detail
}  // namespace kivcu_hostrt
