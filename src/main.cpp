/*
 * Hands the command line and the embedded web application to run().
 */
#include "embedded_assets.hpp"
#include "run.hpp"

int main(int argc, char** argv) { ostrel::app::run(argc, argv, ostrel::app::embedded_assets()); }
