#include "izelprot.h"

// Passes the command line to izelprot::programMain and returns its exit code.
int main(int argc, char** argv)
{
    return izelprot::programMain(argc, argv);
}
