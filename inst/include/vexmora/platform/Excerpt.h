// The part of a long text that a message quotes: texts of at most 200
// characters whole, longer ones as their first 200 characters followed by
// "... (N characters)", so that a generated expression of megabytes does not
// flood the console.
#ifndef VEXMORA_PLATFORM_EXCERPT_H
#define VEXMORA_PLATFORM_EXCERPT_H

#include <cstddef>
#include <string>

namespace vexmora {

const std::size_t excerptLength = 200;

inline std::string excerpt(const std::string& text) {
    if (text.size() <= excerptLength) return text;
    return text.substr(0, excerptLength) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace vexmora

#endif
