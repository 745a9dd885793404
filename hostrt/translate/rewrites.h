// The rewrites of the kernel translation, one room each: launches (launches.cpp), kernel bodies
// (kernels.cpp), shared memory (shared_memory.cpp), clock() calls (clock_calls.cpp) and the
// registrations of kernels and device variables (registration.cpp). The scan
// (translate.cpp) finds the token each starts at and knows the scope around it; a rewrite records
// its edits in the unit (unit.h) or fails there with its diagnostic.
#ifndef KIVCU_TRANSLATE_REWRITES_H
#define KIVCU_TRANSLATE_REWRITES_H

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "unit.h"

namespace kivcu_translate {

/// k<<<grid, block[, shmem[, stream]]>>>(args), open at '<<<'; kernels holds the names of the
/// unit's __global__ functions, the functions that may be launched by name.
void rewrite_launch(unit& u, std::size_t open, const std::set<std::string_view>& kernels);
/// A __global__ function, marker at __kivcu_global__: its body, if it has one.
void rewrite_kernel(unit& u, std::size_t marker);
/// The name of the __global__ function at marker ("" if none is found); fails where
/// rewrite_kernel would.
std::string_view kernel_name(const unit& u, std::size_t marker);
/// The name a parameter in tokens [b, e) declares ("" for an unnamed one), "name..." for a pack.
std::string parameter_name(const unit& u, std::size_t b, std::size_t e);
/// The registration that opens the body of the kernel at marker, whose parameters open at params
/// (registration.cpp): its address, name and __launch_bounds__, entered when the program is
/// loaded (an instance of a template when it is instantiated).
std::string kernel_registration(const unit& u, std::size_t marker, std::size_t params);
/// __launch_bounds__(...), marker at __kivcu_launch_bounds__: removed (the kernel's registration
/// has read it).
void remove_launch_bounds(unit& u, std::size_t marker);
/// A __device__ or __constant__ marker: removed, and a variable defined with it at namespace scope
/// (at_namespace) is registered after its declaration.
void rewrite_device_variable(unit& u, std::size_t marker, bool at_namespace);
/// The body of a kernel between the braces at open and close, cut at its barriers into regions
/// (barrier_split.cpp) for the form of kivcu_hostrt/split_block.h: records the edits and the
/// count of regions, or returns false with the reason it stays on contexts. parameters: the
/// kernel's parameter names; hide_position: the body reads the built-in variables only as such.
bool split_at_barriers(unit& u, std::size_t open, std::size_t close,
                       const std::set<std::string>& parameters, bool hide_position,
                       std::string* why, int* regions);
/// A __shared__ declaration, marker at __kivcu_shared__; in_block if it is in a function.
void rewrite_shared(unit& u, std::size_t marker, bool in_block);
/// An unqualified call of clock at t (in an expression: no declaration, no member's call).
bool is_clock_call(const unit& u, std::size_t t);
/// A declaration of a function named clock at t, outside function bodies, other than the C
/// library's clock_t clock(void) (at_namespace: t is outside classes).
bool declares_own_clock(const unit& u, std::size_t t, bool at_namespace);
/// The call at t, for is_clock_call, becomes a call of the runtime's caller_clock.
void rewrite_clock_call(unit& u, std::size_t t);

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_REWRITES_H
