// The methods of LHarc 1.x and LArc that only LHA archives hold: -lh1-
// (a 4 KiB window whose literals and lengths are coded with an adaptive
// Huffman tree), -lzs- and -lz5- (LArc's LZSS with 2 and 4 KiB windows).
// Pure functions over the bytes given to them; no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The first size bytes the data in expands to, the window filled as the
// method starts it (blanks; for -lz5- runs, ramps, zeros and blanks). None
// when the data ends before size bytes.
std::optional<std::string> lha_lh1_decode(std::string_view in, std::size_t size);
std::optional<std::string> larc_lzs_decode(std::string_view in, std::size_t size);
std::optional<std::string> larc_lz5_decode(std::string_view in, std::size_t size);

}  // namespace lumbra
