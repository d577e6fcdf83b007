// The style sheet of the web page, written into its head as it is: the
// page takes nothing from outside.
#pragma once

namespace lumbra {

extern const char* const page_style;

}  // namespace lumbra
