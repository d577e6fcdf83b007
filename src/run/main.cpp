#include "run/driver.h"

int main(int argc, char** argv) { return lumbra::run_main(argc, argv); }
