// yelm_desktop: the desktop companion process.
#include "jov_desktop/startup.hpp"

int main(int argc, char** argv) { return jov_desktop::run_desktop(argc, argv); }
