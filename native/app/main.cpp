#include "app/startup.h"

int main(int argc, char** argv) { return vl::run(argc, argv); }
