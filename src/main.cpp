/*
 * Passes the arguments to run_app and returns its result as exit status.
 */
#include <cstddef>
#include <span>

#include "lib/run_app.hpp"

int main(int argc, char** argv) {
  return veltrun::run_app(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
