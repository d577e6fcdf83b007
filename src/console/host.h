// The one seam between the listing compiler and the host. Everything the
// program takes from the operating system -- text files in the DOS
// convention, the directory search, the environment, the clock, the
// console and Ctrl-Break -- goes through these declarations, one header a
// service. The rest of the program keeps DOS paths (drive prefixes,
// backslashes, names in any case); the host side maps them.
#pragma once

#include "console/host_charset.h"
#include "console/host_clock.h"
#include "console/host_console.h"
#include "console/host_deflate.h"
#include "console/host_read_ahead.h"
#include "console/host_search.h"
#include "console/host_text.h"
#include "console/host_trust.h"
#include "console/host_types.h"
#include "console/host_worker.h"
