// The desktop program built with the test stand-ins of the subsystems that
// the real program does not have yet, so that its start-up and shut-down can
// be tested as a whole process.
#include "client_app/desktop/program.h"

int main(int argc, char** argv) { return zindrok::vemba_pc::run_program(argc, argv); }
