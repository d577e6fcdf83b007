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

// The first size bytes that the data in expands to. None when the data
// ends before size bytes. The window starts out as the method has it:
// blanks for -lh1- and -lzs-; runs of every byte, the bytes up and down,
// zeros and blanks for -lz5-.
std::optional<std::string> lha_lh1_decode(std::string_view in, std::size_t size);
std::optional<std::string> larc_lzs_decode(std::string_view in, std::size_t size);
std::optional<std::string> larc_lz5_decode(std::string_view in, std::size_t size);

}  // namespace lumbra
