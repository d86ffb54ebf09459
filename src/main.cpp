#include "tavrel_lib/app/run.h"

int main(int argc, char** argv) { return tavrel_lib::app::run(argc, argv); }
