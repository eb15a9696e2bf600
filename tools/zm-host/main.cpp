#include "cli.h"

int main(int argc, char** argv) {
    return zm_host::zm_host_main(argc, argv);
}
