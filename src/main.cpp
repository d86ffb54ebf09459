#include "tavrel_lib/run.h"

int main(int argc, char** argv) { return tavrel_lib::run(argc, argv); }
