// What the instruction a kernel faulted on was doing, read from its bytes at the signal's
// program counter: the size of its memory access (for memcheck's "of size N bytes"), and for a
// division, its divisor (zero, or -1 with the most negative dividend). The decoder knows the
// x86-64 instructions compilers emit for plain loads, stores and arithmetic on memory: integer
// moves and ALU forms, sign and zero extensions, SSE and AVX moves and arithmetic, FMA. What it
// does not know it says so (size 0), and the report then leaves the size out. Everything here
// runs in a signal handler: no allocation, no lock, only reads of the code and the context.
#include <signal.h>
#include <ucontext.h>

#include <cstring>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

#if defined(__x86_64__)

// The general registers by their encoding (0 rax ... 15 r15), as the context keeps them.
constexpr int kRegisterSlot[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                   REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                   REG_R12, REG_R13, REG_R14, REG_R15};

struct decoder {
  const unsigned char* p;
  const mcontext_t* m;
  bool opsize16 = false;
  bool rep = false;    // F3
  bool repne = false;  // F2
  unsigned rex = 0;
  bool vex = false;
  unsigned vex_l = 0;  // 256-bit
  unsigned vex_w = 0;
  unsigned map = 0;  // 0: one byte; 1: 0F; 2: 0F 38; 3: 0F 3A

  std::uint64_t reg(int i) const { return static_cast<std::uint64_t>(m->gregs[kRegisterSlot[i]]); }
  bool wide() const { return (rex & 8) != 0 || (vex && vex_w != 0); }
  unsigned operand_bytes() const { return wide() ? 8 : opsize16 ? 2 : 4; }

  // Prefixes, REX and VEX; then p points at the opcode. False for what is not decoded (EVEX).
  bool prefixes() {
    for (;; ++p) {
      switch (*p) {
        case 0x66:
          opsize16 = true;
          continue;
        case 0xF3:
          rep = true;
          continue;
        case 0xF2:
          repne = true;
          continue;
        case 0x67:
        case 0xF0:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x26:
        case 0x64:
        case 0x65:
          continue;
        default:
          break;
      }
      break;
    }
    if ((*p & 0xF0) == 0x40) rex = *p++;
    if (*p == 0xC5) {
      vex = true;
      const unsigned b1 = p[1];
      rex = ((b1 & 0x80) != 0 ? 0 : 4);
      vex_l = (b1 >> 2) & 1;
      set_pp(b1 & 3);
      map = 1;
      p += 2;
      return true;
    }
    if (*p == 0xC4) {
      vex = true;
      const unsigned b1 = p[1];
      const unsigned b2 = p[2];
      rex = ((b1 & 0x80) != 0 ? 0 : 4) | ((b1 & 0x40) != 0 ? 0 : 2) | ((b1 & 0x20) != 0 ? 0 : 1);
      map = b1 & 0x1F;
      vex_w = b2 >> 7;
      vex_l = (b2 >> 2) & 1;
      set_pp(b2 & 3);
      p += 3;
      return map >= 1 && map <= 3;
    }
    if (*p == 0x62) return false;  // EVEX
    if (*p == 0x0F) {
      ++p;
      map = 1;
      if (*p == 0x38) {
        ++p;
        map = 2;
      } else if (*p == 0x3A) {
        ++p;
        map = 3;
      }
    }
    return true;
  }
  void set_pp(unsigned pp) {
    opsize16 = pp == 1;
    rep = pp == 2;
    repne = pp == 3;
  }

  // The size of a memory operand of an SSE or AVX instruction in the 0F map: 4 or 8 for the
  // scalar forms (F3: single, F2: double), else the vector's width.
  unsigned vector_bytes(bool scalar_forms) const {
    if (scalar_forms && rep) return 4;
    if (scalar_forms && repne) return 8;
    return vex_l != 0 ? 32 : 16;
  }

  // The size of the memory access of the opcode at p (whose ModR/M follows); 0 if unknown.
  unsigned access_bytes() const {
    const unsigned op = *p;
    if (map == 0) {
      if (op < 0x40 && (op & 7) < 4) return (op & 1) == 0 ? 1 : operand_bytes();  // ALU forms
      switch (op) {
        case 0x88:
        case 0x8A:
        case 0xC6:
        case 0x80:
        case 0x84:
        case 0x86:
        case 0xF6:
        case 0xFE:
        case 0xC0:
        case 0xD0:
        case 0xD2:
        case 0xA4:
        case 0xAA:
        case 0xAC:
          return 1;
        case 0x89:
        case 0x8B:
        case 0xC7:
        case 0x81:
        case 0x83:
        case 0x85:
        case 0x87:
        case 0xF7:
        case 0xFF:
        case 0xC1:
        case 0xD1:
        case 0xD3:
        case 0xA5:
        case 0xAB:
        case 0xAD:
        case 0x69:
        case 0x6B:
          return operand_bytes();
        case 0x63:
          return 4;  // movsxd reads 32 bits
        default:
          return 0;
      }
    }
    if (map == 1) {
      if ((op & 0xF0) == 0x40 || op == 0xAF || op == 0xB1 || op == 0xC1) return operand_bytes();
      switch (op) {
        case 0xB6:
        case 0xBE:
        case 0xB0:
        case 0xC0:
          return 1;
        case 0xB7:
        case 0xBF:
          return 2;
        case 0xC7:
          return wide() ? 16 : 8;  // cmpxchg8b, cmpxchg16b
        case 0x10:
        case 0x11:
        case 0x51:
        case 0x58:
        case 0x59:
        case 0x5C:
        case 0x5D:
        case 0x5E:
        case 0x5F:
        case 0xC2:
          return vector_bytes(true);
        case 0x28:
        case 0x29:
        case 0x2B:
        case 0x54:
        case 0x55:
        case 0x56:
        case 0x57:
        case 0x14:
        case 0x15:
        case 0xE7:
        case 0x5B:
          return vector_bytes(false);
        case 0x12:
        case 0x13:
        case 0x16:
        case 0x17:
        case 0xD6:
          return 8;
        case 0x2E:
        case 0x2F:
          return opsize16 ? 8 : 4;
        case 0x2A:
          return operand_bytes();  // cvtsi2ss/sd: the integer source
        case 0x2C:
        case 0x2D:
        case 0x5A:
          return rep ? 4 : repne ? 8 : opsize16 ? 16 : 8;
        case 0x6E:
        case 0x7E:
          if (rep && op == 0x7E) return 8;  // movq xmm, m64
          return wide() ? 8 : 4;
        case 0x6F:
        case 0x7F:
          return opsize16 || rep ? vector_bytes(false) : 8;
        default:
          // The packed integer operations of the 66 prefix (padd, pand, pcmp, ...).
          if (opsize16 && op >= 0x60 && op != 0x70 && op != 0x71 && op != 0x72 && op != 0x73) {
            return vector_bytes(false);
          }
          return 0;
      }
    }
    if (map == 2 && vex) {
      switch (op) {
        case 0x18:
        case 0x58:
          return 4;  // broadcasts of one element
        case 0x19:
        case 0x59:
          return 8;
        case 0x78:
          return 1;
        case 0x79:
          return 2;
        case 0x1A:
        case 0x5A:
          return 16;
        default:
          break;
      }
      if (op >= 0x96 && op <= 0xBF) {  // FMA: the scalar forms end in 9, B, D, F
        const bool scalar = (op & 0x0F) == 0x09 || (op & 0x0F) == 0x0B || (op & 0x0F) == 0x0D ||
                            (op & 0x0F) == 0x0F;
        if (scalar) return vex_w != 0 ? 8 : 4;
        return vex_l != 0 ? 32 : 16;
      }
    }
    return 0;
  }

  // The divisor of a div or idiv at p, sign-extended for idiv; false if it cannot be read.
  bool divisor(long long* out, bool* is_signed) const {
    if (map != 0 || (*p != 0xF6 && *p != 0xF7)) return false;
    const unsigned modrm = p[1];
    const unsigned mod = modrm >> 6;
    const unsigned ext = (modrm >> 3) & 7;
    if (ext != 6 && ext != 7) return false;
    *is_signed = ext == 7;
    const unsigned bytes = *p == 0xF6 ? 1 : operand_bytes();
    std::uint64_t raw = 0;
    if (mod == 3) {
      int r = static_cast<int>((modrm & 7) | ((rex & 1) << 3));
      raw = reg(r);
      if (bytes == 1 && rex == 0 && r >= 4 && r < 8) raw = reg(r - 4) >> 8;  // ah, ch, dh, bh
    } else {
      std::uintptr_t a = 0;
      if (!address(p + 1, &a)) return false;
      std::memcpy(&raw, reinterpret_cast<const void*>(a), bytes);
    }
    const unsigned bits = 8 * bytes;
    if (bits < 64) {
      raw &= (std::uint64_t{1} << bits) - 1;
      if (*is_signed && (raw >> (bits - 1)) != 0) raw |= ~std::uint64_t{0} << bits;
    }
    std::memcpy(out, &raw, sizeof raw);
    return true;
  }

  // The effective address of the memory operand whose ModR/M byte is at q (an instruction with no
  // immediate after it, as div and idiv have none).
  bool address(const unsigned char* q, std::uintptr_t* out) const {
    const unsigned modrm = *q++;
    const unsigned mod = modrm >> 6;
    unsigned rm = modrm & 7;
    std::uint64_t a = 0;
    if (rm == 4) {
      const unsigned sib = *q++;
      const unsigned scale = sib >> 6;
      const unsigned index = ((sib >> 3) & 7) | ((rex & 2) << 2);
      const unsigned base = (sib & 7) | ((rex & 1) << 3);
      if (index != 4) a += reg(static_cast<int>(index)) << scale;
      if ((sib & 7) == 5 && mod == 0) {
        std::int32_t d = 0;
        std::memcpy(&d, q, 4);
        q += 4;
        a += static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
      } else {
        a += reg(static_cast<int>(base));
      }
    } else if (rm == 5 && mod == 0) {
      std::int32_t d = 0;
      std::memcpy(&d, q, 4);
      q += 4;
      a = reinterpret_cast<std::uintptr_t>(q) +
          static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
      *out = static_cast<std::uintptr_t>(a);
      return true;
    } else {
      a = reg(static_cast<int>(rm | ((rex & 1) << 3)));
    }
    if (mod == 1) {
      a += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(*q)));
    } else if (mod == 2) {
      std::int32_t d = 0;
      std::memcpy(&d, q, 4);
      a += static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
    }
    *out = static_cast<std::uintptr_t>(a);
    return true;
  }
};

#endif  // __x86_64__

}  // namespace

faulting_instruction decode_fault(const void* uctx) {
  faulting_instruction f{};
#if defined(__x86_64__)
  if (uctx == nullptr) return f;
  const auto* m = &static_cast<const ucontext_t*>(uctx)->uc_mcontext;
  decoder d{reinterpret_cast<const unsigned char*>(m->gregs[REG_RIP]), m};
  if (!d.prefixes()) return f;
  f.access_bytes = d.access_bytes();
  long long v = 0;
  bool is_signed = false;
  if (d.divisor(&v, &is_signed)) {
    f.divisor_known = true;
    f.divisor = v;
  }
#else
  (void)uctx;
#endif
  return f;
}

}  // namespace internal
}  // namespace kivcu_hostrt
