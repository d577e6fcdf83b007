#include "run/settings.h"

namespace lumbra {

settings run_settings;

void reset_run_settings()
{
    if (run_settings.listing)
        run_settings.listing->close();
    run_settings = settings{};
}

}  // namespace lumbra
