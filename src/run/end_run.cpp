#include "run/end_run.h"

namespace lumbra {

void end_run(int status) { throw run_exit{status}; }

}  // namespace lumbra
