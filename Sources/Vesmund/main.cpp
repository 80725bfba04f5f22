/*
 * Starts the program by handing the command line to VesmundApp::main and returning its exit code.
 */
#include "VesmundApp.h"

int main(int argc, char** argv) {
    return VesmundApp::main(argc, argv);
}
