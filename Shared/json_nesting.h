#pragma once

#include <cstddef>
#include <string_view>

// Whether no array or object in the JSON text `text` lies more than `limit` levels deep. It only counts
// brackets outside strings, so it runs before (and spares) a parse of untrusted text: copying, comparing
// or destroying a parsed value recurses once per level, and a frame of nothing but brackets would
// exhaust a thread's stack.
bool nestingDepthWithin(std::string_view text, std::size_t limit);
