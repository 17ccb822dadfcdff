/*
 * Hands the arguments to run and returns 0 whenever run comes back.
 */
#include "program/run.h"

int main(int argc, char** argv) {
    tavrune::program::run(argc, argv);
    return 0;
}
