// The note on __CUDA_ARCH__: the translation runs after preprocessing, where `#if __CUDA_ARCH__`
// and its kin are settled already, and the host backend leaves __CUDA_ARCH__ undefined, as nvcc's
// host pass does, so every such test takes its branch for host code, in kernels too. A source
// file that tests it gets one note, at its first test, saying so; the translation itself is
// unchanged.
#ifndef KIVCU_TRANSLATE_ARCH_NOTE_H
#define KIVCU_TRANSLATE_ARCH_NOTE_H

#include <string>

namespace kivcu_translate {

/// The file a preprocessed unit was made from: the one its first line marker names ("" if the
/// unit does not start with one, or names no real file there, as `<stdin>`).
std::string unit_source_file(const std::string& unit);

/// The line of the first preprocessing directive of source (a file's text) that tests
/// __CUDA_ARCH__ (#if, #ifdef, #ifndef, #elif, #elifdef, #elifndef), comments and continued
/// lines taken into account; 0 if none does.
unsigned first_cuda_arch_test(const std::string& source);

/// "file:line: note: ..." for a file whose source tests __CUDA_ARCH__, "" for any other.
std::string cuda_arch_note(const std::string& file, const std::string& source);

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_ARCH_NOTE_H
