// zm-host's entry point; everything else is in zm_host_core so that tests can reach it.
#include "cli.h"

int main(int argc, char** argv) { return zm_host::zm_host_main(argc, argv); }
