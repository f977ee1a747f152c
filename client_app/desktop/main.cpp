// The desktop program: everything from start-up to shut-down is its run.
#include "client_app/desktop/program.h"

int main(int argc, char** argv) { return zindrok::vemba_pc::run_program(argc, argv); }
