/*
 * Hands control to run and exits with status 0 once it returns.
 */
#include "zorvic/desktop/app.hpp"

int main() { zorvic::desktop::run(); }
