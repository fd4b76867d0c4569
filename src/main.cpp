/*
 * Passes the command line on and exits with the result.
 */
#include "startup/startup.hpp"

int main(int argc, char** argv) { return corvl::run(argc, argv); }
